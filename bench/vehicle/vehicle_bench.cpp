// Vehicle recognition of one ISS Rec context with 30 vehicles on a 1920 x
// 1080 frame: crop refresh on the scaling unit, object releases, and whole
// track lives through plate and type keys (scripted plate and type models on
// the engine stand-in), fusion, output, buffered frames and releases.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hwk_builder.h"
#include "ke_mpi_sys.h"
#include "plat_test.h"
#include "qv_ipc_vehicle.h"
#include "qv_ivs_log.h"
#include "qv_mdl.h"
#include "qv_rec_lpr_com.h"

// Runs the vehicle part of a Rec context on synthetic input and reports time, allocations and
// output counts. RecBed builds the context around one media frame and, on request, recognisers
// whose model files carry scripted outputs. For each node, set_tracks fills the track list, then
// run_node refreshes the keys and takes the objects through crops, plate and type keys, fusion,
// output and release, adding the time of each stage to stageNs. Two benchmarks time crop refresh
// and release alone, without recognisers; the third runs whole track lives. Counters only grow, so
// results are differences from a baseline.
extern "C" void *__real_malloc(size_t size);

namespace
{
std::atomic<uint64_t> g_allocs{0};
}

// Every malloc of the statically linked library code passes here.
extern "C" void *__wrap_malloc(size_t size)
{
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __real_malloc(size);
}

namespace
{

constexpr uint32_t kVeh = 30;
constexpr int32_t kSrcW = 1920;
constexpr int32_t kSrcH = 1080;
constexpr uint32_t kChnIss = 1;

// ---- media frame ----

// A YUV420SP frame in media memory: luma the column, chroma the row.
class Frame
{
  public:
    // On a failed allocation data_ stays null; ok() reports this, and the destructor then has
    // nothing to free.
    Frame()
    {
        void *v = nullptr;
        if (KE_MPI_SYS_CmbAlloc(&phys_, &v, "bench_frame", nullptr, kSize) != KE_SUCCESS)
            return;
        data_ = static_cast<uint8_t *>(v);
        // The shift keeps the luma within a byte without wrapping: the last column, 1919, gives
        // 239, and each value spans eight columns.
        for (int32_t y = 0; y < kSrcH; ++y)
            for (int32_t x = 0; x < kSrcW; ++x)
                data_[y * kSrcW + x] = static_cast<uint8_t>(x >> 3);
        std::memset(data_ + kSrcW * kSrcH, 128, kSrcW * kSrcH / 2);
    }
    ~Frame()
    {
        if (data_ != nullptr)
            KE_MPI_SYS_CmbFree(phys_, data_);
    }
    bool ok() const
    {
        return data_ != nullptr;
    }
    // The returned descriptor points at this frame's own buffer and owns nothing, so it must not
    // be used after the Frame is gone. The frame index is the only field that differs between
    // calls.
    ST_DL_IMAGE image(uint32_t frame) const
    {
        ST_DL_IMAGE img = {};
        img.iWidth = kSrcW;
        img.iHeight = kSrcH;
        img.iWidthStep = kSrcW;
        img.iChannels = 3;
        img.iBits = 8;
        img.u64PhyAddr = phys_;
        img.uiFrameInfo = frame;
        img.eType = QV_IMAGE_TYPE_YUV420SP;
        img.pucImageData = data_;
        return img;
    }

