/*
 * Runs a smart-card reader inside a test process by installing a table of driver operations that
 * call a Reader directly, with no sockets or reader process. Opening a device path yields a
 * made-up descriptor, which each later operation turns back into a slot index. The operations find
 * the reader through one global pointer, so it has to be set before the driver is used and only
 * one instance can serve at a time.
 */
#include "simicc/inproc.h"

#include <gtest/gtest.h>

#include <thread>

namespace simicc {

namespace {

// Descriptors of the in-process driver: kFdBase + table index.
constexpr int kFdBase = 9000;
InProcessReader *g_current = nullptr;

// With five slots, 9000 gives 0 and 9004 gives 4; other numbers give -1, which the transfer
// operations report as -9 (EBADF).
int idx(int fd) { return (fd >= kFdBase && fd < kFdBase + ICC_SLOTS) ? fd - kFdBase : -1; }

int op_exists(const char *) { return 1; }
int op_open(const char *path) {
    static const char *paths[ICC_SLOTS] = {"/dev/usercard", "/dev/samcard1", "/dev/samcard2",
                                           "/dev/samcard3", "/dev/samcard4"};
    for (int i = 0; i < ICC_SLOTS; ++i)
        if (std::string(path) == paths[i]) return kFdBase + i;
    return -1;
}
int op_close(int fd) { return idx(fd) < 0 ? -1 : 0; }
int op_ioctl(int fd, uint32_t req, void *arg) {
    int i = idx(fd);
    // Every operation passes connection 1, so threads of the test count as one holder of the SAM
    // channel and do not block each other there.
    return i < 0 ? -9 : g_current->reader().ioctl(i, 1, req, arg);
}
// Yielding before every transfer lets threads that share a slot interleave as they would on a
// real reader, where every byte takes time.
int op_read(int fd, uint8_t *buf, int n) {
    std::this_thread::yield();
    int i = idx(fd);
    return i < 0 ? -9 : g_current->reader().read(i, 1, buf, n);
}
int op_write(int fd, const uint8_t *buf, int n) {
    std::this_thread::yield();
    int i = idx(fd);
    return i < 0 ? -9 : g_current->reader().write(i, 1, buf, n);
}
int op_notify(int fd, int sig) {
    int i = idx(fd);
    return i < 0 ? -9 : g_current->reader().notify(i, 1, getpid(), sig);
}

const IccDriverOps kOps = {op_exists, op_open, op_close, op_ioctl, op_read, op_write, op_notify};

}  // namespace

// The callbacks only add up the waited time and count signals, so card timeouts cost a test no
// real time and no process is signalled.
InProcessReader::InProcessReader()
    : reader_([this](int64_t ns) { waited_ += ns; }, [this](pid_t, int) { ++signals_; }) {
    g_current = this;
    icc_set_driver(&kOps);
}

InProcessReader::~InProcessReader() {
    for (int i = 0; i < ICC_SLOTS; ++i) {
        // Slot numbers skip 1: index 0 is slot 0, index 1 is slot 2 and index 4 is slot 5.
        // Resetting the descriptors keeps this reader's numbers from outliving it.
        int *fd = icc_slot_fd(i == 0 ? 0 : i + 1);
        if (fd) *fd = -1;
    }
    icc_set_driver(nullptr);
    g_current = nullptr;
}

void InProcessReader::insert(int slot, const std::string &script) {
    std::string err;
    if (!reader_.insert(index(slot), script, "script", &err)) ADD_FAILURE() << "card script: " << err;
}

}  // namespace simicc
