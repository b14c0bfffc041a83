/*
 * Turns the integer scores of the reader network into plate records, and can later correct or
 * re-spell a record. One decoding zeroes a scratch, takes the output blobs in index order, keeps
 * the best class of each item, and finally moves text, validity and average confidence from the
 * scratch into the records. The order matters: each character is appended where the previous one
 * ended, and the length node comes after all eight so that it can take the last one back. The
 * local province correction changes only an index, so the text has to be rebuilt after it.
 */
#include "lpr_com_china.h"

#include <algorithm>
#include <cstring>

#include "guardc.h"
#include "qv_ivs_common.h"
#include "qv_ivs_log.h"
#include "qv_lpr_char2utf8.h"

namespace
{

constexpr float kQvLprFix = 4096.0f;        // one in the output's fixed point
// Follows 31 provinces, 2 further characters and 24 letters: 31 + 2 + 24 = 57. It must move with
// the table.
constexpr uint32_t kQvLprWjIndex = 57;      // "WJ" in the position-1 table
// The provinces of this table come after 24 letters and 10 digits, hence 34.
constexpr uint32_t kQvLprPos2Province = 34; // first province of the position-2 table
constexpr uint32_t kQvLprPos2Letters = 24;  // letters of the position-2 table

// Nodes whose scores are read.
bool NodeIsRead(uint32_t uiNode)
{
    // Node 11 is skipped here and in the data check of QV_REC_LprGetCharResult, so its blob may
    // have a null address.
    return uiNode < QV_LPR_NODE_NUM && uiNode != 11;
}

} // namespace

// Picks the best class of each item, then files it by node: nodes 0 to 7 append a character to the
// scratch text, later ones fill a flag or a record field. For the text to come out right, the
// character nodes must arrive in ascending order with a scratch that started as zeros.
void QV_REC_LprGetCharIdx(ST_LPR_RESULT *pastResult, ST_LPR_CHAR_SCRATCH *pstScratch,
                          const ST_MDL_BLOB *pstBlob, uint32_t uiNode)
{
    if (!NodeIsRead(uiNode))
        return;
    const uint8_t *base = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(pstBlob->u64VirAddr));
    const uint32_t items = std::min<uint32_t>(pstBlob->uiNum, QV_LPR_MAX_RESULT);
    for (uint32_t i = 0; i < items; ++i) {
        // The stride is in bytes and separates items, while the scores inside an item are packed 4
        // bytes apart. The product is widened to 64 bits so that it cannot wrap.
        const uint8_t *item = base + uint64_t{i} * pstBlob->uiStride;
        // Starting at 0 with a strict comparison means that an item without a positive score gives
        // index 0 and confidence 0, and that a tie keeps the lowest index.
        int32_t best = 0;
        uint32_t index = 0;
        for (uint32_t c = 0; c < pstBlob->uiWidth; ++c) {
            int32_t v;
            // Copied rather than read through an int32_t pointer, so the blob's data needs no
            // particular alignment.
            memcpy(&v, item + uint64_t{c} * sizeof v, sizeof v);
            if (v > best) {
                best = v;
                index = c;
            }
        }
        // A raw score of 3072 becomes 3072 / 4096 = 0.75.
        const float conf = static_cast<float>(best) / kQvLprFix;
        const uint8_t low = static_cast<uint8_t>(index & 0xFFu);
        ST_LPR_RESULT &r = pastResult[i];

        if (uiNode < QV_LPR_NODE_CHAR_NUM) {
            const int32_t n = QV_LPR_CharWriter(uiNode)(low, pstScratch->aacText[i], pstScratch->aiOffset[i]);
            pstScratch->aiOffset[i] += n;
            if (uiNode == QV_LPR_NODE_CHAR_NUM - 1)
                pstScratch->aiPos8Bytes[i] = n;
            // Position 1 stays out of the sum, which is why the averages later divide by 7 or 6
            // and not by 8 or 7.
            if (uiNode > 0)
                pstScratch->afConfSum[i] += conf;
            r.charIndex[uiNode] = low;
            r.charConf[uiNode] = conf;
            continue;
        }
        switch (uiNode) {
        case QV_LPR_NODE_PLATE:
            pstScratch->auiPlate[i] = index;
            r.plateIndexConf = conf;
            break;
        case QV_LPR_NODE_LEN:
            pstScratch->auiLenFlag[i] = index;
            r.lenConf = conf;
            // With a 3-byte province, six single-byte characters and a single-byte eighth, the
            // offset is 10. It goes back to 9 and byte 9 is cleared, which leaves seven
            // characters.
            if (index == 0) {
                // A 7-character plate: drop whatever the position-8 writer wrote.
                const int32_t n = pstScratch->aiPos8Bytes[i];
                pstScratch->aiOffset[i] -= n;
                const size_t off = static_cast<size_t>(pstScratch->aiOffset[i]);
                (void)memset_s(pstScratch->aacText[i] + off, QV_LPR_UTF8_LEN - off, 0,
                               static_cast<size_t>(n));
                // Forgetting the count keeps the same bytes from being taken off twice.
                pstScratch->aiPos8Bytes[i] = 0;
            }
            break;
        case QV_LPR_NODE_STATE:
            r.stateClass = static_cast<uint8_t>(index);
            break;
        case QV_LPR_NODE_AUX:
            r.auxIndex = index;
            r.auxConf = conf;
            break;
        default:
            break;
        }
    }
}