  private:
    // Luma plus half as much chroma, 3110400 bytes; the fill in the constructor covers exactly
    // this range.
    static constexpr uint32_t kSize = kSrcW * kSrcH * 3 / 2;
    uint64_t phys_ = 0;
    uint8_t *data_ = nullptr;
};

// ---- scripted models ----

int32_t q12(double v)
{
    // Fixed-point value with hwk::kOne as 1.0, rounded to nearest rather than cut off, so that
    // small negative values do not lean towards zero.
    return static_cast<int32_t>(std::lround(v * hwk::kOne));
}

// Inverse of the sigmoid, so a decoder that applies the sigmoid gets p back. p must lie strictly
// between 0 and 1, since both ends give an infinite logarithm. 0.5 gives 0, and 0.95 gives
// log(19), about 2.94, before scaling.
int32_t logit(double p)
{
    return q12(std::log(p / (1.0 - p)));
}

// One plate box on the 27 x 27 grid of the plate detector, anchor 0, inside
// the vehicle it is read for.
std::vector<hwk::SparseEntry> plate_box()
{
    // The middle of the columns 0 to 26.
    const uint16_t col = 13;
    const uint16_t row = 5; // the middle of a landscape vehicle's scaled region
    // Each entry is plane, row, column, value. The offsets of 0.5 put the box centre in the middle
    // of its cell. The sizes are logarithms of a ratio: a width of 0.25 of the grid is 6.75 cells,
    // over 0.54 makes 12.5, log about 2.53; a height of 0.06 is 1.62 cells, over 0.21 makes about
    // 7.71, log about 2.04. The last plane carries the 0.95 score.
    return {{0, row, col, logit(0.5)},
            {1, row, col, logit(0.5)},
            {2, row, col, q12(std::log(0.25 * 27 / 0.54))},
            {3, row, col, q12(std::log(0.06 * 27 / 0.21))},
            {4, row, col, logit(0.95)}};
}

// Hits of one image: per output node, (class, raw value) pairs.
using Hits = std::vector<std::vector<std::pair<uint32_t, int32_t>>>;

// A classifier with one s32 vector output per width; image n of the run gets
// frames[n % frames].
hwk::Builder vector_model(uint32_t w, uint32_t h, const std::vector<uint32_t> &widths,
                          const std::vector<Hits> &frames)
{
    // Builds one script per output, not per image: the outer loop walks the outputs and the inner
    // one collects that output's hits from every frame.
    hwk::Builder b;
    hwk::SegDesc &s = b.Segment();
    s.Src(hwk::kTypeYuv420, w, h, 3, "data");
    for (uint32_t n = 0; n < widths.size(); ++n) {
        std::vector<std::vector<hwk::SparseEntry>> script;
        for (const Hits &hits : frames) {
            std::vector<hwk::SparseEntry> f;
            // An image may list fewer outputs than the model has; the rest get an empty entry
            // list. That list is still pushed, so the scripts of all outputs have the same length
            // and cycle in step.
            if (n < hits.size()) {
                // The class index becomes the column, as the output is one row of widths[n]
                // values; it must therefore be below widths[n].
                for (const auto &hit : hits[n])
                    f.push_back({0, 0, static_cast<uint16_t>(hit.first), hit.second});
            }
            script.push_back(f);
        }
        s.Dst(hwk::kTypeVec, widths[n], 1, 1, "out" + std::to_string(n),
              hwk::Gen::Sparse(hwk::kSelCycle, 0, script));
    }
    return b;
}

// Model files in a directory of their own, removed at the end.
class ModelFiles
{
  public:
    ModelFiles()
    {
        // mkdtemp writes the final name over the six X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/vehicle_bench_XXXXXX";
        if (mkdtemp(tmpl) != nullptr)
            dir_ = tmpl;
    }
    // The files go first, because rmdir removes only an empty directory.
    ~ModelFiles()
    {
        for (const std::string &f : files_)
            unlink(f.c_str());
        if (!dir_.empty())
            rmdir(dir_.c_str());
    }
    // Returns the full path, or an empty string if the builder could not write. Only files that
    // were written are remembered for removal.
    std::string write(const hwk::Builder &b, const std::string &name)
    {
        const std::string path = dir_ + "/" + name;
        if (!b.Write(path))
            return std::string();
        files_.push_back(path);
        return path;
    }

