// Exported calls of the key-management library: C linkage, default visibility (everything else
// in the library is hidden; the terminal-management library uses some of the same internal names
// and a process may load both).
#pragma once

#define KMS_EXPORT extern "C" __attribute__((visibility("default")))
