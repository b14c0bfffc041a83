// The three rings of a channel, the box and region helpers, the check of a
// new configuration and the tracking result.
#include "qv_jifeiren.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>

#include "guardc.h"
#include "qv_ivs_common.h"
#include "qv_ivs_geometric.h"
#include "qv_ivs_log.h"

namespace
{

// Frees n nodes from head along the links, stopping at an empty link.
template <typename Node> void free_nodes(Node *head, int32_t n)
{
    // In a closed ring no link is empty, so n alone ends the walk and must be the count the ring
    // was allocated with. The null test serves the open chain that a failed allocation leaves
    // behind.
    Node *node = head;
    for (int32_t i = 0; i < n && node != nullptr; ++i) {
        // The link is read before the node is freed, since it lives inside that node.
        Node *next = node->pstNext;
        QV_FREE(node);
        node = next;
    }
}

// Allocates and links n nodes (n at least 1); on a failing allocation frees
// what was built, sets *failed to the node index and returns null.
template <typename Node> Node *alloc_ring(int32_t n, int32_t *failed)
{
    // The chain stays open until the last node is in place, so the failure path can free it like a
    // plain list. Callers reject n below 1, because prev would still be null at the closing step.
    Node *first = nullptr;
    Node *prev = nullptr;
    for (int32_t i = 0; i < n; ++i) {
        Node *node = static_cast<Node *>(QV_MALLOC(static_cast<uint32_t>(sizeof(Node))));
        if (node == nullptr) {
            *failed = i;
            // Exactly i nodes exist here: a failure at index 2 of 4 frees nodes 0 and 1 and
            // reports 2.
            free_nodes(first, i);
            return nullptr;
        }
        // Zeroing clears bReady, so every node of a new ring counts as free for the producer.
        int err = memset_s(node, sizeof(Node), 0, sizeof(Node));
        if (err != 0)
            QV_LOGE("memset_s fail %d\n", err);
        node->pstNext = nullptr;
        if (first == nullptr)
            first = node;
        else
            prev->pstNext = node;
        prev = node;
    }
    // Closes the ring. With n = 1 the node links to itself, and the consumer can step forward
    // without a special case.
    prev->pstNext = first;
    return first;
}

// Any node of the ring may be passed as head, because n steps from anywhere reach each node once.
// After this the caller's pointer is dangling and must not be used again.
template <typename Node> uint32_t free_ring(Node *head, int32_t n)
{
    if (head == nullptr) {
        QV_LOGE("head is NULL\n");
        return QV_ERR_NULL_PTR;
    }
    free_nodes(head, n);
    return 0;
}

// Finds where the producer writes next: the first node from the head whose bReady is 0. Flags 1,
// 1, 0 give the third node; a full ring gives null, and the producer has no slot.
template <typename Node> Node *ring_tail(Node *head, int32_t n)
{
    Node *node = head;
    // The bound n is what stops the walk on a full ring, since the links lead back to the head.
    for (int32_t i = 0; i < n && node != nullptr; ++i) {
        if (node->bReady == 0)
            return node;
        node = node->pstNext;
    }
    return nullptr;
}

// Counts the run of ready nodes that starts at the head and stops at the first free one. Flags 1,
// 0, 1 give 1, which relies on nodes being filled in order from the head.
template <typename Node> uint32_t ring_valid(Node *head, int32_t n)
{
    uint32_t count = 0;
    Node *node = head;
    for (int32_t i = 0; i < n && node != nullptr && node->bReady != 0; ++i) {
        ++count;
        node = node->pstNext;
    }
    return count;
}

// The head is read under the mutex: the consumer moves it under that mutex.
template <typename Node> void ring_clear(pthread_mutex_t *lock, Node *const *ppHead, int32_t n)
{
    // Only the ready flags are reset. Head position, links and node contents stay, so the next
    // tail lookup returns the current head again.
    pthread_mutex_lock(lock);
    Node *node = *ppHead;
    for (int32_t i = 0; i < n && node != nullptr; ++i) {
        node->bReady = 0;
        node = node->pstNext;
    }
    pthread_mutex_unlock(lock);
}

} // namespace

// The caller owns the returned ring and hands it back to QV_JFR_FreeDet2MotList with the same N.
// Null means that N was below 1 or an allocation failed; in both cases nothing is left allocated.
ST_DET2MOT *QV_JFR_AllocDet2MotList(int32_t N)
{
    if (N < 1) {
        QV_LOGE("bufNum is 0\n");
        return nullptr;
    }
    int32_t failed = 0;
    ST_DET2MOT *head = alloc_ring<ST_DET2MOT>(N, &failed);
    if (head == nullptr)
        QV_LOGE("alloc Det2Mot [%d] error\n", failed);
    return head;
}

// Same contract as the Det-to-Mot ring, for nodes that carry tracking records; it is released with
// QV_JFR_FreeMot2RecList and the same N.
ST_MOT2REC *QV_JFR_AllocMot2RecList(int32_t N)
{
    if (N < 1) {
        QV_LOGE("bufNum is 0\n");
        return nullptr;
    }
    int32_t failed = 0;
    ST_MOT2REC *head = alloc_ring<ST_MOT2REC>(N, &failed);
    if (head == nullptr)
        QV_LOGE("alloc mot2Rec [%d] error\n", failed);
    return head;
}

// Same contract again for the Det-to-Qa nodes, released with QV_JFR_FreeDet2QaList and the same N.
ST_DET2QA *QV_JFR_AllocDet2QaList(int32_t N)
{
    if (N < 1) {
        QV_LOGE("bufNum is 0\n");
        return nullptr;
    }
    int32_t failed = 0;
    ST_DET2QA *head = alloc_ring<ST_DET2QA>(N, &failed);
    if (head == nullptr)
        QV_LOGE("alloc det2Qa [%d] error\n", failed);
    return head;
}

// N has to equal the allocated count: a smaller one leaves nodes behind, a larger one walks into
// nodes already freed. A null head gives QV_ERR_NULL_PTR.
uint32_t QV_JFR_FreeDet2MotList(ST_DET2MOT *head, int32_t N)
{
    return free_ring(head, N);
}

uint32_t QV_JFR_FreeMot2RecList(ST_MOT2REC *head, int32_t N)
{
    return free_ring(head, N);
}

