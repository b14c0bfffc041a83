/*
 * Merges per-frame vehicle detections and plate readings into one record per vehicle ID and
 * reports each record when it falls due. QV_Fuse_Process copies the local-plate settings and image
 * size, then QV_CMV_VideoFuseProcess runs the frame: plates are cross-checked between vehicles,
 * recently reported IDs are dropped, votes and key snapshots are updated, plate histories follow,
 * and due targets are written to the handle's result. The channel holds the shared state, a packed
 * target table and a ring of recent outputs. The order matters, because the snapshot step marks
 * the readings that the plate step then treats as key readings.
 */
#include "qv_cmv_video_fuse.h"

#include <atomic>

#include "guardc.h"
#include "qv_dfx.h"
#include "qv_ivs_log.h"
#include "qv_ivs_memory.h"
#include "qv_lpr_fuse_china.h"

namespace
{

constexpr int32_t kAgreeTh = 4;     // equal characters for two readings to agree
constexpr int32_t kMaxModel = 5999; // last model index of the vehicle table
// Keeps the divisor in QV_CLS_Output above zero when iClsUpdateNum is 0.
constexpr float kClsEps = 1.1920929e-07f;

// One clock override for the whole process, shared by all handles; null selects elapsedus().
// Relaxed ordering is enough because no other data is published through the pointer.
std::atomic<QV_FUSE_CLOCK_FN> g_fuseClock{nullptr};

// Loads the pointer once into a local, so the null test and the call use the same function even if
// QV_Fuse_SetClock runs in between. The value is compared with QV_FUSE_TIMEOUT_US, so an installed
// clock has to count microseconds.
uint64_t fuse_now()
{
    QV_FUSE_CLOCK_FN fn = g_fuseClock.load(std::memory_order_relaxed);
    return fn != nullptr ? fn() : static_cast<uint64_t>(elapsedus());
}

// Caps the upper end only. A negative count passes through, and the loops that use the result then
// run zero times.
int32_t bound8(int32_t n)
{
    return n > QV_FUSE_CHAR_NUM ? QV_FUSE_CHAR_NUM : n;
}

// Clamps into 0..max, so a damaged or negative count can neither index past a table nor become a
// huge size when cast.
int32_t bounded(int32_t n, int32_t max)
{
    return n < 0 ? 0 : (n > max ? max : n);
}

// A failure is logged and not passed on, so callers carry on as if the block had been zeroed.
void clear(void *p, size_t size)
{
    int ret = memset_s(p, size, 0, size);
    if (ret != 0)
        QV_LOGE("memset_s error %d", ret);
}

// A vehicle with ID 0 matches no target, not even one that was itself stored under ID 0.
bool same_vehicle(const ST_FUSE_VEHICLE *v, const ST_FUSE_TARGET *t)
{
    return v->ullID != 0 && v->ullID == t->ullID;
}

// Stricter than no_key_plate: a rectangle at x 5 with zero width and height is not zero here, yet
// it counts as no key plate there.
bool rect_zero(const ST_IVS_RECT &r)
{
    return r.x == 0 && r.y == 0 && r.w == 0 && r.h == 0;
}

// A fresh target slot is zeroed, so a zero-sized rectangle means that no plate has been selected
// for this target yet.
bool no_key_plate(const ST_FUSE_TARGET *t)
{
    return t->stKeyPlateRect.w == 0 && t->stKeyPlateRect.h == 0;
}

// Uses the average confidence in whole percent and falls back to the detection confidence when
// that truncates to 0: an avgConf of 0.876 gives 87, while 0.004 gives 0 and so returns iDetConf.
int32_t select_score(const ST_LPR_RESULT *p)
{
    int32_t s = static_cast<int32_t>(p->avgConf * 100.0f);
    return s != 0 ? s : p->iDetConf;
}

// History readings of t that agree with r at positions 2..n.
int32_t target_agreement(const ST_FUSE_TARGET *t, const ST_LPR_RESULT *r)
{
    int32_t agree = 0;
    int32_t his = bounded(t->iHisNum, QV_FUSE_HIS_NUM);
    for (int32_t k = 0; k < his; k++) {
        const ST_FUSE_LPR_HIS *h = &t->astHis[k];
        // A stored reading with fewer than two characters has no position 2 to compare.
        if (h->iCharNum < 2)
            continue;
        // The length is that of the stored reading, not of r, so each history entry decides how
        // many positions it is compared on.
        int32_t n = bound8(h->iCharNum);
        int32_t same = 0;
        // Starts at index 1, so a differing first character does not count against the match. A
        // stored 7-character reading is compared at six positions and agrees when four of them are
        // equal.
        for (int32_t i = 1; i < n; i++)
            same += r->charIndex[i] == h->aucChar[i] ? 1 : 0;
        agree += same >= kAgreeTh ? 1 : 0;
    }
    return agree;
}

// Zeroes the confidences but leaves the characters, ID, rectangle and list position alone. Loops
// over the list stay valid, the text can still be logged, and QV_LPR_IsPosBetter later turns the
// reading down because its avgConf is below 0.01.
void discard(ST_LPR_RESULT *r)
{
    for (float &c : r->charConf)
        c = 0.0f;
    r->plateIndexConf = 0.0f;
    r->avgConf = 0.0f;
}

// Log text of a reading; empty when it cannot be made.
void plate_text(const ST_LPR_RESULT *r, char text[QV_FUSE_TEXT_LEN])
{
    text[0] = '\0';
    if (QV_CMV_FUSE_LPR_CharIndex_2_Utf8Str(r->charIndex, text, bound8(r->charNum)) != 0)
        text[0] = '\0';
}

// Scans on past a hit, so the highest index wins when several targets carry the ID;
// QV_CMV_NoGoodPlate stops at the first one instead. Returns null when no target has it.
const ST_FUSE_TARGET *last_target(const ST_FUSE_CHANNEL *ch, uint64_t id)
{
    const ST_FUSE_TARGET *found = nullptr;
    for (int32_t j = 0; j < ch->iTgtNum; j++) {
        if (ch->pstTgt[j].ullID == id)
            found = &ch->pstTgt[j];
    }
    return found;
}

// Scores how well a target's history supports the characters of p. An unknown target scores 0 and
// one with fewer than three readings a neutral 2, so a young target beats an older one with a
// single agreeing reading but loses to one with three.
int32_t match_of(const ST_FUSE_TARGET *t, const ST_LPR_RESULT *p)
{
    if (t == nullptr)
        return 0;
    if (t->iHisNum < 3)
        return 2;
    return target_agreement(t, p);
}

bool has_id(const ST_FUSE_TIME_BUF *e, uint32_t n, uint32_t id)
{
    for (uint32_t i = 0; i < n; i++) {
        if (e[i].uiID == id)
            return true;
    }
    return false;
}

// True when the ID's low half is a logical entry of the ring.
bool in_time_buf(const ST_FUSE_CHANNEL *ch, uint64_t id)
{
    // Ring entries keep just 32 bits of the ID. An ID with a non-zero upper half is therefore
    // reported as absent, instead of matching an unrelated entry with the same low half.
    if (id == 0 || (id >> 32) != 0 || ch->iTimeBufNum <= 0)
        return false;
    // The logical entries as at most two runs of ring positions.
    const uint32_t num = static_cast<uint32_t>(ch->iTimeBufNum);
    const uint32_t start = ch->uiTimeBufStart % QV_FUSE_TIME_BUF_LEN;
    // Length of the run from start to the end of the array; the remainder continues at position 0.
    // With start at QV_FUSE_TIME_BUF_LEN - 2 and 5 entries, head is 2 and the second run covers
    // positions 0 to 2. Without a wrap the second run is empty.
    const uint32_t head = num < QV_FUSE_TIME_BUF_LEN - start ? num : QV_FUSE_TIME_BUF_LEN - start;
    const uint32_t low = static_cast<uint32_t>(id);
    return has_id(&ch->astTimeBuf[start], head, low) || has_id(ch->astTimeBuf, num - head, low);
}

// Removes readings whose ID was reported recently, so that they do not feed the target again. The
// list is compacted in place and its order is not kept.
void QV_CMV_FUSE_LPR_CheckTimeBuff(ST_FUSE_CHANNEL *ch, ST_FUSE_INPUT *in)
{
    int32_t i = 0;
    while (i < in->iLprNum) {
        uint64_t id = in->astLpr[i].uiID;
        if (in_time_buf(ch, id)) {
            QV_LOGD("OF:FUSE:LPR:TIME:YES ID:%ld lprnum:%d i:%d", static_cast<long>(id), in->iLprNum, i);
            int32_t last = in->iLprNum - 1;
            // The last reading fills the gap and i stays put, so the moved one is tested next. For
            // A, B, C with A in the ring, the list becomes C, B and index 0 is looked at again.
            if (i != last)
                in->astLpr[i] = in->astLpr[last];
            in->iLprNum--;
            continue;
        }
        QV_LOGD("OF:FUSE:LPR:TIME:NO ID:%ld lprnum:%d i:%d", static_cast<long>(id), in->iLprNum, i);
        i++;
    }
}

// Does the same for vehicles. Without it, a vehicle seen again right after its result would open a
// new target and could be reported twice. Vehicle indices taken before this call are no longer
// valid after it.
void QV_CMV_FUSE_VTR_CheckTimeBuff(ST_FUSE_CHANNEL *ch, ST_FUSE_INPUT *in)
{
    ST_FUSE_VEH_LIST *list = &in->stTgt;
    int32_t i = 0;
    while (i < list->iNum) {
        uint64_t id = list->astVeh[i].ullID;
        if (in_time_buf(ch, id)) {
            QV_LOGD("OF:FUSE:VTR:TIME:YES ID:%ld", static_cast<long>(id));
            int32_t last = list->iNum - 1;
            if (i != last)
                list->astVeh[i] = list->astVeh[last];
            list->iNum--;
            continue;
        }
        QV_LOGD("OF:FUSE:VTR:TIME:NO ID:%ld", static_cast<long>(id));
        i++;
    }
}

void QV_CMV_FUSE_DelTimeBuff(ST_FUSE_CHANNEL *ch, uint64_t frameTime)
{
    // Start and count are copied first, because the loop changes both channel fields while it
    // still walks the entries that were there on entry.
    uint64_t life = ch->pstCfg->ullTimeBufLife;
    uint32_t start = ch->uiTimeBufStart;
    int32_t num = ch->iTimeBufNum;
    for (int32_t i = 0; i < num; i++) {
        const ST_FUSE_TIME_BUF *e = &ch->astTimeBuf[(start + i) % QV_FUSE_TIME_BUF_LEN];
        // An age equal to life is kept; with life 0 an entry lasts as long as frameTime stays the
        // same. The subtraction is unsigned, so an entry stamped later than frameTime wraps to a
        // huge age and expires too.
        if (frameTime - e->ullTime > life && ch->iTimeBufNum > 0) {
            QV_LOGD("OF:FUSE:DelTimeBuff ID:%d time:%lld th:%lld", static_cast<int>(e->uiID),
                    static_cast<long long>(e->ullTime), static_cast<long long>(life));
            // Removal happens at the head, one step for each expired entry found. This fits
            // entries appended in rising frame time, where the expired ones are the oldest.
            ch->iTimeBufNum--;
            ch->uiTimeBufStart = (ch->uiTimeBufStart + 1) % QV_FUSE_TIME_BUF_LEN;
        }
    }
}

void write_time_entry(ST_FUSE_TIME_BUF *e, const uint8_t chars[QV_FUSE_CHAR_NUM], uint64_t frameTime,
                      int32_t bPlate, uint32_t id)
{
    if (memcpy_s(e->aucLprChar, sizeof e->aucLprChar, chars, QV_FUSE_CHAR_NUM) != 0)
        QV_LOGE("Memcpy Failed");
    e->ullTime = frameTime;
    e->bPlate = bPlate;
    e->uiID = id;
}

// Used when the ring is full. The oldest entry sits at start; overwriting it and moving start on
// by one makes the new entry the last logical one, while the count stays at its maximum.
void QV_CMV_FUSE_ReplaceTimeBuff(ST_FUSE_CHANNEL *ch, const uint8_t chars[QV_FUSE_CHAR_NUM],
                                 uint64_t frameTime, int32_t bPlate, uint32_t id)
{
    write_time_entry(&ch->astTimeBuf[ch->uiTimeBufStart % QV_FUSE_TIME_BUF_LEN], chars, frameTime, bPlate,
                     id);
    ch->uiTimeBufStart = (ch->uiTimeBufStart + 1) % QV_FUSE_TIME_BUF_LEN;
    QV_LOGW("TimeStampBuffer overflow!");
}

// Appends behind the last logical entry. From the next check on, the ID is recognised as already
// reported until the entry expires or is overwritten.
void QV_CMV_FUSE_ADDTimeBuffer(ST_FUSE_CHANNEL *ch, const uint8_t chars[QV_FUSE_CHAR_NUM], uint64_t frameTime,
                               int32_t bPlate, uint32_t id)
{
    if (ch->iTimeBufNum < QV_FUSE_TIME_BUF_LEN) {
        uint32_t pos = (ch->uiTimeBufStart + static_cast<uint32_t>(ch->iTimeBufNum)) % QV_FUSE_TIME_BUF_LEN;
        write_time_entry(&ch->astTimeBuf[pos], chars, frameTime, bPlate, id);
        ch->iTimeBufNum++;
        return;
    }
    QV_CMV_FUSE_ReplaceTimeBuff(ch, chars, frameTime, bPlate, id);
}

// ---- Vehicle attribute votes ----

void QV_CMV_FUSE_SimpleUpdateType(ST_FUSE_TARGET *t, const ST_FUSE_VEHICLE *v)
{
    int32_t type = v->iVehType;
    uint32_t conf = v->uiVehTypeConf;
    long id = static_cast<long>(t->ullID);
    // Three outcomes follow: a known type gains a hit, a new type takes a free slot, and with all
    // slots taken it has to displace the weakest one.
    int32_t num = bounded(t->iVehicleTypeNum, QV_FUSE_TYPE_SLOT_NUM);
    for (int32_t s = 0; s < num; s++) {
        if (t->aiVehType[s] != type)
            continue;
        // The slot keeps the highest confidence seen for the type, which is what
        // QV_CMV_FUSE_Output later picks the winner by; hits matter just for eviction.
        if (conf > t->auiVehTypeConf[s])
            t->auiVehTypeConf[s] = conf;
        t->aiVehTypeHit[s]++;
        QV_LOGD("OF:FUSE:VTR:UPDATE ID:%ld type:%d", id, static_cast<int>(type));
        QV_LOGD("OF:FUSE:VTR ID:%ld index:%d iVehicleTypeNum:%d", id, static_cast<int>(s),
                static_cast<int>(num));
        return;
    }
    QV_LOGD("OF:FUSE:VTR ID:%ld index:%d iVehicleTypeNum:%d", id, static_cast<int>(num),
            static_cast<int>(num));
    if (num < QV_FUSE_TYPE_SLOT_NUM) {
        QV_LOGD("OF:FUSE:VTR:ADD ID:%ld type:%d", id, static_cast<int>(type));
        t->aiVehType[num] = type;
        t->auiVehTypeConf[num] = conf;
        t->aiVehTypeHit[num] = 1;
        t->iVehicleTypeNum = num + 1;
        return;
    }
    // The candidate for eviction has the fewest hits and, among those, the lowest confidence. With
    // hits 3, 1, 1 and confidences 90, 60, 40, the third slot is picked.
    int32_t minHit = t->aiVehTypeHit[0];
    for (int32_t s = 1; s < QV_FUSE_TYPE_SLOT_NUM; s++) {
        if (t->aiVehTypeHit[s] < minHit)
            minHit = t->aiVehTypeHit[s];
    }
    int32_t pick = -1;
    for (int32_t s = 0; s < QV_FUSE_TYPE_SLOT_NUM; s++) {
        if (t->aiVehTypeHit[s] == minHit && (pick < 0 || t->auiVehTypeConf[s] < t->auiVehTypeConf[pick]))
            pick = s;
    }
    // The new type must be strictly more confident than the candidate: against a stored 40, a 50
    // moves in and another 40 is dropped. The hit count restarts at 1, since the old hits belonged
    // to the displaced type.
    if (t->auiVehTypeConf[pick] < conf) {
        QV_LOGD("OF:FUSE:VTR ID:%ld use_type:%d replace_type:%d", id, static_cast<int>(type),
                static_cast<int>(t->aiVehType[pick]));
        t->aiVehType[pick] = type;
        t->auiVehTypeConf[pick] = conf;
        t->aiVehTypeHit[pick] = 1;
    }
}

// Sums confidence per colour class, so a colour seen often outweighs one strong sighting. Class 0
// is not recorded, and a new class is dropped once the slots are full.
void add_colour(ST_FUSE_TARGET *t, uint32_t cls, float conf)
{
    if (cls == 0)
        return;
    int32_t num = bounded(t->iClsNum, QV_FUSE_CLS_SLOT_NUM);
    for (int32_t s = 0; s < num; s++) {
        if (t->auiCls[s] == cls) {
            t->afClsConf[s] += conf;
            return;
        }
    }
    if (num < QV_FUSE_CLS_SLOT_NUM) {
        t->auiCls[num] = cls;
        t->afClsConf[num] = conf;
        t->iClsNum = num + 1;
    }
}

// The update count rises once per vehicle although two colours may be added, so that a colour's
// sum divided by the count is its average over the updates.
void QV_CMV_FUSE_UpdateCLS(const ST_FUSE_VEHICLE *v, ST_FUSE_TARGET *t)
{
    t->iClsUpdateNum++;
    add_colour(t, v->uiMainColor, v->fMainColorConf);
    add_colour(t, v->uiViceColor, v->fViceColorConf);
}

// Adds one vehicle observation to its target, or opens a target when none has the ID. A non-zero
// return tells the caller to skip the key snapshot for this vehicle.
uint32_t QV_CMV_FUSE_VTR_Update(ST_FUSE_CHANNEL *ch, const ST_FUSE_VEHICLE *v, uint64_t now)
{
    bool found = false;
    for (int32_t j = 0; j < ch->iTgtNum; j++) {
        ST_FUSE_TARGET *t = &ch->pstTgt[j];
        if (!same_vehicle(v, t))
            continue;
        QV_CMV_FUSE_SimpleUpdateType(t, v);
        QV_CMV_FUSE_UpdateCLS(v, t);
        t->bVehFlag = 1;
        t->iLprKeyNum = v->iLprKeyNum;
        // Counts key observations received; due_reason compares the count with iVtrKeyNum, which
        // follows the latest value sent with the vehicle.
        t->iVtrKeyCnt += v->bVehKey;
        t->iVtrKeyNum = v->iVtrKeyNum;
        t->iDirection = v->iDirection;
        t->iWordC = v->iWordC;
        t->iWordD = v->iWordD;
        t->iWordE = v->iWordE;
        t->iWordF = v->iWordF;
        t->iWordG = v->iWordG;
        t->ullLastUpdateUs = now;
        t->bFinish = v->bFinish;
        QV_LOGD("OF:FUSE:VTR:UP ID:%ld iVehNum:%d j:%d lprkn:%d vtrkc:%d vtrkn:%d, dir:%d",
                static_cast<long>(v->ullID), static_cast<int>(ch->iTgtNum), static_cast<int>(j),
                static_cast<int>(t->iLprKeyNum), static_cast<int>(t->iVtrKeyCnt),
                static_cast<int>(t->iVtrKeyNum), static_cast<int>(t->iDirection));
        found = true;
        break;
    }
    // Tested after the loop, so a known vehicle still gets its votes in a full table, although the
    // error is returned in that case as well.
    if (ch->iTgtNum >= ch->iMaxTgtNum) {
        QV_LOGW("Fuse Channel buffer full! may drop fuse key obj");
        return QV_FUSE_ERR_TGT_FULL;
    }
    if (found)
        return 0;
    int32_t j = ch->iTgtNum;
    // The slot is expected to be zeroed already, by QV_Fuse_Create or remove_target. The plate
    // history, best confidences and key rectangle are not set here and rely on that.
    ST_FUSE_TARGET *t = &ch->pstTgt[j];
    t->aiVehType[0] = v->iVehType;
    t->auiVehTypeConf[0] = v->uiVehTypeConf;
    t->aiVehTypeHit[0] = 0;
    t->iVehicleTypeNum = 1;
    t->bVehFlag = 1;
    t->ullID = v->ullID;
    // Both slots are taken even when a colour is 0, unlike in add_colour. That is why
    // QV_CLS_Output tests the class before it writes a colour out.
    t->auiCls[0] = v->uiMainColor;
    t->afClsConf[0] = v->fMainColorConf;
    t->auiCls[1] = v->uiViceColor;
    t->afClsConf[1] = v->fViceColorConf;
    t->iClsNum = 2;
    t->iClsUpdateNum = 1;
    // iWordA and iWordB are set when the target is opened and stay as they are; the update path
    // above refreshes iWordC to iWordG.
    t->iWordA = v->iWordA;
    t->iWordB = v->iWordB;
    t->iWordC = v->iWordC;
    t->iWordD = v->iWordD;
    t->iWordE = v->iWordE;
    t->iWordF = v->iWordF;
    t->iWordG = v->iWordG;
    t->iVtrKeyCnt = v->bVehKey;
    t->iLprKeyNum = v->iLprKeyNum;
    t->iVtrKeyNum = v->iVtrKeyNum;
    t->iDirection = v->iDirection;
    t->bFinish = v->bFinish;
    t->ullLastUpdateUs = now;
    ch->iTgtNum++;
    QV_LOGD("OF:FUSE:VTR:UP ID:%lld new_iVehNum:%d j:%d lprkn:%d vtrkc:%d vtrkn:%d, dir:%d",
            static_cast<long long>(v->ullID), static_cast<int>(ch->iTgtNum), static_cast<int>(j),
            static_cast<int>(t->iLprKeyNum), static_cast<int>(t->iVtrKeyCnt), static_cast<int>(t->iVtrKeyNum),
            static_cast<int>(t->iDirection));
    return 0;
}

// ---- Key snapshots ----

// flags[0]: catch updated, flags[1]: key plate selected.
void QV_CMV_FUSE_Snap_UpdateProc(ST_FUSE_TARGET *t, float fLprConf, const ST_LPR_RESULT *reading,
                                 const ST_FUSE_INPUT *in, int32_t flags[2])
{
    if (t == nullptr) {
        QV_LOGE("histVehicleInfo is null");
        return;
    }
    if (in == nullptr) {
        QV_LOGE("pstImg is null");
        return;
    }
    if (flags == nullptr) {
        QV_LOGE("snapSelected is null");
        return;
    }
    const ST_IVS_RECT *key = &t->stKeyPlateRect;
    // A plate confidence below one percent cannot select a plate. It can refresh the catch while
    // no key plate is stored, and is then measured against fBestDetConf instead of fBestLprConf.
    if (static_cast<int32_t>(fLprConf * 100.0f) == 0) {
        if (no_key_plate(t) && fLprConf > t->fBestDetConf) {
            flags[0] = 1;
            t->fBestDetConf = fLprConf;
        }
        return;
    }
    // Without a reading there is nothing to select, so the result of the position check is
    // discarded and the call leaves just its log line.
    if (reading == nullptr) {
        (void)QV_LPR_IsPosBetter(key, in, nullptr, t->fBestLprConf, fLprConf);
        return;
    }
    // Once there are three stored readings, a new one needs the support of at least half of them,
    // rounded down, before it may become the key plate. With 5 stored readings, 2 must agree; with
    // 7, 3 must. This keeps a single misread from replacing a good snapshot.
    if (t->iHisNum > 2 && target_agreement(t, reading) < t->iHisNum / 2) {
        (void)QV_LPR_IsPosBetter(key, in, reading, t->fBestLprConf, fLprConf);
        return;
    }
    int32_t better = QV_LPR_IsPosBetter(key, in, reading, t->fBestLprConf, fLprConf);
    // A position that is no better still replaces the key plate when the kept reading shares fewer
    // than kAgreeTh characters with the last key text: 3 of 7 equal replaces it, 4 of 7 does not.
    // The comparison returns 1 for similar plates, hence the test for 0.
    if (!rect_zero(*key) && better == 0) {
        if (reading->bKeep != 0 && QV_CMV_JudgeDistanceBetweenPlates(reading->charIndex, t->aucPrevPlateChar,
                                                                     reading->charNum, kAgreeTh) == 0) {
            flags[0] = 1;
            flags[1] = 1;
            t->fBestLprConf = fLprConf;
        }
        return;
    }
    // Reached when the target has no key plate yet or the new position is better. The reading must
    // still be marked to keep.
    if (reading->bKeep != 0) {
        flags[0] = 1;
        flags[1] = 1;
        // Stores the confidence of the new snapshot even if it is lower than before, because later
        // position checks compare with the snapshot actually held.
        t->fBestLprConf = fLprConf;
    }
}

// Returns a pointer into the input list itself, so that the caller can mark the reading. It goes
// stale when the list is compacted.
ST_LPR_RESULT *first_reading(ST_FUSE_INPUT *in, uint64_t id)
{
    for (int32_t i = 0; i < in->iLprNum; i++) {
        if (in->astLpr[i].uiID == id)
            return &in->astLpr[i];
    }
    return nullptr;
}

void QV_CMV_FUSE_Snap_Update(ST_FUSE_TARGET *t, ST_FUSE_INPUT *in, int32_t k, uint64_t now)
{
    if (t == nullptr) {
        QV_LOGE("histVehicleInfo is null");
        return;
    }
    if (in == nullptr) {
        QV_LOGE("pstImg is null");
        return;
    }
    ST_FUSE_VEHICLE *v = &in->stTgt.astVeh[k];
    t->iLprKeyCnt++;
    t->iLprKeyNum = v->iLprKeyNum;
    t->bFinish = v->bFinish;
    // For these two values the expected number is tied to the count so far, so the plate side
    // counts as complete after each snapshot and due_reason then depends on the vehicle side
    // alone.
    if (v->iWordB == 1 || v->iWordB == 2)
        t->iLprKeyNum = t->iLprKeyCnt;
    t->ullLastUpdateUs = now;
    ST_LPR_RESULT *p = first_reading(in, v->ullID);
    if (p != nullptr) {
        QV_LOGD("SELECT:LPR:POS ID:%lld F:%d pstTgt->iLprKeyNum:%d k:%d R:[%d %d %d %d]",
                static_cast<long long>(v->ullID), static_cast<int>(in->uiFrameIndex),
                static_cast<int>(t->iLprKeyNum), static_cast<int>(k), static_cast<int>(p->stPlateRect.x),
                static_cast<int>(p->stPlateRect.y), static_cast<int>(p->stPlateRect.w),
                static_cast<int>(p->stPlateRect.h));
    }
    int32_t flags[2] = {0, 0};
    QV_CMV_FUSE_Snap_UpdateProc(t, v->fLprConf, p, in, flags);
    v->bCatchUpdated = 0;
    if (flags[0] == 0)
        return;
    // The rectangle and the image size are stored together, because the rectangle has meaning only
    // in the coordinates of the frame it came from.
    t->stVehRect = v->stVehRect;
    t->iImgWidth = in->iWidth;
    t->iImgHeight = in->iHeight;
    v->bCatchUpdated = 1;
    if (in->iLprNum == 0)
        return;
    // Picks one scale for the scores of this frame: percent of the average confidence when the
    // vehicle has a usable plate confidence, otherwise the detection confidence.
    bool byConf = static_cast<int32_t>(v->fLprConf * 100.0f) != 0;
    if (flags[1] != 0) {
        ST_LPR_RESULT *q = first_reading(in, v->ullID);
        if (q == nullptr)
            return;
        // QV_CMV_FUSE_LPR_UpdateTarget reads this mark later in the same frame and passes it on as
        // the key flag of the history update.
        q->bSelected = 1;
        q->iSelectScore = byConf ? static_cast<int32_t>(q->avgConf * 100.0f) : q->iDetConf;
        // Becomes the reference rectangle for the next QV_LPR_IsPosBetter call, and from here on
        // no_key_plate is normally false for the target.
        t->stKeyPlateRect = q->stPlateRect;
        return;
    }
    for (int32_t i = 0; i < in->iLprNum; i++) {
        ST_LPR_RESULT *q = &in->astLpr[i];
        if (q->uiID == v->ullID)
            q->iSelectScore = byConf ? static_cast<int32_t>(q->avgConf * 100.0f) : q->iDetConf;
    }
}

// Opens a target from a plate key frame. The caller must have checked that a slot is free.
// bVehFlag is left at 0, so no type or colour is reported unless QV_CMV_FUSE_VTR_Update later adds
// a vehicle observation.
void QV_CMV_FUSE_Snap_NewObj(ST_FUSE_CHANNEL *ch, ST_FUSE_INPUT *in, int32_t k, uint64_t now)
{
    ST_FUSE_VEHICLE *v = &in->stTgt.astVeh[k];
    ST_FUSE_TARGET *t = &ch->pstTgt[ch->iTgtNum];
    t->iLprKeyNum = v->iLprKeyNum;
    t->iLprKeyCnt = 1;
    t->bFinish = v->bFinish;
    if (v->iWordB == 1 || v->iWordB == 2)
        t->iLprKeyNum = 1;
    t->ullID = v->ullID;
    ch->iTgtNum++;
    v->bCatchUpdated = 1;
    t->fBestLprConf = v->fLprConf;
    t->fBestDetConf = v->fDetConf;
    t->stVehRect = v->stVehRect;
    t->iImgWidth = in->iWidth;
    t->iImgHeight = in->iHeight;
    t->iWordA = v->iWordA;
    t->iWordB = v->iWordB;
    t->iWordC = v->iWordC;
    t->iWordD = v->iWordD;
    t->iWordE = v->iWordE;
    t->iWordF = v->iWordF;
    t->ullLastUpdateUs = now;
    for (int32_t i = 0; i < in->iLprNum; i++) {
        ST_LPR_RESULT *p = &in->astLpr[i];
        if (p->uiID != v->ullID)
            continue;
        QV_LOGD("OF:FUSE:LPR:SELECT ID:%ld C:%d F:%d pstTgt->iLprKeyNum:%d k:%d R:[%d %d %d %d]",
                static_cast<long>(p->uiID), static_cast<int>(in->iChannel),
                static_cast<int>(in->uiFrameIndex), static_cast<int>(t->iLprKeyNum), static_cast<int>(k),
                static_cast<int>(p->stPlateRect.x), static_cast<int>(p->stPlateRect.y),
                static_cast<int>(p->stPlateRect.w), static_cast<int>(p->stPlateRect.h));
        p->iSelectScore = select_score(p);
        // The first kept reading of the vehicle becomes the key plate and ends the loop. Readings
        // before it have received a score but stay unselected.
        if (p->bKeep != 0) {
            p->bSelected = 1;
            t->stKeyPlateRect = p->stPlateRect;
            break;
        }
    }
}

// Returns the index of the updated or new target, or -1 when the caller must not go on with this
// vehicle.
int32_t QV_CMV_FUSE_Snap_Select(ST_FUSE_CHANNEL *ch, ST_FUSE_INPUT *in, int32_t k, int32_t bLprKey,
                                uint64_t now)
{
    if (ch == nullptr) {
        QV_LOGE("pstChannelFuse is null");
        return -1;
    }
    if (in == nullptr) {
        QV_LOGE("pstImg is null");
        return -1;
    }
    const ST_FUSE_VEHICLE *v = &in->stTgt.astVeh[k];
    int32_t match = -1;
    for (int32_t j = 0; j < ch->iTgtNum; j++) {
        ST_FUSE_TARGET *t = &ch->pstTgt[j];
        QV_LOGD("OF:FUSE:LPR:UP ID:%lld iVehNum:%d i:%d lprkc:%d j:%d iVeh_id:%ld Channel:%d",
                static_cast<long long>(v->ullID), static_cast<int>(ch->iTgtNum), static_cast<int>(k),
                static_cast<int>(bLprKey), static_cast<int>(j), static_cast<long>(t->ullID),
                static_cast<int>(ch->uiChannel));
        if (same_vehicle(v, t)) {
            QV_CMV_FUSE_Snap_Update(t, in, k, now);
            match = j;
            break;
        }
    }
    // A match was already updated inside the loop, but its index is handed back only while the
    // table has a free slot. With a full table the result is -1 for matched and unmatched vehicles
    // alike.
    if (ch->iTgtNum < ch->iMaxTgtNum) {
        if (match >= 0)
            return match;
        // The index is saved first because QV_CMV_FUSE_Snap_NewObj raises iTgtNum.
        int32_t j = ch->iTgtNum;
        QV_CMV_FUSE_Snap_NewObj(ch, in, k, now);
        return j;
    }
    QV_LOGW("Fuse Channel buffer full! may drop fuse key obj");
    return -1;
}

// ---- Plate update of the frame ----

uint32_t QV_CMV_FUSE_LPR_UpdateTarget(ST_FUSE_CHANNEL *ch, ST_FUSE_INPUT *in)
{
    // Both scratch arrays run parallel to pstTgt and are valid for this frame alone, since
    // remove_target moves targets to other indices later on.
    clear(ch->astFramePlate, sizeof(ST_FUSE_FRAME_PLATE) * static_cast<size_t>(ch->iMaxTgtNum));
    clear(ch->abFrameKeep, sizeof(int32_t) * static_cast<size_t>(ch->iMaxTgtNum));
    for (int32_t i = 0; i < in->iLprNum; i++) {
        const ST_LPR_RESULT *p = &in->astLpr[i];
        if (p->uiID == 0)
            continue;
        for (int32_t j = 0; j < ch->iTgtNum; j++) {
            ST_FUSE_FRAME_PLATE *fp = &ch->astFramePlate[j];
            // bFound makes the first reading of the frame count for a target; further readings
            // with the same ID do not overwrite it.
            if (ch->pstTgt[j].ullID != p->uiID || fp->bFound != 0)
                continue;
            int ret = memcpy_s(fp->aucFirstChar, sizeof fp->aucFirstChar, p->charIndex, sizeof p->charIndex);
            if (ret != 0) {
                QV_LOGE("Video Fuse Fail to memcpy Crops.");
                return static_cast<uint32_t>(ret);
            }
            fp->bFound = 1;
        }
    }
    // Second pass: each reading with an ID goes into the history of the first target that carries
    // it. Readings with no matching target are ignored.
    for (int32_t i = 0; i < in->iLprNum; i++) {
        const ST_LPR_RESULT *p = &in->astLpr[i];
        if (p->uiID == 0)
            continue;
        for (int32_t j = 0; j < ch->iTgtNum; j++) {
            ST_FUSE_TARGET *t = &ch->pstTgt[j];
            if (t->ullID != p->uiID)
                continue;
            int32_t selected = p->bSelected != 0 ? 1 : 0;
            QV_CMV_FUSE_LPR_UpdatePlateInfo_New(p, t, ch->uiChannel, selected);
            // Marks targets that received a selected and kept reading, whose previous key text is
            // to be replaced below.
            if (selected != 0 && p->bKeep != 0)
                ch->abFrameKeep[j] = 1;
            // Stays set once a kept reading has arrived; a later reading that is not kept does not
            // clear it.
            t->bLprFlag = (t->bLprFlag == 1 || p->bKeep != 0) ? 1 : 0;
            QV_LOGD("OF:FUSE:LPR:UP ID:%ld C:%d F:%d normal_iVehNum:%d j:%d lprkc:%d plateflag:%d bR:%d",
                    static_cast<long>(p->uiID), static_cast<int>(in->iChannel),
                    static_cast<int>(in->uiFrameIndex), static_cast<int>(ch->iTgtNum), static_cast<int>(j),
                    static_cast<int>(t->iLprKeyCnt), static_cast<int>(t->bLprFlag),
                    static_cast<int>(selected));
            break;
        }
        if (ch->iTgtNum >= ch->iMaxTgtNum)
            QV_LOGW("Fuse Channel buffer full! may drop fuse key obj");
    }
    // The key text is replaced after the snapshot step has run, so that step compares a new
    // reading with the text of an earlier frame and not with itself.
    for (int32_t j = 0; j < ch->iTgtNum; j++) {
        if (ch->abFrameKeep[j] == 0)
            continue;
        ST_FUSE_TARGET *t = &ch->pstTgt[j];
        int ret = memcpy_s(t->aucPrevPlateChar, sizeof t->aucPrevPlateChar, ch->astFramePlate[j].aucFirstChar,
                           sizeof ch->astFramePlate[j].aucFirstChar);
        if (ret != 0) {
            QV_LOGE("Video Fuse Fail to memcpy Crops.");
            return static_cast<uint32_t>(ret);
        }
    }
    return 0;
}

// ---- Output ----

enum DueReason { kNotDue, kComplete, kTimeout, kFinish };

// The signed difference lets an update time slightly ahead of now come out negative, which is not
// a timeout. An age of exactly QV_FUSE_TIMEOUT_US is not one either.
bool timed_out(const ST_FUSE_TARGET *t, uint64_t now)
{
    return static_cast<int64_t>(now - t->ullLastUpdateUs) > QV_FUSE_TIMEOUT_US;
}

// Anything but kNotDue releases the target; which reason is returned matters only for the log.
DueReason due_reason(const ST_FUSE_TARGET *t, uint64_t now)
{
    // Tests equality, not a minimum: 2 of 2 plate keys with 1 of 1 vehicle keys is complete, while
    // a count that has run past its number waits for the timeout or the finish flag.
    if (t->iLprKeyCnt == t->iLprKeyNum && t->iVtrKeyCnt == t->iVtrKeyNum)
        return kComplete;
    if (timed_out(t, now))
        return kTimeout;
    if (t->bFinish == 1)
        return kFinish;
    return kNotDue;
}

void log_due(const ST_FUSE_CHANNEL *ch, const ST_FUSE_TARGET *t, int32_t i, DueReason why)
{
    // The fields are converted to plain int and long so that they match the format specifiers of
    // the variadic log call.
    long id = static_cast<long>(t->ullID);
    int num = static_cast<int>(ch->iTgtNum);
    int chn = static_cast<int>(ch->uiChannel);
    int lf = static_cast<int>(t->bLprFlag);
    int lkn = static_cast<int>(t->iLprKeyNum);
    int vkn = static_cast<int>(t->iVtrKeyNum);
    int lkc = static_cast<int>(t->iLprKeyCnt);
    int vkc = static_cast<int>(t->iVtrKeyCnt);
    int fin = static_cast<int>(t->bFinish);
    int type = static_cast<int>(t->iWordE);
    switch (why) {
    case kComplete:
        QV_LOGD(
            "OF:FUSE:OUT:OK:PASS ID:%ld type:%d frameL:%d num:%d i:%d uiChannel:%d lprflag:%d lprkeynum:%d "
            "vtrkeynum:%d lprkeycnt:%d vtrkeycnt:%d bFinish:%d",
            id, type, 0, num, static_cast<int>(i), chn, lf, lkn, vkn, lkc, vkc, fin);
        break;
    case kTimeout:
        QV_LOGD("OF:FUSE:OUT:OK:TIMEOUT ID:%ld num:%d i:%d uiChannel:%d lprflag:%d lprkeynum:%d vtrkeynum:%d "
                "lprkeycnt:%d vtrkeycnt:%d bFinish:%d",
                id, num, static_cast<int>(i), chn, lf, lkn, vkn, lkc, vkc, fin);
        break;
    case kFinish:
        QV_LOGD("OF:FUSE:OUT:OK:BFINISH ID:%ld num:%d i:%d uiChannel:%d lprflag:%d lprkeynum:%d vtrkeynum:%d "
                "lprkeycnt:%d vtrkeycnt:%d bFinish:%d",
                id, num, static_cast<int>(i), chn, lf, lkn, vkn, lkc, vkc, fin);
        break;
    default:
        QV_LOGD("OF:FUSE:OUT:NO ID:%ld type:%d num:%d i:%d uiChannel:%d lprflag:%d lprkeynum:%d vtrkeynmu:%d "
                "lprkeycnt:%d vtrkeycnt:%d bFinish:%d",
                id, type, num, static_cast<int>(i), chn, lf, lkn, vkn, lkc, vkc, fin);
        break;
    }
}

void log_output(const ST_FUSE_CHANNEL *ch, const ST_FUSE_TARGET *t, const ST_FUSE_RESULT_OBJ *o, int32_t i,
                bool timeout, uint64_t frameTime)
{
    const ST_FUSE_PLATE *p = &o->stPlate;
    const ST_FUSE_VTR_TYPE *e = &o->astType[0];
    // The 64-bit frame time is logged as two 32-bit halves; the time is timeh shifted left by 32
    // bits plus timel read as unsigned.
    int tl = static_cast<int>(static_cast<uint32_t>(frameTime));
    int th = static_cast<int>(static_cast<uint32_t>(frameTime >> 32));
    if (timeout) {
        QV_LOGD(
            "OF:FUSE:OUT:TIME ID:%lld num:%d i:%d uiChannel:%d lprflag:%d lprkeynum:%d vtrkeynmu:%d cls_m:%d "
            "cls_v:%d cls_b:%d vType:%d vtrFm:%d vtrconf:%d maincall:%d mainbelt:%d viceexist:%d vicebelt:%d "
            "yearlog:%d mainsunvisor:%d vicesunvisor:%d napkinbox:%d carpendant:%d lprchar:%s "
            "lprrect:[%d %d %d %d] rect:[%d %d %d %d] timel:%d timeh:%d",
            static_cast<long long>(t->ullID), static_cast<int>(ch->iTgtNum), static_cast<int>(i),
            static_cast<int>(ch->uiChannel), static_cast<int>(t->bLprFlag), static_cast<int>(t->iLprKeyNum),
            static_cast<int>(t->iVtrKeyNum), static_cast<int>(o->uiMainColor),
            static_cast<int>(o->uiViceColor), 0, static_cast<int>(o->vType),
            static_cast<int>(e->iVehicleFullModel), static_cast<int>(e->vtrconf), 0, 0, 0, 0, 0, 0, 0, 0, 0,
            p->acLprTop1, static_cast<int>(p->stRect.x), static_cast<int>(p->stRect.y),
            static_cast<int>(p->stRect.w), static_cast<int>(p->stRect.h), static_cast<int>(t->stVehRect.x),
            static_cast<int>(t->stVehRect.y), static_cast<int>(t->stVehRect.w),
            static_cast<int>(t->stVehRect.h), tl, th);
        return;
    }
    QV_LOGD(
        "OF:FUSE:OUT:PASS ID:%lld num:%d i:%d uiChannel:%d lprflag:%d lprkeynum:%d vtrkeynmu:%d cls_m:%d "
        "cls_v:%d cls_b:%d vType:%d vtrFm:%d vtrconf:%d lprrect:[%d %d %d %d] rect:[%d %d %d %d] timel:%d "
        "timeh:%d bFinish:%d",
        static_cast<long long>(t->ullID), static_cast<int>(ch->iTgtNum), static_cast<int>(i),
        static_cast<int>(ch->uiChannel), static_cast<int>(t->bLprFlag), static_cast<int>(t->iLprKeyNum),
        static_cast<int>(t->iVtrKeyNum), static_cast<int>(o->uiMainColor), static_cast<int>(o->uiViceColor),
        0, static_cast<int>(o->vType), static_cast<int>(e->iVehicleFullModel), static_cast<int>(e->vtrconf),
        static_cast<int>(p->stRect.x), static_cast<int>(p->stRect.y), static_cast<int>(p->stRect.w),
        static_cast<int>(p->stRect.h), static_cast<int>(t->stVehRect.x), static_cast<int>(t->stVehRect.y),
        static_cast<int>(t->stVehRect.w), static_cast<int>(t->stVehRect.h), tl, th,
        static_cast<int>(t->bFinish));
}

// Writes one target into the next result slot and enters its ID in the ring. The caller guarantees
// a free slot, and the slot was zeroed at the start of the frame, so skipped fields read as 0.
void QV_CMV_FUSE_Output(QV_FUSE_HANDLE *h, ST_FUSE_CHANNEL *ch, ST_FUSE_TARGET *t, int32_t i,
                        uint64_t frameTime)
{
    ST_FUSE_RESULT *res = &h->stResult;
    ST_FUSE_RESULT_OBJ *o = &res->astObj[res->uiNum];
    o->iDirection = t->iDirection;
    o->uiChannel = ch->uiChannel;
    // Keeps the low 32 bits, the same part that in_time_buf compares.
    o->uiID = static_cast<uint32_t>(t->ullID);
    o->iWordA = t->iWordA;
    o->iWordB = t->iWordB;
    o->iWordC = t->iWordC;
    o->iWordD = t->iWordD;
    QV_LOGD("OF:FUSEOUT:ID:%ld channel:%d plateflag:%d, dir:%d", static_cast<long>(t->ullID),
            static_cast<int>(ch->uiChannel), static_cast<int>(t->bLprFlag), static_cast<int>(t->iDirection));

    uint8_t chars[QV_FUSE_TOP_NUM][QV_FUSE_CHAR_NUM];
    clear(chars, sizeof chars);
    // The flag says that a kept reading arrived, not that a plate can be made of the history. It
    // is therefore replaced by the outcome of the plate fusion.
    if (t->bLprFlag == 1) {
        t->bLprFlag =
            QV_CMV_FUSE_LPR_Output_New(t, &o->stPlate, ch->uiChannel, chars, ch->pstCfg) != 0 ? 1 : 0;
        QV_LOGD("OF:FUSEOUT:ID:%ld channel:%d plateflag:%d", static_cast<long>(t->ullID),
                static_cast<int>(ch->uiChannel), static_cast<int>(t->bLprFlag));
    }
    // Wipes whatever an unsuccessful fusion may have written to the plate, then restores the ID so
    // that the empty plate can still be tied to its vehicle.
    if (t->bLprFlag == 0) {
        clear(&o->stPlate, sizeof o->stPlate);
        o->stPlate.uiID = o->uiID;
    }
    o->bPlate = t->bLprFlag;

    if (t->bVehFlag == 1) {
        int32_t best = 0;
        uint32_t bestConf = 0;
        int32_t num = bounded(t->iVehicleTypeNum, QV_FUSE_TYPE_SLOT_NUM);
        // The single highest confidence decides the type, not the number of hits. For 70, 85, 85
        // the second slot wins, since a tie keeps the earlier one; if all are 0, slot 0 is used.
        for (int32_t s = 0; s < num; s++) {
            if (t->auiVehTypeConf[s] > bestConf) {
                bestConf = t->auiVehTypeConf[s];
                best = s;
            }
        }
        o->iTypeNum = 1;
        o->astType[0].iVehicleFullModel = t->aiVehType[best];
        o->astType[0].vtrconf = t->auiVehTypeConf[best];
        // Has to follow the assignment of iVehicleFullModel, because the model numbers are set
        // according to its range.
        QV_VTR_FillVehicleType(o);
        o->vType = static_cast<uint32_t>(t->iWordE);
        o->uiWordF = static_cast<uint32_t>(t->iWordF);
        o->astType[0].iWordG = t->iWordG;
        QV_CLS_Output(t, o);
    }
    log_output(ch, t, o, i, timed_out(t, h->ullNowUs), frameTime);
    // Passes the first candidate row, which is all zeros when no plate was fused. This entry is
    // what stops the ID from being reported again by the next frames.
    QV_CMV_FUSE_ADDTimeBuffer(ch, chars[0], frameTime, o->bPlate, o->uiID);
    res->uiNum++;
}

// Keeps the table packed by moving the last target into the gap, so index i refers to a different
// target afterwards.
void remove_target(ST_FUSE_CHANNEL *ch, int32_t i)
{
    int32_t last = ch->iTgtNum - 1;
    if (i != last)
        ch->pstTgt[i] = ch->pstTgt[last];
    // The vacated slot is zeroed even when nothing was moved, because the code that opens targets
    // sets just some of the fields and expects the rest to be 0.
    clear(&ch->pstTgt[last], sizeof(ST_FUSE_TARGET));
    ch->iTgtNum--;
}

void QV_CMV_FUSE_OutPutTarget(QV_FUSE_HANDLE *h, ST_FUSE_CHANNEL *ch, uint64_t frameTime)
{
    uint64_t now = h->ullNowUs;
    QV_LOGD("FUSEINFO fuseForOutTest: Begin %d", static_cast<int>(ch->iTgtNum));
    // This pass only logs the state of the targets; the loop below decides again while it removes
    // entries.
    for (int32_t i = 0; i < ch->iTgtNum; i++) {
        const ST_FUSE_TARGET *t = &ch->pstTgt[i];
        DueReason why = h->stResult.uiNum >= QV_FUSE_MAX_TGT ? kNotDue : due_reason(t, now);
        log_due(ch, t, i, why);
    }
    QV_LOGD("FUSEINFO fuseForOutTest: End %d", static_cast<int>(ch->iTgtNum));

    int32_t i = 0;
    while (i < ch->iTgtNum) {
        ST_FUSE_TARGET *t = &ch->pstTgt[i];
        // With a full result list a due target stays in the table and gets another chance in a
        // later frame.
        if (due_reason(t, now) == kNotDue || h->stResult.uiNum >= QV_FUSE_MAX_TGT) {
            i++;
            continue;
        }
        // An ID that is still in the ring is removed without a second result. This also covers two
        // targets with the same ID in one frame, as the first output has just added it.
        if (in_time_buf(ch, t->ullID)) {
            QV_LOGD("OF:FUSE:OUT:PRE ID:%ld num:%d i:%d uiChannel:%d lprflag:%d lprkeynum:%d vtrkeynmu:%d",
                    static_cast<long>(t->ullID), static_cast<int>(ch->iTgtNum), static_cast<int>(i),
                    static_cast<int>(ch->uiChannel), static_cast<int>(t->bLprFlag),
                    static_cast<int>(t->iLprKeyNum), static_cast<int>(t->iVtrKeyNum));
        } else {
            QV_CMV_FUSE_Output(h, ch, t, i, frameTime);
        }
        // i is not advanced, since another target may now occupy this slot and must be tested as
        // well.
        remove_target(ch, i);
    }
}

void log_inputs(const ST_FUSE_INPUT *in)
{
    const ST_FUSE_VEH_LIST *list = &in->stTgt;
    int f = static_cast<int>(in->uiFrameIndex);
    int vn = static_cast<int>(list->iNum);
    int ln = static_cast<int>(in->iLprNum);
    for (int32_t i = 0; i < list->iNum; i++) {
        const ST_FUSE_VEHICLE *v = &list->astVeh[i];
        unsigned long id = static_cast<unsigned long>(v->ullID);
        QV_LOGD("OF:FUSE:OUT ID:%lu vtr_frame:%d ivNum:%d ilNum:%d i:%d lprkn:%d lprkc:%d vtrkn:%d vtrkc:%d "
                "mcls:%d "
                "vcls:%d vtrT:%d vtrConf:%d",
                id, f, vn, ln, static_cast<int>(i), static_cast<int>(v->iLprKeyNum),
                static_cast<int>(v->bLprKey), static_cast<int>(v->iVtrKeyNum), static_cast<int>(v->bVehKey),
                static_cast<int>(v->uiMainColor), static_cast<int>(v->uiViceColor),
                static_cast<int>(v->iVehType), static_cast<int>(v->uiVehTypeConf));
        QV_LOGD("OF:FUSE:OUT ID:%lu vtr_frame:%d ivNum:%d ilNum:%d i:%d vtrkn:%d vtrkc:%d", id, f, vn, ln,
                static_cast<int>(i), static_cast<int>(v->iVtrKeyNum), static_cast<int>(v->bVehKey));
    }
    for (int32_t i = 0; i < in->iLprNum; i++) {
        QV_LOGD("OF:FUSE:OUT:LPR ID:%ld lpr_iNum:%d i:%d", static_cast<long>(in->astLpr[i].uiID), ln,
                static_cast<int>(i));
    }
}

// Folds the checks of handle and holder into one null result, so callers need a single test before
// they use the channel.
ST_FUSE_CHANNEL *channel_of(const QV_FUSE_HANDLE *h)
{
    if (h == nullptr || h->pstHolder == nullptr)
        return nullptr;
    return h->pstHolder->pstChannelFuse;
}

} // namespace

