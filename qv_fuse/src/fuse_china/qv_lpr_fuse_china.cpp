/*
 * Fuses repeated plate readings of one target into at most three candidate strings with a type and
 * a colour. Each accepted reading competes for a place in a bounded history sorted by minimum
 * confidence, and its two plate classes go into a running vote; both are kept in ST_FUSE_TARGET,
 * so readings have to be added before an output is asked for. The output step fixes the character
 * count, picks one reading or a voting set separately for position 1 and for the rest, and builds
 * alternatives from close votes. The local-province correction and the template filter follow
 * before any candidate is written out as text.
 */
#include "qv_lpr_fuse_china.h"

#include <cstring>

#include "guardc.h"
#include "qv_ivs_log.h"
#include "qv_lpr_char2utf8.h"

// Index sets of template rows (per-position alphabets); a set that holds 0
// lists it first, so 0 is only ever entry 0 of a row.
// clang-format off
#define QV_TPL_PROVINCE 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, \
    24, 25, 26, 27, 28, 29, 30
// Position 2: 0..23 plus 65, which lies just past the province block 34..64 of the same alphabet.
#define QV_TPL_LETTER_O 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 65
// Provinces 0..30 of position 1 appear here as 34..64, an offset of 34 that the province
// correction relies on.
#define QV_TPL_LETTER_PROVINCE 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, \
    23, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, \
    60, 61, 62, 63, 64
#define QV_TPL_ALNUM 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, \
    25, 26, 27, 28, 29, 30, 31, 32, 33
// Adds four of the seven special last characters 34..40. Endings 38 and 39 come in through
// QV_TPL_HK_MACAU and 40 through QV_TPL_EMBASSY_LAST, so plates with those endings have to match
// another template.
#define QV_TPL_ALNUM_SPECIAL QV_TPL_ALNUM, 34, 35, 36, 37
#define QV_TPL_DIGIT 0, 1, 2, 3, 4, 5, 6, 7, 8, 9
// The type lookup tests the same range 10..19 on idx[7] and idx[2] to tell the two eight-character
// layouts apart, so a change here has to be made there too.
#define QV_TPL_LETTER_SMALL 10, 11, 12, 13, 14, 15, 16, 17, 18, 19
// QV_CMV_FUSE_LPR_CORRECT_TYPE tests this same range, 33..56, at position 1.
#define QV_TPL_POS1_LETTER 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, \
    54, 55, 56
#define QV_TPL_POS1_DIGIT 58, 59, 60, 61, 62, 63, 64, 65, 66, 67
#define QV_TPL_POS2_DIGIT 24, 25, 26, 27, 28, 29, 30, 31, 32, 33
#define QV_TPL_WJ 57
#define QV_TPL_YUE 19
#define QV_TPL_Z 23
#define QV_TPL_HK_MACAU 38, 39
#define QV_TPL_EMBASSY 32
#define QV_TPL_EMBASSY_LAST 40

// One row per position. Shorter rows are filled up with 0 by the initialiser, and that 0 ends the
// scan in QV_LPR_MATCH_TEMPLATE. No index may be listed twice in a row, because the matcher counts
// hits and a double hit could hide a miss at another position.
const uint8_t QV_LPR_TEMPLATE_NORMAL[7][QV_LPR_TEMPLATE_ROW_LEN] = {
    {QV_TPL_PROVINCE}, {QV_TPL_LETTER_O}, {QV_TPL_ALNUM}, {QV_TPL_ALNUM}, {QV_TPL_ALNUM}, {QV_TPL_ALNUM},
    {QV_TPL_ALNUM_SPECIAL},
};
const uint8_t QV_LPR_TEMPLATE_WJ[7][QV_LPR_TEMPLATE_ROW_LEN] = {
    {QV_TPL_WJ}, {QV_TPL_LETTER_PROVINCE}, {QV_TPL_ALNUM}, {QV_TPL_ALNUM}, {QV_TPL_ALNUM}, {QV_TPL_ALNUM},
    {QV_TPL_ALNUM},
};
const uint8_t QV_LPR_TEMPLATE_ARMY[7][QV_LPR_TEMPLATE_ROW_LEN] = {
    {QV_TPL_POS1_LETTER}, {QV_TPL_LETTER_O}, {QV_TPL_DIGIT}, {QV_TPL_DIGIT}, {QV_TPL_DIGIT}, {QV_TPL_DIGIT},
    {QV_TPL_DIGIT},
};
const uint8_t QV_LPR_TEMPLATE_HK_MACAU[7][QV_LPR_TEMPLATE_ROW_LEN] = {
    {QV_TPL_YUE}, {QV_TPL_Z}, {QV_TPL_ALNUM}, {QV_TPL_ALNUM}, {QV_TPL_ALNUM}, {QV_TPL_ALNUM},
    {QV_TPL_HK_MACAU},
};
const uint8_t QV_LPR_TEMPLATE_EMBASSY1[7][QV_LPR_TEMPLATE_ROW_LEN] = {
    {QV_TPL_EMBASSY}, {QV_TPL_LETTER_O}, {QV_TPL_ALNUM}, {QV_TPL_ALNUM}, {QV_TPL_ALNUM}, {QV_TPL_ALNUM},
    {QV_TPL_ALNUM},
};
// Digits have a separate index block in each of the first two positions, 58..67 and then 24..33,
// and use 0..9 from position 3 on.
const uint8_t QV_LPR_TEMPLATE_EMBASSY2[7][QV_LPR_TEMPLATE_ROW_LEN] = {
    {QV_TPL_POS1_DIGIT}, {QV_TPL_POS2_DIGIT}, {QV_TPL_DIGIT}, {QV_TPL_DIGIT}, {QV_TPL_DIGIT}, {QV_TPL_DIGIT},
    {QV_TPL_EMBASSY_LAST},
};
const uint8_t QV_LPR_TEMPLATE_NEW_ENERGY_BIG[8][QV_LPR_TEMPLATE_ROW_LEN] = {
    {QV_TPL_PROVINCE}, {QV_TPL_LETTER_O}, {QV_TPL_DIGIT}, {QV_TPL_DIGIT}, {QV_TPL_DIGIT}, {QV_TPL_DIGIT},
    {QV_TPL_DIGIT}, {QV_TPL_LETTER_SMALL},
};
const uint8_t QV_LPR_TEMPLATE_NEW_ENERGY_SMALL[8][QV_LPR_TEMPLATE_ROW_LEN] = {
    {QV_TPL_PROVINCE}, {QV_TPL_LETTER_O}, {QV_TPL_LETTER_SMALL}, {QV_TPL_ALNUM}, {QV_TPL_DIGIT}, {QV_TPL_DIGIT},
    {QV_TPL_DIGIT}, {QV_TPL_DIGIT},
};
// Differs from QV_LPR_TEMPLATE_NORMAL only in the last position, where 34..37 are left out. It
// serves the type correction, not the acceptance test in QV_LPR_TEMPLATE.
const uint8_t g_QV_LPR_TEMPLATE_BLUE_YELLOW[7][QV_LPR_TEMPLATE_ROW_LEN] = {
    {QV_TPL_PROVINCE}, {QV_TPL_LETTER_O}, {QV_TPL_ALNUM}, {QV_TPL_ALNUM}, {QV_TPL_ALNUM}, {QV_TPL_ALNUM},
    {QV_TPL_ALNUM},
};
// clang-format on

