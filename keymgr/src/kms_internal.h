// Build settings and shared helpers of the PED dispatch and the pad links, not exported.
#pragma once

#include "korva.h"

// The two builds: libkeymgr, and its variant (KMS_ZQ_CUSTOMIZE) with smaller TypeC buffers, a
// fixed TypeC pause and no ECDH or CSR dispatch.
#ifdef KMS_ZQ_CUSTOMIZE
#define KMS_TYPEC_BUF_SIZE 4096
#else
#define KMS_TYPEC_BUF_SIZE 7168
#endif

#define kms_log(...) OsLog(1, __VA_ARGS__)

#include <atomic>

namespace keymgr {
// Set by the SIGPIPE handler that a flow installs; the next send logs it.
extern std::atomic<bool> g_sigpipe;
void port_mark_open(bool open);
int port_channel();
}  // namespace keymgr