// ---- Cross-checks ----

int32_t QV_CMV_IsRectInSide(ST_IVS_RECT outer, ST_IVS_RECT inner)
{
    // Allows 2 pixels of overhang on each side. An outer box with x 10 and width 100 still
    // contains an inner one with x 8 and width 104, but not one that starts at x 7.
    int32_t ox = outer.x, oy = outer.y, ow = outer.w, oh = outer.h;
    int32_t ix = inner.x, iy = inner.y, iw = inner.w, ih = inner.h;
    return (ox <= ix + 2 && oy <= iy + 2 && ox + ow + 2 >= ix + iw && oy + oh + 2 >= iy + ih) ? 1 : 0;
}

// Discards a plate that contradicts its own target's history. It is called for plates that lie in
// no other vehicle's box.
void QV_CMV_NoGoodPlate(ST_LPR_RESULT *reading, const ST_IVS_RECT *rect, int32_t height,
                        const ST_FUSE_CHANNEL *ch)
{
    if (reading == nullptr || rect == nullptr || ch == nullptr)
        return;
    // Only plates whose top edge is below 60 percent of the image height are judged: at height
    // 1080 the limit is 648, so y 648 returns here and y 649 goes on.
    if (rect->y <= static_cast<int32_t>(static_cast<float>(height) * 0.6f))
        return;
    const ST_FUSE_TARGET *t = nullptr;
    for (int32_t j = 0; j < ch->iTgtNum && t == nullptr; j++) {
        if (ch->pstTgt[j].ullID == reading->uiID)
            t = &ch->pstTgt[j];
    }
    // With fewer than three stored readings the history is too thin to contradict a new one.
    if (t == nullptr || t->iHisNum < 3)
        return;
    if (target_agreement(t, reading) != 0)
        return;
    discard(reading);
    char text[QV_FUSE_TEXT_LEN];
    plate_text(reading, text);
    QV_LOGD("FUSE:NotGoodPlate:PID:%lld,LprStr:%s", static_cast<long long>(reading->uiID), text);
}