  private:
    std::string dir_;
    std::vector<std::string> files_;
};

// ---- the Rec context ----

// Stages of a node, timed on the wall clock.
enum : uint32_t { kStageCrop, kStageKeys, kStageFuse, kStageOutput, kStageRelease, kStages };
// Indexed by the stage enum, so the names must stay in its order; kStages is the number of stages
// and not a stage itself.
const char *const kStageName[kStages] = {"crop_us", "keys_us", "fuse_us", "output_us", "release_us"};

// The steady clock does not run backwards, so the difference of two readings can be taken
// unsigned.
uint64_t wall_ns()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// Result callback for the diagnostics handle: it drops whatever it is given and reports success.
int32_t no_result(void *, void *, uint32_t, void *)
{
    return 0;
}

// One complete Rec context with its inputs, outputs and timings. The large library structures live
// on the heap, and the destructor body tears down the library handles before any member is
// destroyed. A bed is usable only while error is empty, so callers test that right after
// construction.
struct RecBed {
    ModelFiles files;
    QV_MDL_HANDLE svc = nullptr;
    std::unique_ptr<QV_IPC_HANDLE> chn{new QV_IPC_HANDLE()};
    std::unique_ptr<QV_REC_HANDLE> rec{new QV_REC_HANDLE()};
    std::unique_ptr<ST_VHD_INFO> info{new ST_VHD_INFO()};
    std::unique_ptr<ST_MOT2REC> node{new ST_MOT2REC()};
    std::unique_ptr<ST_FUSE_INPUT> fuse{new ST_FUSE_INPUT()};
    std::unique_ptr<ST_FUSE_RESULT> fuseOut{new ST_FUSE_RESULT()};
    std::unique_ptr<ST_IPC_RESULT> result{new ST_IPC_RESULT()};
    Frame frame;
    // Names the first step that failed; empty means that construction went through.
    std::string error;
    uint64_t plates = 0; // plate readings handed to the fusion
    uint64_t pedPhy = 0;
    void *pedVir = nullptr;
    // Sums in nanoseconds over the whole life of the bed, never reset, so a reader has to subtract
    // an earlier copy.
    uint64_t stageNs[kStages] = {};

    // Stops at the first failing step and leaves its name in error. Without recognisers the plate,
    // type, fusion and diagnostics handles stay null, which is enough for crop refresh and
    // release.
    explicit RecBed(bool recognisers)
    {
        // The destructor tells created handles from absent ones by testing for null, so the
        // structures must be zero before any step can fail.
        std::memset(static_cast<void *>(chn.get()), 0, sizeof(QV_IPC_HANDLE));
        std::memset(static_cast<void *>(rec.get()), 0, sizeof(QV_REC_HANDLE));
        std::memset(static_cast<void *>(info.get()), 0, sizeof(ST_VHD_INFO));
        std::memset(static_cast<void *>(node.get()), 0, sizeof(ST_MOT2REC));
        QV_IPC_HANDLE &c = *chn;
        c.enChannelType = kChnIss;
        c.iSrcWidth = kSrcW;
        c.iSrcHeight = kSrcH;
        c.iDetWidth = 960;
        c.iDetHeight = 512;
        c.iMotWidth = 640;
        c.iMotHeight = 512;
        QV_IPC_SetDefaultAlgCfg(&c.stAlgCfg, 960, 512);
        // The channel refers to the Rec handle and that one to the vehicle info below; all three
        // belong to this bed and live equally long.
        c.pRecHandle = rec.get();
        ST_IPC_REC_COMMON &com = rec->stCom;
        com.pstVhdInfo = info.get();
        com.iSrcWidth = kSrcW;
        com.iSrcHeight = kSrcH;
        com.iMotWidth = 640;
        com.iMotHeight = 512;
        com.enChannelType = kChnIss;
        com.enableFlag = 0x3; // vehicle type on, no window analysis
        if (!frame.ok()) {
            error = "frame";
            return;
        }
        // Has to run before make_person_crops, which copies the image of the first crop slot as
        // its template; until here that image is all zeros.
        if (QV_IPC_CreateVtrInfo(rec.get()) != 0) {
            error = "QV_IPC_CreateVtrInfo";
            return;
        }
        if (!make_person_crops()) {
            error = "person crops";
            return;
        }
        // The zeroed structure has ID 0 in every object, which objects_in_use would count as
        // taken, because it treats only -1 as free.
        QV_IPC_SetObjInfoDefault(rec.get());
        if (recognisers)
            make_recognisers();
    }
    // Also runs after a construction that stopped half way, hence the null tests. The plate and
    // type recognisers were created on svc, so they go before it.
    ~RecBed()
    {
        ST_IPC_REC_COMMON &com = rec->stCom;
        if (com.pLprHandle != nullptr)
            QV_REC_LprDestory(com.pLprHandle);
        if (com.pVtrHandle != nullptr)
            QV_REC_VtrDestory(com.pVtrHandle);
        if (com.pFuseHandle != nullptr)
            QV_Fuse_Release(com.pFuseHandle);
        if (chn->pDfxHandle != nullptr)
            QV_DFX_Destory(chn->pDfxHandle);
        QV_IPC_DelVtrBuf(rec.get());
        if (pedVir != nullptr)
            KE_MPI_SYS_CmbFree(pedPhy, pedVir);
        if (svc != nullptr)
            QV_MDL_Destory(svc);
    }