namespace
{

constexpr uint32_t kCharNum = QV_FUSE_CHAR_NUM;
constexpr int32_t kHisNum = QV_FUSE_HIS_NUM;
constexpr uint32_t kTopNum = QV_FUSE_TOP_NUM;
constexpr size_t kTextLen = QV_FUSE_TEXT_LEN;

constexpr uint8_t kWjIndex = 57;       // "WJ" in the position-1 alphabet
constexpr uint8_t kEmbassyIndex = 32;  // 使 in the position-1 alphabet
constexpr uint8_t kProvinceNum = 31;   // provinces 0..30 of position 1
constexpr uint8_t kPos2LetterEnd = 23; // letters 0..23 of position 2
constexpr uint8_t kPos2Province = 34;  // first province of position 2
constexpr uint8_t kSpecialFirst = 34;  // special last characters 34..40
constexpr uint8_t kSpecialLast = 40;   // of position 7
constexpr uint32_t kPlateClsNum = 18;  // plate classes with a table entry
constexpr uint32_t kStatNum = QV_FUSE_HIS_NUM;

// Confidences are f32 and compared with f32 constants. Thresholds of the two
// selections, tried in turn.
constexpr float kSelectTh[3] = {0.93f, 0.90f, 0.85f};

struct TypeColour {
    uint32_t type;
    uint32_t colour;
};

// Plate class to (type, colour); classes past the table give (1, 1).
constexpr TypeColour kClassTable[kPlateClsNum] = {
    {1, 1},  {3, 2},  {4, 2}, {5, 3},  {3, 2}, {11, 4}, {13, 4}, {8, 3}, {9, 3},
    {10, 4}, {10, 4}, {6, 3}, {15, 3}, {1, 1}, {14, 0}, {2, 4},  {0, 0}, {10, 4},
};

// Special last characters 34..40 to (type, colour).
constexpr TypeColour kSpecialTable[kSpecialLast - kSpecialFirst + 1] = {
    {3, 2}, {5, 3}, {10, 4}, {4, 2}, {11, 4}, {13, 4}, {10, 4},
};

// A count bounded to 0..hi.
int32_t Bound(int32_t v, int32_t hi)
{
    // Keeps counts read from a target or a reading usable as array bounds: with hi = 7, -1 gives 0
    // and 9 gives 7.
    return v < 0 ? 0 : (v > hi ? hi : v);
}

// Callers subtract kSpecialFirst to index kSpecialTable, so this range and the length of that
// table belong together.
bool IsSpecialLast(uint8_t c)
{
    return c >= kSpecialFirst && c <= kSpecialLast;
}

// Smallest confidence over positions 2..n-1; position 2 alone for n <= 3.
float MinConf(const float conf[QV_FUSE_CHAR_NUM], int32_t n)
{
    const int32_t num = Bound(n, QV_FUSE_CHAR_NUM);
    float m = conf[1];
    // For n = 7 this reads conf[2] to conf[5], so the first and the last character have no
    // influence on the result.
    for (int32_t i = 2; i <= num - 2; ++i)
        m = conf[i] < m ? conf[i] : m;
    return m;
}

// Share of a group above 0.6, exactly.
bool ShareAbove06(int32_t size, int32_t total)
{
    // Integer arithmetic avoids rounding at the border: 3 of 5 gives 15 > 15 and fails, 2 of 3
    // gives 10 > 9 and passes.
    return size * 5 > total * 3;
}

// Moves history reading k before the first reading whose minimum confidence
// is strictly lower; equal values keep the older reading first.
void QV_CMV_FUSE_LPR_HisInsertSort(ST_FUSE_TARGET *t, int32_t k)
{
    // Readings 0..k-1 must already be in descending order. With minima 0.9, 0.8, 0.7 and a new
    // 0.85 the scan stops at j = 1.
    int32_t j = 0;
    while (j < k && !(t->astHis[j].fMinConf < t->astHis[k].fMinConf))
        ++j;
    if (j == k)
        return;
    ST_FUSE_LPR_HIS moved;
    if (memcpy_s(&moved, sizeof moved, &t->astHis[k], sizeof moved) != GUARDC_EOK) {
        QV_LOGE("Video Fuse Fail to memcpy OriResolutions.");
        return;
    }
    // Shifting starts at the back so that each reading is copied before its slot is overwritten.
    // Slot k goes first, which is why its content was saved in moved.
    for (int32_t i = k; i > j; --i) {
        if (memcpy_s(&t->astHis[i], sizeof t->astHis[i], &t->astHis[i - 1], sizeof t->astHis[i]) !=
            GUARDC_EOK) {
            QV_LOGE("Video Fuse Fail to memcpy OriResolutions.");
            return;
        }
    }
    if (memcpy_s(&t->astHis[j], sizeof t->astHis[j], &moved, sizeof moved) != GUARDC_EOK)
        QV_LOGE("Video Fuse Fail to memcpy OriResolutions.");
}

// Bubble passes from the end towards the front; neighbours swap only when
// the later sum is strictly greater.
void QV_CMV_FUSE_LPR_HisCharBubbleSort(uint8_t cls[QV_FUSE_PLATE_CLS_NUM], float sum[QV_FUSE_PLATE_CLS_NUM])
{
    // After pass i the largest remaining sum stands at i together with its class, so slot 0 ends
    // up with the leading class that the output step reads.
    for (int32_t i = 0; i < QV_FUSE_PLATE_CLS_NUM - 1; ++i) {
        for (int32_t j = QV_FUSE_PLATE_CLS_NUM - 1; j > i; --j) {
            if (sum[j] > sum[j - 1]) {
                const uint8_t c = cls[j];
                cls[j] = cls[j - 1];
                cls[j - 1] = c;
                const float s = sum[j];
                sum[j] = sum[j - 1];
                sum[j - 1] = s;
            }
        }
    }
}

// Keeps a sum of confidences per class in a fixed number of slots. A known class adds to its sum;
// a new one has to beat the smallest sum and then starts from its own confidence, so the class it
// pushes out loses all it had collected.
void VotePlateClass(ST_FUSE_TARGET *t, uint8_t cls, float conf)
{
    int32_t slot = -1;
    for (int32_t i = 0; i < QV_FUSE_PLATE_CLS_NUM && slot < 0; ++i) {
        if (t->aucPlateCls[i] == cls)
            slot = i;
    }
    if (slot >= 0) {
        t->afPlateClsConf[slot] += conf;
    } else {
        int32_t low = 0;
        for (int32_t i = 1; i < QV_FUSE_PLATE_CLS_NUM; ++i) {
            if (t->afPlateClsConf[i] < t->afPlateClsConf[low])
                low = i;
        }
        // Against a lowest sum of 0.30, a new class at 0.35 takes the slot and one at 0.30 is
        // dropped.
        if (t->afPlateClsConf[low] < conf) {
            t->aucPlateCls[low] = cls;
            t->afPlateClsConf[low] = conf;
        }
    }
    QV_CMV_FUSE_LPR_HisCharBubbleSort(t->aucPlateCls, t->afPlateClsConf);
}

// Readings chosen for a vote: either one reading or a set.
struct Selection {
    // Indices into astHis; the first iNum entries are valid.
    int32_t aiIdx[QV_FUSE_HIS_NUM];
    // With 1 the reading is used as it stands; with more, the output step votes over the set.
    int32_t iNum;
};

// Fallback when no threshold gave a decision. With a single reading in the history iNum becomes 1,
// so that reading is used without a vote.
void SelectAll(Selection *sel, int32_t h)
{
    for (int32_t i = 0; i < h; ++i)
        sel->aiIdx[i] = i;
    sel->iNum = h;
}

// Groups candidates by key; a group with a share above 0.6 gives its first
// member alone, else every candidate is selected.
template <typename Same> int32_t GroupSelect(const int32_t *cand, int32_t num, Selection *sel, Same same)
{
    // Marks candidates already placed in a group, so that each group is measured once, starting
    // from its first member.
    bool counted[QV_FUSE_HIS_NUM] = {};
    for (int32_t i = 0; i < num; ++i) {
        if (counted[i])
            continue;
        int32_t size = 0;
        for (int32_t j = i; j < num; ++j) {
            if (!counted[j] && same(cand[i], cand[j])) {
                counted[j] = true;
                ++size;
            }
        }
        // At most one group can hold more than 0.6 of the candidates, so the order in which groups
        // are tried does not change the outcome.
        if (ShareAbove06(size, num)) {
            // Candidates arrive in history order, so no other member of the group has a higher
            // minimum confidence than this one.
            sel->aiIdx[0] = cand[i];
            sel->iNum = 1;
            return 1;
        }
    }
    for (int32_t i = 0; i < num; ++i)
        sel->aiIdx[i] = cand[i];
    sel->iNum = num;
    return num;
}

// Selection for positions 2..n.
int32_t QV_CMV_FUSE_LPR_DistinctLpr_Output_New(const ST_FUSE_TARGET *t, int32_t h, int32_t n, float th,
                                               Selection *sel)
{
    // A result of 0 means that this threshold settles nothing; sel is then unchanged and the
    // caller tries the next lower threshold.
    int32_t cand[QV_FUSE_HIS_NUM];
    int32_t num = 0;
    // The history is in descending order of fMinConf, so the qualifying readings form a prefix and
    // the scan can stop at the first one below th.
    while (num < h && t->astHis[num].fMinConf >= th) {
        cand[num] = num;
        ++num;
    }
    if (num == 0)
        return 0;
    if (num == 1) {
        // A lone candidate must lead the runner-up by 0.03. With 0.94 and 0.92 it is refused at
        // threshold 0.93, and at 0.90 both qualify and are compared as a group. If there is no
        // second reading, the lead is measured against 0.
        const float next = h > 1 ? t->astHis[1].fMinConf : 0.0f;
        if (t->astHis[0].fMinConf - next >= 0.03f) {
            sel->aiIdx[0] = 0;
            sel->iNum = 1;
            return 1;
        }
        return 0;
    }
    // Position 1 is left out because it is selected on its own. Unused positions of a history
    // reading are 0, so shorter readings can be compared over the same length.
    const size_t len = static_cast<size_t>(n - 1);
    return GroupSelect(cand, num, sel, [&](int32_t a, int32_t b) {
        return memcmp(&t->astHis[a].aucChar[1], &t->astHis[b].aucChar[1], len) == 0;
    });
}

// Selection for position 1.
int32_t QV_CMV_FUSE_LPR_DistinctCharacter_Output_New(const ST_FUSE_TARGET *t, int32_t h, float th,
                                                     Selection *sel)
{
    int32_t cand[QV_FUSE_HIS_NUM];
    int32_t num = 0;
    // The history order ignores the confidence of position 1, so the whole history has to be
    // scanned here, and again for the lead check below.
    for (int32_t i = 0; i < h; ++i) {
        if (t->astHis[i].afConf[0] >= th)
            cand[num++] = i;
    }
    if (num == 0)
        return 0;
    if (num == 1) {
        const float c = t->astHis[cand[0]].afConf[0];
        for (int32_t i = 0; i < h; ++i) {
            if (i != cand[0] && c - t->astHis[i].afConf[0] < 0.03f)
                return 0;
        }
        sel->aiIdx[0] = cand[0];
        sel->iNum = 1;
        return 1;
    }
    return GroupSelect(cand, num, sel, [&](int32_t a, int32_t b) {
        return t->astHis[a].aucChar[0] == t->astHis[b].aucChar[0];
    });
}

// Vote over the selected readings at one position into its five candidates.
void VotePosition(ST_FUSE_TARGET *t, const Selection &sel, int32_t p)
{
    struct Stat {
        uint8_t ucIdx;
        float fSum;
        uint32_t uiCnt;
    };
    // One entry per distinct character. A selected reading adds at most one entry, so the history
    // size is enough.
    Stat stat[kStatNum] = {};
    int32_t num = 0;
    for (int32_t s = 0; s < sel.iNum; ++s) {
        ST_FUSE_LPR_HIS &r = t->astHis[sel.aiIdx[s]];
        // Damps weak readings: 0.8 counts as 0.64, while 0.9 and above count in full. The damped
        // value is stored in the history reading itself, not just added to the sum.
        if (r.afConf[p] < 0.9f)
            r.afConf[p] = r.afConf[p] * r.afConf[p];
        int32_t k = 0;
        while (k < num && stat[k].ucIdx != r.aucChar[p])
            ++k;
        if (k == num) {
            stat[num] = Stat{r.aucChar[p], 0.0f, 0};
            ++num;
        }
        stat[k].fSum += r.afConf[p];
        stat[k].uiCnt += 1;
    }
    // Ranks by sum, so agreement counts as well as confidence: two readings at 0.95 give 1.90 and
    // beat a single one at 0.99.
    for (int32_t i = 0; i < num; ++i) {
        for (int32_t j = i + 1; j < num; ++j) {
            if (stat[j].fSum > stat[i].fSum) {
                const Stat x = stat[i];
                stat[i] = stat[j];
                stat[j] = x;
            }
        }
    }
    for (int32_t c = 0; c < QV_FUSE_CAND_NUM; ++c) {
        const bool has = c < num;
        t->aucCandChar[p][c] = has ? stat[c].ucIdx : 0;
        // The stored confidence is the mean, 1.90 / 2 = 0.95 in that case, which keeps it on the
        // scale of a single reading. Index 0 is also a valid character, so an empty candidate is
        // recognised by its confidence of 0.
        t->afCandConf[p][c] = has ? stat[c].fSum / static_cast<float>(stat[c].uiCnt) : 0.0f;
    }
}

// Leaves position 1 to QV_CMV_FUSE_LPR_Character_New, which may vote over a different set of
// readings. As the two cover separate positions, one output call damps a given confidence at most
// once.
void QV_CMV_FUSE_LPR_New(ST_FUSE_TARGET *t, const Selection &sel, int32_t n)
{
    for (int32_t p = 1; p < n; ++p)
        VotePosition(t, sel, p);
}

void QV_CMV_FUSE_LPR_Character_New(ST_FUSE_TARGET *t, const Selection &sel)
{
    VotePosition(t, sel, 0);
}

// Tells how clearly the first choice of a voted position beats the second; a small value marks a
// doubtful position.
double Ratio(const ST_FUSE_TARGET *t, int32_t p)
{
    // The small term keeps the division defined without a second choice: 0.95 against 0 gives
    // about 95000, far above the limit of 3 used by the caller, while 0.9 against 0.4 gives about
    // 2.25 and counts as close.
    return t->afCandConf[p][0] / (t->afCandConf[p][1] + 0.00001);
}

int32_t PlateConf(const float conf[QV_FUSE_CHAR_NUM], int32_t n)
{
    float sum = 0.0f;
    for (int32_t p = 0; p < n; ++p)
        sum += conf[p];
    // Truncates to a whole percentage, so a mean of 0.876 gives 87. n must not be 0; the caller
    // passes 7 or 8.
    return static_cast<int32_t>(sum / static_cast<float>(n) * 100.0f);
}

// The fused candidates before the province and template steps.
struct Compose {
    // Row 0 is Top1, and later rows are copies of it with one position changed.
    uint8_t aucChar[QV_FUSE_TOP_NUM][QV_FUSE_CHAR_NUM];
    float afConf[QV_FUSE_TOP_NUM][QV_FUSE_CHAR_NUM];
    uint32_t uiNum;
};

// Puts the configured local province into Top1. The alternatives and all confidences stay as they
// are, and aucLocalIndex[0] is the only entry consulted.
void QV_CMV_FUSE_LPR_ProvinceProcess(Compose *c, const ST_FUSE_CFG *cfg, uint32_t uiID)
{
    const uint8_t first = c->aucChar[0][0];
    const uint8_t local = cfg->aucLocalIndex[0];
    if (first < kProvinceNum) {
        const float cf = c->afConf[0][0];
        // If any candidate already has the local province at position 1, it is taken whatever the
        // confidence. Without that support it replaces the read province only when the confidence
        // is below LocalCharTh.
        bool inCand = first == local;
        for (uint32_t k = 1; k < c->uiNum; ++k)
            inCand = inCand || c->aucChar[k][0] == local;
        if (inCand) {
            c->aucChar[0][0] = local;
        } else if (cfg->LocalCharTh > cf) {
            c->aucChar[0][0] = local;
            QV_LOGD(
                "Local Char is Modified: ID: %d, origin char index : %d, conf: %f, new char index: %d, TH:%f",
                static_cast<int32_t>(uiID), first, static_cast<double>(cf), local,
                static_cast<double>(cfg->LocalCharTh));
        }
    } else if (first == kWjIndex) {
        // With index 57 in front, the province stands at position 2 in that position's own
        // alphabet, so local 5 becomes 5 + 34 = 39. A letter 0..23 there is kept.
        const float cf = c->afConf[0][1];
        const uint8_t second = c->aucChar[0][1];
        if (cfg->LocalCharTh > cf && second > kPos2LetterEnd) {
            c->aucChar[0][1] = static_cast<uint8_t>(local + kPos2Province);
            QV_LOGD(
                "Local Char is Modified: ID: %d, origin char index : %d, conf: %f, new char index: %d, TH:%f",
                static_cast<int32_t>(uiID), second, static_cast<double>(cf), c->aucChar[0][1],
                static_cast<double>(cfg->LocalCharTh));
        }
    }
}

void ClearText(char *text)
{
    (void)memset_s(text, kTextLen, 0, kTextLen);
}

} // namespace