// Settles cases where a plate lies inside another vehicle's box and both vehicles show nearly the
// same text, so one physical plate has been read under two IDs. It works by zeroing confidences
// and not by removing readings, so the indices hold during the loops.
void QV_CMV_PlateMatchId(ST_FUSE_INPUT *in, const ST_FUSE_CHANNEL *ch, int32_t height)
{
    if (in == nullptr || ch == nullptr || in->iLprNum == 0)
        return;
    const ST_FUSE_VEH_LIST *list = &in->stTgt;
    for (int32_t i = 0; i < in->iLprNum; i++) {
        ST_LPR_RESULT *p = &in->astLpr[i];
        bool inOther = false;
        for (int32_t k = 0; k < list->iNum; k++) {
            const ST_FUSE_VEHICLE *v = &list->astVeh[k];
            if (v->ullID == p->uiID || QV_CMV_IsRectInSide(v->stVehRect, p->stPlateRect) == 0)
                continue;
            // Set by position alone, before the texts are compared. A plate inside another
            // vehicle's box therefore skips the history check at the end even when the texts
            // differ.
            inOther = true;
            ST_LPR_RESULT *q = first_reading(in, v->ullID);
            if (q == nullptr || p->charNum < 1)
                continue;
            int32_t n = bound8(p->charNum);
            int32_t same = 0;
            for (int32_t c = 0; c < n; c++)
                same += p->charIndex[c] == q->charIndex[c] ? 1 : 0;
            if (same < kAgreeTh)
                continue;
            // Both scores use the characters of p, so they tell which of the two targets has the
            // history that fits this text better.
            int32_t matchP = match_of(last_target(ch, p->uiID), p);
            int32_t matchV = match_of(last_target(ch, v->ullID), p);
            const ST_IVS_RECT &pr = p->stPlateRect;
            const ST_IVS_RECT &vr = v->stVehRect;
            char text[QV_FUSE_TEXT_LEN];
            if (matchV < matchP) {
                // The history of p's own target fits better, so the other vehicle's reading loses.
                // With scores of 4 for p's target and 1 for the other, q is discarded.
                discard(q);
                plate_text(q, text);
                QV_LOGD("FUSE:NotMatchPlate:Del:VID:%lld,PID:%lld,,LprStr:%s,PLatePos:%d,%d,%d,%d,VecPos:%d,%"
                        "d,%d,%d,"
                        "Match:%d,%d",
                        static_cast<long long>(v->ullID), static_cast<long long>(q->uiID), text,
                        static_cast<int>(pr.x), static_cast<int>(pr.y), static_cast<int>(pr.w),
                        static_cast<int>(pr.h), static_cast<int>(vr.x), static_cast<int>(vr.y),
                        static_cast<int>(vr.w), static_cast<int>(vr.h), static_cast<int>(matchP),
                        static_cast<int>(matchV));
            } else if (v->bLprKey != 0) {
                // A tie ends here as well: two targets with fewer than three readings score 2
                // each, and p is discarded if the other vehicle has its plate key frame now.
                discard(p);
                plate_text(p, text);
                QV_LOGD("FUSE:NotMatchPlate:Del:PID:%lld,VID:%lld,LprStr:%s,PLatePos:%d,%d,%d,%d,VecPos:%d,%"
                        "d,%d,%d,"
                        "Match:%d,%d",
                        static_cast<long long>(p->uiID), static_cast<long long>(v->ullID), text,
                        static_cast<int>(pr.x), static_cast<int>(pr.y), static_cast<int>(pr.w),
                        static_cast<int>(pr.h), static_cast<int>(vr.x), static_cast<int>(vr.y),
                        static_cast<int>(vr.w), static_cast<int>(vr.h), static_cast<int>(matchP),
                        static_cast<int>(matchV));
            }
        }
        if (!inOther)
            QV_CMV_NoGoodPlate(p, &p->stPlateRect, height, ch);
    }
}

