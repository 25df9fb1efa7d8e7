// The agent's AES buffer decryption on any text, key length and capacity: the plain length is
// within the output and the text ends with a NUL inside it.
#include <agentport/agentport.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    static const char *keys[] = {"0123456789abcdef", "0123456789abcdefghijklmn",
                                 "0123456789abcdefghijklmnopqrstuv", "short"};
    const char *key = keys[data[0] & 3];
    const int capacity = data[1];
    std::vector<unsigned char> out(static_cast<size_t>(capacity) + 1);
    const int n = QVRT_AES_decrypt(key, data + 2, static_cast<int>(size - 2), out.data(), capacity);
    if (n >= 0 && (n >= capacity + 1 || out[static_cast<size_t>(n)] != 0)) abort();
    return 0;
}
