/*
 * Runs vehicle crops through a classifier and, if enabled, a second model on the first crop, then
 * turns the raw score blobs into class indexes and confidences. Creation opens the model channels;
 * processing forwards the crops, decodes into a work area inside the handle and copies the
 * finished results out. That work area is reused by each call without a lock, so calls on one
 * handle must not overlap. A separate group of functions, which needs no handle, reads a text
 * table of vehicle codes into an array.
 */
#include "qv_rec_vtr.h"

#include <cstring>

#include "guardc.h"
#include "qv_ivs_common.h"
#include "qv_ivs_log.h"
#include "qv_ivs_memory.h"

namespace
{

// Raw scores are integers in steps of 1/4096: 4096 stands for 1.0 and 2048 for 0.5.
constexpr float kFix = 4096.0f;
constexpr float kHeadTailMin = 0.8f;

// Blobs of the type model and heads of the second model.
constexpr uint32_t kBlobBrand = 0;
// These constants are positions in the model's output array. The highest is 8, so the blob count
// check in QV_REC_VtrProcess has to cover at least nine blobs.
constexpr uint32_t kBlobType = 3;
constexpr uint32_t kBlobColor = 4;
constexpr uint32_t kBlobVehOrNo = 6;
constexpr uint32_t kBlobThree = 7;
constexpr uint32_t kBlobHeadTail = 8;

// Vehicle model table file.
constexpr const char *kIndexFile = "vehicle_index.txt";
constexpr uint32_t kPathLen = 256;
// One character more than fgets may fill, so the last byte of a slot is free for a terminator.
constexpr uint32_t kSlotLen = 256;
constexpr int kPieceLimit = 255; // fgets limit: at most 254 characters a piece

int32_t I(uint32_t v)
{
    return static_cast<int32_t>(v);
}

uint32_t min_u(uint32_t a, uint32_t b)
{
    return a < b ? a : b;
}

// The copy reads the value without asking for an aligned address. The caller must keep c below the
// class count that blob_row gave.
int32_t score(const uint8_t *row, uint32_t c)
{
    int32_t v;
    memcpy(&v, row + uint64_t{c} * sizeof v, sizeof v);
    return v;
}

// Row i of a classifier blob and its class count; null past the blob's rows.
const uint8_t *blob_row(const ST_MDL_BLOB &b, uint32_t i, uint32_t *classes)
{
    // The class count is the smaller of the width and what fits into one row's stride. A width of
    // 10 with a stride of 64 bytes gives min(10, 16) = 10 classes, and row 2 starts at byte 128.
    if (i >= b.uiNum || b.u64VirAddr == 0)
        return nullptr;
    *classes = min_u(b.uiWidth, b.uiStride / sizeof(int32_t));
    return reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(b.u64VirAddr)) + uint64_t{i} * b.uiStride;
}

// Capped at the size of the result array, so loops over these rows cannot write past it however
// many rows the blob claims.
uint32_t blob_rows(const ST_MDL_BLOB &b)
{
    return min_u(b.uiNum, QV_VTR_MAX_RESULT);
}

// First index of the highest positive score and score / 4096; {0, 0} without
// a positive score.
ST_VTR_CLS arg_max(const ST_MDL_BLOB &b, uint32_t i)
{
    ST_VTR_CLS r = {0, 0.0f};
    uint32_t classes = 0;
    const uint8_t *row = blob_row(b, i, &classes);
    if (row == nullptr)
        return r;
    // Starting at 0 with a strict comparison rules out zero and negative scores and keeps the
    // lower index on a tie: scores 100, 3000, 3000 give index 1 and 3000 / 4096, about 0.73.
    int32_t top = 0;
    for (uint32_t c = 0; c < classes; ++c) {
        const int32_t v = score(row, c);
        if (v > top) {
            top = v;
            r.iIndex = I(c);
        }
    }
    r.fConf = static_cast<float>(top) / kFix;
    return r;
}

// Classes 0, 1, 2 stand for views 1, 2, 0; a doubtful view is 0.
ST_VTR_CLS head_tail(ST_VTR_CLS c)
{
    // The chain must stay an else-if: with separate tests class 0 would become 1, then 2, then 0
    // again.
    if (c.iIndex == 0)
        c.iIndex = 1;
    else if (c.iIndex == 1)
        c.iIndex = 2;
    else if (c.iIndex == 2)
        c.iIndex = 0;
    // The confidence itself is kept, so a caller can still see how doubtful the view was. This
    // also catches a row without a positive score, which arrives as class 0 with confidence 0 and
    // was just mapped to 1.
    if (c.fConf < kHeadTailMin)
        c.iIndex = 0;
    return c;
}