// ---- Vehicle side ----

int32_t QV_CMV_JudgeDistanceBetweenPlates(const uint8_t a[], const uint8_t b[], int32_t n, int32_t th)
{
    // Compares position by position from index 0, so the same text shifted by one place counts as
    // different. The result is 1 for similar plates and 0 for distant ones.
    int32_t same = 0;
    int32_t m = bound8(n);
    for (int32_t i = 0; i < m; i++)
        same += a[i] == b[i] ? 1 : 0;
    return same >= th ? 1 : 0;
}

int32_t QV_LPR_IsPosBetter(const ST_IVS_RECT *key, const ST_FUSE_INPUT *in, const ST_LPR_RESULT *reading,
                           float storedConf, float currentConf)
{
    // The confidence limit also turns away readings zeroed by the cross-checks.
    if (reading == nullptr || key == nullptr || in == nullptr || reading->avgConf < 0.01f) {
        QV_LOGE("bad plate");
        return 0;
    }
    const int32_t W = in->iWidth;
    const int32_t H = in->iHeight;
    const int32_t x = reading->stPlateRect.x, y = reading->stPlateRect.y;
    const int32_t w = reading->stPlateRect.w, h = reading->stPlateRect.h;
    const int32_t kx = key->x, ky = key->y, kw = key->w, kh = key->h;
    const int32_t bottom = y + h, right = x + w;
    const int32_t kBottom = ky + kh, kRight = kx + kw;
    const float stored = storedConf, cur = currentConf;

    // The preferred band for the plate's bottom edge lies between 45 and 15 percent of the image
    // height above the lower border. At height 1080, top is 486 and low is 162, so the band runs
    // from above 594 to 918 inclusive.
    int32_t top = static_cast<int32_t>(H * 0.45);
    int32_t low = static_cast<int32_t>(H * 0.15);
    int32_t n = bound8(reading->charNum);
    if (n > 2) {
        int32_t digits = 0;
        for (int32_t i = 2; i < n; i++)
            digits += reading->charIndex[i] <= 9 ? 1 : 0;
        // For plates at most 15 pixels high the band follows the plate height. With 7 characters,
        // the last five must all have an index up to 9. For h 10 at image height 1080, top is 400
        // and low is 200, giving a band from 680 to 880; each distance is capped at half the image
        // height.
        if (digits > 4 && n != 8 && h <= 15) {
            int32_t half = static_cast<int32_t>(H * 0.5);
            top = 40 * h < half ? 40 * h : half;
            low = 20 * h < half ? 20 * h : half;
        }
    }
    const int32_t selectTop = H - top;
    const int32_t selectBottom = H - low;
    const int32_t a = static_cast<int32_t>(w / 1.36);
    const int32_t kA = static_cast<int32_t>(kw / 1.36);
    // Reach of the plate to either side, used to tell whether it is close to an image border. For
    // x 200 and width 140, a is 102 and the left edge is -55, so the plate counts as close to the
    // left border.
    const double leftEdge = x - 2.5 * a;
    const double rightEdge = right + 2.5 * a;

    int32_t res = 0;
    if (bottom <= selectTop || bottom > selectBottom) {
        // Below the band the tests run in sequence and later ones override earlier ones: distance
        // to the lower border first, then the side borders, then confidence. Reordering them
        // changes the result.
        if (bottom > selectBottom) {
            if (H < kBottom + 7 * kh && bottom < kBottom)
                res = 1;
            else
                res = (bottom + 7 * h < H && bottom > kBottom) ? 1 : 0;
            // The stored plate is close to the left border and the new one lies further right, so
            // the new one is preferred; the next test mirrors this for the right border.
            if (kx < x && kx - 3 * kA < 0)
                res = 1;
            if (kRight + 3 * kA > W && right < kRight)
                res = 1;
            // A confidence more than 0.02 below the stored one cancels the gains in position found
            // so far.
            if (cur + 0.02f < stored)
                res = 0;
            // Equal confidence in whole percent lets the lower plate win; otherwise a higher
            // confidence is enough by itself.
            if (static_cast<int32_t>(cur * 100.0f) == static_cast<int32_t>(stored * 100.0f)) {
                if (bottom > kBottom)
                    res = 1;
            } else if (stored < cur) {
                res = 1;
            }
        } else {
            // Above the band, a plate is better when it has come further down than the stored one.
            res = (kBottom < bottom && bottom < selectTop) ? 1 : 0;
        }
        // Above the band, a plate that has moved outwards and is close to that side border is
        // refused.
        if (bottom < selectTop) {
            if (x < kx && leftEdge < 0)
                res = 0;
            else if (kx < x && W < rightEdge)
                res = 0;
        }
    } else if (stored < cur) {
        // Inside the band a higher confidence is required. A gain of 0.001 is enough; a smaller
        // one, such as 0.9000 to 0.9005, also needs a larger plate, a stored plate near the lower
        // border, or a move inwards from a side border.
        res = (cur - stored >= 0.001f || kA < a || H < kBottom + 7 * kh || (kx < x && leftEdge < 0) ||
               (x < kx && W < rightEdge))
                  ? 1
                  : 0;
    }
    // Final veto for a plate that is at least as low as the stored one and has less than three
    // plate heights left below it. At image height 1080 and plate height 30, this applies to a
    // bottom edge beyond 990.
    if (kBottom <= bottom && H < bottom + 3 * h)
        res = 0;
    QV_LOGD(
        "UPDATE_CATCH:uiID:%lld,F:%d bIsPosBetter:%d iRegLeft:%d,iRegRight:%d,iRegBottom:%d,iRegHeight:%d,"
        "iCatchLeft:%d,iCatchRight:%d,iCatchBottom:%d,iCatchWidth:%d,iCatchHeight:%d,selectTop:%d,"
        "selectBottom:%d fConfHistCatchImgLpr:%f,ftLprKeyFrameConf:%f [%d %d %d %d %d %d %d %d %d %d %d %d]",
        static_cast<long long>(reading->uiID), static_cast<int>(in->uiFrameIndex), static_cast<int>(res),
        static_cast<int>(x), static_cast<int>(right), static_cast<int>(bottom), static_cast<int>(h),
        static_cast<int>(kx), static_cast<int>(kRight), static_cast<int>(kBottom), static_cast<int>(kw),
        static_cast<int>(kh), static_cast<int>(selectTop), static_cast<int>(selectBottom),
        static_cast<double>(stored), static_cast<double>(cur), static_cast<int>(x), static_cast<int>(y),
        static_cast<int>(w), static_cast<int>(h), static_cast<int>(kx), static_cast<int>(ky),
        static_cast<int>(kw), static_cast<int>(kh), static_cast<int>(W), static_cast<int>(H),
        static_cast<int>(a), static_cast<int>(kA));
    return res;
}