    // The person crops of the ISS person handling: 3 per object, so that a
    // release clears six buffers as on the channel.
    bool make_person_crops()
    {
        // One block for all person crops, cut up below into pieces of QV_IPC_VTR_CROP_SIZE; the
        // nested loops must not hand out more than this total.
        const uint32_t size = kVeh * QV_IPC_REC_PED_CROP_NUM * QV_IPC_VTR_CROP_SIZE;
        if (KE_MPI_SYS_CmbAlloc_Cached(&pedPhy, &pedVir, "bench_ped_crops", nullptr, size) != KE_SUCCESS)
            return false;
        uint32_t off = 0;
        for (ST_REC_OBJ &o : info->astObj) {
            for (ST_REC_CROP &c : o.astPedCrop) {
                // Takes size and format from the first vehicle crop, then replaces both addresses.
                // Physical and virtual address move by the same offset, so they keep naming the
                // same memory: the second crop starts QV_IPC_VTR_CROP_SIZE bytes into both.
                c.stImg = info->astObj[0].astCropSlot[0].stImg;
                c.stImg.u64PhyAddr = pedPhy + off;
                c.stImg.pucImageData = static_cast<uint8_t *>(pedVir) + off;
                off += QV_IPC_VTR_CROP_SIZE;
            }
        }
        return true;
    }