ST_SVR_CLS svr_cls(int32_t index, float conf)
{
    return ST_SVR_CLS{index, 0u, conf};
}

// Takes row 0 of each head, as the second model runs on a single crop, and arranges the heads into
// the five output entries. An index of -1 marks an entry without a valid class.
void decode_svr(const ST_MDL_RESULT &fwd, ST_SVR_RESULT *out)
{
    ST_VTR_CLS h[QV_SVR_HEAD_NUM];
    for (uint32_t n = 0; n < QV_SVR_HEAD_NUM; ++n)
        h[n] = arg_max(fwd.astOut[n], 0);
    // Head 2 acts as a gate: class 0 gives 0, class 1 gives 1, anything else -1. Head 1's index is
    // passed on only when the gate is 1 and is -1 otherwise, while its confidence is kept in both
    // cases.
    const int32_t flag = h[2].iIndex == 0 ? 0 : (h[2].iIndex == 1 ? 1 : -1);
    out->astSvr[0] = svr_cls(h[0].iIndex, h[0].fConf);
    out->astSvr[1] = svr_cls(flag == 1 ? h[1].iIndex : -1, h[1].fConf);
    out->astSvr[2] = svr_cls(flag, h[2].fConf);
    // Output entries 3 and 4 come from heads 4 and 5, so the entry number and the head number
    // differ here.
    out->astSvr[3] = svr_cls(h[4].iIndex, h[4].fConf);
    out->astSvr[4] = svr_cls(h[5].iIndex, h[5].fConf);
}

uint32_t open_chn(QV_MDL_CHN_HANDLE *chn, QV_MDL_HANDLE svc, const char *path, uint32_t batch)
{
    ST_MDL_CHN_PARAM p;
    memset(&p, 0, sizeof p);
    p.modelPath = path;
    p.batchNum = batch;
    p.uiPriority = QV_VTR_PRIORITY;
    return QV_MDL_CreateChn(chn, svc, &p);
}

// Also used on a half-built handle, which works because the handle is zeroed before the first
// channel is opened. The channels go before the memory that holds their pointers.
void release(QV_VTR_HANDLE *h)
{
    if (h->pSvrChn != nullptr)
        QV_MDL_DeleteChn(h->pSvrChn);
    if (h->pVtrChn != nullptr)
        QV_MDL_DeleteChn(h->pVtrChn);
    QV_FREE(h);
}

// Accepts the blank and the five control characters from tab to carriage return, the set isspace
// has in the C locale, without depending on the current locale.
bool is_space(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Decimal text of [p, end) as strtol reads it (blanks, a sign, digits up to
// the first other character, none gives 0), clamped to the i32 range.
int32_t to_i32(const char *p, const char *end)
{
    while (p < end && is_space(*p))
        ++p;
    bool neg = false;
    if (p < end && (*p == '+' || *p == '-')) {
        neg = *p == '-';
        ++p;
    }
    // One more than INT32_MAX, so that "-2147483648" comes out exactly while "2147483648" is cut
    // to 2147483647 at the end. Clamping after each digit keeps v far from the 64-bit limit
    // however long the number is.
    constexpr int64_t kCap = int64_t{INT32_MAX} + 1;
    int64_t v = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
        if (v > kCap)
            v = kCap;
    }
    if (neg)
        return static_cast<int32_t>(-v);
    return static_cast<int32_t>(v > INT32_MAX ? INT32_MAX : v);
}

// first:second:third:fourth:list, the list split at every '|'.
void parse_line(const char *line, ST_VEHICLE_INDEX *e)
{
    // A clean entry first, since a short line leaves fields unset: missing codes and the list
    // count then read as 0.
    const int rc = memset_s(e, sizeof *e, 0, sizeof *e);
    if (rc != 0)
        QV_LOGE("memset_s error. 0x%x.", static_cast<uint32_t>(rc));
    // The search for separators is bounded by this end, so bytes behind the terminator in the slot
    // are not parsed.
    const char *end = line + strnlen(line, kSlotLen - 1);
    const char *p = line;
    // Each code runs up to the next colon. Without one the rest of the line is the code and p
    // moves to the end, so "7:12" gives 7, 12, 0, 0 and no list.
    for (uint32_t f = 0; f < 4; ++f) {
        if (p >= end)
            break;
        const char *colon = static_cast<const char *>(memchr(p, ':', static_cast<size_t>(end - p)));
        e->aiCode[f] = to_i32(p, colon != nullptr ? colon : end);
        p = colon != nullptr ? colon + 1 : end;
    }
    // The rest after the fourth ':', newline included; three characters or
    // fewer hold no list.
    if (end - p <= 3)
        return;
    // The line "1:2:3:4:56|7" with its newline leaves "56|7" and the newline, which gives the list
    // 56, 7 and a count of 2. An empty piece between two bars counts as 0, and pieces beyond
    // QV_VEHICLE_LIST_MAX are dropped.
    int32_t n = 0;
    while (n < QV_VEHICLE_LIST_MAX) {
        const char *bar = static_cast<const char *>(memchr(p, '|', static_cast<size_t>(end - p)));
        e->aiList[n++] = to_i32(p, bar != nullptr ? bar : end);
        if (bar == nullptr)
            break;
        p = bar + 1;
    }
    e->iListNum = n;
}

} // namespace

