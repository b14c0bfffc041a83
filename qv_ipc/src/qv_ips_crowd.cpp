// IPS: crowd detection in five regions.
#include "qv_ips_alg.h"

#include "qv_ivs_common.h"
#include "qv_ivs_log.h"

// Crowd detection returns QV_ERR_NULL_PTR for any arguments and leaves the count unwritten; the
// transform keeps its list unchanged, and the comparator ties all triples.
uint32_t QV_IPS_DetCrowdProc(ST_IPS_DET_CTX *, ST_DET_BUFFER *, uint32_t, uint32_t *)
{
    return QV_ERR_NULL_PTR;
}
uint32_t QV_IPS_Transform(ST_DET_PED_FACE_LIST *, float, float, float, float)
{
    return 0;
}
int32_t QV_DET_AllFaceNMSComparator(const ST_DET_PED_FACE_TRIPLE *, const ST_DET_PED_FACE_TRIPLE *)
{
    return 0;
}