uint32_t QV_LPR_MATCH_TEMPLATE(const uint8_t idx[], const uint8_t tmpl[][QV_LPR_TEMPLATE_ROW_LEN], uint32_t n)
{
    // An empty plate counts as a match even with null pointers.
    if (n == 0)
        return 1;
    if (idx == nullptr || tmpl == nullptr)
        return 0;
    uint32_t count = 0;
    for (uint32_t p = 0; p < n; ++p) {
        const uint8_t *row = tmpl[p];
        // Entry 0 is compared outside the loop because a 0 there is a real index, while from entry
        // 1 on a 0 ends the row.
        count += row[0] == idx[p] ? 1 : 0;
        for (uint32_t e = 1; e < QV_LPR_TEMPLATE_ROW_LEN && row[e] != 0; ++e)
            count += row[e] == idx[p] ? 1 : 0;
    }
    return count == n ? 1 : 0;
}

// Accepts seven characters that fit one of six layouts, or eight that fit one of two. Every other
// length gives 0.
int32_t QV_LPR_TEMPLATE(const uint8_t idx[], uint32_t n)
{
    if (n == 7) {
        // The elements are row pointers that no longer carry the number of rows, so the 7 passed
        // below has to agree with the tables.
        const uint8_t(*const seven[])[QV_LPR_TEMPLATE_ROW_LEN] = {
            QV_LPR_TEMPLATE_NORMAL,   QV_LPR_TEMPLATE_WJ,       QV_LPR_TEMPLATE_ARMY,
            QV_LPR_TEMPLATE_HK_MACAU, QV_LPR_TEMPLATE_EMBASSY1, QV_LPR_TEMPLATE_EMBASSY2,
        };
        for (const auto *t : seven) {
            if (QV_LPR_MATCH_TEMPLATE(idx, t, 7) == 1)
                return 1;
        }
        return 0;
    }
    if (n == 8) {
        return QV_LPR_MATCH_TEMPLATE(idx, QV_LPR_TEMPLATE_NEW_ENERGY_BIG, 8) == 1 ||
                       QV_LPR_MATCH_TEMPLATE(idx, QV_LPR_TEMPLATE_NEW_ENERGY_SMALL, 8) == 1
                   ? 1
                   : 0;
    }
    return 0;
}