uint32_t QV_JFR_FreeDet2QaList(ST_DET2QA *head, int32_t N)
{
    return free_ring(head, N);
}

// Takes no lock itself, unlike the clear functions, and returns null when all Det2MotNum nodes are
// waiting.
ST_DET2MOT *QV_JFR_GetDet2MotListTail(QV_IPC_HANDLE *pstChn)
{
    return ring_tail(pstChn->pstDet2MotHead, pstChn->Det2MotNum);
}

ST_MOT2REC *QV_JFR_GetMot2RecListTail(QV_IPC_HANDLE *pstChn)
{
    return ring_tail(pstChn->pstMot2RecHead, pstChn->Mot2RecNum);
}

ST_DET2QA *QV_JFR_GetDet2QaListTail(QV_IPC_HANDLE *pstChn)
{
    return ring_tail(pstChn->pstDet2QaHead, pstChn->Det2QaNum);
}

// The result lies between 0 and Det2MotNum; like the tail lookup, it reads the head without taking
// the ring's mutex.
uint32_t QV_JFR_GetDet2MotValidNum(QV_IPC_HANDLE *pstChn)
{
    return ring_valid(pstChn->pstDet2MotHead, pstChn->Det2MotNum);
}

uint32_t QV_JFR_GetMot2RecValidNum(QV_IPC_HANDLE *pstChn)
{
    return ring_valid(pstChn->pstMot2RecHead, pstChn->Mot2RecNum);
}

void QV_JFR_ClearDet2MotList(QV_IPC_HANDLE *pstChn)
{
    // The address of the head pointer is passed, not its value, so that the read happens after the
    // mutex is taken. Lock, head and count must belong to the same ring.
    ring_clear(&pstChn->stDet2MotLock, &pstChn->pstDet2MotHead, pstChn->Det2MotNum);
}

void QV_JFR_ClearMot2RecList(QV_IPC_HANDLE *pstChn)
{
    ring_clear(&pstChn->stMot2RecLock, &pstChn->pstMot2RecHead, pstChn->Mot2RecNum);
}

void QV_JFR_ClearDet2QaList(QV_IPC_HANDLE *pstChn)
{
    ring_clear(&pstChn->stDet2QaLock, &pstChn->pstDet2QaHead, pstChn->Det2QaNum);
}

// A plain copy with no scaling, so the box stays in the detector's coordinate space. The
// detector's uiMerge word travels on in uiExtra.
void QV_IPC_ConvDet2IpcBox(ST_IPC_BOX *pstBox, const ST_DET_OBJ *pstDet)
{
    pstBox->left = pstDet->left;
    pstBox->top = pstDet->top;
    pstBox->right = pstDet->right;
    pstBox->bottom = pstDet->bottom;
    pstBox->score = pstDet->score;
    pstBox->uiClass = pstDet->uiClass;
    pstBox->uiExtra = pstDet->uiMerge;
}