// Must run after all nodes have been decoded, because the length flag and the confidence sum are
// final only then.
void QV_REC_LprPostProcess(ST_LPR_RESULT *pastResult, const ST_LPR_CHAR_SCRATCH *pstScratch, uint32_t uiNum)
{
    const uint32_t items = std::min<uint32_t>(uiNum, QV_LPR_MAX_RESULT);
    for (uint32_t i = 0; i < items; ++i) {
        ST_LPR_RESULT &r = pastResult[i];
        const int ret = memcpy_s(r.lprUtf8, sizeof r.lprUtf8, pstScratch->aacText[i], QV_LPR_UTF8_LEN);
        if (ret != GUARDC_EOK)
            QV_LOGE("memcpy_s err 0x%x", static_cast<unsigned>(ret));
        // The scratch began as zeros, so a zero first byte means that no character remains in the
        // text and the item is reported as invalid.
        if (pstScratch->aacText[i][0] != '\0') {
            r.bValid = 1;
            r.plateIndex = static_cast<uint8_t>(pstScratch->auiPlate[i]);
            if (pstScratch->auiLenFlag[i] != 0) {
                r.charNum = 8;
                r.charSlotNum = 8;
                // The sum holds positions 2 to 8, seven values.
                r.avgConf = pstScratch->afConfSum[i] / 7.0f;
            } else {
                r.charNum = 7;
                r.charSlotNum = 7;
                // The position-8 confidence was added before the length was known, so it is taken
                // out again, leaving positions 2 to 7. A sum of 5.7 with 0.3 at position 8 gives
                // 5.4 / 6 = 0.9.
                r.avgConf = (pstScratch->afConfSum[i] - r.charConf[7]) / 6.0f;
            }
        } else {
            r.bValid = 0;
            r.plateIndex = 0;
            r.avgConf = 0.0f;
            r.charNum = 0;
            r.charSlotNum = 8;
        }
    }
}

uint32_t QV_REC_LprGetCharResult(ST_LPR_RESULT *pastResult, uint32_t uiMaxCount, const ST_MDL_RESULT *pstFwd)
{
    if (pastResult == nullptr || pstFwd == nullptr) {
        QV_LOGE("QV_REC_LprGetCharResult input param error, result: %p, fwd: %p",
                static_cast<void *>(pastResult), static_cast<const void *>(pstFwd));
        return 0;
    }
    ST_LPR_CHAR_SCRATCH scratch;
    (void)memset_s(&scratch, sizeof scratch, 0, sizeof scratch);

    // The scratch holds QV_LPR_MAX_RESULT items.
    const uint32_t maxCount = std::min<uint32_t>(uiMaxCount, QV_LPR_MAX_RESULT);
    const uint32_t num = pstFwd->astOut[0].uiNum;
    if (num > maxCount) {
        QV_LOGE("BlobNum[%d], MAX[%d]", static_cast<int>(num), static_cast<int>(maxCount));
        return 0;
    }
    const uint32_t blobs = std::min<uint32_t>(pstFwd->uiOutNum, QV_MDL_MAX_BLOBS);
    for (uint32_t k = 0; k < blobs; ++k) {
        const ST_MDL_BLOB &blob = pstFwd->astOut[k];
        // Each blob carries its own item count, so the check on the first blob does not cover the
        // others. Leaving here skips QV_REC_LprPostProcess, so the text, bValid and avgConf keep
        // the values the caller had in them.
        if (blob.uiNum > maxCount) {
            QV_LOGE("NodeNum[%d], MAX[%d]", static_cast<int>(blob.uiNum), static_cast<int>(maxCount));
            return 0;
        }
        // An address is required only where scores will be loaded; a blob with no items or no
        // width is never dereferenced.
        if (NodeIsRead(k) && blob.uiNum > 0 && blob.uiWidth > 0 && blob.u64VirAddr == 0) {
            QV_LOGE("Node[%u] has no data", k);
            return 0;
        }
        QV_REC_LprGetCharIdx(pastResult, &scratch, &blob, k);
    }
    QV_REC_LprPostProcess(pastResult, &scratch, num);
    return 0;
}