// Moves the candidates that fit a template to the front of chars in their old order, clears the
// rows behind them and stores the new count in the plate. iCharNum must be set before the call,
// since any value other than 7 or 8 rejects every candidate.
uint32_t QV_CMV_FUSE_FilterPlateByNationalStandards(ST_FUSE_PLATE *plate,
                                                    uint8_t chars[QV_FUSE_TOP_NUM][QV_FUSE_CHAR_NUM])
{
    if (plate == nullptr || chars == nullptr)
        return 0;
    const uint32_t m = plate->ucCandNum < kTopNum ? plate->ucCandNum : kTopNum;
    const uint32_t n = static_cast<uint32_t>(plate->iCharNum);
    uint8_t kept[QV_FUSE_TOP_NUM][QV_FUSE_CHAR_NUM] = {};
    uint32_t num = 0;
    for (uint32_t k = 0; k < m; ++k) {
        if (QV_LPR_TEMPLATE(chars[k], n) != 1)
            continue;
        if (memcpy_s(kept[num], sizeof kept[num], chars[k], kCharNum) != GUARDC_EOK) {
            QV_LOGE("Video Fuse Fail to memcpy Crops.");
            return 1;
        }
        ++num;
    }
    plate->ucCandNum = static_cast<uint8_t>(num);
    // chars is a pointer in this function, so the size has to come from the local array of the
    // same shape.
    if (memcpy_s(chars, sizeof kept, kept, sizeof kept) != GUARDC_EOK) {
        QV_LOGE("Video Fuse Fail to memcpy Crops.");
        return 1;
    }
    return num != 0 ? 1 : 0;
}