namespace
{

const uint32_t kChnIss = 1;
const uint32_t kChnCrowd = 16;
const uint32_t kChnHs = 17;
const uint32_t kChnHba = 18;
const uint32_t kModelCrowdWhole = 2; // crowd model without the upper and lower limits
const uint32_t kModelDetFlag = 7;    // detection frames follow the detect flag
const uint32_t kMaxDetCycle = 12;
// Channel types whose configuration is taken without checks.
const uint32_t kUncheckedTypes = (1u << 3) | (1u << 6) | (1u << 7) | (1u << 8) | (1u << 9) | (1u << 11) |
                                 (1u << 12) | (1u << 13) | (1u << 14) | (1u << 15) | (1u << 18) | (1u << 19);

int32_t clamp_i32(int32_t v, int32_t lo, int32_t hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

// Takes 64 bits so that callers can pass sums and differences that would not fit a smaller type;
// 40000 becomes 32767 instead of wrapping to a negative coordinate.
int16_t sat_i16(int64_t v)
{
    return static_cast<int16_t>(v < INT16_MIN ? INT16_MIN : (v > INT16_MAX ? INT16_MAX : v));
}

// Truncation toward zero, saturated to the i32 range; NaN gives 0.
int32_t trunc_i32(double v)
{
    // NaN is the only value unequal to itself. It and the out-of-range values must be caught
    // first, because casting them to an integer is undefined in C++.
    if (!(v == v))
        return 0;
    if (v >= 2147483647.0)
        return INT32_MAX;
    if (v <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Ratios of the two spaces; false after the log line for a zero source size.
bool scale_ratio(int32_t iSrcW, int32_t iSrcH, int32_t iDstW, int32_t iDstH, float *sx, float *sy)
{
    // Guards the two divisions below. On false the ratios are not written, so callers must leave
    // before using them.
    if (iSrcW == 0 || iSrcH == 0) {
        QV_LOGE("src_width:%d, src_height:%d", iSrcW, iSrcH);
        return false;
    }
    *sx = static_cast<float>(iDstW) / static_cast<float>(iSrcW);
    *sy = static_cast<float>(iDstH) / static_cast<float>(iSrcH);
    return true;
}

// Rounds toward zero, not to the nearest pixel: 101 at ratio 0.5 gives 50, and -101 gives -50.
// Results beyond 16 bits stick at the limit.
int16_t scale16(int16_t v, float s)
{
    const float p = static_cast<float>(v) * s;
    return sat_i16(trunc_i32(static_cast<double>(p)));
}

// Same rounding as scale16, but the result keeps the full 32-bit range that ST_IPC_BOX needs.
int32_t scale32(int32_t v, float s)
{
    const float p = static_cast<float>(v) * s;
    return trunc_i32(static_cast<double>(p));
}

bool scale_corners(const ST_JFR_CORNERS *src, int32_t iSrcW, int32_t iSrcH, ST_JFR_CORNERS *dst,
                   int32_t iDstW, int32_t iDstH)
{
    float sx = 0.0f;
    float sy = 0.0f;
    if (!scale_ratio(iSrcW, iSrcH, iDstW, iDstH, &sx, &sy))
        return false;
    // Working on a copy lets src and dst be the same object. On a zero source size dst has not
    // been touched.
    const ST_JFR_CORNERS in = *src;
    dst->x1 = scale16(in.x1, sx);
    dst->y1 = scale16(in.y1, sy);
    dst->x2 = scale16(in.x2, sx);
    dst->y2 = scale16(in.y2, sy);
    return true;
}

// Only the centre point decides. A rectangle may reach far outside the polygon and still count as
// inside, or overlap it widely and count as outside.
bool in_polygon(const ST_IVS_POLYGON *polygon, const ST_IVS_RECT *rect)
{
    return QV_IVS_IsPtInPolygon(polygon, QV_IPC_RectCentre(rect)) != 0;
}

// A rectangle of the source image in detection pixels, each value scaled
// apart in integers. The caller has a source size above 0.
ST_IVS_RECT src_to_det(const QV_IPC_HANDLE *pstChn, const ST_IVS_RECT &r)
{
    // The products are formed in 64 bits before the division, so large image sizes don't overflow.
    // With a detection width of 960 and a source width of 1920, x = 101 becomes 96960 / 1920 = 50.
    const int64_t detW = pstChn->iDetWidth;
    const int64_t detH = pstChn->iDetHeight;
    const int64_t srcW = pstChn->iSrcWidth;
    const int64_t srcH = pstChn->iSrcHeight;
    return stRect(sat_i16(detW * r.x / srcW), sat_i16(detH * r.y / srcH), sat_i16(detW * r.w / srcW),
                  sat_i16(detH * r.h / srcH));
}

// The right and bottom corners are taken as exclusive: x1 = 10 and x2 = 30 give a width of 20. A
// caller with inclusive corners adds 1 first, as the image-mode filter does.
ST_IVS_RECT corners_to_rect(int64_t x1, int64_t y1, int64_t x2, int64_t y2)
{
    return stRect(sat_i16(x1), sat_i16(y1), sat_i16(x2 - x1), sat_i16(y2 - y1));
}

// Relies on the numeric order of the class constants: everything below the tricycle is a vehicle,
// from there up to non-motor is non-motor, and any higher value counts as a person. A new class
// must be placed with this in mind.
uint32_t obj_type_of(uint32_t enTrackType)
{
    if (enTrackType < QV_DET_CLASS_TRICYCLE)
        return QV_IPC_OBJ_VEHICLE;
    if (enTrackType <= QV_DET_CLASS_NONMOTOR)
        return QV_IPC_OBJ_NONMOTOR;
    return QV_IPC_OBJ_PERSON;
}

// Closes the gap at label 3: 4 becomes 3 and 5 becomes 4, while 0 to 2 pass through. Label 3 and
// anything above 5 fall back to 0.
uint32_t hba_label_of(uint32_t uiLabel)
{
    switch (uiLabel) {
    case 0:
    case 1:
    case 2:
        return uiLabel;
    case 4:
        return 3;
    case 5:
        return 4;
    default:
        return 0;
    }
}

// Person and face words of a person object.
void fill_person(const QV_IPC_HANDLE *pstChn, const ST_JFR_TRACK &t, ST_IPC_RESULT_PED *ped)
{
    // Expects stPedRect to be filled in source pixels already. It is converted because the region
    // and the shield are polygons in detection pixels; without bFaceCheck the valid flag keeps its
    // cleared value.
    if (t.bFaceCheck != 0) {
        const ST_IVS_RECT det = src_to_det(pstChn, ped->stPedRect);
        ped->bPedValid =
            QV_IPC_CheckObjInRoi(pstChn, &det) != 0 && QV_IPC_CheckObjInShield(pstChn, &det) == 0;
    }
    ped->bHasFace = t.bHasFace;
    if (t.bHasFace != 0) {
        // The face takes two conversions: from tracking to source pixels for the reported
        // rectangle, then from source to detection pixels for the checks below.
        ST_JFR_CORNERS face = {};
        (void)scale_corners(&t.stFaceRect, pstChn->iMotWidth, pstChn->iMotHeight, &face, pstChn->iSrcWidth,
                            pstChn->iSrcHeight);
        ped->FaceRect = corners_to_rect(face.x1, face.y1, face.x2, face.y2);
        const ST_IVS_RECT det = src_to_det(pstChn, ped->FaceRect);
        // A face is valid only with its centre inside the region, its width within the limits and
        // its centre outside the shield. One failed test settles it and skips the rest.
        ped->bFaceValid = QV_IPC_CheckObjInRoi(pstChn, &det) != 0 &&
                          QV_IPC_CheckFaceSize(pstChn, &det) != 0 &&
                          QV_IPC_CheckObjInShield(pstChn, &det) == 0;
    }
    // Placed last so that a rider stays valid even when the region or shield test above has just
    // cleared the flag.
    if (t.enTrackType == QV_DET_CLASS_RIDER)
        ped->bPedValid = 1;
}

// One object from a track; false when the track leaves nothing.
bool track_to_obj(const QV_IPC_HANDLE *pstChn, const ST_JFR_TRACK &t, ST_IPC_RESULT_OBJ *o)
{
    const int32_t srcW = pstChn->iSrcWidth;
    const int32_t srcH = pstChn->iSrcHeight;
    ST_JFR_CORNERS c = {};
    // Both early exits come before the first write to the object, so a rejected track leaves its
    // slot zeroed for the next one.
    if (!scale_corners(&t.stTrackRect, pstChn->iMotWidth, pstChn->iMotHeight, &c, srcW, srcH))
        return false;
    const int32_t x1 = clamp_i32(c.x1, 0, srcW);
    const int32_t x2 = clamp_i32(c.x2, 0, srcW);
    const int32_t y1 = clamp_i32(c.y1, 0, srcH);
    const int32_t y2 = clamp_i32(c.y2, 0, srcH);
    // At least 2 pixels must remain in each direction after clipping. In a source 1920 wide, a
    // track from x = 1919 to 1950 is clipped to 1919..1920, is 1 wide and gets dropped.
    if (!(y2 - y1 > 1 && x2 - x1 > 1))
        return false;
    const ST_IVS_RECT rect = corners_to_rect(x1, y1, x2, y2);

    o->iTrackID = static_cast<int64_t>(static_cast<uint64_t>(t.iTrackID));
    o->bDetRect = t.bDetRect;
    // Only channel type 18 carries these words; on other channels they stay 0 from the cleared
    // result.
    if (pstChn->enChannelType == kChnHba) {
        o->bHBAFlag = t.bHBAFlag;
        o->fHbaScore = t.fHbaScore;
        o->enHbaLabel = hba_label_of(t.enHbaLabel);
    }
    o->ObjType = obj_type_of(t.enTrackType);
    o->bValid = 1;
    // Vehicles and the other objects keep their rectangle in different attribute records, so a
    // reader has to look at ObjType before choosing one.
    if (o->ObjType == QV_IPC_OBJ_VEHICLE) {
        o->unAttr.stVeh.stVehRect = rect;
        return true;
    }
    ST_IPC_RESULT_PED *ped = &o->unAttr.stPed;
    // Non-motor objects share the person record for their rectangle, but skip the person and face
    // checks further down.
    ped->stPedRect = rect;
    if (t.enTrackType == QV_DET_CLASS_RIDER)
        ped->bCyclist = 1;
    if (o->ObjType == QV_IPC_OBJ_PERSON)
        fill_person(pstChn, t, ped);
    return true;
}

void log_hba(const QV_IPC_HANDLE *pstChn, const ST_MOT2REC *pstNode, const ST_IPC_RESULT &res)
{
    const int32_t C = static_cast<int32_t>(pstChn->uiChnIndex);
    const int32_t F = static_cast<int32_t>(pstNode->uiFrameIndex);
    for (uint32_t i = 0; i < res.ObjNum; ++i) {
        const ST_IPC_RESULT_OBJ &o = res.astObj[i];
        const ST_IVS_RECT &r = o.unAttr.stPed.stPedRect;
        QV_LOGI(
            "HBA_Mot_Out, C:%d, F:%d, ID:%lld, ObjType:%d, Rect:[%d,%d,%d,%d], bHBAFlag:%d, enHbaLabel:%d, "
            "fHbaScore:%f",
            C, F, static_cast<long long>(o.iTrackID), static_cast<int32_t>(o.ObjType), r.x, r.y, r.w, r.h,
            static_cast<int32_t>(o.bHBAFlag), static_cast<int32_t>(o.enHbaLabel),
            static_cast<double>(o.fHbaScore));
    }
}

void log_debug(const QV_IPC_HANDLE *pstChn, const ST_MOT2REC *pstNode, const ST_IPC_RESULT &res)
{
    const int32_t C = static_cast<int32_t>(pstChn->uiChnIndex);
    const int32_t F = static_cast<int32_t>(pstNode->uiFrameIndex);
    QV_LOGD("Mot_Out, Ch_Type:%d,C:%d, F:%d, ObjNum:%d callback:%p--tp:%d",
            static_cast<int32_t>(pstChn->enChannelType), C, F, static_cast<int32_t>(res.ObjNum),
            static_cast<void *>(res.pucImageData), static_cast<int32_t>(res.tp));
    for (uint32_t i = 0; i < res.ObjNum; ++i) {
        const ST_IPC_RESULT_OBJ &o = res.astObj[i];
        const ST_IPC_RESULT_PED &p = o.unAttr.stPed;
        // Picks the rectangle by object type, matching where track_to_obj stored it.
        const ST_IVS_RECT &r = o.ObjType == QV_IPC_OBJ_VEHICLE ? o.unAttr.stVeh.stVehRect : p.stPedRect;
        QV_LOGD("Mot_Out, C:%d, F:%d, ID:%lld, ObjType:%d, bDetRect:%d, bValid:%d, Rect:[%d,%d,%d,%d], "
                "bHasFace:%d, "
                "bFaceValid:%d, FaceRect:[%d,%d,%d,%d]",
                C, F, static_cast<long long>(o.iTrackID), static_cast<int32_t>(o.ObjType),
                static_cast<int32_t>(o.bDetRect), static_cast<int32_t>(o.bValid), r.x, r.y, r.w, r.h,
                static_cast<int32_t>(p.bHasFace), static_cast<int32_t>(p.bFaceValid), p.FaceRect.x,
                p.FaceRect.y, p.FaceRect.w, p.FaceRect.h);
    }
}

// The inverse of corners_to_rect, with exclusive right and bottom edges: x = 10 and w = 20 give
// right = 30.
ST_KEYFRAME_BOX box_of(const ST_IVS_RECT &r)
{
    ST_KEYFRAME_BOX b;
    b.left = r.x;
    b.top = r.y;
    b.right = static_cast<int16_t>(r.x + r.w);
    b.bottom = static_cast<int16_t>(r.y + r.h);
    return b;
}

// Copies field by field since the two records differ in layout. Boxes turn from position and size
// into corners, and bDetOverlapped arrives as bOverlapped.
void to_keyframe_target(const ST_MOT_TARGET &s, ST_KEYFRAME_TARGET *d)
{
    d->iTrackID = s.iTrackID;
    d->iPreID = s.iPreID;
    d->uiCurFrame = s.uiCurFrame;
    d->enClass = s.enClass;
    d->enDetailClass = s.enDetailClass;
    d->fDetConf = s.fDetConf;
    d->stMainBox = box_of(s.stMainRect);
    d->stBodyBox = box_of(s.stBodyRect);
    for (uint32_t k = 0; k < 4; ++k)
        d->afKalmanState[k] = s.afKalmanState[k];
    d->iLastArea = s.iLastArea;
    d->bHorizontalMove = s.bHorizontalMove;
    d->iConfirmedIdx = s.iConfirmedIdx;
    d->fCollisionScore = s.fCollisionScore;
    d->iCyclistNum = s.iCyclistNum;
    d->bDeleted = s.bDeleted;
    d->bMatched = s.bMatched;
    d->bCloseToBorder = s.bCloseToBorder;
    d->bOverlapped = s.bDetOverlapped;
}

} // namespace

void sample_Rect_Trans(const ST_IVS_RECT *pstSrc, int32_t iSrcW, int32_t iSrcH, ST_IVS_RECT *pstDst,
                       int32_t iDstW, int32_t iDstH)
{
    float sx = 0.0f;
    float sy = 0.0f;
    if (!scale_ratio(iSrcW, iSrcH, iDstW, iDstH, &sx, &sy))
        return;
    const ST_IVS_RECT in = *pstSrc;
    *pstDst = stRect(scale16(in.x, sx), scale16(in.y, sy), scale16(in.w, sx), scale16(in.h, sy));
}

// Corner version: each corner is rounded by itself, so boxes that share an edge still share it
// after scaling. A zero source size is logged and leaves pstDst as it was.
void sample_Rect_Trans(const ST_JFR_CORNERS *pstSrc, int32_t iSrcW, int32_t iSrcH, ST_JFR_CORNERS *pstDst,
                       int32_t iDstW, int32_t iDstH)
{
    (void)scale_corners(pstSrc, iSrcW, iSrcH, pstDst, iDstW, iDstH);
}

void QV_Rect_Transform(const ST_IPC_BOX *pstSrc, int32_t iSrcW, int32_t iSrcH, ST_IPC_BOX *pstDst,
                       int32_t iDstW, int32_t iDstH)
{
    float sx = 0.0f;
    float sy = 0.0f;
    if (!scale_ratio(iSrcW, iSrcH, iDstW, iDstH, &sx, &sy))
        return;
    // This is a reference and not a copy, so all values are read into locals before the first
    // write. That order keeps the call correct when source and destination are the same box.
    const ST_IPC_BOX &in = *pstSrc;
    const int32_t left = scale32(in.left, sx);
    const int32_t top = scale32(in.top, sy);
    const int32_t right = scale32(in.right, sx);
    const int32_t bottom = scale32(in.bottom, sy);
    const float score = in.score;
    const uint32_t cls = in.uiClass;
    const uint32_t extra = in.uiExtra;
    pstDst->left = left;
    pstDst->top = top;
    pstDst->right = right;
    pstDst->bottom = bottom;
    pstDst->score = score;
    pstDst->uiClass = cls;
    pstDst->uiExtra = extra;
}

void QV_Rect_Expend(const ST_IVS_RECT *pstRect, ST_IVS_RECT *pstOut, float rw, float rh, int32_t W, int32_t H)
{
    const ST_IVS_RECT r = *pstRect;
    const int64_t dw = trunc_i32(static_cast<double>(static_cast<float>(r.w) * rw));
    const int64_t dh = trunc_i32(static_cast<double>(static_cast<float>(r.h) * rh));
    const int64_t left = std::max<int64_t>(r.x - dw, 0);
    const int64_t top = std::max<int64_t>(r.y - dh, 0);
    // Clipping works on the far edge and the size is derived afterwards, so a cut on the left does
    // not push the right edge outward.
    const int64_t right = std::min<int64_t>(r.x + r.w + dw, W);
    const int64_t bottom = std::min<int64_t>(r.y + r.h + dh, H);
    *pstOut = stRect(sat_i16(left), sat_i16(top), sat_i16(right - left), sat_i16(bottom - top));
}

// Aligns for cropping: the position goes down and the size up to a multiple of 4, with at least 32
// per side. x = 101 and w = 50 become 100 and 52.
void QV_IPC_RectRestrict(ST_JFR_SIZE stSize, ST_IVS_RECT *pstRect)
{
    int32_t x = pstRect->x / 4 * 4;
    int32_t y = pstRect->y / 4 * 4;
    x = std::max(x, 0);
    y = std::max(y, 0);
    int32_t w = std::max((pstRect->w + 3) / 4 * 4, 32);
    int32_t h = std::max((pstRect->h + 3) / 4 * 4, 32);
    // The image border wins over the 32-pixel minimum: at x = 1900 in a 1920-wide image, a width
    // of 32 is cut to 20.
    if (static_cast<int64_t>(x) + w > stSize.iWidth)
        w = stSize.iWidth - x;
    if (static_cast<int64_t>(y) + h > stSize.iHeight)
        h = stSize.iHeight - y;
    w = std::min(w, stSize.iWidth);
    h = std::min(h, stSize.iHeight);
    *pstRect = stRect(sat_i16(x), sat_i16(y), sat_i16(w), sat_i16(h));
}

// Returns 1 with the corners clipped in place, or 0 with them unchanged when fewer than 2 pixels
// remain in either direction.
uint32_t QV_IPC_ObjRestrict(ST_JFR_CORNERS *pstCorners, int32_t W, int32_t H)
{
    // The corners are 16-bit, so the limits are brought to that width too; W and H must fit a
    // signed 16-bit value.
    const int32_t w = static_cast<int16_t>(W);
    const int32_t h = static_cast<int16_t>(H);
    const int32_t x1 = clamp_i32(pstCorners->x1, 0, w);
    const int32_t x2 = clamp_i32(pstCorners->x2, 0, w);
    const int32_t y1 = clamp_i32(pstCorners->y1, 0, h);
    const int32_t y2 = clamp_i32(pstCorners->y2, 0, h);
    if (y2 - y1 < 2 || x2 - x1 < 2)
        return 0;
    pstCorners->x1 = static_cast<int16_t>(x1);
    pstCorners->y1 = static_cast<int16_t>(y1);
    pstCorners->x2 = static_cast<int16_t>(x2);
    pstCorners->y2 = static_cast<int16_t>(y2);
    return 1;
}

// Treats the rectangle as pixels x to x + w - 1 and rounds down for positive positions: x = 10, w
// = 4 covers 10 to 13 and gives 23 / 2 = 11, while w = 5 gives 12.
ST_IVS_POINT QV_IPC_RectCentre(const ST_IVS_RECT *pstRect)
{
    const int32_t cx = (2 * pstRect->x + pstRect->w - 1) / 2;
    const int32_t cy = (2 * pstRect->y + pstRect->h - 1) / 2;
    return stPoint(sat_i16(cx), sat_i16(cy));
}

// The rectangle must be in detection pixels, the space in which the polygon was checked when the
// configuration was accepted.
uint32_t QV_IPC_CheckObjInRoi(const QV_IPC_HANDLE *pstChn, const ST_IVS_RECT *pstRect)
{
    return in_polygon(&QV_IPC_AlgCfg(pstChn)->stFaceRoi, pstRect) ? 1u : 0u;
}

uint32_t QV_IPC_CheckObjInShield(const QV_IPC_HANDLE *pstChn, const ST_IVS_RECT *pstRect)
{
    return in_polygon(&QV_IPC_AlgCfg(pstChn)->stFaceShield, pstRect) ? 1u : 0u;
}

// Judges the width alone, and both limits are inclusive. The rectangle is expected in detection
// pixels.
uint32_t QV_IPC_CheckFaceSize(const QV_IPC_HANDLE *pstChn, const ST_IVS_RECT *pstRect)
{
    const ST_ALG_XML_CFG &cfg = *QV_IPC_AlgCfg(pstChn);
    const int32_t w = pstRect->w;
    int32_t lo = cfg.iMinFace;
    int32_t hi = cfg.iMaxFace;
    // On channel type 16, except with model type 2, the limits depend on the height in the picture
    // and come from the values that QV_IPC_CheckControlParam derives.
    if (pstChn->enChannelType == kChnCrowd && pstChn->ModelType != kModelCrowdWhole) {
        // Judged against the source height, not the detection height.
        const int32_t bottom = pstRect->y + pstRect->h;
        // The bottom edge decides: with a source height of 1000 the split lies at 450, so a face
        // ending at 440 uses the upper limits and one ending at 460 the lower ones.
        const bool upper = static_cast<double>(bottom) < 0.45 * static_cast<double>(pstChn->iSrcHeight);
        lo = upper ? cfg.iMinFaceUpper : cfg.iMinFaceLower;
        hi = upper ? cfg.iMaxFaceUpper : cfg.iMaxFaceLower;
    }
    return lo <= w && w <= hi ? 1u : 0u;
}

// Model type 7 ignores the frame index and needs the flag to be exactly 1. For the others a cycle
// of 4 selects frames 0, 4, 8 and so on.
uint32_t QV_IPC_IsDetFrame(QV_IPC_HANDLE *pstChn, uint32_t uiFrameIndex, uint32_t uiDetFlag)
{
    if (pstChn->ModelType == kModelDetFlag)
        return uiDetFlag == 1 ? 1u : 0u;
    // A cycle of 0 means detection on frame 0 alone; testing it first also keeps the modulo below
    // from dividing by zero.
    if (pstChn->uiDetCycle == 0)
        return uiFrameIndex == 0 ? 1u : 0u;
    return uiFrameIndex % pstChn->uiDetCycle == 0 ? 1u : 0u;
}

// Not a pure check: it also writes the four derived face limits into pstCfg. Tests run in order
// and the first failing one sets the return code.
uint32_t QV_IPC_CheckControlParam(const QV_IPC_HANDLE *pstChn, int32_t iDetW, int32_t iDetH,
                                  ST_ALG_XML_CFG *pstCfg)
{
    if (pstChn == nullptr || pstCfg == nullptr) {
        QV_LOGE("pstChn or pstCfg is null");
        return QV_ERR_NULL_PTR;
    }
    const uint32_t chType = pstChn->enChannelType;
    // The bound of 32 comes first because shifting a 32-bit value by 32 or more is undefined.
    if (chType < 32 && (kUncheckedTypes & (1u << chType)) != 0)
        return 0;
    ST_ALG_XML_CFG &cfg = *pstCfg;
    // Channel type 1 depends only on its two flags, each 0 or 1, and leaves before any face limit
    // is looked at or derived.
    if (chType == kChnIss) {
        if (cfg.VwdMfrFlag < 2 && cfg.VwdFaceFlag < 2)
            return 0;
        QV_LOGE("ISS INPUT MFRFlag=%d, FaceFlag=%d,is not support.\n", static_cast<int32_t>(cfg.VwdMfrFlag),
                static_cast<int32_t>(cfg.VwdFaceFlag));
        return IQV_IPC_ERR_ALG_CFG;
    }
    if (chType != kChnHs) {
        // The allowed face widths, 26 to 800 pixels at a width of 1920, are scaled to the
        // detection width: 960 gives 13 to 400. Channel type 17 skips this range test but goes
        // through all later ones.
        const int32_t L = static_cast<int32_t>(26 * static_cast<int64_t>(iDetW) / 1920);
        const int32_t U = static_cast<int32_t>(800 * static_cast<int64_t>(iDetW) / 1920);
        const int32_t mn = cfg.iMinFace;
        const int32_t mx = cfg.iMaxFace;
        if (mn < L || mn > U || mx < L || mx > U || mn >= mx) {
            QV_LOGE("unsupport face size or max < min, [%d, %d], input min %d, max %d", L, U, mn, mx);
            return IQV_IPC_ERR_ALG_CFG;
        }
    }
    const int32_t srcW = pstChn->iSrcWidth;
    if (srcW == 0) {
        QV_LOGE("pHandle->iWidth:%d, pHandle->iWidth:%d\n", srcW, pstChn->iSrcHeight);
        return IQV_IPC_ERR_VALUE;
    }
    // Kept in the configuration whatever the later checks give.
    const double w = static_cast<double>(srcW);
    // The upper part of the picture gets 0.45 and the lower part 0.6 of the configured limits,
    // truncated: a minimum of 40 gives 18 and 24, a maximum of 400 gives 180 and 240.
    cfg.iMinFaceUpper = trunc_i32(0.45 * cfg.iMinFace * w / w);
    cfg.iMinFaceLower = trunc_i32(0.6 * cfg.iMinFace * w / w);
    cfg.iMaxFaceUpper = trunc_i32(0.45 * cfg.iMaxFace * w / w);
    cfg.iMaxFaceLower = trunc_i32(0.6 * cfg.iMaxFace * w / w);
    // Written as a negated range so that NaN is refused as well. Both ends are excluded: 0 and 1
    // themselves fail.
    if (!(cfg.fDetFaceThresh > 0.0f && cfg.fDetFaceThresh < 1.0f)) {
        QV_LOGE("unsupport DetFaceThresh! [0, 1], Thresh: %.2f", static_cast<double>(cfg.fDetFaceThresh));
        return IQV_IPC_ERR_ALG_CFG;
    }
    if (!(cfg.fDetPedThresh > 0.0f && cfg.fDetPedThresh < 1.0f)) {
        QV_LOGE("unsupport fDetPedThresh! [0, 1], Thresh: %.2f", static_cast<double>(cfg.fDetPedThresh));
        return IQV_IPC_ERR_ALG_CFG;
    }
    if (cfg.FaceDetectMode > 2) {
        QV_LOGE("unsupport faceDetMode! [0, 2], faceDetMode: %d", cfg.FaceDetectMode);
        return IQV_IPC_ERR_ALG_CFG;
    }
    if (cfg.objCreateMode >= 2) {
        QV_LOGE("unsupport objCreateMode! [0, 1], objCreateMode: %d", cfg.objCreateMode);
        return IQV_IPC_ERR_ALG_CFG;
    }
    // A region without points is accepted and skips the polygon check, so leaving it unset is no
    // configuration error.
    if (cfg.stFaceRoi.uiPointNum == 0) {
        QV_LOGI("input uiPtNum is %d ,return success and no output.", 0);
    } else if (QV_IVS_CheckPolygon(&cfg.stFaceRoi, iDetW, iDetH) != 0) {
        QV_LOGE("Polygon QV_IVS_CheckPolygon error!");
        return IQV_IPC_ERR_ALG_CFG;
    }
    const ST_IVS_POLYGON &shield = cfg.stFaceShield;
    // Limits the scan to the points the array can hold, whatever count the configuration gives.
    const uint32_t held = std::min<uint32_t>(shield.uiPointNum, QV_IVS_POLYGON_MAX_POINTS);
    bool anyPoint = false;
    // A shield whose points are all at (0, 0) counts as not set and skips the polygon check, even
    // with a nonzero count. One nonzero coordinate is enough to have it checked.
    for (uint32_t k = 0; k < held; ++k)
        anyPoint = anyPoint || shield.astPoint[k].x != 0 || shield.astPoint[k].y != 0;
    // A count above what the polygon holds is the polygon check's to refuse.
    if (shield.uiPointNum > QV_IVS_POLYGON_MAX_POINTS)
        anyPoint = true;
    if (anyPoint) {
        if (QV_IVS_CheckPolygon(&shield, iDetW, iDetH) != 0) {
            QV_LOGE("Polygon QV_IVS_CheckPolygon error!");
            return IQV_IPC_ERR_ALG_CFG;
        }
    } else {
        QV_LOGI("input uiPtNum is %d ,return success and no output.",
                static_cast<int32_t>(shield.uiPointNum));
    }
    // A cycle of 12 still passes, and so does 0.
    if (cfg.DetCycle > kMaxDetCycle) {
        QV_LOGE("unsupport uiDetCycle! [0, %d], uiDetCycle: %d", static_cast<int32_t>(kMaxDetCycle),
                static_cast<int32_t>(cfg.DetCycle));
        return IQV_IPC_ERR_ALG_CFG;
    }
    if (cfg.bDoMot >= 2) {
        QV_LOGE("qv_check_xml_alg_cfg_param failed, HS bDoMOT:%d\n", cfg.bDoMot);
        return IQV_IPC_ERR_ALG_CFG;
    }
    return 0;
}

// Appends to pstOut from its current uiNum on, so the caller must set that count first. The unit
// at index n and puiOutRoiId[n] belong together, so the id array needs as many slots as the
// capacity.
void QV_JFR_FilterDlResultImageMode(const QV_IPC_HANDLE *pstChn, const ST_IVS_RECT *pastRoiRect,
                                    const uint32_t *puiRoiId, uint32_t uiRoiNum,
                                    const ST_ITS_FUSE_LIST *pstIn, ST_ITS_FUSE_LIST *pstOut,
                                    uint32_t *puiOutRoiId, uint32_t uiCapacity)
{
    if (pstChn == nullptr || pstIn == nullptr || pstOut == nullptr || puiOutRoiId == nullptr) {
        QV_LOGE("pstChn, pstIn, pstOut or puiOutRoiId is null");
        return;
    }
    const uint32_t inNum = std::min<uint32_t>(pstIn->uiNum, QV_ITS_FUSE_MAX_UNIT);
    if (inNum == 0)
        return;
    const uint32_t capacity = std::min<uint32_t>(uiCapacity, QV_ITS_FUSE_MAX_UNIT);
    const bool moto = QV_IPC_AlgCfg(pstChn)->DetMoto != 0;
    for (uint32_t i = 0; i < inNum; ++i) {
        const ST_ITS_FUSE_UNIT &unit = pstIn->astUnit[i];
        const uint32_t cls = unit.stBox.uiClass;
        const bool vehicle = cls >= QV_DET_CLASS_MOTOR_1 && cls <= QV_DET_CLASS_MOTOR_5;
        // With DetMoto set, riders and persons are dropped here and only the vehicle and non-motor
        // classes go on.
        const bool kept = vehicle || cls == QV_DET_CLASS_NONMOTOR ||
                          (!moto && (cls == QV_DET_CLASS_RIDER || cls == QV_DET_CLASS_PERSON));
        if (!kept)
            continue;
        // Tested for each item of a kept class before its regions are looked at; a full list ends
        // the whole run and what was appended so far stays.
        if (pstOut->uiNum >= capacity) {
            QV_LOGE("pstImgODRes->objNum too big");
            return;
        }
        // Without regions nothing can match, so the output gains no items.
        if (uiRoiNum == 0 || pastRoiRect == nullptr || puiRoiId == nullptr)
            continue;
        const ST_IPC_BOX &b = unit.stBox;
        // The box corners are inclusive, hence the added 1: left 10 and right 19 make a width of
        // 10. Widening first keeps that addition from overflowing.
        const ST_IVS_RECT rect = corners_to_rect(b.left, b.top, static_cast<int64_t>(b.right) + 1,
                                                 static_cast<int64_t>(b.bottom) + 1);
        for (uint32_t r = 0; r < uiRoiNum; ++r) {
            uint32_t area = 0;
            if (QV_IVS_IsRectOverlap(rect, pastRoiRect[r], &area, nullptr) == 0)
                continue;
            // An overlap needs a positive size, so the item area is above 0.
            const float ratio =
                static_cast<float>(area) / static_cast<float>(static_cast<int32_t>(rect.w) * rect.h);
            if (!(ratio > 0.0f))
                continue;
            // The entry and its region id are written at n first and the count is raised last, so
            // uiNum never covers a half-filled slot.
            const uint32_t n = pstOut->uiNum;
            if (memcpy_s(&pstOut->astUnit[n], sizeof pstOut->astUnit[n], &unit, sizeof unit) != 0)
                QV_LOGE("Memcpy Failed\n");
            puiOutRoiId[n] = puiRoiId[r];
            QV_LOGD("ftCrossRatio:%f", static_cast<double>(ratio));
            pstOut->uiNum = n + 1;
            // The first overlapping region in list order wins, not the one with the largest
            // overlap, and an item is output at most once.
            break;
        }
    }
}

// Turns the node's tracks into one result and hands it to the channel's callback on the calling
// thread. The result lives on this stack, so the callback must copy whatever it wants to keep.
void QV_IPC_SendMotCallBack(QV_IPC_HANDLE *pstChn, ST_MOT2REC *pstNode)
{
    if (pstChn == nullptr || pstNode == nullptr) {
        QV_LOGE("pstChn or mot2Rec is null");
        return;
    }
    ST_IPC_RESULT stOutArgs;
    int err = memset_s(&stOutArgs, sizeof stOutArgs, 0, sizeof stOutArgs);
    if (err != 0)
        QV_LOGE("memset_s stOutArgs error %d\n", err);
    const uint32_t trackNum = std::min<uint32_t>(pstNode->uiTrackNum, QV_JFR_MAX_TRACK);
    uint32_t n = 0;
    for (uint32_t i = 0; i < trackNum && n < QV_IPC_RESULT_MAX_OBJ; ++i) {
        const ST_JFR_TRACK &t = pstNode->satTrackingList[i];
        // Ended tracks are skipped and take no output slot.
        if (t.bEnd == 1)
            continue;
        // The index moves only for a usable object, so the output has no gaps: if the second of
        // three tracks is rejected, the third lands in slot 1.
        if (track_to_obj(pstChn, t, &stOutArgs.astObj[n]))
            ++n;
    }
    stOutArgs.ObjNum = n;
    stOutArgs.tp = QV_IPC_RESULT_TP_TRACK;
    // The result points at the node's image instead of copying it, so the node must stay in place
    // until the callback returns.
    stOutArgs.pucImageData = pstNode->DL_Src.pucImageData;
    if (pstChn->enChannelType == kChnHba && n > 0)
        log_hba(pstChn, pstNode, stOutArgs);
    // Called even with no objects, so the receiver also learns of empty frames. The node's
    // pstOutArgs is passed through unread.
    if (pstChn->pFun != nullptr)
        (void)pstChn->pFun(pstChn, pstNode->pstOutArgs, QV_IPC_RESULT_KIND_NORMAL, &stOutArgs);
    if (QV_IVS_IsDebugShow() != 0)
        log_debug(pstChn, pstNode, stOutArgs);
}

// puiTargetNum must be the address of uiTargetNum inside a complete ST_MOT_OUTPUT; a pointer to a
// separate counter would make the step back below land in foreign memory.
void QV_JFR_MotResultToKeyFrame(const uint32_t *puiTargetNum, ST_KEYFRAME_INPUT *pstInput)
{
    if (puiTargetNum == nullptr || pstInput == nullptr) {
        QV_LOGE("targets or keyframeInput is null");
        return;
    }
    const ST_MOT_OUTPUT *out = reinterpret_cast<const ST_MOT_OUTPUT *>(
        reinterpret_cast<const char *>(puiTargetNum) - offsetof(ST_MOT_OUTPUT, uiTargetNum));
    // The counts double as write positions in the loop below, so they have to start from 0 on each
    // call.
    pstInput->uiHighNum = 0;
    pstInput->uiLowNum = 0;
    int err = memset_s(pstInput->astHigh, sizeof pstInput->astHigh, 0, sizeof pstInput->astHigh);
    if (err != 0)
        QV_LOGE("memset_s fail ,error [0x%x]", static_cast<uint32_t>(err));
    err = memset_s(pstInput->astLow, sizeof pstInput->astLow, 0, sizeof pstInput->astLow);
    if (err != 0)
        QV_LOGE("memset_s fail ,error [0x%x]", static_cast<uint32_t>(err));
    const uint32_t num = std::min<uint32_t>(out->uiTargetNum, QV_MOT_MAX_TGT);
    for (uint32_t i = 0; i < num; ++i) {
        const ST_MOT_TARGET &t = out->astTarget[i];
        // Every target goes to exactly one list, in its original order: bLive equal to 1 selects
        // the high list, any other value the low one.
        if (t.bLive == 1)
            to_keyframe_target(t, &pstInput->astHigh[pstInput->uiHighNum++]);
        else
            to_keyframe_target(t, &pstInput->astLow[pstInput->uiLowNum++]);
    }
}

// Picks a gap that grows with the count, using *puiGap as memory between calls: the old value is
// kept while it suits the range of the count and otherwise replaced.
uint32_t QV_GetGapValue(uint32_t uiCount, uint32_t *puiGap)
{
    const uint32_t g = *puiGap;
    uint32_t gap = 0;
    if (uiCount < 1) {
        gap = 1;
    } else if (uiCount <= 4) {
        // For counts 1 to 4 a gap below 4 is kept and a larger one drops to 3, so 2 stays 2 and 7
        // becomes 3.
        gap = g < 4 ? g : 3;
    } else if (uiCount <= 9) {
        // For counts 5 to 9 the gap settles between 3 and 5: 1 becomes 3, 4 stays and 8 becomes 5.
        gap = (g == 3 || g == 4) ? g : (g > 4 ? 5 : 3);
    } else if (uiCount <= 19) {
        gap = g > 4 ? g : 5;
    } else {
        // From a count of 20 the return value is 10 in all cases; a stored gap already above 9 is
        // left as it is.
        if (g <= 9)
            *puiGap = 10;
        return 10;
    }
    *puiGap = gap;
    return gap;
}

// Tells whether a target stayed near its starting point, judged once it is deleted; before that
// the answer is 0.
uint32_t QV_JFR_Static(const ST_MOT_TARGET *pstTarget, int32_t W, int32_t H)
{
    if (pstTarget->bDeleted != 1)
        return 0;
    const ST_IVS_RECT &r = pstTarget->stMainRect;
    const int32_t dx = std::abs(r.x + r.w / 2 - pstTarget->sStartCx);
    const int32_t dy = std::abs(r.y + r.h / 2 - pstTarget->sStartCy);
    // The centre may drift by less than a fifth of the image or twice the box size, whichever is
    // smaller. With W = 1000 and a box 40 wide the limit is min(200, 80) = 80, so a shift of 79
    // passes and 80 does not. Both directions must pass.
    const int32_t limX = std::min(trunc_i32(0.2 * W), 2 * r.w);
    const int32_t limY = std::min(trunc_i32(0.2 * H), 2 * r.h);
    return dx < limX && dy < limY ? 1u : 0u;
}
