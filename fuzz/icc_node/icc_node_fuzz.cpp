// Messages from a program of the terminal to the card reader's slot devices, in the
// device-access seam's format (ioctl, read, write, notice settings). The first input byte picks
// the slot; then each message is a 16-bit little-endian length and that many bytes. The answers
// must keep to the seam's answer format.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "simicc/node.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    simicc::Reader reader(nullptr, [](pid_t, int) {});  // signals nobody
    std::string err;
    reader.insert(0, "atr 3B 00\napdu 00 B0 00 00 04 => 01 02 03 04 90 00", "user", &err);
    reader.insert(1, "atr 3B 80 01 81\napdu 00 CA 00 00 => 90 00", "sam", &err);
    simicc::NodeConn conn;
    conn.index = data[0] % ICC_SLOTS;
    conn.id = 1;
    static uint8_t ans[simicc::kNodeAnswerMax];
    size_t pos = 1;
    while (pos + 2 <= size) {
        size_t n = data[pos] | static_cast<size_t>(data[pos + 1]) << 8;
        pos += 2;
        if (n > size - pos) n = size - pos;
        size_t alen = simicc::node_answer(reader, conn, data + pos, n, ans);
        devio_ioctl_ans a;
        memcpy(&a, ans, sizeof a);
        if (alen != sizeof a + a.length || a.length > DEVIO_IOCTL_MAX || a.magic != DEVIO_IOCTL_MAGIC ||
            (a.result < 0 && a.length))
            __builtin_trap();
        pos += n;
    }
    reader.disconnect(conn.id);
    return 0;
}
