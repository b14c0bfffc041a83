// Tracker output targets and key-frame entries built by hand for the tests
// of the tracking stages.
#pragma once

#include <cstring>

#include "qv_ivs_trkbydetproc.h"
#include "qv_keyframe.h"

namespace mottest
{

// A confirmed target that has moved away from its start; no detection record.
inline ST_MOT_TARGET tgt(int32_t id, int32_t cls, ST_IVS_RECT r, bool confirmed = true)
{
    ST_MOT_TARGET t;
    std::memset(&t, 0, sizeof t);
    t.iTrackID = id;
    t.enDetailClass = cls;
    t.enLastDetClass = cls;
    t.stMainRect = r;
    t.stBodyRect = r;
    t.bConfirmed = confirmed ? 1 : 0;
    t.iInputIdx = -1;
    t.sStartCx = static_cast<int16_t>(r.x + r.w / 2 + 100); // moved away
    t.sStartCy = static_cast<int16_t>(r.y + r.h / 2);
    return t;
}

// Ended where it started.
inline ST_MOT_TARGET parked(int32_t id, int32_t cls)
{
    ST_MOT_TARGET t = tgt(id, cls, {100, 100, 40, 40});
    t.bDeleted = 1;
    t.sStartCx = 120;
    t.sStartCy = 120;
    return t;
}

inline ST_KEYFRAME_OUT_TARGET entry(int32_t relatT, int32_t id)
{
    ST_KEYFRAME_OUT_TARGET e;
    std::memset(&e, 0, sizeof e);
    e.iConfirmedIdx = relatT;
    e.iTrackID = id;
    return e;
}

} // namespace mottest