// Checks the parameters, then opens one channel per enabled model. The caller's pointer is set
// only after every requested channel is open; before that, a failure releases the handle and what
// it holds.
uint32_t QV_REC_VtrCreate(QV_VTR_HANDLE **ppVtr, const ST_VTR_CREATE_PARAM *pstCreateParam)
{
    if (ppVtr == nullptr) {
        QV_LOGE("ppVtr is null");
        return QV_VTR_ERR_NULL;
    }
    if (pstCreateParam == nullptr) {
        QV_LOGE("pstCreateParam is null");
        return QV_VTR_ERR_NULL;
    }
    if (pstCreateParam->pMdlHandle == nullptr) {
        QV_LOGE("pMdlHandle is null");
        return QV_VTR_ERR_NULL;
    }
    const uint32_t mask = pstCreateParam->uiMask;
    const bool vtr = (mask & QV_VTR_MASK_VTR) != 0;
    const bool svr = (mask & QV_VTR_MASK_SVR) != 0;
    if (!vtr && !svr) {
        QV_LOGE("please open vtr or svr");
        return QV_VTR_ERR_PARAM;
    }
    // Later calls test this mode against QV_VTR_MASK_SVR, so the mode values must keep carrying
    // the mask's bits.
    const uint32_t mode = vtr && svr ? QV_VTR_MODE_BOTH : (vtr ? QV_VTR_MODE_VTR : QV_VTR_MODE_SVR);

    QV_VTR_HANDLE *h = static_cast<QV_VTR_HANDLE *>(QV_MALLOC(sizeof(QV_VTR_HANDLE)));
    if (h == nullptr) {
        QV_LOGE("alloc hdl is null");
        return QV_VTR_ERR_ALLOC;
    }
    const int rc = memset_s(h, sizeof *h, 0, sizeof *h);
    if (rc != 0)
        QV_LOGE("memset_s hdl error %d", rc);

    uint32_t ret = 0;
    if (vtr)
        ret = open_chn(&h->pVtrChn, pstCreateParam->pMdlHandle, pstCreateParam->pcVtrModelPath,
                       pstCreateParam->uiBatch);
    // Skipped when the first channel failed, so ret still has that error. The batch is 1 because
    // the second model is given just the first crop.
    if (ret == 0 && svr)
        ret = open_chn(&h->pSvrChn, pstCreateParam->pMdlHandle, pstCreateParam->pcSvrModelPath, 1);
    if (ret != 0) {
        QV_LOGE("QV_MDL_CreateChn error");
        release(h);
        return ret;
    }
    h->uiBatch = pstCreateParam->uiBatch;
    h->uiMode = mode;
    QV_LOGI("vtr batch: %d mode: %d", I(h->uiBatch), I(h->uiMode));
    *ppVtr = h;
    return 0;
}