    // Creates the model service first, since both recognisers take it as a parameter, then plates,
    // types, fusion and diagnostics. A failure sets error and returns; what was created by then is
    // left to the destructor.
    void make_recognisers()
    {
        ST_MDL_INIT_PARAM p = {1, {1, 1, 0, 0}, 72, 0};
        if (QV_MDL_Init(&svc, &p) != 0) {
            error = "QV_MDL_Init";
            return;
        }
        // The script has a single frame, so every image passed to the detector shows the same
        // plate box.
        hwk::Builder lpd;
        lpd.Segment()
            .Src(hwk::kTypeYuv420, QV_LPD_IN_W, QV_LPD_IN_H, 3, "data")
            .Dst(hwk::kTypeS32, 27, 27, QV_REC_LPD_ANCHORS * QV_REC_LPD_PLANES, "out",
                 hwk::Gen::Sparse(hwk::kSelCycle, -40000, {plate_box()}));
        // Vehicle i of a node reads its own plate: seven characters at 0.95,
        // i in the last three, plate class 0, length 7, state 0.
        std::vector<Hits> reads;
        // The reads cycle per image, so vehicle v gets read v as long as the model runs once per
        // vehicle in track order; a node of 30 then ends where the cycle starts again.
        for (uint32_t v = 0; v < kVeh; ++v) {
            // Thirteen outputs, matching the thirteen widths given to vector_model below; the last
            // two stay without hits.
            Hits read(13);
            // For v = 23 the list is 1, 10, 2, 3, 6, 4, 7, 0. Tens and units land in separate
            // characters, so all 30 plates differ; the hundreds digit is 0 here and its character
            // stays 4.
            const uint32_t chars[8] = {1, 10, 2, 3, 4 + v / 10 % 10, 4 + v / 100 % 10, 4 + v % 10, 0};
            for (uint32_t i = 0; i < 8; ++i)
                read[i] = {{chars[i], q12(0.95)}};
            read[8] = {{0, q12(0.9)}};
            read[9] = {{0, q12(0.9)}};
            read[10] = {{0, q12(0.9)}};
            reads.push_back(read);
        }
        const std::string lpdPath = files.write(lpd, "mqe.wk");
        const std::string lprPath = files.write(
            vector_model(QV_LPR_IN_W, QV_LPR_IN_H, {68, 68, 34, 34, 34, 34, 41, 34, 16, 2, 4, 2, 4}, reads),
            "mqs.wk");
        const std::string lpkPath = lprPath;
        // The structure keeps only pointers into the path strings, so these have to stay alive
        // until the create call has returned.
        ST_LPR_CREATE_PARAM lp = {0, 0, svc, lprPath.c_str(), lpdPath.c_str(), lpkPath.c_str()};
        if (QV_REC_LprCreate(&rec->stCom.pLprHandle, &lp, 0) != 0) {
            error = "QV_REC_LprCreate";
            return;
        }
        // Brand 11, colour 2, type 4, vehicle 1, three-wheeler 0, head 1 at 0.9.
        const Hits type = {
            {{11, q12(0.9)}}, {}, {}, {{4, q12(0.9)}}, {{2, 900}}, {}, {{1, q12(0.95)}}, {{0, q12(0.9)}},
            {{1, q12(0.9)}}};
        // Nine widths for the nine hit lists above, paired by position: an inserted or dropped
        // width would shift all later classes to another output. Each class must fit its width, as
        // 11 does in the first output of 12.
        const std::string vtrPath = files.write(
            vector_model(QV_VTR_IN_W, QV_VTR_IN_H, {12, 5, 5, 6, 16, 3, 2, 3, 4}, {type}), "vtr.wk");
        // Only the first of the six outputs has a hit; vector_model gives the other five empty
        // lists.
        const Hits second = {{{0, q12(0.9)}}};
        const std::string svrPath =
            files.write(vector_model(QV_VTR_IN_W, QV_VTR_IN_H, {5, 4, 3, 4, 4, 3}, {second}), "svr.wk");
        ST_VTR_CREATE_PARAM vp = {
            QV_VTR_MASK_VTR | QV_VTR_MASK_SVR, 3, 0, svc, vtrPath.c_str(), svrPath.c_str()};
        if (QV_REC_VtrCreate(&rec->stCom.pVtrHandle, &vp) != 0) {
            error = "QV_REC_VtrCreate";
            return;
        }
        if (QV_Fuse_Create(&rec->stCom.pFuseHandle) != 0) {
            error = "QV_Fuse_Create";
            return;
        }
        // The stages time the recognisers on the channel's diagnostics.
        ST_DFX_CREATE_PARAM dp = {chn.get(), 128, kChnIss, 0, no_result};
        if (QV_DFX_Create(&chn->pDfxHandle, &dp) != 0)
            error = "QV_DFX_Create";
    }

