// The register's side of the SSP1126 message, with the terminal's own codec.
#include "registerpeer/message.h"

#include <string.h>

#include "host/iso8583.h"

namespace registerpeer {

std::vector<unsigned char> register_message(const Fields &fields, bool spoil) {
    IsoMessage m;
    memset(&m, 0, sizeof m);
    CreateMessage("0300", &m);
    Packager_SetHeader(&m, nullptr);
    for (const auto &[n, v] : fields) SetField(&m, n, v.data(), static_cast<int>(v.size()));
    // The length 8 takes in the literal's terminating zero, so seven digits fill the eight-byte
    // field.
    SetField(&m, 64, "2222222", 8);  // the packer writes the MAC over it
    unsigned char out[4096];
    int n = ISO_Pack_SSP1126(&m, out, sizeof out);
    ISO_FreeMem(&m);
    // Two length bytes and five header bytes come before the MTI, so a result of 7 or less, a
    // negative one included, holds no message. Past this test bare has at least one byte, which
    // back() needs.
    if (n <= 7) return {};
    std::vector<unsigned char> bare(out + 7, out + n);
    if (spoil) bare.back() ^= 0x01;
    return bare;
}

bool fields_of(const unsigned char *p, size_t n, Fields *f) {
    IsoMessage m;
    memset(&m, 0, sizeof m);
    bool ok = ISO_Unpack_SSP1126(&m, p, static_cast<int>(n)) > 0;
    if (ok)
        for (int i = 1; i < 64; ++i)
            if (HasField(&m, i) && m.fields[i] && m.fields[i]->data)
                (*f)[i].assign(reinterpret_cast<const char *>(m.fields[i]->data), static_cast<size_t>(m.fields[i]->len));
    ISO_FreeMem(&m);
    return ok;
}

// The test n >= 9 comes first so that the reads up to b[8] stay within the buffer. With n = 100
// the length bytes must be 00 62, which is 98.
bool terminal_message(const unsigned char *b, size_t n, Fields *out, bool *framing, bool *mac) {
    static const unsigned char header[5] = {0x60, 0, 0, 0, 0};
    *framing = n >= 9 && ((static_cast<size_t>(b[0]) << 8) | b[1]) == n - 2 && memcmp(b + 2, header, 5) == 0 &&
               b[7] == 0x03 && b[8] == 0x00;
    *mac = *framing && fields_of(b + 7, n - 7, out);
    return *framing && *mac;
}

}  // namespace registerpeer