// Runs the models in sequence and leaves their raw outputs in pstWork; decoding is up to the
// caller. Each run waits up to QV_VTR_TIMEOUT_MS, so with both models the call can take twice
// that.
uint32_t QV_REC_VtrForward(QV_VTR_HANDLE *pVtr, const ST_VTR_INPUT *pstInput, QV_VTR_WORK *pstWork)
{
    if (pVtr == nullptr || pstInput == nullptr || pstWork == nullptr) {
        QV_LOGE("QV_REC_VtrForward param is null");
        return QV_VTR_ERR_NULL;
    }
    const uint32_t num = pstInput->uiVtrNum;
    ST_MDL_INPUT &in = pstWork->stTaskInput;
    in.uiRawData = 0;
    in.uiSegIdx = 0;
    in.uiImgNum = num;
    // The crops' descriptors are copied, not their pixels. The count must fit the task input,
    // which QV_REC_VtrProcess guards by comparing it with the batch before calling.
    if (memcpy_s(in.astImage, sizeof in.astImage, pstInput->astImage,
                 size_t{num} * sizeof pstInput->astImage[0]) != 0)
        QV_LOGE("memcpy_s stFwdInfo image error");

    ST_MDL_TASK task = {nullptr, nullptr, &in, sizeof in, 0, nullptr};
    uint32_t ret = QV_MDL_TaskSync(pVtr->pVtrChn, &task, &pstWork->stVtrFwd, QV_VTR_TIMEOUT_MS);
    if (ret != 0) {
        QV_LOGE("QV_MDL_TaskSync. Vtr uiVtrNum %d", I(num));
        return ret;
    }
    if ((pVtr->uiMode & QV_VTR_MASK_SVR) == 0)
        return 0;
    // The input is reused with the images already in place; lowering the count to 1 limits the
    // second model to crop 0.
    in.uiImgNum = 1;
    ST_MDL_TASK svrTask = {nullptr, nullptr, &in, sizeof in, 0, nullptr};
    ret = QV_MDL_TaskSync(pVtr->pSvrChn, &svrTask, &pstWork->stSvrFwd, QV_VTR_TIMEOUT_MS);
    if (ret != 0) {
        QV_LOGE("QV_MDL_TaskSync. Svr uiVtrNum %d", I(num));
        return ret;
    }
    return 0;
}

// Finds the highest and second highest colour score of each row in one pass. Unlike arg_max it
// stores the raw scores as confidence, without dividing by 4096.
uint32_t QV_REC_VtrGetResultColor(const ST_MDL_BLOB *pstBlob, ST_VTR_ATTR *pastResult)
{
    if (pstBlob == nullptr || pastResult == nullptr) {
        QV_LOGE("QV_REC_VtrGetResultColor param is null");
        return QV_VTR_ERR_NULL;
    }
    const uint32_t rows = blob_rows(*pstBlob);
    for (uint32_t i = 0; i < rows; ++i) {
        // Zeroed for each row, so classes the blob does not supply take part with a score of 0.
        int32_t t[QV_VTR_COLOR_NUM] = {};
        uint32_t classes = 0;
        const uint8_t *row = blob_row(*pstBlob, i, &classes);
        classes = min_u(classes, QV_VTR_COLOR_NUM);
        for (uint32_t c = 0; row != nullptr && c < classes; ++c)
            t[c] = score(row, c);
        uint32_t best = t[0] >= t[1] ? 0 : 1;
        uint32_t second = 1 - best;
        for (uint32_t c = 2; c < QV_VTR_COLOR_NUM; ++c) {
            // When a new best appears, the old best becomes second. Scores 10, 50, 30, 70 start
            // with best 1 and second 0; class 2 takes second, then class 3 takes best and pushes 1
            // down to second, so the result is 3 and 1.
            if (t[c] > t[best]) {
                second = best;
                best = c;
            } else if (t[c] > t[second]) {
                second = c;
            }
        }
        pastResult[i].brand_color = ST_VTR_CLS{I(best), static_cast<float>(t[best])};
        pastResult[i].vice_color = ST_VTR_CLS{I(second), static_cast<float>(t[second])};
    }
    return 0;
}

