// The host link's reader and the address texts: what the payment host sends on the socket (a
// two-byte big-endian length, then the message) read by VqNetRecv into a buffer of exactly its
// capacity, and the same bytes as an address text for filter_epactal_zero and SockAddrSet.
// Input: two bytes of buffer capacity (big-endian, at most 4,096), then the bytes on the line.
#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/termconfig.h"
#include "mdevice/vqnet.h"
#include "mdevice/vqsock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2 || size > 4098) return 0;
    const int capacity = (data[0] << 8 | data[1]) % 4097;
    const uint8_t *line = data + 2;
    const size_t n = size - 2;

    // The address texts: an accepted text is a plain dotted address the system reads the same.
    std::string text(reinterpret_cast<const char *>(line), n);
    text = text.substr(0, text.find('\0'));
    char plain[16];
    if (filter_epactal_zero(plain, text.c_str()) == 0) {
        if (!memchr(plain, 0, sizeof plain)) abort();
        in_addr a;
        if (inet_pton(AF_INET, plain, &a) != 1) abort();
        sockaddr_in sa;
        if (SockAddrSet(&sa, text.c_str(), 80) != 0 || sa.sin_addr.s_addr != a.s_addr) abort();
    }

    // The reader: the peer wrote the bytes and closed; type 6 (no cable check).
    memset(_TermConfig, 0, sizeof *_TermConfig);
    reinterpret_cast<unsigned char *>(_TermConfig)[584] = 6;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 0;
    if (n > 0 && write(sv[1], line, n) != static_cast<ssize_t>(n)) abort();
    close(sv[1]);
    std::vector<unsigned char> buf(static_cast<size_t>(capacity));
    int r = VqNetRecv(sv[0], buf.data(), capacity, 0);
    if (r > 0) {
        // One whole message: its announced length plus 2, within the buffer, as it came.
        if (r > capacity || n < 2 || r != (line[0] << 8 | line[1]) + 2) abort();
        if (memcmp(buf.data(), line, static_cast<size_t>(r)) != 0) abort();
    } else if (r == -8) {
        // Refused without reading: only a buffer of capacity 0 (no storage at all).
        if (buf.data() != nullptr) abort();
    } else if (r != -99 && r != -3 && r != -2) {
        abort();
    }
    close(sv[0]);
    return 0;
}