void QV_CMV_FUSE_VTR_UpdateTarget(ST_FUSE_CHANNEL *ch, ST_FUSE_INPUT *in, uint64_t now)
{
    if (ch == nullptr || in == nullptr)
        return;
    ST_FUSE_VEH_LIST *list = &in->stTgt;
    for (int32_t k = 0; k < list->iNum; k++) {
        ST_FUSE_VEHICLE *v = &list->astVeh[k];
        QV_LOGD("OF:FUSE:VTR:UP ID:%lu C:%d F:%d iTgtNum:%d i:%d bVehKey:%d bLprKey:%d",
                static_cast<unsigned long>(v->ullID), static_cast<int>(in->iChannel),
                static_cast<int>(in->uiFrameIndex), static_cast<int>(list->iNum), static_cast<int>(k),
                static_cast<int>(v->bVehKey), static_cast<int>(v->bLprKey));
        // Stays 0 when the vehicle is no attribute key frame, so the plate key frame is still
        // handled. The votes come first, so that a target opened by them is then found and updated
        // by the snapshot step.
        uint32_t r = 0;
        if (v->bVehKey != 0)
            r = QV_CMV_FUSE_VTR_Update(ch, v, now);
        if (r != 0 || v->bLprKey == 0)
            continue;
        int32_t i = QV_CMV_FUSE_Snap_Select(ch, in, k, v->bLprKey, now);
        if (i == -1)
            continue;
        ST_FUSE_TARGET *t = &ch->pstTgt[i];
        // While the target has no key plate, a better detection confidence may still improve the
        // stored vehicle picture. A target just opened already holds this confidence, so the
        // strict comparison does not fire for it.
        if (no_key_plate(t) && v->fDetConf > t->fBestDetConf) {
            t->fBestDetConf = v->fDetConf;
            t->stVehRect = v->stVehRect;
            t->iImgWidth = in->iWidth;
            t->iImgHeight = in->iHeight;
            v->bCatchUpdated = 1;
        }
    }
}