// Checks the input, clears the work area, forwards the crops, decodes blob by blob and only then
// fills the output. An early error return leaves pstOutResult unwritten.
uint32_t QV_REC_VtrProcess(QV_VTR_HANDLE *pVtr, const ST_VTR_INPUT *pstInput, ST_VTR_RESULT *pstOutResult)
{
    if (pVtr == nullptr) {
        QV_LOGE("pVtr is null");
        return QV_VTR_ERR_NULL;
    }
    if (pstInput == nullptr) {
        QV_LOGE("pstInput is null");
        return QV_VTR_ERR_NULL;
    }
    const uint32_t num = pstInput->uiVtrNum;
    if (num == 0) {
        QV_LOGE("uiVtrNum is 0");
        return QV_VTR_ERR_PARAM;
    }
    // The task input takes no more crops than the channel's batch.
    if (num > pVtr->uiBatch) {
        QV_LOGE("uiVtrNum %d is above the batch %d", I(num), I(pVtr->uiBatch));
        return QV_VTR_ERR_PARAM;
    }
    if (pstOutResult == nullptr) {
        QV_LOGE("pstOutResult is null");
        return QV_VTR_ERR_NULL;
    }

    QV_VTR_WORK &w = pVtr->stWork;
    // Clearing the work area keeps results of an earlier call from showing up where this call's
    // blobs have fewer rows.
    int rc = memset_s(&w, sizeof w, 0, sizeof w);
    if (rc != 0)
        QV_LOGE("memset_s stWork error %d", rc);
    w.uiFirstWord = pstInput->uiReserved0;
    w.uiMode = pVtr->uiMode;
    uint32_t ret = QV_REC_VtrForward(pVtr, pstInput, &w);
    if (ret != 0) {
        QV_LOGE("QV_REC_VtrForward error");
        return ret;
    }
    const ST_MDL_RESULT &fwd = w.stVtrFwd;
    // Both output counts are checked before decoding starts, because the blobs below are picked by
    // fixed index.
    if (fwd.uiOutNum < QV_VTR_BLOB_NUM) {
        QV_LOGE("blobNum [%d] error", I(fwd.uiOutNum));
        return QV_VTR_ERR_BLOB;
    }
    if ((w.uiMode & QV_VTR_MASK_SVR) != 0 && w.stSvrFwd.uiOutNum < QV_SVR_HEAD_NUM) {
        QV_LOGE("svr blobNum [%d] error", I(w.stSvrFwd.uiOutNum));
        return QV_VTR_ERR_BLOB;
    }

    ST_VTR_ATTR *r = w.astVtrResult;
    // The loops follow each blob's own row count, which may differ from the number of crops; the
    // copy at the end takes over only the first num entries.
    for (uint32_t i = 0; i < blob_rows(fwd.astOut[kBlobBrand]); ++i)
        r[i].brandType = arg_max(fwd.astOut[kBlobBrand], i);
    for (uint32_t i = 0; i < blob_rows(fwd.astOut[kBlobType]); ++i)
        r[i].veh_Type = arg_max(fwd.astOut[kBlobType], i);
    for (uint32_t i = 0; i < blob_rows(fwd.astOut[kBlobThree]); ++i)
        r[i].three_type = arg_max(fwd.astOut[kBlobThree], i);
    for (uint32_t i = 0; i < blob_rows(fwd.astOut[kBlobVehOrNo]); ++i)
        r[i].veh_or_no = arg_max(fwd.astOut[kBlobVehOrNo], i);
    for (uint32_t i = 0; i < blob_rows(fwd.astOut[kBlobHeadTail]); ++i)
        r[i].head_tail = head_tail(arg_max(fwd.astOut[kBlobHeadTail], i));
    if (QV_REC_VtrGetResultColor(&fwd.astOut[kBlobColor], r) != 0)
        QV_LOGE("QV_REC_VtrGetResultColor error");
    QV_LOGD("brandType[%d %f] veh_Type[%d %f] brand_color[%d %f] vice_color[%d %f] three_type[%d %f] "
            "veh_or_no[%d %f] head_tail[%d %f]",
            r[0].brandType.iIndex, r[0].brandType.fConf, r[0].veh_Type.iIndex, r[0].veh_Type.fConf,
            r[0].brand_color.iIndex, r[0].brand_color.fConf, r[0].vice_color.iIndex, r[0].vice_color.fConf,
            r[0].three_type.iIndex, r[0].three_type.fConf, r[0].veh_or_no.iIndex, r[0].veh_or_no.fConf,
            r[0].head_tail.iIndex, r[0].head_tail.fConf);
    // When the second model is off, stSvrResult stays zeroed and is copied out like that, so its
    // zeros do not mean that class 0 was found.
    if ((w.uiMode & QV_VTR_MASK_SVR) != 0)
        decode_svr(w.stSvrFwd, &w.stSvrResult);

    pstOutResult->uiVtrNum = num;
    // The caller's three values are passed through unchanged, so a result can be matched to its
    // request.
    for (uint32_t k = 0; k < 3; ++k)
        pstOutResult->auiUser[k] = pstInput->auiUser[k];
    // Cleared first so that entries beyond num read as zero rather than as leftovers in the
    // caller's struct.
    rc = memset_s(pstOutResult->astVtrResult, sizeof pstOutResult->astVtrResult, 0,
                  sizeof pstOutResult->astVtrResult);
    if (rc != 0 || memcpy_s(pstOutResult->astVtrResult, sizeof pstOutResult->astVtrResult, w.astVtrResult,
                            min_u(num, QV_VTR_MAX_RESULT) * sizeof w.astVtrResult[0]) != 0)
        QV_LOGE("memcpy_s astVtrResult error");
    if (memcpy_s(&pstOutResult->stSvrResult, sizeof pstOutResult->stSvrResult, &w.stSvrResult,
                 sizeof w.stSvrResult) != 0)
        QV_LOGE("memcpy_s stSvrResult error");
    return 0;
}

