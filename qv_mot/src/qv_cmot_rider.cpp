#include "qv_cmot.h"

void QV_CMOT_AssociateHumanWithNMV(ST_TBDHANDLE *) {}
void QV_CMOT_NMVAssociation(ST_TBDHANDLE *) {}
void QV_CMOT_VeichleDetailClass(ST_TBDHANDLE *) {}