// Reports the colour classes with the largest and second largest confidence sums. Fields for which
// no colour qualifies keep the values they had.
void QV_CLS_Output(const ST_FUSE_TARGET *t, ST_FUSE_RESULT_OBJ *obj)
{
    if (t == nullptr || obj == nullptr)
        return;
    int32_t num = bounded(t->iClsNum, QV_FUSE_CLS_SLOT_NUM);
    // Without a slot, main would stay at -1 and be used as an index below.
    if (num == 0)
        return;
    float denom = static_cast<float>(t->iClsUpdateNum) + kClsEps;
    int32_t main = -1;
    float best = -1.0f;
    for (int32_t s = 0; s < num; s++) {
        if (t->afClsConf[s] > best) {
            best = t->afClsConf[s];
            main = s;
        }
    }
    if (t->auiCls[main] != 0) {
        float c = t->afClsConf[main] / denom;
        obj->uiMainColor = t->auiCls[main];
        // Divides the sum by the number of updates: 3.2 over 4 updates gives about 0.8. The cap is
        // needed because main and vice colour of one update can fall into the same slot, so 0.7
        // and 0.6 would give about 1.3.
        obj->fMainConf = c < 1.0f ? c : 1.0f;
    }
    int32_t vice = -1;
    best = -1.0f;
    for (int32_t s = 0; s < num; s++) {
        if (s != main && t->afClsConf[s] > best) {
            best = t->afClsConf[s];
            vice = s;
        }
    }
    // The threshold applies to the sum, not to the average: a sum of 0.3 over 3 updates passes and
    // is reported as about 0.1.
    if (vice >= 0 && t->auiCls[vice] != 0 && t->afClsConf[vice] > 0.2f) {
        obj->uiViceColor = t->auiCls[vice];
        obj->fViceConf = t->afClsConf[vice] / denom;
    }
    QV_LOGD("{\"CLS_fuse_out\":{\"CLS_id\":%d, \"CLS_uichannel\":%d, }}", static_cast<int>(obj->uiID),
            static_cast<int>(obj->uiChannel));
    QV_LOGD("{\"CLS_fuse_out\":{\"Fuse_MainColor\":%d, \"Fuse_MainConf\":%.4f, \"Fuse_ViceColor\":%d, "
            "\"Fuse_ViceConf\":%.4f, \"Merge\":%d, \"Merge_conf\":%4f}}",
            static_cast<int>(obj->uiMainColor), static_cast<double>(obj->fMainConf),
            static_cast<int>(obj->uiViceColor), static_cast<double>(obj->fViceConf), 0, 0.0);
}

