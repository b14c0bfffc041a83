// Model path joining and integer helpers.
#pragma once

#include <cstdint>

uint32_t QV_IPC_SetModelPath(char *dstPath, uint32_t dstSize, const char *modelDir, const char *modelName);
int32_t QV_CalcImgSize(uint32_t width, uint32_t height);
int32_t QVGetRectCentx(int16_t x, int16_t width);
int32_t QVGetTwoValueMean(int32_t a, int32_t b);