// Derives type and colour from the voted class and the characters. The results are built in
// locals, so the caller's values change only when 1 is returned.
uint32_t QV_CMV_FUSE_LPR_TypeIndex_2_TypeEnum(const uint8_t idx[QV_FUSE_CHAR_NUM], uint32_t plateIndex,
                                              uint32_t charNum, uint32_t *type, uint32_t *colour)
{
    if (idx == nullptr || type == nullptr || colour == nullptr)
        return 0;
    uint32_t t;
    uint32_t c;
    // Class 13 is settled here for any other length, before the class table and the correction
    // step are reached.
    if (charNum != 8 && plateIndex == 13) {
        t = 3;
        c = 2;
        QV_LOGW("warning: plateIndex dose not match charNum");
    } else if (charNum == 8) {
        t = 17;
        // The two tests mirror the restricted rows of the eight-character templates, so a plate
        // that passed the template filter meets at least one of them. The last character is tested
        // first.
        if (idx[7] >= 10 && idx[7] <= 19) {
            c = 7;
        } else if (idx[2] >= 10 && idx[2] <= 19) {
            c = 6;
        } else {
            QV_LOGW("newenPlate ePlateType and color is unkown");
            t = 0;
            c = 0;
        }
    } else {
        const TypeColour tc = plateIndex < kPlateClsNum ? kClassTable[plateIndex] : TypeColour{1, 1};
        t = tc.type;
        c = tc.colour;
        if (QV_CMV_FUSE_LPR_CORRECT_TYPE(idx, charNum, plateIndex, &t, &c) == 0)
            return 0;
    }
    *type = t;
    *colour = c;
    return 1;
}

