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

// Writes the models of QV_SCENE_WriteRecModels for these targets into dir
// (ending in '/'); sizes are the targets' source boxes (width, height).
uint32_t WriteRecModels(const std::vector<QV_SCENE_REC_TARGET> &targets, const std::string &dir,
                        const std::vector<std::pair<double, double>> &sizes);

} // namespace qvscene