uint32_t QV_REC_LprUpdateLPRUtf8_China(ST_LPR_RESULT *pstResult)
{
    if (pstResult == nullptr) {
        QV_LOGE("QV_REC_LprUpdateLPRUtf8_China input param error, result: %p",
                static_cast<void *>(pstResult));
        return QV_ERR_NULL_PTR;
    }
    char acText[QV_LPR_UTF8_LEN];
    (void)memset_s(acText, sizeof acText, 0, sizeof acText);
    // The cap keeps p within the positions that have a writer, since QV_LPR_CharWriter returns
    // null past 7 and its result is called unchecked. A count of 0 yields an empty text.
    const int32_t num = std::min<int32_t>(pstResult->charNum, QV_LPR_MAX_CHAR);
    int32_t off = 0;
    for (int32_t p = 0; p < num; ++p)
        off += QV_LPR_CharWriter(static_cast<uint32_t>(p))(pstResult->charIndex[p], acText, off);
    // The whole zero-filled buffer is copied, so leftovers of a longer old text disappear too.
    const int ret = memcpy_s(pstResult->lprUtf8, sizeof pstResult->lprUtf8, acText, QV_LPR_UTF8_LEN);
    if (ret != GUARDC_EOK) {
        QV_LOGE("memcpy_s lprUtf8 error");
        return static_cast<uint32_t>(ret);
    }
    return 0;
}

// An ordinary plate carries its province at position 1, a WJ plate at position 2, and each case
// tests the confidence of its own position. The confidence itself is left as it was.
uint32_t QV_ITS_LocalCharProcess(uint8_t *pucCharIndex, float *pfCharConf, uint8_t ucLocalIndex,
                                 float fThreshold)
{
    if (pucCharIndex == nullptr || pfCharConf == nullptr) {
        QV_LOGE("QV_ITS_LocalCharProcess input param error, charIndex: %p, charConf: %p",
                static_cast<void *>(pucCharIndex), static_cast<void *>(pfCharConf));
        return QV_ERR_NULL_PTR;
    }
    // A threshold of exactly 1 forces the replacement. The comparison alone would spare a
    // confidence of 1.0, because 1.0 < 1.0 is false.
    const bool always = fThreshold == 1.0f;
    const uint8_t first = pucCharIndex[0];
    if (first < QV_LPR_PROVINCE_NUM) {
        if ((pfCharConf[0] < fThreshold || always) && first != ucLocalIndex) {
            pucCharIndex[0] = ucLocalIndex;
            QV_LOGD(
                "Local Char is Modified: original 1st char index : %d, conf: %f, new char index: %d, TH:%f",
                first, static_cast<double>(pfCharConf[0]), ucLocalIndex, static_cast<double>(fThreshold));
            return 1;
        }
        return 0;
    }
    if (first == kQvLprWjIndex) {
        const uint8_t second = pucCharIndex[1];
        // Moves the local index into the numbering of the position-2 table: local province 3
        // becomes 3 + 34 = 37.
        const uint8_t local = static_cast<uint8_t>((ucLocalIndex + kQvLprPos2Province) & 0xFFu);
        // Indices 0 to 23 are letters and are kept whatever their confidence; digits, provinces
        // and the entries after them can be replaced.
        if (second >= kQvLprPos2Letters && (pfCharConf[1] < fThreshold || always) && second != local) {
            pucCharIndex[1] = local;
            QV_LOGD(
                "Local Char is Modified (WJ): original 2nd char index : %d, conf: %f, new char index: %d, "
                "TH:%f",
                second, static_cast<double>(pfCharConf[1]), local, static_cast<double>(fThreshold));
            return 1;
        }
        return 0;
    }
    // Reached when position 1 holds neither a province nor WJ, such as a letter or a digit;
    // nothing is changed.
    QV_LOGE("Warnnig QV_ITS_LocalCharProcess firstCharIndex[%d] abnormal", first);
    return 0;
}