// Replaces the pair taken from the class where the characters point to another one; the first rule
// that applies wins. Seven characters are examined, eight leave the pair unchanged and return 1,
// and other lengths return 0.
uint32_t QV_CMV_FUSE_LPR_CORRECT_TYPE(const uint8_t idx[QV_FUSE_CHAR_NUM], uint32_t charNum,
                                      uint32_t plateIndex, uint32_t *type, uint32_t *colour)
{
    if (idx == nullptr || type == nullptr || colour == nullptr)
        return 0;
    if (charNum != 7 && charNum != 8)
        return 0;
    if (charNum == 8)
        return 1;
    const uint8_t c0 = idx[0];
    const uint8_t c6 = idx[6];
    auto set = [&](TypeColour tc) {
        *type = tc.type;
        *colour = tc.colour;
        return 1u;
    };
    if (c0 == kWjIndex) {
        // Classes 11 and 12 have pairs of their own in the class table, (6, 3) and (15, 3), so
        // they are not forced to (6, 3) and can still be changed by a special last character.
        if (plateIndex != 11 && plateIndex != 12)
            return set({6, 3});
        if (IsSpecialLast(c6))
            return set(kSpecialTable[c6 - kSpecialFirst]);
    } else {
        if (IsSpecialLast(c6))
            return set(kSpecialTable[c6 - kSpecialFirst]);
        if (c0 == kEmbassyIndex)
            return set({10, 4});
    }
    // Classes 7 and 8 keep their table pairs (8, 3) and (9, 3); any other class is set to (8, 3).
    if (c0 >= 33 && c0 <= 56 && plateIndex != 7 && plateIndex != 8)
        return set({8, 3});
    // Classes 0 to 2 keep their table pairs on a plain plate. Class 9, for example, arrives as
    // (10, 4) and leaves as (1, 1).
    if (QV_LPR_MATCH_TEMPLATE(idx, g_QV_LPR_TEMPLATE_BLUE_YELLOW, 7) == 1 && plateIndex > 2)
        set({1, 1});
    return 1;
}

// 0 stands for success here, unlike in the template and type functions, and is also returned for
// null pointers and for n <= 0. out must have room for QV_FUSE_TEXT_LEN bytes.
uint32_t QV_CMV_FUSE_LPR_CharIndex_2_Utf8Str(const uint8_t idx[], char *out, int32_t n)
{
    if (idx == nullptr || out == nullptr)
        return 0;
    if (n <= 0) {
        out[0] = '\0';
        return 0;
    }
    const int32_t num = Bound(n, QV_FUSE_CHAR_NUM);
    char buf[QV_LPR_UTF8_LEN] = {};
    int32_t off = 0;
    for (int32_t p = 0; p < num; ++p) {
        // The same index means different characters at different positions, so the writer is
        // chosen by position.
        off += QV_LPR_CharWriter(static_cast<uint32_t>(p))(idx[p], buf, off);
        // One byte stays reserved for the terminator. The text is built in buf, so out is still
        // untouched when this error is returned.
        if (off > static_cast<int32_t>(kTextLen) - 1) {
            QV_LOGE("iDstOffset error %d", off);
            return QV_LPR_ERR_TEXT_OVERRUN;
        }
    }
    // The extra byte is the terminator, which comes from the zero-filled buffer.
    const int ret = memcpy_s(out, kTextLen, buf, static_cast<size_t>(off) + 1);
    return ret == GUARDC_EOK ? 0 : static_cast<uint32_t>(ret);
}

// Adds one reading to a target. Key data and counters are updated for every accepted reading, even
// if the history then has no place for it.
void QV_CMV_FUSE_LPR_UpdatePlateInfo_New(const ST_LPR_RESULT *reading, ST_FUSE_TARGET *target,
                                         uint32_t uiChannel, int32_t bKey)
{
    if (reading == nullptr || target == nullptr)
        return;
    // bKeep matters only for readings with characters; with a slot count of 0 the update goes on.
    if (reading->charSlotNum != 0 && reading->bKeep == 0)
        return;
    const int32_t n = Bound(reading->charSlotNum, QV_FUSE_CHAR_NUM);
    ST_FUSE_TARGET *t = target;

    if (bKey != 0) {
        // The output step later reports this rectangle and detection confidence, so they come from
        // the latest key reading and not from the reading that wins the fusion.
        t->stKeyPlateRect = reading->stPlateRect;
        t->iKeyPlateDetConf = reading->iDetConf;
        if (memcpy_s(t->aucKeyPlateChar, sizeof t->aucKeyPlateChar, reading->charIndex,
                     sizeof reading->charIndex) != GUARDC_EOK)
            QV_LOGE("Video Fuse Fail to memcpy OriResolutions.");
        QV_LOGD("OF:FUSE:UPDATE:LPR:ID:%d C:%d UpdateInfo:[%d,%d,%d,%d] DetConf:%d lprConf:%f",
                static_cast<int32_t>(reading->uiID), static_cast<int32_t>(uiChannel), reading->stPlateRect.x,
                reading->stPlateRect.y, reading->stPlateRect.w, reading->stPlateRect.h, reading->iDetConf,
                static_cast<double>(reading->avgConf));
    }

    const int32_t conf100 = static_cast<int32_t>(reading->avgConf * 100.0f);
    // The best average is kept as a truncated percentage and never goes down here.
    t->iBestLprConf = conf100 > t->iBestLprConf ? conf100 : t->iBestLprConf;
    t->ullLastLprID = reading->uiID;
    t->iLprUpdateNum += 1;

    const float m = MinConf(reading->charConf, n);
    const int32_t his = Bound(t->iHisNum, kHisNum);
    int32_t slot = -1;
    // While there is room, the reading is appended and then sorted in. Once the history is full,
    // only the last slot, which has the lowest minimum, can be replaced.
    if (his < kHisNum) {
        slot = his;
        t->iHisNum = his + 1;
    } else {
        const ST_FUSE_LPR_HIS &last = t->astHis[kHisNum - 1];
        // Minima closer than 0.001 count as equal, and then the plate lower in the image wins:
        // 0.6995 replaces 0.7000 if its y is larger.
        const bool near = m - last.fMinConf < 0.001f && last.fMinConf - m < 0.001f;
        if (last.fMinConf < m || (near && reading->stPlateRect.y > last.iRectY))
            slot = kHisNum - 1;
    }
    if (slot >= 0) {
        // A reused slot has to be cleared first, or characters of a longer earlier reading would
        // remain behind position n and enter later comparisons.
        ST_FUSE_LPR_HIS &s = t->astHis[slot];
        (void)memset_s(&s, sizeof s, 0, sizeof s);
        const size_t len = static_cast<size_t>(n);
        if (memcpy_s(s.aucChar, sizeof s.aucChar, reading->charIndex, len) != GUARDC_EOK ||
            memcpy_s(s.afConf, sizeof s.afConf, reading->charConf, len * sizeof(float)) != GUARDC_EOK)
            QV_LOGE("Video Fuse Fail to memcpy OriResolutions.");
        s.fMinConf = MinConf(s.afConf, n);
        s.iRectY = reading->stPlateRect.y;
        s.iCharNum = n;
        s.fLenConf = reading->lenConf;
        QV_CMV_FUSE_LPR_HisInsertSort(t, slot);
    }

    // The text itself is not used further. The conversion checks the reading now at the front, and
    // an error ends the update before the class votes, with history and counters already changed.
    char text[QV_FUSE_TEXT_LEN];
    if (QV_CMV_FUSE_LPR_CharIndex_2_Utf8Str(t->astHis[0].aucChar, text, n) != 0) {
        QV_LOGE("QV_CMV_FUSE_LPR_CharIndex_2_UtfStr Error!");
        return;
    }

    // Both class guesses of the reading are voted, so a class that is often second can still
    // gather weight.
    VotePlateClass(t, reading->plateIndex, reading->plateIndexConf);
    VotePlateClass(t, reading->plateIndex2, reading->plateIndex2Conf);
}

