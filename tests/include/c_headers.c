/* Every public header, compiled as C. */
#include "qv_base.h"
#include "qv_ipc_result.h"
#include "qv_ivs_geom.h"
#include "qv_ivs_type.h"
#include "qv_mdl.h"

size_t qv_c_sizeof_ret(void)
{
    return sizeof(QV_RET);
}