// Sets the model numbers of the first type entry from its full model index: 0 to kMaxModel gives
// zeros, while an index outside that range gives -1, -1 and 0 and leaves iListNum alone.
void QV_VTR_FillVehicleType(ST_FUSE_RESULT_OBJ *obj)
{
    if (obj == nullptr)
        return;
    ST_FUSE_VTR_TYPE *e = &obj->astType[0];
    if (e->iVehicleFullModel < 0 || e->iVehicleFullModel > kMaxModel) {
        e->iModelNo1 = -1;
        e->iModelNo2 = -1;
        e->iModelNo3 = 0;
        return;
    }
    e->iModelNo1 = 0;
    e->iModelNo2 = 0;
    e->iModelNo3 = 0;
    e->iListNum = 0;
}

// ---- Handle and frame ----

void QV_Fuse_SetClock(QV_FUSE_CLOCK_FN fn)
{
    // Takes effect with the next frame that reads the clock; null goes back to elapsedus(). The
    // function may be called from any thread that runs the fusion.
    g_fuseClock.store(fn, std::memory_order_relaxed);
}

int32_t QV_Fuse_Create(QV_FUSE_HANDLE **ppHandle)
{
    if (ppHandle == nullptr)
        return -1;
    auto *h = static_cast<QV_FUSE_HANDLE *>(QV_MALLOC(sizeof(QV_FUSE_HANDLE)));
    auto *holder = static_cast<ST_FUSE_HOLDER *>(QV_MALLOC(sizeof(ST_FUSE_HOLDER)));
    auto *ch = static_cast<ST_FUSE_CHANNEL *>(QV_MALLOC(sizeof(ST_FUSE_CHANNEL)));
    if (h == nullptr || holder == nullptr || ch == nullptr) {
        if (h != nullptr)
            QV_FREE(h);
        if (holder != nullptr)
            QV_FREE(holder);
        if (ch != nullptr)
            QV_FREE(ch);
        return -1;
    }
    *ppHandle = h;
    // The blocks are zeroed before their members are used, so pointers and counts that are not set
    // below start out as null and 0.
    clear(h, sizeof *h);
    clear(holder, sizeof *holder);
    clear(ch, sizeof *ch);

    // The target table and both scratch arrays are sized by this one value, so a target index is
    // valid in all three.
    ch->iMaxTgtNum = QV_FUSE_MAX_TGT;
    const size_t n = static_cast<size_t>(ch->iMaxTgtNum);
    ch->pstTgt = static_cast<ST_FUSE_TARGET *>(QV_MALLOC(static_cast<uint32_t>(sizeof(ST_FUSE_TARGET) * n)));
    ch->astFramePlate =
        static_cast<ST_FUSE_FRAME_PLATE *>(QV_MALLOC(static_cast<uint32_t>(sizeof(ST_FUSE_FRAME_PLATE) * n)));
    ch->abFrameKeep = static_cast<int32_t *>(QV_MALLOC(static_cast<uint32_t>(sizeof(int32_t) * n)));
    ch->pstCfg = static_cast<ST_FUSE_CFG *>(QV_MALLOC(sizeof(ST_FUSE_CFG)));
    if (ch->pstTgt == nullptr || ch->astFramePlate == nullptr || ch->abFrameKeep == nullptr ||
        ch->pstCfg == nullptr) {
        if (ch->pstTgt != nullptr)
            QV_FREE(ch->pstTgt);
        if (ch->astFramePlate != nullptr)
            QV_FREE(ch->astFramePlate);
        if (ch->abFrameKeep != nullptr)
            QV_FREE(ch->abFrameKeep);
        if (ch->pstCfg != nullptr)
            QV_FREE(ch->pstCfg);
        QV_FREE(holder);
        QV_FREE(ch);
        return -1;
    }
    clear(ch->pstCfg, sizeof(ST_FUSE_CFG));
    // The scratch arrays are left as they are here, because QV_CMV_FUSE_LPR_UpdateTarget zeroes
    // them before it uses them.
    clear(ch->pstTgt, sizeof(ST_FUSE_TARGET) * n);
    holder->pstChannelFuse = ch;
    h->pstHolder = holder;
    return 0;
}

