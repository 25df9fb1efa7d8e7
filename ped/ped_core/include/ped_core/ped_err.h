/* Result codes of the secure storage beside the daemon's catalogue. */
#ifndef PED_CORE_PED_ERR_H
#define PED_CORE_PED_ERR_H

#include "ped_daemon/ped_errno.h"

#define ERR_BPK_RANGE (-201)
#define ERR_BPK_OPEN (-203)
#define ERR_BPK_READ (-204)
#define ERR_BPK_WRITE (-205)
#define ERR_STORAGE_OPEN (-101)
#define ERR_STORAGE_CREATE (-102)
#define ERR_KEY_DUPLICATE (-503)
#define ERR_PED_RSA_NO_MODULUS (-3821)

#endif
