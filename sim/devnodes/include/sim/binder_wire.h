// Messages between a process's binder node handler (sim/devnodes) and the simulated binder
// driver (sim/binder, "simbinder"), over sequenced-packet connections to "<root>/dev/binder".
//
// The first connection of an open is the process's main connection (BW_OPEN); every thread that
// issues requests gets its own connection that joins the process (BW_JOIN), so a reply reaches
// the thread that called and a transaction reaches a looper. Closing the main connection releases
// the process: blocked threads are answered EBADF and its objects die. The node handler closes it
// only once no thread of the process is inside a request, as the device file is released only
// after the last ioctl on it: closing the descriptor wakes no thread.
//
// Commands and returns carry the driver's record contents in fixed-width fields; transaction data
// and offsets follow each record inline (each padded to 4 bytes). Received data goes into the
// process's receive area at area_off; its offsets follow at area_off + the data size rounded up
// to 8.
#pragma once

#include <stdint.h>

namespace simbinder {

enum Op : uint32_t {
    BW_OPEN = 1,
    BW_JOIN = 2,
    BW_VERSION = 3,
    BW_MAX_THREADS = 4,
    BW_CONTEXT_MGR = 5,
    BW_WRITE_READ = 6,
    BW_SYNC = 7,  // answered once the driver's log is written out (any connection may ask)
    BW_SET_VERSION = 8,  // the version BINDER_VERSION answers from now on (a: 0 for the build's)
    // The thread's read was interrupted by a signal: a read still waiting is answered -1 EINTR;
    // one already answered is not. Gets no answer of its own.
    BW_INTERRUPT = 9,
    BW_READERS = 10,  // answers the number of looper threads of process id a that wait in a read
};

// BW_WRITE_READ flags in Hdr::a.
constexpr uint32_t kRead = 1;       // wait for something to read
constexpr uint32_t kWriteOnly = 2;  // commands only: no answer is sent

struct Hdr {
    uint32_t op;
    uint32_t a;  // BW_JOIN: process id; BW_MAX_THREADS: count; BW_WRITE_READ: flags
    uint32_t b;  // BW_JOIN: secret
    uint32_t len;
};

struct Ans {
    int32_t result;  // BW_OPEN: process id
    int32_t err;
    uint32_t b;      // BW_OPEN: secret
    uint32_t len;    // return bytes that follow
};

enum Kind : uint32_t {
    W_TXN = 1,
    W_REPLY,
    W_FREE,
    W_ACQUIRE,
    W_RELEASE,
    W_DEATH,
    W_ENTER,
    W_REGISTER,
    W_EXIT,

    R_NOOP = 100,
    R_COMPLETE,
    R_TXN,
    R_REPLY,
    R_DEAD_REPLY,
    R_FAILED_REPLY,
    R_SPAWN,
    R_DEAD_BINDER,
    R_ERROR,
};

struct WTxn {  // W_TXN, W_REPLY; data and offsets follow
    uint32_t kind;
    uint32_t handle;
    uint32_t code;
    uint32_t flags;
    uint32_t data_size;
    uint32_t offs_size;
};

struct WWord {  // W_FREE (area offset), W_ACQUIRE, W_RELEASE (handle), R_ERROR
    uint32_t kind;
    uint32_t value;
};

struct WDeath {  // W_DEATH, R_DEAD_BINDER
    uint32_t kind;
    uint32_t handle;
    uint64_t cookie;
};

struct RTxn {  // R_TXN, R_REPLY; data and offsets follow
    uint32_t kind;
    uint32_t code;
    uint32_t flags;
    int32_t sender_pid;
    uint32_t sender_euid;
    uint32_t data_size;
    uint32_t offs_size;
    uint32_t area_off;
    uint64_t target;
    uint64_t cookie;
};

static_assert(sizeof(WTxn) == 24 && sizeof(RTxn) == 48 && sizeof(WDeath) == 16, "wire records");

constexpr uint32_t kAreaSize = 0xFE000;
constexpr uint32_t kMaxMessage = 2u << 20;

inline uint32_t pad4(uint32_t n) { return (n + 3) & ~3u; }
inline uint32_t pad8(uint32_t n) { return (n + 7) & ~7u; }

}  // namespace simbinder
