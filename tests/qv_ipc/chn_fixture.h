// A hand-built channel record for tests that call the stage routines
// directly: 1920 x 1080 source, 960 x 512 detection, 640 x 512 tracking and
// the creation configuration.
#pragma once

#include <cstring>
#include <memory>

#include "qv_ipc_chn.h"
#include "qv_ipc_global.h"
#include "qv_ivs_geometric.h"

namespace ipctest
{

const int32_t kSrcW = 1920;
const int32_t kSrcH = 1080;
const int32_t kDetW = 960;
const int32_t kDetH = 512;

struct Channel {
    std::unique_ptr<QV_IPC_HANDLE> p{new QV_IPC_HANDLE()};
    QV_IPC_HANDLE &c = *p;
    explicit Channel(uint32_t chType = 0, uint32_t modelType = 0)
    {
        std::memset(static_cast<void *>(p.get()), 0, sizeof(QV_IPC_HANDLE));
        c.enChannelType = chType;
        c.ModelType = modelType;
        c.iSrcWidth = kSrcW;
        c.iSrcHeight = kSrcH;
        c.iDetWidth = kDetW;
        c.iDetHeight = kDetH;
        c.iMotWidth = QV_IPC_MOT_WIDTH;
        c.iMotHeight = QV_IPC_MOT_HEIGHT;
        QV_IPC_SetDefaultAlgCfg(&c.stAlgCfg, kDetW, kDetH);
    }
};

// The rectangle x0..x1 x y0..y1 as a four-point polygon.
inline ST_IVS_POLYGON square(int16_t x0, int16_t y0, int16_t x1, int16_t y1)
{
    ST_IVS_POLYGON p = {};
    p.uiPointNum = 4;
    p.astPoint[0] = stPoint(x0, y0);
    p.astPoint[1] = stPoint(x1, y0);
    p.astPoint[2] = stPoint(x1, y1);
    p.astPoint[3] = stPoint(x0, y1);
    return p;
}

// Runs the library in traditional mode while it lives.
class Traditional
{
  public:
    Traditional() : g_(QV_IPC_GetGlobalHandle()), prev_(g_->stInitParam.run_mode)
    {
        g_->stInitParam.run_mode = 1;
    }
    ~Traditional()
    {
        g_->stInitParam.run_mode = prev_;
    }
    Traditional(const Traditional &) = delete;
    Traditional &operator=(const Traditional &) = delete;

  private:
    QV_IPC_GLOBAL_HANDLE *g_;
    decltype(QV_IPC_GLOBAL_HANDLE::stInitParam.run_mode) prev_;
};

} // namespace ipctest