// Frees from the inside out, as the pointers to the inner blocks are stored in the outer ones. A
// null handle, holder or channel is accepted. The results kept in the handle go with it.
void QV_Fuse_Release(QV_FUSE_HANDLE *handle)
{
    if (handle == nullptr)
        return;
    ST_FUSE_HOLDER *holder = handle->pstHolder;
    ST_FUSE_CHANNEL *ch = holder != nullptr ? holder->pstChannelFuse : nullptr;
    if (ch != nullptr) {
        if (ch->pstTgt != nullptr)
            QV_FREE(ch->pstTgt);
        if (ch->abFrameKeep != nullptr)
            QV_FREE(ch->abFrameKeep);
        if (ch->astFramePlate != nullptr)
            QV_FREE(ch->astFramePlate);
        if (ch->pstCfg != nullptr)
            QV_FREE(ch->pstCfg);
        QV_FREE(ch);
    }
    if (holder != nullptr)
        QV_FREE(holder);
    QV_FREE(handle);
}

// Runs one frame and leaves the results in the handle, where they stay until the next call.
// Returns the number of results, or 0 when nothing was produced or the plate update failed.
uint32_t QV_CMV_VideoFuseProcess(QV_FUSE_HANDLE *handle, ST_FUSE_INPUT *in, uint64_t frameTime)
{
    ST_FUSE_CHANNEL *ch = channel_of(handle);
    if (ch == nullptr || in == nullptr) {
        if (handle != nullptr)
            handle->stResult.uiNum = 0;
        return 0;
    }
    clear(handle->stResult.astObj, sizeof handle->stResult.astObj);
    handle->stResult.uiNum = 0;
    // The time is read once per frame, so that updates, due tests and log lines agree on the same
    // moment.
    handle->ullNowUs = fuse_now();
    // Both counts are clamped before the lists are indexed, and the later steps rely on it.
    in->iLprNum = bounded(in->iLprNum, QV_FUSE_MAX_LPR);
    in->stTgt.iNum = bounded(in->stTgt.iNum, QV_FUSE_MAX_VEH);
    // A frame without vehicles ends here, so timeouts are not looked at; waiting targets are
    // tested again in the next frame that has a vehicle.
    if (in->stTgt.iNum == 0)
        return 0;

    // Runs first, so that the snapshot step already sees the zeroed confidences of plates that
    // lost the comparison.
    QV_CMV_PlateMatchId(in, ch, in->iHeight);
    log_inputs(in);
    QV_CMV_FUSE_LPR_CheckTimeBuff(ch, in);
    QV_CMV_FUSE_VTR_CheckTimeBuff(ch, in);
    // Expiry comes after the two input checks, so an entry that runs out in this frame has still
    // filtered this frame's input.
    QV_CMV_FUSE_DelTimeBuff(ch, frameTime);
    QV_CMV_FUSE_VTR_UpdateTarget(ch, in, handle->ullNowUs);
    uint32_t ret = QV_CMV_FUSE_LPR_UpdateTarget(ch, in);
    if (ret != 0) {
        QV_LOGE("QV_CMV_FUSE_LPR_UpdateTarget %d, Return on error", static_cast<int>(ret));
        return 0;
    }
    QV_CMV_FUSE_OutPutTarget(handle, ch, frameTime);
    return handle->stResult.uiNum;
}

uint32_t QV_Fuse_Process(QV_FUSE_HANDLE *handle, ST_FUSE_RESULT *out, ST_FUSE_INPUT *in, const void *rec,
                         uint64_t frameTime, int32_t width, int32_t height, const ST_FUSE_LOCAL_CFG *cfg)
{
    (void)rec;
    ST_FUSE_CHANNEL *ch = channel_of(handle);
    if (ch == nullptr || in == nullptr) {
        if (out != nullptr)
            out->uiNum = 0;
        return 0;
    }
    // The size arguments overwrite what the input carries, because the position checks and
    // snapshots read it from there.
    in->iWidth = width;
    in->iHeight = height;
    in->iChannel = 0;
    in->iMode = 0;

    ST_FUSE_CFG *fc = ch->pstCfg;
    // A null cfg is handed to memcpy_s as a null source, which it reports as an error. The direct
    // reads of cfg further down are then not reached, and the call ends without results.
    int ret = memcpy_s(fc->aucLocalIndex, sizeof fc->aucLocalIndex,
                       cfg != nullptr ? cfg->aucLocalIndex : nullptr, sizeof fc->aucLocalIndex);
    if (ret == 0) {
        ret = memcpy_s(fc->LocalChar, sizeof fc->LocalChar, cfg != nullptr ? cfg->LocalChar : nullptr,
                       sizeof fc->LocalChar);
    }
    if (ret != 0) {
        QV_LOGE("Video Fuse Fail to memcpy Crops.");
        QV_LOGE("QV_Fuse_Process copy code %d, no results", ret);
        if (out != nullptr)
            out->uiNum = 0;
        return 0;
    }
    fc->LocalCharTh = cfg->LocalCharTh;
    fc->iLocalIndexNum = cfg->iLocalIndexNum;

    uint32_t num = QV_CMV_VideoFuseProcess(handle, in, frameTime);
    // Copies the whole result structure, so out does not point into the handle and stays valid
    // after the next frame. A failed copy turns the call into one with no results.
    ret = memcpy_s(out, sizeof(ST_FUSE_RESULT), &handle->stResult, sizeof(ST_FUSE_RESULT));
    if (ret != 0) {
        QV_LOGE("Video Fuse Fail to memcpy Crops.");
        QV_LOGE("QV_Fuse_Process copy code %d, no results", ret);
        if (out != nullptr)
            out->uiNum = 0;
        return 0;
    }
    return num;
}
