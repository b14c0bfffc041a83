/* Every public header, compiled as C. */
#include "iqv_ipc.h"
#include "qv_base.h"
#include "qv_ipc_result.h"
#include "qv_ivs_geom.h"
#include "qv_ivs_type.h"
#include "qv_ipc_init.h"
#include "qv_mdl.h"
#include "qv_mdl_adapter.h"

/* These functions report sizes as the C compiler sees them. The C++ test declares the ones it uses
   by hand, so a changed signature must be changed there too. */
size_t qv_c_sizeof_ret(void)
{
    return sizeof(QV_RET);
}

size_t qv_c_sizeof_ipc_ability(void)
{
    return sizeof(ST_IPC_ABILITY);
}

size_t qv_c_sizeof_ipc_create_param(void)
{
    return sizeof(ST_IPC_CREATE_PARAM);
}

size_t qv_c_sizeof_ipc_frame(void)
{
    return sizeof(ST_IPC_FRAME);
}
