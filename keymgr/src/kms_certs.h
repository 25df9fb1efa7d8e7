// The CA certificates stored in the library (DER), in the order of the chain file. Their content
// is a build setting; the source that defines them is generated from the build's DER files.
#pragma once

#include "keymgr/kmscomm.h"

struct KmsStoredCert {
    const unsigned char *der;
    int length;
};
extern const KmsStoredCert kKmsStoredCerts[6];
