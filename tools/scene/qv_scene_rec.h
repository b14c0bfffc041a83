// Scripts of the recognisers on the recognition layout: what each target's
// models say, and the model files scripted by the first byte of each input.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "qv_scene.h"

namespace qvscene
{

// The facts of a target of kind `kind` in grey `grey`; `ordinal` counts the
// earlier targets of its kind.
void RecFacts(uint32_t kind, uint32_t ordinal, uint8_t grey, uint32_t parent, QV_SCENE_REC_TARGET *out);

// Files of WriteRecModels.
constexpr uint32_t kRecVehicleFiles = 1; // "mqe.wk", "mqs.wk", "wus.wk", "vehicle_index.txt"
constexpr uint32_t kRecOtherFiles = 2;   // "mqe_moto.wk", "mqs_moto.wk", "owt.wk", "jqw.wk"
constexpr uint32_t kRecAllFiles = kRecVehicleFiles | kRecOtherFiles;

// Writes the models of QV_SCENE_WriteRecModels for these targets into dir
// (ending in '/'), those of the files mask; sizes are the targets' source
// boxes (width, height).
uint32_t WriteRecModels(const std::vector<QV_SCENE_REC_TARGET> &targets, const std::string &dir,
                        const std::vector<std::pair<double, double>> &sizes, uint32_t files);

// All-target layout: the facts of a target of kind `kind` in grey `grey`;
// `ordinal` counts the earlier targets of its kind, `personKind` and
// `personOrdinal` are those of the person a head or a face belongs to (of a
// person: its own).
void AllFacts(uint32_t kind, uint32_t ordinal, uint8_t grey, uint32_t parent, uint32_t personKind,
              uint32_t personOrdinal, QV_SCENE_REC_TARGET *out);

// The models of QV_SCENE_WriteAllModels besides the vehicle ones, into dir
// (ending in '/').
uint32_t WriteAllModels(const std::vector<QV_SCENE_REC_TARGET> &targets, const std::string &dir);

} // namespace qvscene
