/* Every public header, compiled as C. */
#include "qv_base.h"

size_t qv_c_sizeof_ret(void)
{
    return sizeof(QV_RET);
}