uint32_t QV_REC_VtrSetCfg(QV_VTR_HANDLE *pVtr, const void *pCfg)
{
    (void)pVtr;
    (void)pCfg;
    return 0;
}

uint32_t QV_REC_VtrDestory(QV_VTR_HANDLE *pVtr)
{
    if (pVtr == nullptr) {
        QV_LOGE("pVtr is null");
        return QV_VTR_ERR_NULL;
    }
    release(pVtr);
    return 0;
}

// Reads all pieces into memory first and parses them afterwards, entry k from piece k. Entries
// past the end of the stream come out zeroed, while those at or beyond QV_VEHICLE_INDEX_NUM are
// left untouched. The stream stays open and belongs to the caller.
void QV_REC_VtrResolveStream(FILE *fp, ST_VEHICLE_INDEX *pstIndex, uint32_t uiNum)
{
    if (fp == nullptr || pstIndex == nullptr) {
        QV_LOGE("QV_REC_VtrResolveStream param is null");
        return;
    }
    char *buf = static_cast<char *>(QV_MALLOC(QV_VEHICLE_INDEX_NUM * kSlotLen));
    if (buf == nullptr) {
        QV_LOGE("alloc vtrfileBuf error!");
        return;
    }
    // Slot k holds the k-th piece fgets gives; a longer line goes on in the next slot.
    uint32_t pieces = 0;
    // A line of 300 characters fills one slot with 254 and the next with the remainder, so every
    // later line lands one entry further on.
    for (; pieces < QV_VEHICLE_INDEX_NUM; ++pieces) {
        char *slot = buf + size_t{pieces} * kSlotLen;
        if (fgets(slot, kPieceLimit, fp) == nullptr)
            break;
        slot[kSlotLen - 1] = '\0';
    }

    const uint32_t num = min_u(uiNum, QV_VEHICLE_INDEX_NUM);
    for (uint32_t k = 0; k < num; ++k) {
        // Starts out empty, so an index without a piece is parsed as an empty line and yields a
        // zero entry.
        char line[kSlotLen] = {};
        if (k < pieces && memcpy_s(line, sizeof line, buf + size_t{k} * kSlotLen, kSlotLen) != 0)
            QV_LOGE("memcpy_s vehicleSubModel error");
        parse_line(line, &pstIndex[k]);
    }
    QV_FREE(buf);
}

// Opens the table in the model directory, fills the array and closes the file again. The function
// returns nothing; if the file cannot be opened the array keeps its contents, so the caller should
// initialise it beforehand.
void QV_REC_VtrResolve(ST_VEHICLE_INDEX *pstIndex, uint32_t uiNum, const char *pcModelDir)
{
    if (pstIndex == nullptr || pcModelDir == nullptr) {
        QV_LOGE("QV_REC_VtrResolve param is null");
        return;
    }
    char path[kPathLen] = {};
    // The two parts are joined without a separator, so the directory has to end with one:
    // "models/" gives "models/vehicle_index.txt".
    const int n = sprintf_s(path, sizeof path, "%s%s", pcModelDir, kIndexFile);
    if (n < 0)
        QV_LOGE("sprintf_s fail %d", n);
    FILE *fp = QV_IVS_FOpen(path, "r");
    if (fp == nullptr) {
        QV_LOGE("QV_IVS_FOpen vehicle_index error!");
        return;
    }
    QV_REC_VtrResolveStream(fp, pstIndex, uiNum);
    fclose(fp);
}