    // The node's 30 vehicles, IDs from base, in a 6 x 5 grid of the work frame.
    void set_tracks(uint32_t frameIndex, uint32_t base, uint32_t end)
    {
        node->uiFrameIndex = frameIndex;
        node->uiTrackNum = kVeh;
        node->DL_Src = frame.image(frameIndex);
        for (uint32_t i = 0; i < kVeh; ++i) {
            ST_JFR_TRACK &t = node->satTrackingList[i];
            // Six columns and five rows that stay inside 640 x 512 without overlapping: vehicle 29
            // is in column 5, row 4, at x 530 to 620 and y 410 to 490.
            const int16_t x = static_cast<int16_t>(10 + (i % 6) * 104);
            const int16_t y = static_cast<int16_t>(10 + (i / 6) * 100);
            t.enTrackType = 1 + i % 5;
            // The caller picks base: the same value again continues the same tracks, a value 30
            // higher starts new ones.
            t.iTrackID = base + i;
            t.stTrackRect = {x, y, static_cast<int16_t>(x + 90), static_cast<int16_t>(y + 80)};
            t.bEnd = end;
            // Both keys are raised for every track in every node, so each node carries the full
            // recognition load.
            t.bLprKey = 1;
            t.bVtrKey = 1;
            // Moves with the frame index between 0.50 and 0.89 and starts over every 40 frames.
            t.afFrameConf[0] = 0.5f + 0.01f * static_cast<float>(frameIndex % 40);
            t.iBestFrame = 0;
            t.dKeyConf = 0.8;
        }
    }

    // What the key update of the Rec stage writes: capture and key images,
    // rectangles, type and the window word.
    void update_keys()
    {
        for (uint32_t i = 0; i < node->uiTrackNum; ++i) {
            const ST_JFR_TRACK &t = node->satTrackingList[i];
            // A track without an object is skipped, and the rest of the node still gets its keys.
            ST_REC_OBJ *o = QV_IPC_RecFindObj(rec.get(), static_cast<int32_t>(t.iTrackID), 1);
            if (o == nullptr)
                continue;
            o->ID = static_cast<int32_t>(t.iTrackID);
            const ST_JFR_CORNERS &c = t.stTrackRect;
            // From the 640 x 512 work frame to source pixels. The products are computed in 32 bits
            // and divided afterwards, so only the fraction of the final result is lost: x 10 and
            // width 90 become 30 and 270, y 10 and height 80 become 21 and 168.
            const ST_IVS_RECT r = {static_cast<int16_t>(c.x1 * kSrcW / 640),
                                   static_cast<int16_t>(c.y1 * kSrcH / 512),
                                   static_cast<int16_t>((c.x2 - c.x1) * kSrcW / 640),
                                   static_cast<int16_t>((c.y2 - c.y1) * kSrcH / 512)};
            o->fConf = static_cast<float>(t.dKeyConf);
            o->stCatchRect = r;
            // The capture and key images are descriptors of the node's frame and share its pixels.
            o->stCatchYuv = node->DL_Src;
            o->fSnapConf = static_cast<float>(t.dKeyConf);
            o->stKeyRect = r;
            o->stKeyYuv = node->DL_Src;
            o->eClsType = t.enTrackType;
            o->bVwdDone = 0;
        }
    }

    // One node in the order of the ISS Rec stage; the number of fused targets.
    uint32_t run_node()
    {
        // Result and fusion input start empty for each node, so the counts read afterwards belong
        // to this node alone.
        std::memset(static_cast<void *>(result.get()), 0, sizeof(ST_IPC_RESULT));
        std::memset(static_cast<void *>(fuse.get()), 0, sizeof(ST_FUSE_INPUT));
        fuse->uiFrameIndex = node->uiFrameIndex;
        // Runs before the first clock reading, so the key update is in none of the stages.
        update_keys();
        uint64_t t = wall_ns();
        // Charges the time since the previous lap to the given stage and restarts from the same
        // reading, so consecutive stages leave no gap and do not overlap.
        auto lap = [&](uint32_t stage) {
            const uint64_t now = wall_ns();
            stageNs[stage] += now - t;
            t = now;
        };
        QV_IPC_VtrUpdate(rec.get(), &node->DL_Src, node->satTrackingList, node->uiTrackNum, kSrcW, kSrcH);
        lap(kStageCrop);
        QV_IPC_VehKeyProc(chn.get(), node.get(), fuse.get());
        // The key stage has filled the fusion input by now; its plate count is added up over all
        // nodes of the bed.
        plates += static_cast<uint64_t>(fuse->iLprNum);
        lap(kStageKeys);
        uint32_t fused = 0;
        const uint32_t any = QV_IPC_VehFuseOutput(chn.get(), fuse.get(), fuseOut.get());
        lap(kStageFuse);
        // With nothing fused, the vehicle output is left out and the node reports 0, but the
        // remaining output steps and the release still run.
        if (any != 0) {
            fused = fuseOut->uiNum;
            QV_IPC_VehOutputResult(chn.get(), fuseOut.get(), result.get(), node->uiFrameIndex);
        }
        QV_IPC_NmvOutputResult(chn.get(), node.get(), result.get());
        QV_IPC_SetBufFrame(result.get(), rec.get());
        lap(kStageOutput);
        // Last on purpose: the key, fusion and output steps above work on the objects of this
        // node, which are given up here for finished tracks.
        QV_IPC_RecDelFinishObj(rec.get(), node.get());
        lap(kStageRelease);
        return fused;
    }