// Returns 1 when out holds a plate and 0 when there is none. out and chars are cleared first, so
// on 0 they must not be taken as a result, although out may already hold the ID, the character
// count and other fields.
int32_t QV_CMV_FUSE_LPR_Output_New(ST_FUSE_TARGET *target, ST_FUSE_PLATE *out, uint32_t uiChannel,
                                   uint8_t chars[QV_FUSE_TOP_NUM][QV_FUSE_CHAR_NUM], const ST_FUSE_CFG *cfg)
{
    if (target == nullptr || out == nullptr || chars == nullptr || cfg == nullptr)
        return 0;
    ST_FUSE_TARGET *t = target;
    const int32_t h = Bound(t->iHisNum, kHisNum);
    const uint32_t id = static_cast<uint32_t>(t->ullLastLprID);

    (void)memset_s(out, sizeof *out, 0, sizeof *out);
    (void)memset_s(chars, kTopNum * kCharNum, 0, kTopNum * kCharNum);
    out->uiID = id;
    if (h < 1) {
        t->iLprCharNum = 7;
        out->iCharNum = 7;
        return 0;
    }

    // Character count.
    float s7 = 0.0f;
    float s8 = 0.0f;
    bool sure8 = false;
    for (int32_t i = 0; i < h; ++i) {
        const ST_FUSE_LPR_HIS &r = t->astHis[i];
        if (r.iCharNum == 7)
            s7 += r.fLenConf;
        if (r.iCharNum == 8) {
            s8 += r.fLenConf;
            sure8 = sure8 || r.fLenConf > 0.95f;
        }
    }
    // One eight-character reading with a length confidence above 0.95 decides alone. Otherwise the
    // larger sum wins and a tie gives 7: three readings of seven at 0.9 make 2.7 and beat one of
    // eight at 0.94, but not one at 0.96.
    const int32_t n = (sure8 || s8 > s7) ? 8 : 7;
    t->iLprCharNum = n;
    out->iCharNum = n;

    bool confident = false;
    for (int32_t i = 0; i < h; ++i) {
        char text[QV_FUSE_TEXT_LEN];
        if (QV_CMV_FUSE_LPR_CharIndex_2_Utf8Str(t->astHis[i].aucChar, text, t->astHis[i].iCharNum) != 0)
            QV_LOGE("QV_CMV_FUSE_LPR_CharIndex_2_UtfStr Error!");
        confident = confident || t->astHis[i].fMinConf >= 0.6f;
    }
    // At least one reading needs a minimum confidence of 0.6, otherwise no plate is reported.
    if (!confident)
        return 0;

    // Selections: one reading, or a set to vote over.
    Selection rest = {};
    Selection head = {};
    int32_t restNum = 0;
    int32_t headNum = 0;
    // Thresholds run from strict to loose, and the first one that gives a selection ends the
    // search.
    for (float th : kSelectTh) {
        restNum = QV_CMV_FUSE_LPR_DistinctLpr_Output_New(t, h, n, th, &rest);
        if (restNum != 0)
            break;
    }
    if (restNum == 0)
        SelectAll(&rest, h);
    // Position 1 is searched independently, so its character may come from another reading than
    // the rest of the plate.
    for (float th : kSelectTh) {
        headNum = QV_CMV_FUSE_LPR_DistinctCharacter_Output_New(t, h, th, &head);
        if (headNum != 0)
            break;
    }
    if (headNum == 0)
        SelectAll(&head, h);
    // A single selected reading is copied with its confidences; the candidate tables of the target
    // are filled only for voted positions.
    const bool restVoted = rest.iNum != 1;
    const bool headVoted = head.iNum != 1;
    if (restVoted)
        QV_CMV_FUSE_LPR_New(t, rest, n);
    if (headVoted)
        QV_CMV_FUSE_LPR_Character_New(t, head);

    // Top1 from the first choice of each source.
    Compose c = {};
    c.uiNum = 1;
    if (headVoted) {
        c.aucChar[0][0] = t->aucCandChar[0][0];
        c.afConf[0][0] = t->afCandConf[0][0];
    } else {
        c.aucChar[0][0] = t->astHis[head.aiIdx[0]].aucChar[0];
        c.afConf[0][0] = t->astHis[head.aiIdx[0]].afConf[0];
    }
    for (int32_t p = 1; p < n; ++p) {
        if (restVoted) {
            c.aucChar[0][p] = t->aucCandChar[p][0];
            c.afConf[0][p] = t->afCandConf[p][0];
        } else {
            c.aucChar[0][p] = t->astHis[rest.aiIdx[0]].aucChar[p];
            c.afConf[0][p] = t->astHis[rest.aiIdx[0]].afConf[p];
        }
    }
    // Alternatives: Top1 with the second choice at one voted position.
    auto addAlt = [&](int32_t p) {
        // Row 0 must be complete before this runs, since it is the base of each alternative. At
        // most two are added, one at pStar and one at position 1, which makes three rows with
        // Top1.
        const uint32_t k = c.uiNum;
        (void)memcpy_s(c.aucChar[k], kCharNum, c.aucChar[0], kCharNum);
        (void)memcpy_s(c.afConf[k], sizeof c.afConf[k], c.afConf[0], sizeof c.afConf[0]);
        c.aucChar[k][p] = t->aucCandChar[p][1];
        c.afConf[k][p] = t->afCandConf[p][1];
        c.uiNum = k + 1;
    };
    // Finds the voted position with the least clear winner; on equal ratios the earlier one stays.
    // It remains -1 without a vote, and the test pStar > 0 then keeps Ratio from being called with
    // it.
    int32_t pStar = -1;
    if (restVoted) {
        for (int32_t p = 1; p < n; ++p) {
            if (pStar < 0 || Ratio(t, p) < Ratio(t, pStar))
                pStar = p;
        }
    }
    const bool restAlt = pStar > 0 && Ratio(t, pStar) < 3.0;
    const bool headAlt = headVoted && Ratio(t, 0) < 3.0;
    // When the rest was voted as well, position 1 gets an alternative only after one was added at
    // pStar. That one then holds the second place and position 1 the third.
    if (headVoted && !restVoted) {
        if (headAlt)
            addAlt(0);
    } else if (restAlt) {
        addAlt(pStar);
        if (headVoted && headAlt)
            addAlt(0);
    }
    out->ucCandNum = static_cast<uint8_t>(c.uiNum);
    int32_t *const aiConf[QV_FUSE_TOP_NUM] = {&out->iTop1Conf, &out->iTop2Conf, &out->iTop3Conf};
    for (uint32_t k = 0; k < c.uiNum; ++k)
        *aiConf[k] = PlateConf(c.afConf[k], n);

    // Has to come after the alternatives, which are searched for the local province, and before
    // the template filter, so that a replaced character is checked too.
    if (cfg->iLocalIndexNum >= 1)
        QV_CMV_FUSE_LPR_ProvinceProcess(&c, cfg, id);

    (void)memcpy_s(chars, kTopNum * kCharNum, c.aucChar, sizeof c.aucChar);
    if (QV_CMV_FUSE_FilterPlateByNationalStandards(out, chars) == 0) {
        QV_LOGD("DF:FUSE:LPROUTPUT: Plate not Conform to National Standards ID:%lld C:%d",
                static_cast<long long>(t->ullID), static_cast<int32_t>(uiChannel));
        return 0;
    }

    // Without a Top1 text there is no result, whereas a failing Top2 or Top3 is just left empty.
    if (QV_CMV_FUSE_LPR_CharIndex_2_Utf8Str(chars[0], out->acLprTop1, n) != 0) {
        QV_LOGE("QV_CMV_FUSE_LPR_CharIndex_2_UtfStr Top1 Plate Error Pointer crossed!");
        return 0;
    }
    if (out->ucCandNum > 1 && QV_CMV_FUSE_LPR_CharIndex_2_Utf8Str(chars[1], out->acLprTop2, n) != 0) {
        ClearText(out->acLprTop2);
        QV_LOGE("QV_CMV_FUSE_LPR_CharIndex_2_UtfStr Top2 Plate Error Pointer crossed!");
    }
    if (out->ucCandNum > 2 && QV_CMV_FUSE_LPR_CharIndex_2_Utf8Str(chars[2], out->acLprTop3, n) != 0) {
        ClearText(out->acLprTop3);
        QV_LOGE("QV_CMV_FUSE_LPR_CharIndex_2_UtfStr Top3 Plate Error Pointer crossed!");
    }

    out->stRect = t->stKeyPlateRect;
    out->iDetConf = t->iKeyPlateDetConf;
    uint32_t type = 0;
    uint32_t colour = 0;
    // Slot 0 holds the class with the largest sum after the vote sort. If no type can be derived,
    // iType and iColor stay 0 from the initial clearing.
    if (QV_CMV_FUSE_LPR_TypeIndex_2_TypeEnum(chars[0], t->aucPlateCls[0], static_cast<uint32_t>(n), &type,
                                             &colour) == 1) {
        out->iType = static_cast<int32_t>(type);
        out->iColor = static_cast<int32_t>(colour);
    }

    const int32_t lid = static_cast<int32_t>(id);
    QV_LOGD("{\"fuse_out\":{\"lpr_id\":%d,\"rec_time\":%d, \"output_num\":%d}}", lid, t->iLprUpdateNum,
            out->ucCandNum);
    QV_LOGD("{\"fuse_out\":{\"lpr_id\":%d,\"conf1\":%.3f,\"conf2\":%.3f,\"conf3\":%.3f}}", lid,
            out->iTop1Conf / 100.0, out->iTop2Conf / 100.0, out->iTop3Conf / 100.0);
    QV_LOGD("{\"fuse_out\":{\"lpr_id\":%d,\"type\":%d,\"color\":%d}}", lid, out->iType, out->iColor);
    // Compose starts zeroed, so for a seven-character plate the eighth value in the log is 0.
    const float *fc = c.afConf[0];
    QV_LOGD(
        "ID:%d channel: %d, lprconf: %f, type: %d, color: %d, R:[%d %d %d %d] lprcharconf:[1]:%f, [2]:%f, "
        "[3]:%f, [4]:%f, [5]:%f, [6]:%f, [7]:%f, [8]:%f",
        lid, static_cast<int32_t>(uiChannel), out->iTop1Conf / 100.0, out->iType, out->iColor, out->stRect.x,
        out->stRect.y, out->stRect.w, out->stRect.h, static_cast<double>(fc[0]), static_cast<double>(fc[1]),
        static_cast<double>(fc[2]), static_cast<double>(fc[3]), static_cast<double>(fc[4]),
        static_cast<double>(fc[5]), static_cast<double>(fc[6]), static_cast<double>(fc[7]));
    return 1;
}
