/*
 * Builds a reproducible scene of plain rectangles moving along horizontal lanes, and a network
 * model whose outputs are scripted to match it. Creation fixes everything in order: targets get
 * kinds, sizes and lives, lanes give them positions and velocity, and the script assigns an output
 * cell to each detection. After that only the slot images and their last drawn frame change.
 * Drawing stamps the frame number into the detection image, and the written model picks its
 * scripted outputs by that tag. Pixels, script and truth all derive from the same box calculation,
 * so they agree for any frame, in any order.
 */
#include "qv_scene.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hwk_builder.h"
#include "ke_mpi_sys.h"
#include "qv_scene_rec.h"
#include "qv_scene_yolo.h"

using qvscene::Lit;

namespace
{

constexpr int32_t kSrcW = QV_SCENE_SRC_WIDTH;
constexpr int32_t kSrcH = QV_SCENE_SRC_HEIGHT;
constexpr int32_t kDetW = QV_SCENE_DET_WIDTH;
constexpr int32_t kDetH = QV_SCENE_DET_HEIGHT;
constexpr uint8_t kGrey = 128; // background luma and every chroma byte
constexpr int32_t kMargin = 8; // kept clear at both ends of a lane
constexpr int32_t kGapMin = 48;
constexpr int64_t kSub = 256;          // positions in 1/256 pixel
// Raw values are fixed point on the scale of qvscene::kRawOne, the same one that objectness uses.
constexpr int32_t kClassRaw = 3686;    // 0.9 on the one class plane
constexpr int32_t kAllClassRaw = 3891; // 0.95: the score is class value x objectness in mode 13
constexpr uint32_t kShortRun = 12;     // shorter runs keep every target from start to end

enum Kind { kVehicle, kPerson, kNonMotor, kRider, kHead, kFace };

// Recognition layout: kinds of a group of six targets; a rider rides the
// non-motor vehicle before it, a person of the rejected slot is refused by the
// is-person model.
constexpr uint32_t kRecCycle[6] = {QV_SCENE_KIND_VEHICLE, QV_SCENE_KIND_PERSON,   QV_SCENE_KIND_NONMOTOR,
                                   QV_SCENE_KIND_RIDER,   QV_SCENE_KIND_REJECTED, QV_SCENE_KIND_VEHICLE};
constexpr int32_t kRecMargin = QV_SCENE_REC_MARGIN;
// 128 - 24 = 104 is not a multiple of 5, so no target hits the background grey; index 46 gives
// 254, the last value that fits the byte.
constexpr uint8_t kRecGreyBase = 24; // target i: 24 + 5 i, never the background
constexpr uint8_t kRecGreyStep = 5;
// A rider's box inside its vehicle: offset and size in 1/16 of the vehicle's.
constexpr int32_t kRiderX = 5;
constexpr int32_t kRiderY = 2;
// 5 + 7 = 12 and 2 + 11 = 13 sixteenths, so the rider's box stays inside its vehicle's box on
// every side.
constexpr int32_t kRiderW = 7;
constexpr int32_t kRiderH = 11;
constexpr uint32_t kNoParent = ~0u;

// All-target layout: kinds of a group of ten targets; a head follows its
// person, a face its head.
constexpr uint32_t kAllCycle[10] = {QV_SCENE_KIND_VEHICLE, QV_SCENE_KIND_PERSON,   QV_SCENE_KIND_HEAD,
                                    QV_SCENE_KIND_FACE,    QV_SCENE_KIND_NONMOTOR, QV_SCENE_KIND_RIDER,
                                    QV_SCENE_KIND_TURNED,  QV_SCENE_KIND_HEAD,     QV_SCENE_KIND_FACE,
                                    QV_SCENE_KIND_VEHICLE};
constexpr int32_t kBodyMargin = QV_SCENE_ALL_BODY_MARGIN;
constexpr int32_t kPartMargin = QV_SCENE_ALL_PART_MARGIN;
// A head in its person: size, and its offset from the person's top-left
// (centred); a face in its head: size and offset. The face's painted margin
// stays inside its head's painted area, away from the head crop's corner.
constexpr int32_t kHeadW = 72;
constexpr int32_t kHeadH = 76;
constexpr int32_t kHeadY = 8;
constexpr int32_t kFaceW = 40;
constexpr int32_t kFaceH = 44;
// 16 is (72 - 40) / 2, which centres the face; 24 + 44 = 68 leaves 8 rows of the head below it.
constexpr int32_t kFaceX = 16;
constexpr int32_t kFaceY = 24;

// Kinds of consecutive targets: any count gets a mix.
constexpr Kind kCycle[10] = {kVehicle,  kPerson, kNonMotor, kPerson, kVehicle,
                             kNonMotor, kPerson, kVehicle,  kRider,  kNonMotor};

struct Shape {
    uint32_t net; // network class index
    // Inclusive pixel ranges in the source image. The largest height must fit the lane of that
    // kind, or the padding in make_targets turns negative: the tallest vehicle is 188 in a lane of
    // 200, the tallest person 144 in 150, or 368 in 380 in the all-target layout.
    int32_t wMin, wMax, hMin, hMax;
};
constexpr Shape kVehicleShapes[5] = {
    {0, 170, 210, 120, 150}, {1, 180, 230, 135, 165}, {2, 150, 180, 110, 130},
    {3, 230, 270, 160, 184}, {4, 260, 300, 170, 188},
};
constexpr Shape kPersonShape = {5, 44, 56, 128, 144};
constexpr Shape kNonMotorShape = {6, 72, 90, 108, 128};
constexpr Shape kRiderShape = {7, 64, 80, 136, 150};
constexpr Shape kAllPersonShape = {5, 144, 156, 352, 368};
constexpr Shape kHeadShape = {11, kHeadW, kHeadW, kHeadH, kHeadH};
constexpr Shape kFaceShape = {12, kFaceW, kFaceW, kFaceH, kFaceH};

// The detector's class id of each network class index.
constexpr uint32_t kDetail[13] = {1, 2, 3, 4, 5, 11, 9, 10, 7, 8, 6, 12, 13};

// Horizontal lanes, top to bottom; targets of a lane share its velocity.
// Persons keep off the top edge, where the tracker creates none.
struct Lane {
    Kind kind; // riders share the non-motor lanes
    int32_t top;
    int32_t height;
    // An upper bound before seeding: place_lanes scales it when seeded and lowers it when the row
    // has too little room to travel.
    int64_t speed; // nominal, 1/256 pixel per frame
};
constexpr Lane kLanes[] = {
    {kVehicle, 0, 200, 768},   {kPerson, 202, 150, 256},   {kNonMotor, 354, 160, 512},
    {kVehicle, 516, 200, 768}, {kNonMotor, 718, 160, 512}, {kVehicle, 880, 200, 768},
};
constexpr uint32_t kLaneNum = sizeof kLanes / sizeof kLanes[0];
// All-target layout: the persons' lane clear of the others' painted margins.
constexpr Lane kAllLanes[] = {
    {kVehicle, 0, 200, 768},
    {kPerson, 262, 380, 256},
    {kNonMotor, 694, 160, 512},
    {kVehicle, 870, 200, 768},
};
constexpr uint32_t kAllLaneNum = sizeof kAllLanes / sizeof kAllLanes[0];
// Also serves as the lane number of targets that ride on another one. No lane has this index, so
// the row building in place_lanes passes them over.
constexpr uint32_t kMaxLanes = kLaneNum > kAllLaneNum ? kLaneNum : kAllLaneNum;

// Indexed by Kind, and only in the basic layout, whose kCycle holds no head or face. The offset of
// up to 18 that make_targets adds gives 40-58, 220-238, 80-98 and 180-198, all clear of the
// background 128.
constexpr uint8_t kLumaBase[4] = {40, 220, 80, 180};

// The SplitMix64 generator: a counter stepped by a fixed odd constant, then mixed. A scene depends
// on the seed and on the number and order of the draws, so adding, removing or moving a draw
// changes every seeded scene after that point.
struct Rng {
    uint64_t s;
    uint64_t next()
    {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform enough in [lo, hi].
    int32_t in(int32_t lo, int32_t hi)
    {
        // Needs hi >= lo; with hi = lo - 1 the modulus would be zero. Both ends can occur: in(-16,
        // 16) has 33 outcomes.
        return lo + static_cast<int32_t>(next() % static_cast<uint64_t>(hi - lo + 1));
    }
};

struct Target {
    Kind kind;
    uint32_t net;
    uint32_t lane;
    int32_t w, h, y;
    int64_t x0; // left edge at frame 0, 1/256 pixel
    int64_t vx; // 1/256 pixel per frame
    // Half-open life: the target is seen from entry up to but not including exit.
    uint32_t entry, exit;
    int32_t obj; // raw objectness
    uint8_t luma;
    bool misses;
    uint32_t recKind; // recognition layout: QV_SCENE_KIND_*
    uint32_t ordinal; // earlier targets of its recognition kind
    uint32_t parent;  // a rider's vehicle, a head's or a face's person; kNoParent
};

struct Rect {
    int32_t x, y, w, h;
};

struct Image {
    uint64_t phys = 0;
    uint8_t *virt = nullptr;
};

struct Slot {
    Image src;
    Image det;
    Image second;      // all-target layout: DL_Src_Short
    // -1 marks images that are still plain grey, so the first draw has nothing to erase.
    int64_t last = -1; // frame drawn last
};

// A lit position of one target in one detection frame.
struct ScriptLit {
    Lit lit;
    uint32_t target;
};

// YUV 4:2:0 takes one luma byte per pixel and half as many chroma bytes, hence 3/2.
constexpr uint32_t kSrcBytes = static_cast<uint32_t>(kSrcW * kSrcH * 3 / 2);
constexpr uint32_t kDetBytes = static_cast<uint32_t>(kDetW * kDetH * 3 / 2);

} // namespace

struct QV_SCENE {
    QV_SCENE_PARAM param{};
    bool rec = false; // the recognition layout
    bool all = false; // the all-target layout
    const Lane *lanes = kLanes;
    uint32_t laneNum = kLaneNum;
    const qvscene::Mode *mode = &qvscene::kIssMode;
    uint32_t cycle = QV_SCENE_DET_CYCLE;
    std::vector<Target> targets;
    std::vector<Slot> slots;
    std::vector<ScriptLit> lits;    // detection frames in order
    // Frame f owns lits[litStart[f]] up to lits[litStart[f + 1]]. Frames without detection have
    // two equal starts, and the extra entry closes the last frame.
    std::vector<uint32_t> litStart; // per frame, into lits; one more at the end
};

namespace
{

bool visible(const Target &t, uint32_t f)
{
    return f >= t.entry && f < t.exit;
}

Rect src_box(const Target &t, uint32_t f)
{
    // Computed from frame 0 instead of stepped, so no error builds up and frames may be asked for
    // in any order. With x0 = 2560 (pixel 10), vx = 300 and f = 3 the sum is 3460, which truncates
    // to pixel 13.
    const int64_t x = (t.x0 + t.vx * static_cast<int64_t>(f)) / kSub; // never negative
    return {static_cast<int32_t>(x), t.y, t.w, t.h};
}

constexpr double kScaleX = static_cast<double>(kDetW) / kSrcW;
constexpr double kScaleY = static_cast<double>(kDetH) / kSrcH;

// Detection box as drawn: the scaled edges rounded.
Rect det_rect(const Rect &s)
{
    // Adding half the divisor rounds to the nearest pixel. Since edges are rounded and not sizes,
    // the drawn width can vary by a pixel as the target moves: at a scale of 1/3 a width of 4
    // becomes 1 from x = 0 but 2 from x = 1.
    const int32_t l = static_cast<int32_t>((int64_t{s.x} * kDetW + kSrcW / 2) / kSrcW);
    const int32_t r = static_cast<int32_t>((int64_t{s.x + s.w} * kDetW + kSrcW / 2) / kSrcW);
    const int32_t t = static_cast<int32_t>((int64_t{s.y} * kDetH + kSrcH / 2) / kSrcH);
    const int32_t b = static_cast<int32_t>((int64_t{s.y + s.h} * kDetH + kSrcH / 2) / kSrcH);
    return {l, t, r - l, b - t};
}

bool det_frame(const QV_SCENE &s, uint32_t f)
{
    // The cycle must not be zero; create replaces a requested 0 by the default. Frame 0 is a
    // detection frame under any cycle.
    return f % s.cycle == 0;
}

// Misses start after three detected frames and follow 1 missed, 3 detected,
// 2 missed, 2 detected; the last detection frame of the life is kept.
bool missed(const QV_SCENE &s, const Target &t, uint32_t f)
{
    if (!t.misses || !det_frame(s, f) || !visible(t, f))
        return false;
    // Counted in detection frames: the first one at or after entry and the last one before exit.
    // With cycle 4, entry 5 and exit 60 they are 2 and 14.
    const uint32_t first = (t.entry + s.cycle - 1) / s.cycle;
    const uint32_t last = (t.exit - 1) / s.cycle;
    const uint32_t d = f / s.cycle;
    if (d < first + 3 || d == last)
        return false;
    // Position in the repeating pattern of eight. Continuing with first = 2 and last = 14:
    // detection frames 2 to 4 are kept, 5 is missed, 6 to 8 kept, 9 and 10 missed, 11 and 12 kept,
    // 13 missed, and 14 kept as the last.
    const uint32_t j = (d - first - 3) % 8;
    return j == 0 || j == 4 || j == 5;
}

bool detected(const QV_SCENE &s, const Target &t, uint32_t f)
{
    return visible(t, f) && det_frame(s, f) && !missed(s, t, f);
}

const Shape &shape_of(Kind k, uint32_t vehicle, bool all)
{
    switch (k) {
    case kVehicle:
        // The vehicle number matters for this kind alone; other kinds ignore it.
        return kVehicleShapes[vehicle % 5];
    case kPerson:
        return all ? kAllPersonShape : kPersonShape;
    case kHead:
        return kHeadShape;
    case kFace:
        return kFaceShape;
    case kNonMotor:
        return kNonMotorShape;
    default:
        return kRiderShape;
    }
}

// The lanes of a kind in turn.
uint32_t next_lane(const QV_SCENE &s, Kind k, uint32_t turn[4])
{
    // Riders count on the non-motor turn because they share those lanes. Heads and faces must not
    // come here: turn has four entries and no lane has their kind, so n would be zero.
    // make_targets handles them earlier through their parent.
    const Kind lk = k == kRider ? kNonMotor : k;
    uint32_t n = 0;
    for (uint32_t l = 0; l < s.laneNum; ++l)
        n += s.lanes[l].kind == lk ? 1 : 0;
    uint32_t pick = turn[lk]++ % n;
    for (uint32_t l = 0; l < s.laneNum; ++l) {
        // The decrement runs only on lanes of the wanted kind, so pick counts those alone. In the
        // basic layout vehicles get lanes 0, 3, 5 and then 0 again.
        if (s.lanes[l].kind == lk && pick-- == 0)
            return l;
    }
    return 0;
}

// The painted margin of a target beyond its box.
int32_t paint_margin(const QV_SCENE &s, const Target &t)
{
    // place_lanes and paint both take the margin from here; if they disagreed, painted areas of
    // neighbours could meet.
    if (s.all) {
        if (t.kind == kPerson)
            return kBodyMargin;
        if (t.kind == kHead || t.kind == kFace)
            return kPartMargin;
        return t.kind == kRider ? 0 : kRecMargin;
    }
    // The basic layout paints the bare box. In the recognition layout a rider gets no margin
    // either, as a wider patch would cover more of the vehicle it sits on.
    return s.rec && t.parent == kNoParent ? kRecMargin : 0;
}

// Classes, sizes, lanes, lives and scores of the targets.
void make_targets(QV_SCENE &s, Rng &rng)
{
    const QV_SCENE_PARAM &p = s.param;
    const bool seeded = p.uiSeed != 0;
    const uint32_t F = p.uiFrameNum;
    // Without a seed this count steps vehicles through the five shapes in turn. It is raised only
    // after the shape is chosen, so the first vehicle gets shape 0.
    uint32_t vehicles = 0;
    uint32_t turn[4] = {};
    uint32_t recCount[8] = {};
    for (uint32_t i = 0; i < p.uiTargetNum; ++i) {
        Target t{};
        t.parent = kNoParent;
        t.kind = kCycle[i % 10];
        if (s.rec || s.all) {
            t.recKind = s.all ? kAllCycle[i % 10] : kRecCycle[i % 6];
            t.ordinal = recCount[t.recKind]++;
            // Indexed by the QV_SCENE_KIND_* value, so its order must follow those constants.
            // Several recognition kinds map to kPerson: they move and are detected as persons and
            // differ only in the recognition facts.
            static const Kind kOf[8] = {kVehicle, kPerson, kPerson, kNonMotor, kRider, kHead, kFace, kPerson};
            t.kind = kOf[t.recKind];
            // The group tables put a rider or head right after its carrier and a face two after
            // its person. A parent therefore has a lower index and is complete when its life and
            // size are copied below.
            if (t.kind == kRider || t.kind == kHead)
                t.parent = i - 1;
            else if (t.kind == kFace)
                t.parent = i - 2;
        }
        // Drawn for every target when seeded, whatever its kind, so skipping it for persons would
        // shift all later draws.
        const uint32_t vclass = seeded ? static_cast<uint32_t>(rng.next() % 5) : vehicles;
        const Shape &sh = shape_of(t.kind, vclass, s.all);
        t.net = sh.net;
        // Without a seed the size is the middle of the range, for example (72 + 90) / 2 = 81 for a
        // non-motor vehicle.
        t.w = seeded ? rng.in(sh.wMin, sh.wMax) : (sh.wMin + sh.wMax) / 2;
        t.h = seeded ? rng.in(sh.hMin, sh.hMax) : (sh.hMin + sh.hMax) / 2;
        vehicles += t.kind == kVehicle ? 1 : 0;
        if (t.parent != kNoParent) {
            // Placed with its vehicle or person by place_lanes.
            if (t.kind == kRider) {
                // Replaces the size taken from the shape. A vehicle of 81 x 118 gives a rider of
                // 81 * 7 / 16 = 35 by 118 * 11 / 16 = 81.
                t.w = s.targets[t.parent].w * kRiderW / 16;
                t.h = s.targets[t.parent].h * kRiderH / 16;
            }
            t.lane = kMaxLanes;
            t.entry = s.targets[t.parent].entry;
            t.exit = s.targets[t.parent].exit;
            t.obj = s.targets[t.parent].obj;
            t.luma = static_cast<uint8_t>(kRecGreyBase + kRecGreyStep * i);
            if (s.all) {
                // Detected and missed with what carries it.
                t.obj =
                    static_cast<int32_t>((qvscene::kRawOne * (90 + static_cast<int64_t>(i % 6)) + 50) / 100);
                t.misses = s.targets[t.parent].misses;
            }
            s.targets.push_back(t);
            continue;
        }
        t.lane = next_lane(s, t.kind, turn);
        const Lane &ln = s.lanes[t.lane];
        // Free rows above and below the centred target. A vehicle 135 high in a lane of 200 has
        // pad 32; a seed moves it by at most 16 either way, so it stays inside the lane.
        const int32_t pad = (ln.height - t.h) / 2;
        t.y = ln.top + pad + (seeded ? rng.in(-pad / 2, pad / 2) : 0);
        t.entry = 0;
        t.exit = F;
        if (F >= kShortRun && (s.rec || s.all)) {
            // Every target leaves before the end, at its own frame.
            t.entry = i % 5 == 4 ? F / 6 : 0;
            // Three staggered exits: with F = 120 they are 80, 74 and 68. A late entry is at F / 6
            // = 20, well before any of them.
            t.exit = F - F / 3 - (i % 3) * (F / 20);
        } else if (F >= kShortRun) {
            // One target in five enters late and one in four leaves early, independently. Each cut
            // is at most F / 3, so even a target with both keeps at least a third of the run.
            if (seeded) {
                if (rng.next() % 5 == 0)
                    t.entry = static_cast<uint32_t>(rng.in(1, static_cast<int32_t>(F / 3)));
                if (rng.next() % 4 == 0)
                    t.exit = F - static_cast<uint32_t>(rng.in(1, static_cast<int32_t>(F / 3)));
            } else {
                t.entry = i % 5 == 4 ? F / 6 : 0;
                // With F = 120, target 4 enters at frame 20 and target 1 leaves at frame 90.
                t.exit = i % 4 == 1 ? F - F / 4 : F;
            }
        }
        // Objectness varies with the index so that scores differ: 90 to 95 percent in the
        // all-target layout, otherwise 80 to 90 in steps of two. Target 3 gets 93 or 86 percent.
        // The added 50 rounds to nearest.
        t.obj = s.all
                    ? static_cast<int32_t>((qvscene::kRawOne * (90 + static_cast<int64_t>(i % 6)) + 50) / 100)
                    : static_cast<int32_t>((qvscene::kRawOne * (80 + 2 * static_cast<int64_t>(i % 6)) + 50) /
                                           100);
        t.luma = s.rec || s.all ? static_cast<uint8_t>(kRecGreyBase + kRecGreyStep * i)
                                : static_cast<uint8_t>(kLumaBase[t.kind] + (i % 4) * 6);
        // The mask has 64 bits and a shift by 64 or more is undefined, so the index is tested
        // first; later targets have no misses.
        t.misses = i < 64 && ((p.u64MissMask >> i) & 1u) != 0;
        s.targets.push_back(t);
    }
}

// Places each lane's targets in a row with their gaps and picks the lane's
// velocity so that the row stays inside the frame over the whole run.
bool place_lanes(QV_SCENE &s, Rng &rng)
{
    const bool seeded = s.param.uiSeed != 0;
    // Steps between the first and last frame; 1 for a single frame keeps the division below valid.
    const int64_t span = s.param.uiFrameNum > 1 ? s.param.uiFrameNum - 1 : 1;
    for (uint32_t l = 0; l < s.laneNum; ++l) {
        std::vector<uint32_t> row;
        for (uint32_t i = 0; i < s.targets.size(); ++i) {
            if (s.targets[i].lane == l)
                row.push_back(i);
        }
        // This draw and the speed draw come before the empty test, so an empty lane uses them up
        // too. Moving the test above them would change seeded scenes.
        const bool right = seeded ? (rng.next() & 1u) != 0 : l % 2 == 0;
        int64_t speed = s.lanes[l].speed;
        // Scales the nominal speed by 0.75 to 1.25: 768 becomes 576 to 960.
        if (seeded)
            speed = speed * rng.in(192, 320) / 256;
        if (row.empty())
            continue;
        if (seeded) {
            // Fisher-Yates shuffle of the order in the lane. The row is not empty here, which
            // keeps size() - 1 from wrapping.
            for (size_t k = row.size() - 1; k > 0; --k)
                std::swap(row[k], row[rng.next() % (k + 1)]);
        }
        const int64_t n = static_cast<int64_t>(row.size());
        // One target can speak for the row: those placed in a lane here share a painted margin,
        // since riders, heads and faces of these layouts carry no lane.
        const int32_t paint = s.all ? paint_margin(s, s.targets[row[0]]) : s.rec ? kRecMargin : 0;
        // Both neighbours paint beyond their boxes, so the gap grows by two margins and kGapMin
        // pixels of background remain between them.
        const int32_t gapMin = kGapMin + 2 * paint;
        const int32_t margin = kMargin + paint;
        int64_t len = gapMin * (n - 1);
        for (uint32_t i : row)
            len += s.targets[i].w;
        // Room left beside the tightly packed row, in 1/256 pixel. Negative means the targets do
        // not fit even standing still, and creation fails with the layout error.
        const int64_t slack = (kSrcW - 2 * margin - len) * kSub;
        if (slack < 0)
            return false;
        // Travel takes its share of the slack first and the rest widens the n + 1 gaps, both ends
        // included. Two targets with 600 pixels of slack over 100 steps: the limit is 1536, so
        // speed stays 768 and uses 300 pixels; the other 300 give gapAdd = 100.
        speed = std::min(speed, slack / span);
        const int64_t gapAdd = (slack - speed * span) / (kSub * (n + 1));
        const int64_t rowLen = len + (n - 1) * gapAdd;
        // A row moving right starts near the left edge and one moving left near the right edge, so
        // the whole travel lies ahead of it. This is what keeps src_box from going negative.
        int64_t x = right ? margin + gapAdd : kSrcW - margin - gapAdd - rowLen;
        for (uint32_t i : row) {
            Target &t = s.targets[i];
            t.x0 = x * kSub;
            t.vx = right ? speed : -speed;
            x += t.w + gapMin + gapAdd;
        }
    }
    // A second pass, because carriers must have their position first. Index order matters within
    // it too: a face reads the head placed just before it.
    for (uint32_t i = 0; i < s.targets.size(); ++i) {
        Target &t = s.targets[i];
        if (t.parent == kNoParent)
            continue;
        const Target &v = s.targets[t.parent];
        // The same velocity and an offset of whole pixels make both positions truncate alike, so
        // the carried box never jitters against its carrier.
        t.vx = v.vx;
        if (t.kind == kRider) {
            // Divided before scaling to 1/256 so that the offset is whole pixels: a vehicle 81
            // wide puts the rider 81 * 5 / 16 = 25 pixels in.
            t.x0 = v.x0 + int64_t{v.w} * kRiderX / 16 * kSub;
            t.y = v.y + v.h * kRiderY / 16;
        } else if (t.kind == kHead) {
            t.x0 = v.x0 + int64_t{(v.w - kHeadW) / 2} * kSub;
            t.y = v.y + kHeadY;
        } else {
            const Target &head = s.targets[i - 1];
            t.x0 = head.x0 + int64_t{kFaceX} * kSub;
            t.y = head.y + kFaceY;
        }
    }
    return true;
}

// The lit positions of every detection frame: each detected target at its
// closest anchor whose cell is still free in that frame.
bool script(QV_SCENE &s)
{
    const qvscene::Grid *grids = qvscene::kGrids[s.param.uiGrid];
    const qvscene::Mode &mode = *s.mode;
    std::vector<std::vector<uint32_t>> cands(s.targets.size());
    for (size_t i = 0; i < s.targets.size(); ++i) {
        // Sizes do not change over a run, so the candidate anchors are found once per target and
        // reused in every frame.
        const double w = s.targets[i].w * kScaleX;
        const double h = s.targets[i].h * kScaleY;
        uint32_t out[qvscene::kMaxAnchorNum];
        cands[i].assign(out, out + qvscene::Candidates(mode, w, h, out));
        if (cands[i].empty())
            return false;
    }
    const uint32_t F = s.param.uiFrameNum;
    s.litStart.assign(F + 1, 0);
    std::vector<Lit> used;
    for (uint32_t f = 0; f < F; ++f) {
        // Set before the detection test, so that a skipped frame still gets its empty range.
        s.litStart[f] = static_cast<uint32_t>(s.lits.size());
        if (!det_frame(s, f))
            continue;
        used.clear();
        for (uint32_t i = 0; i < s.targets.size(); ++i) {
            const Target &t = s.targets[i];
            if (!detected(s, t, f))
                continue;
            // Uses exact scaled coordinates, as QV_SCENE_GetTruth does, and not the rounded
            // rectangle that is painted.
            const Rect b = src_box(t, f);
            const double w = b.w * kScaleX;
            const double h = b.h * kScaleY;
            const double cx = b.x * kScaleX + w / 2;
            const double cy = b.y * kScaleY + h / 2;
            bool placed = false;
            for (uint32_t a : cands[i]) {
                Lit l;
                // Anchors are numbered across all blobs, so the quotient selects the grid: with
                // three anchors per blob, anchor 4 belongs to grid 1. A refused encoding moves on
                // to the next candidate.
                if (!qvscene::Encode(mode, grids[a / mode.anchorsPerBlob], a, cx, cy, w, h, &l))
                    continue;
                // Two targets on the same anchor and cell would write the same output planes. The
                // later target falls back to its next candidate, so lower indices have priority.
                const bool taken = std::any_of(used.begin(), used.end(), [&](const Lit &u) {
                    return u.blob == l.blob && u.anchor == l.anchor && u.y == l.y && u.x == l.x;
                });
                if (taken)
                    continue;
                used.push_back(l);
                s.lits.push_back({l, i});
                placed = true;
                break;
            }
            // One detection without a free cell fails the whole scene; dropping it would make the
            // truth claim a detection that the model does not output.
            if (!placed)
                return false;
        }
    }
    s.litStart[F] = static_cast<uint32_t>(s.lits.size());
    return true;
}

void free_image(Image &im)
{
    // A null pointer means nothing was allocated. The reset afterwards makes a second call do
    // nothing.
    if (im.virt != nullptr)
        (void)KE_MPI_SYS_CmbFree(im.phys, im.virt);
    im = Image{};
}

bool alloc_image(Image &im, const char *name, uint32_t bytes)
{
    void *v = nullptr;
    if (KE_MPI_SYS_CmbAlloc(&im.phys, &v, name, nullptr, bytes) != KE_SUCCESS || v == nullptr)
        return false;
    im.virt = static_cast<uint8_t *>(v);
    // One fill sets both luma and chroma to the neutral value. Painting later touches luma only,
    // so the picture stays grey.
    memset(im.virt, kGrey, bytes);
    return true;
}

void release(QV_SCENE *s)
{
    // Also handles a scene whose creation stopped halfway: slots not reached yet hold null images.
    for (Slot &sl : s->slots) {
        free_image(sl.src);
        free_image(sl.det);
        free_image(sl.second);
    }
    delete s;
}

void fill(uint8_t *luma, int32_t stride, int32_t W, int32_t H, const Rect &r, uint8_t v)
{
    const int32_t x0 = std::max(r.x, 0);
    const int32_t x1 = std::min(r.x + r.w, W);
    const int32_t y0 = std::max(r.y, 0);
    const int32_t y1 = std::min(r.y + r.h, H);
    // A box wholly outside to the left or right would give a negative width, which memset would
    // take as a huge size. An empty height needs no test, as the loop does not run.
    if (x1 <= x0)
        return;
    for (int32_t y = y0; y < y1; ++y)
        memset(luma + static_cast<size_t>(y) * static_cast<size_t>(stride) + static_cast<size_t>(x0), v,
               static_cast<size_t>(x1 - x0));
}

// Every visible target of frame f in luma v (or in its own luma).
void paint(const QV_SCENE &s, Slot &sl, uint32_t f, bool clear)
{
    // Index order is paint order: riders, heads and faces come after their carriers and end up on
    // top of them.
    for (const Target &t : s.targets) {
        if (!visible(t, f))
            continue;
        // Erasing repaints just the areas of the earlier frame, which is cheaper than clearing
        // whole images and works because the boxes can be recomputed exactly.
        const uint8_t v = clear ? kGrey : t.luma;
        Rect b = src_box(t, f);
        const int32_t m = paint_margin(s, t);
        b = {b.x - m, b.y - m, b.w + 2 * m, b.h + 2 * m};
        fill(sl.src.virt, kSrcW, kSrcW, kSrcH, b, v);
        fill(sl.det.virt, kDetW, kDetW, kDetH, det_rect(b), v);
        if (sl.second.virt != nullptr)
            fill(sl.second.virt, kSrcW, kSrcW, kSrcH, b, v);
    }
}

// Describes the image without copying it: the addresses still belong to the slot and end with the
// scene. The row step equals the width, as the buffers have no padding.
ST_DL_IMAGE image_of(const Image &im, int32_t w, int32_t h)
{
    ST_DL_IMAGE r;
    memset(&r, 0, sizeof r);
    r.iWidth = w;
    r.iHeight = h;
    r.iWidthStep = w;
    r.iChannels = 1;
    r.iBits = 8;
    r.u64PhyAddr = im.phys;
    r.eType = QV_IMAGE_TYPE_YUV420SP;
    r.pucImageData = im.virt;
    return r;
}

// The grid value later indexes a table and the target count bounds the scene, so nothing may be
// built before this check. A detection cycle of 0 is accepted and means the default.
bool param_ok(const QV_SCENE_PARAM &p)
{
    return p.uiTargetNum >= 1 && p.uiTargetNum <= QV_SCENE_MAX_TARGETS && p.uiFrameNum >= 1 &&
           p.uiFrameNum <= QV_SCENE_MAX_FRAMES && p.uiGrid <= QV_SCENE_GRID_REAL && p.uiSlots >= 1 &&
           p.uiSlots <= QV_SCENE_MAX_SLOTS && p.uiDetCycle <= QV_SCENE_MAX_FRAMES &&
           p.uiLayout <= QV_SCENE_LAYOUT_ALL;
}

uint32_t create(const QV_SCENE_PARAM &p, QV_SCENE **out)
{
    QV_SCENE *s = new QV_SCENE;
    s->param = p;
    s->rec = p.uiLayout == QV_SCENE_LAYOUT_REC;
    s->all = p.uiLayout == QV_SCENE_LAYOUT_ALL;
    if (s->all) {
        s->lanes = kAllLanes;
        s->laneNum = kAllLaneNum;
        s->mode = &qvscene::kAllMode;
    }
    s->cycle = p.uiDetCycle == 0 ? QV_SCENE_DET_CYCLE : p.uiDetCycle;
    Rng rng{p.uiSeed};
    uint32_t ret = 0;
    try {
        make_targets(*s, rng);
        // Order matters: lanes need the sizes and the script needs the positions. Too many targets
        // in a lane or no free output cell both end as the layout error.
        if (!place_lanes(*s, rng) || !script(*s)) {
            ret = QV_SCENE_ERR_LAYOUT;
        } else {
            s->slots.resize(p.uiSlots);
            for (Slot &sl : s->slots) {
                if (!alloc_image(sl.src, "qv_scene_src", kSrcBytes) ||
                    !alloc_image(sl.det, "qv_scene_det", kDetBytes) ||
                    (s->all && !alloc_image(sl.second, "qv_scene_short", kSrcBytes))) {
                    ret = QV_SCENE_ERR_MEMORY;
                    break;
                }
            }
        }
    } catch (...) {
        // Caught here and not only in the caller, so that the scene and any images already
        // allocated are released.
        ret = QV_SCENE_ERR_MEMORY;
    }
    if (ret != 0) {
        release(s);
        return ret;
    }
    *out = s;
    return 0;
}

// An empty directory gives the bare name, and an empty name gives the directory with its closing
// slash, which the recognition writers take as a prefix.
std::string join(const char *dir, const char *name)
{
    std::string path = dir;
    if (!path.empty() && path.back() != '/')
        path += '/';
    return path + name;
}

uint32_t write_model(const QV_SCENE &s, const std::string &path, uint32_t *key)
{
    const uint32_t P = s.mode->Planes();
    const int32_t classRaw = s.all ? kAllClassRaw : kClassRaw;
    const qvscene::Grid *grids = qvscene::kGrids[s.param.uiGrid];
    const uint32_t F = s.param.uiFrameNum;
    hwk::Builder b;
    hwk::SegDesc &seg = b.Segment();
    seg.Src(hwk::kTypeYuv420, kDetW, kDetH, 3, "data");
    for (uint32_t blob = 0; blob < qvscene::kBlobs; ++blob) {
        // One list for each frame of the run, so the frame number can serve directly as index;
        // frames without detections stay empty.
        std::vector<std::vector<hwk::SparseEntry>> frames(F);
        for (uint32_t f = 0; f < F; ++f) {
            for (uint32_t k = s.litStart[f]; k < s.litStart[f + 1]; ++k) {
                const Lit &l = s.lits[k].lit;
                if (l.blob != blob)
                    continue;
                const Target &t = s.targets[s.lits[k].target];
                // Planes of one anchor: four box values, objectness, then one plane per network
                // class. The channel is anchor * P + plane, so if P were 18, anchor 2 with network
                // class 6 would light channel 2 * 18 + 11 = 47.
                const std::pair<uint32_t, int32_t> planes[] = {{0, l.tx}, {1, l.ty},  {2, l.tw},
                                                               {3, l.th}, {4, t.obj}, {5 + t.net, classRaw}};
                for (const auto &pl : planes)
                    frames[f].push_back({static_cast<uint16_t>(l.anchor * P + pl.first),
                                         static_cast<uint16_t>(l.y), static_cast<uint16_t>(l.x), pl.second});
            }
        }
        // Selection by tag ties the output to the number that QV_SCENE_Draw stamps into the
        // detection image, whatever order the images arrive in.
        seg.Dst(hwk::kTypeS32, grids[blob].w, grids[blob].h, s.mode->anchorsPerBlob * P,
                "out" + std::to_string(blob), hwk::Gen::Sparse(hwk::kSelTag, 0, std::move(frames)));
    }
    const std::vector<uint8_t> data = b.Build();
    FILE *fp = fopen(path.c_str(), "wb");
    if (fp == nullptr)
        return QV_SCENE_ERR_FILE;
    const bool ok = fwrite(data.data(), 1, data.size(), fp) == data.size();
    // fclose is evaluated first, so the file is closed even after a short write. Buffered data may
    // fail only at the close, so its result counts as well.
    if (fclose(fp) != 0 || !ok)
        return QV_SCENE_ERR_FILE;
    // The key is the CRC-32 of the bytes written and is set only on success.
    if (key != nullptr)
        *key = hwk::Crc32(data.data(), data.size());
    return 0;
}

} // namespace

extern "C" {

uint32_t QV_SCENE_Create(const QV_SCENE_PARAM *pstParam, QV_SCENE **ppScene)
{
    if (pstParam == nullptr || ppScene == nullptr)
        return QV_SCENE_ERR_NULL;
    if (!param_ok(*pstParam))
        return QV_SCENE_ERR_PARAM;
    // Exceptions must not cross the C interface. This also covers the allocation of the scene
    // itself, which create makes outside its own try block.
    try {
        return create(*pstParam, ppScene);
    } catch (...) {
        return QV_SCENE_ERR_MEMORY;
    }
}

uint32_t QV_SCENE_Destroy(QV_SCENE *pScene)
{
    if (pScene == nullptr)
        return QV_SCENE_ERR_NULL;
    release(pScene);
    return 0;
}

uint32_t QV_SCENE_WriteModel(const QV_SCENE *pScene, const char *pcDir, const char *pcName, uint32_t *pu32Key)
{
    if (pScene == nullptr || pcDir == nullptr || pcName == nullptr)
        return QV_SCENE_ERR_NULL;
    if (pcName[0] == '\0')
        return QV_SCENE_ERR_PARAM;
    try {
        return write_model(*pScene, join(pcDir, pcName), pu32Key);
    } catch (...) {
        return QV_SCENE_ERR_MEMORY;
    }
}

// The returned frame points into the slot's images, so drawing into the same slot again changes
// what an earlier frame shows. Frames in use at the same time need different slots.
uint32_t QV_SCENE_Draw(QV_SCENE *pScene, uint32_t uiFrame, uint32_t uiSlot, ST_IPC_FRAME *pstFrame)
{
    if (pScene == nullptr || pstFrame == nullptr)
        return QV_SCENE_ERR_NULL;
    if (uiFrame >= pScene->param.uiFrameNum || uiSlot >= pScene->slots.size())
        return QV_SCENE_ERR_PARAM;
    Slot &sl = pScene->slots[uiSlot];
    // In tag-only mode the images stay grey apart from the tag, which is enough to select the
    // scripted output.
    if (pScene->param.bTagOnly == 0) {
        if (sl.last >= 0)
            paint(*pScene, sl, static_cast<uint32_t>(sl.last), true);
        paint(*pScene, sl, uiFrame, false);
    }
    sl.last = uiFrame;
    // Least significant byte first: frame 300 is stored as 44, 1, 0, 0. It must follow the
    // painting, which could otherwise overwrite these first four luma bytes.
    for (uint32_t k = 0; k < 4; ++k)
        sl.det.virt[k] = static_cast<uint8_t>(uiFrame >> (8 * k));
    memset(pstFrame, 0, sizeof *pstFrame);
    pstFrame->DL_Src = image_of(sl.src, kSrcW, kSrcH);
    pstFrame->DL_Det = image_of(sl.det, kDetW, kDetH);
    // On other frames the short image stays all zero from the memset, with a null data pointer.
    if (pScene->all && det_frame(*pScene, uiFrame))
        pstFrame->DL_Src_Short = image_of(sl.second, kSrcW, kSrcH);
    return 0;
}

uint32_t QV_SCENE_GetTruth(const QV_SCENE *pScene, uint32_t uiFrame, QV_SCENE_TRUTH *pstTruth)
{
    if (pScene == nullptr || pstTruth == nullptr)
        return QV_SCENE_ERR_NULL;
    if (uiFrame >= pScene->param.uiFrameNum)
        return QV_SCENE_ERR_PARAM;
    memset(pstTruth, 0, sizeof *pstTruth);
    pstTruth->uiFrame = uiFrame;
    pstTruth->bDetFrame = det_frame(*pScene, uiFrame) ? 1u : 0u;
    for (uint32_t i = 0; i < pScene->targets.size(); ++i) {
        const Target &t = pScene->targets[i];
        if (!visible(t, uiFrame))
            continue;
        // Entries are packed, so an entry's place is not the target's number: if target 0 has
        // left, target 1 comes first. uiTarget holds the index.
        QV_SCENE_OBJ &o = pstTruth->astObj[pstTruth->uiVisibleNum++];
        const Rect b = src_box(t, uiFrame);
        o.uiTarget = i;
        o.uiNetClass = t.net;
        o.uiDetailClass = kDetail[t.net];
        // Zero both for a scripted miss and on frames where no detection runs; bDetFrame tells the
        // two apart.
        o.bDetected = detected(*pScene, t, uiFrame) ? 1u : 0u;
        o.iSrcX = b.x;
        o.iSrcY = b.y;
        o.iSrcW = b.w;
        o.iSrcH = b.h;
        o.fDetX = static_cast<float>(b.x * kScaleX);
        o.fDetY = static_cast<float>(b.y * kScaleY);
        o.fDetW = static_cast<float>(b.w * kScaleX);
        o.fDetH = static_cast<float>(b.h * kScaleY);
        pstTruth->uiDetectedNum += o.bDetected;
    }
    return 0;
}

uint32_t QV_SCENE_GetTarget(const QV_SCENE *pScene, uint32_t uiIndex, QV_SCENE_TARGET *pstTarget)
{
    if (pScene == nullptr || pstTarget == nullptr)
        return QV_SCENE_ERR_NULL;
    if (uiIndex >= pScene->targets.size())
        return QV_SCENE_ERR_PARAM;
    const Target &t = pScene->targets[uiIndex];
    memset(pstTarget, 0, sizeof *pstTarget);
    pstTarget->uiNetClass = t.net;
    pstTarget->uiDetailClass = kDetail[t.net];
    pstTarget->uiEntry = t.entry;
    pstTarget->uiExit = t.exit;
    // Back to pixels per frame: 768 becomes 3.0. Lanes are horizontal, so the vertical speed is
    // zero.
    pstTarget->fVx = static_cast<float>(static_cast<double>(t.vx) / kSub);
    pstTarget->fVy = 0.0f;
    pstTarget->fScore = static_cast<float>(t.obj) / qvscene::kRawOne;
    // Class value times objectness: about 0.95 * 0.93 = 0.88 for target 3.
    if (pScene->all)
        pstTarget->fScore = static_cast<float>(kAllClassRaw) / qvscene::kRawOne * pstTarget->fScore;
    pstTarget->uiLuma = t.luma;
    return 0;
}

uint32_t QV_SCENE_GetRecTarget(const QV_SCENE *pScene, uint32_t uiIndex, QV_SCENE_REC_TARGET *pstTarget)
{
    if (pScene == nullptr || pstTarget == nullptr)
        return QV_SCENE_ERR_NULL;
    if (!(pScene->rec || pScene->all) || uiIndex >= pScene->targets.size())
        return QV_SCENE_ERR_PARAM;
    const Target &t = pScene->targets[uiIndex];
    // A target without a carrier reports itself as its parent, so the result is a valid index in
    // either case.
    const uint32_t parent = t.parent == kNoParent ? uiIndex : t.parent;
    if (pScene->all) {
        // A person's head and face follow it (when the count leaves them).
        const uint32_t person = t.kind == kHead || t.kind == kFace ? parent : uiIndex;
        const bool isPerson = pScene->targets[person].kind == kPerson;
        const uint32_t n = static_cast<uint32_t>(pScene->targets.size());
        qvscene::AllFacts(t.recKind, t.ordinal, t.luma, parent, pScene->targets[person].recKind,
                          pScene->targets[person].ordinal, pstTarget);
        // Head and face sit one and two places after their person. The target count can cut a
        // group short: with 12 targets, person 11 has no head or face and reports its own index,
        // as do targets that belong to no person.
        pstTarget->uiHead = isPerson && person + 1 < n ? person + 1 : uiIndex;
        pstTarget->uiFace = isPerson && person + 2 < n ? person + 2 : uiIndex;
        return 0;
    }
    qvscene::RecFacts(t.recKind, t.ordinal, t.luma, parent, pstTarget);
    pstTarget->uiHead = uiIndex;
    pstTarget->uiFace = uiIndex;
    return 0;
}

uint32_t QV_SCENE_WriteRecModels(const QV_SCENE *pScene, const char *pcDir)
{
    if (pScene == nullptr || pcDir == nullptr)
        return QV_SCENE_ERR_NULL;
    if (!pScene->rec)
        return QV_SCENE_ERR_PARAM;
    try {
        std::vector<QV_SCENE_REC_TARGET> facts(pScene->targets.size());
        std::vector<std::pair<double, double>> sizes;
        // The result can be ignored: the layout was checked above and the index stays below the
        // target count.
        for (uint32_t i = 0; i < facts.size(); ++i) {
            (void)QV_SCENE_GetRecTarget(pScene, i, &facts[i]);
            sizes.emplace_back(pScene->targets[i].w, pScene->targets[i].h);
        }
        return qvscene::WriteRecModels(facts, join(pcDir, ""), sizes, qvscene::kRecAllFiles);
    } catch (...) {
        return QV_SCENE_ERR_MEMORY;
    }
}

uint32_t QV_SCENE_WriteAllModels(const QV_SCENE *pScene, const char *pcDir)
{
    if (pScene == nullptr || pcDir == nullptr)
        return QV_SCENE_ERR_NULL;
    if (!pScene->all)
        return QV_SCENE_ERR_PARAM;
    try {
        std::vector<QV_SCENE_REC_TARGET> facts(pScene->targets.size());
        std::vector<std::pair<double, double>> sizes;
        for (uint32_t i = 0; i < facts.size(); ++i) {
            (void)QV_SCENE_GetRecTarget(pScene, i, &facts[i]);
            sizes.emplace_back(pScene->targets[i].w, pScene->targets[i].h);
        }
        const std::string dir = join(pcDir, "");
        const uint32_t ret = qvscene::WriteRecModels(facts, dir, sizes, qvscene::kRecVehicleFiles);
        // The second set is written only if the first succeeded; the first error is returned, and
        // files already written stay in place.
        return ret != 0 ? ret : qvscene::WriteAllModels(facts, dir);
    } catch (...) {
        return QV_SCENE_ERR_MEMORY;
    }
}

} // extern "C"
