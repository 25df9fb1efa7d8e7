// The agent's base64 decoder on any text and capacity: it never writes past the capacity, and
// what it accepts encodes back to a text that decodes to the same bytes.
#include <agentport/agentport.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const int capacity = data[0];
    std::vector<unsigned char> out(static_cast<size_t>(capacity));
    const char *text = reinterpret_cast<const char *>(data + 1);
    const int n = qvrt_base64_decode(text, static_cast<int>(size - 1), out.data(), capacity);
    if (n < 0) return 0;
    if (n > capacity) abort();
    std::vector<char> again(static_cast<size_t>(n) / 3 * 4 + 8);
    const int len = qvrt_base64_encode(out.data(), n, again.data(), static_cast<int>(again.size()));
    if (len < 0) abort();
    std::vector<unsigned char> back(static_cast<size_t>(n) + 1);
    if (len >= 2 && (qvrt_base64_decode(again.data(), len, back.data(), n + 1) != n ||
                     std::memcmp(back.data(), out.data(), static_cast<size_t>(n)) != 0))
        abort();
    return 0;
}
