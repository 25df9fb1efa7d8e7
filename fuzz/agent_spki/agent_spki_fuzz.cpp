// The DER walk of a public key, then the public-key operation with what it read, on any bytes:
// the first byte sets the block length, the next bytes are the block, the rest the key.
#include <agentport/agentport.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 1200) return 0;
    const size_t block_length = data[0] % 64 + 1;
    if (size < 1 + block_length) return 0;
    const uint8_t *block = data + 1;
    const uint8_t *der = block + block_length;
    const size_t der_length = size - 1 - block_length;
    RsaPublicKey *key = nullptr;
    const int rc = qvrt_parse_x509_key(der, static_cast<int>(der_length), &key);
    if (rc != 0) {
        if (key) abort();
        return 0;
    }
    std::vector<unsigned char> out(block_length);
    const int n = qvrt_rsa_decrypt(static_cast<int>(block_length), block, key, out.data());
    if (n > static_cast<int>(block_length)) abort();
    qvrt_free_rsa_chiper(key);
    return 0;
}