    uint32_t objects_in_use() const
    {
        uint32_t n = 0;
        for (const ST_REC_OBJ &o : info->astObj)
            n += o.ID != -1 ? 1 : 0;
        return n;
    }
};

std::atomic<uint64_t> g_errLogs{0};

// Counts the error lines and prints the first five.
int32_t quiet_log(uint32_t level, const char *format, va_list args)
{
    // The level is tested first, so other lines are not counted. fetch_add returns the old value,
    // 0 to 4 for the first five errors of the whole process.
    if (level <= 1 && g_errLogs.fetch_add(1, std::memory_order_relaxed) < 5) {
        fputs("vehicle_bench: library log: ", stderr);
        vfprintf(stderr, format, args);
        fputc('\n', stderr);
    }
    return 0;
}

// Crop refresh of 30 vehicle keys: 30 crops cut and scaled into free crops.
void BM_CropRefresh30(benchmark::State &state)
{
    qv_ivs_log_set(quiet_log, 1);
    RecBed bed(false);
    if (!bed.error.empty()) {
        state.SkipWithError(bed.error.c_str());
        return;
    }
    // One live node with IDs 1 to 30 is set up once and reused by all iterations.
    bed.set_tracks(1, 1, 0);
    bed.update_keys();
    const uint64_t allocs = g_allocs.load();
    for (auto _ : state) {
        // Without this reset the crops of earlier iterations would still be counted, and the
        // refresh would no longer start from free slots.
        for (ST_REC_OBJ &o : bed.info->astObj)
            o.iCropNum = 0;
        benchmark::DoNotOptimize(QV_IPC_VtrUpdate(bed.rec.get(), &bed.node->DL_Src, bed.node->satTrackingList,
                                                  kVeh, kSrcW, kSrcH));
    }
    state.counters["allocs_per_node"] =
        static_cast<double>(g_allocs.load() - allocs) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kVeh));
}
BENCHMARK(BM_CropRefresh30)->Unit(benchmark::kMicrosecond);

// Release of 30 objects: six 224 x 224 buffers cleared and flushed each.
void BM_Release30(benchmark::State &state)
{
    qv_ivs_log_set(quiet_log, 1);
    RecBed bed(false);
    if (!bed.error.empty()) {
        state.SkipWithError(bed.error.c_str());
        return;
    }
    const uint64_t allocs = g_allocs.load();
    for (auto _ : state) {
        // Marks all 30 objects as taken again, with IDs 1 to 30, so that each iteration has
        // something to release.
        for (uint32_t i = 0; i < kVeh; ++i)
            bed.info->astObj[i].ID = static_cast<int32_t>(i + 1);
        QV_IPC_RecClearFinishObj(bed.rec.get());
    }
    state.counters["allocs_per_node"] =
        static_cast<double>(g_allocs.load() - allocs) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kVeh));
}
BENCHMARK(BM_Release30)->Unit(benchmark::kMicrosecond);

