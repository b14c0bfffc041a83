// Scene of the all-target channel (type 0): what the face, person and
// re-identification models say of each target, and those models scripted by
// the first byte of each input.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "hwk_builder.h"
#include "qv_scene.h"
#include "qv_scene_rec.h"

namespace qvscene
{

namespace
{

constexpr uint32_t kFrames = 256; // one script frame per first byte
constexpr uint32_t kFaceSide = 96;
constexpr uint32_t kPedW = 64;
constexpr uint32_t kPedH = 128;
constexpr uint32_t kReidSide = 64;
constexpr uint32_t kFeaLen = 8;

int32_t Q12(double v)
{
    return static_cast<int32_t>(std::lround(v * hwk::kOne));
}

uint32_t Save(const hwk::Builder &b, const std::string &path)
{
    const std::vector<uint8_t> data = b.Build();
    FILE *fp = fopen(path.c_str(), "wb");
    if (fp == nullptr)
        return QV_SCENE_ERR_FILE;
    const bool ok = fwrite(data.data(), 1, data.size(), fp) == data.size();
    return fclose(fp) != 0 || !ok ? QV_SCENE_ERR_FILE : 0;
}

bool is_person_part(uint32_t kind)
{
    return kind == QV_SCENE_KIND_PERSON || kind == QV_SCENE_KIND_TURNED || kind == QV_SCENE_KIND_HEAD ||
           kind == QV_SCENE_KIND_FACE;
}

// Feature value j of person number id: one strong value, the others low.
float feature(uint32_t id, uint32_t j)
{
    return (j + 3 * id) % kFeaLen == 0 ? 0.9f : 0.1f;
}

hwk::Builder Dense(uint32_t w, uint32_t h, uint32_t ow, uint32_t oc, std::vector<std::vector<int32_t>> frames)
{
    hwk::Builder b;
    b.Segment()
        .Src(hwk::kTypeYuv420, w, h, 3, "data")
        .Dst(hwk::kTypeS32, ow, 1, oc, "out", hwk::Gen::Dense(hwk::kSelByte, std::move(frames)));
    return b;
}

} // namespace

void AllFacts(uint32_t kind, uint32_t ordinal, uint8_t grey, uint32_t parent, uint32_t personKind,
              uint32_t personOrdinal, QV_SCENE_REC_TARGET *out)
{
    // Vehicles and non-motor vehicles as in the recognition layout; the
    // others carry no recogniser facts of that layout.
    const bool recKind = kind == QV_SCENE_KIND_VEHICLE || kind == QV_SCENE_KIND_NONMOTOR;
    RecFacts(recKind ? kind : QV_SCENE_KIND_PERSON, ordinal, grey, parent, out);
    out->uiKind = kind;
    const float none[3] = {0.05f, 0.05f, 0.9f};
    const float person[3] = {0.9f, 0.05f, 0.05f};
    const float cyclist[3] = {0.1f, 0.85f, 0.05f};
    const float *ped = kind == QV_SCENE_KIND_RIDER ? cyclist : is_person_part(kind) ? person : none;
    memcpy(out->afIsPed, ped, sizeof out->afIsPed);
    if (!is_person_part(kind))
        return;
    // Frontal faces: strong key points, a small yaw, a real face. Turned
    // faces: weak key points, a yaw past every pose limit, a doubtful face.
    const bool frontal = personKind == QV_SCENE_KIND_PERSON;
    out->bFrontal = frontal ? 1u : 0u;
    out->fYaw = frontal ? 6.0f : 70.0f;
    for (float &k : out->afKps)
        k = frontal ? 0.9f : 0.05f;
    out->fIsTyre = frontal ? 0.1f : 0.7f;
    const uint32_t id = 2 * personOrdinal + (frontal ? 0u : 1u);
    for (uint32_t j = 0; j < kFeaLen; ++j)
        out->afFeature[j] = feature(id, j);
}

uint32_t WriteAllModels(const std::vector<QV_SCENE_REC_TARGET> &targets, const std::string &dir)
{
    // Face key points (5 peaks), attitude (yaw, pitch, roll / 90), objectness and clarity.
    std::vector<std::vector<int32_t>> kps(kFrames, std::vector<int32_t>(5, 0));
    std::vector<std::vector<int32_t>> att(kFrames, std::vector<int32_t>(3, 0));
    std::vector<std::vector<int32_t>> obj(kFrames, std::vector<int32_t>(1, 0));
    std::vector<std::vector<int32_t>> clear(kFrames, std::vector<int32_t>(2, 0));
    std::vector<std::vector<int32_t>> tyre(kFrames, std::vector<int32_t>(2, 0));
    std::vector<std::vector<int32_t>> ped(kFrames, {Q12(0.05), Q12(0.05), Q12(0.9)});
    std::vector<std::vector<int32_t>> fea(kFrames, std::vector<int32_t>(kFeaLen, 0));
    // Parts of a person say its words: face crops start in the face's grey,
    // the wider re-identification crops in the face's or the head's.
    for (const QV_SCENE_REC_TARGET &t : targets) {
        const uint32_t g = t.uiGrey;
        for (uint32_t c = 0; c < 3; ++c)
            ped[g][c] = Q12(t.afIsPed[c]);
        if (!is_person_part(t.uiKind))
            continue;
        for (uint32_t c = 0; c < 5; ++c)
            kps[g][c] = Q12(t.afKps[c]);
        att[g] = {Q12(t.fYaw / 90.0), Q12(3.0 / 90.0), Q12(2.0 / 90.0)};
        obj[g] = {Q12(0.9)};
        clear[g] = {Q12(0.5), Q12(0.8)};
        tyre[g] = {Q12(t.fIsTyre), Q12(0.1)};
        for (uint32_t j = 0; j < kFeaLen; ++j)
            fea[g][j] = Q12(t.afFeature[j]);
    }
    hwk::Builder ga;
    ga.Segment()
        .Src(hwk::kTypeYuv420, kFaceSide, kFaceSide, 3, "data")
        .Dst(hwk::kTypeS32, 1, 1, 5, "hm", hwk::Gen::Dense(hwk::kSelByte, kps))
        .Dst(hwk::kTypeS32, 3, 1, 1, "att", hwk::Gen::Dense(hwk::kSelByte, att))
        .Dst(hwk::kTypeS32, 1, 1, 1, "obj", hwk::Gen::Dense(hwk::kSelByte, obj))
        .Dst(hwk::kTypeS32, 2, 1, 1, "clear", hwk::Gen::Dense(hwk::kSelByte, clear));
    uint32_t ret = Save(ga, dir + "ga.wk");
    if (ret == 0)
        ret = Save(Dense(kFaceSide, kFaceSide, 2, 1, tyre), dir + "gt.wk");
    if (ret == 0)
        ret = Save(Dense(kPedW, kPedH, 3, 1, ped), dir + "jq.wk");
    if (ret == 0)
        ret = Save(Dense(kReidSide, kReidSide, kFeaLen, 1, fea), dir + "st.wk");
    return ret;
}

} // namespace qvscene