// A whole track life of 30 vehicles in two nodes: a live node (capture and
// key images, crops, plate keys) and the ending node (plate and type keys,
// fusion, vehicle output, buffered frames, releases). Times and allocations
// are per node.
void BM_VehicleNode30(benchmark::State &state)
{
    qv_ivs_log_set(quiet_log, 1);
    const uint64_t atCreate = g_allocs.load();
    RecBed bed(true);
    if (!bed.error.empty()) {
        state.SkipWithError(bed.error.c_str());
        return;
    }
    // non-zero: the count sees the library's allocations
    state.counters["create_allocs"] = static_cast<double>(g_allocs.load() - atCreate);
    uint32_t frameIndex = 1;
    uint32_t base = 1;
    // Both nodes use the same base, so the second one ends the tracks that the first one started;
    // then base moves on by 30. The first life has IDs 1 to 30 in frames 1 and 2, the second has
    // 31 to 60 in frames 3 and 4. Only the fused count of the ending node is returned.
    auto life = [&]() {
        bed.set_tracks(frameIndex++, base, 0);
        bed.run_node();
        bed.set_tracks(frameIndex++, base, 1);
        const uint32_t fused = bed.run_node();
        base += kVeh;
        return fused;
    };
    // Three untimed lives let first-use work happen before the baselines below are read; measuring
    // starts with ID 91 and frame 7.
    for (int i = 0; i < 3; ++i)
        life();
    uint64_t fused = 0;
    uint64_t objs = 0;
    uint64_t frames = 0;
    uint64_t left = 0;
    const uint64_t plates = bed.plates;
    const uint64_t errs = g_errLogs.load();
    uint64_t stages[kStages];
    // A copy of the sums so far, because the warm-up lives have already added to them.
    std::memcpy(stages, bed.stageNs, sizeof stages);
    const uint64_t allocs = g_allocs.load();
    const uint64_t zapuNs = PLAT_TEST_ZapuCpuNs();
    const uint64_t rszNs = PLAT_TEST_RszCpuNs();
    for (auto _ : state) {
        fused += life();
        // run_node clears the result at its start, so this reads the ending node only.
        objs += bed.result->ObjNum;
        frames += bed.result->uiBuffFrameNum;
        left += bed.objects_in_use();
    }
    // Each iteration is one life of two nodes. Counters per node divide by this, those per life by
    // the iterations alone.
    const double nodes = 2.0 * static_cast<double>(state.iterations());
    state.counters["allocs_per_node"] = static_cast<double>(g_allocs.load() - allocs) / nodes;
    state.counters["fused_per_life"] = static_cast<double>(fused) / static_cast<double>(state.iterations());
    state.counters["out_objs_per_life"] = static_cast<double>(objs) / static_cast<double>(state.iterations());
    state.counters["buf_frames_end"] = static_cast<double>(frames) / static_cast<double>(state.iterations());
    state.counters["plates_per_life"] =
        static_cast<double>(bed.plates - plates) / static_cast<double>(state.iterations());
    double nodeNs = 0.0;
    // Nanoseconds to microseconds, averaged over both kinds of node; a stage that works mainly in
    // the ending node therefore shows about half its cost there.
    for (uint32_t k = 0; k < kStages; ++k) {
        const double ns = static_cast<double>(bed.stageNs[k] - stages[k]);
        state.counters[kStageName[k]] = ns / 1000.0 / nodes;
        nodeNs += ns;
    }
    // The sum of the timed stages; setting up tracks and updating keys are not in it.
    state.counters["node_us"] = nodeNs / 1000.0 / nodes;
    // The stand-in's model passes and scaling, apart from the library's own work.
    state.counters["zapu_us"] = static_cast<double>(PLAT_TEST_ZapuCpuNs() - zapuNs) / 1000.0 / nodes;
    state.counters["rsz_us"] = static_cast<double>(PLAT_TEST_RszCpuNs() - rszNs) / 1000.0 / nodes;
    state.counters["err_logs"] = static_cast<double>(g_errLogs.load() - errs);
    // Mean number of objects still taken after a life; 0 means that every ending node released all
    // of them.
    state.counters["objs_left"] = static_cast<double>(left) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_VehicleNode30)->Unit(benchmark::kMillisecond);

} // namespace
