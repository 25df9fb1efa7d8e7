// A message from the cash register, as the SSP1126 link receives it. First byte 0: the rest is the
// received message as is. First byte 1: the rest is a field list (number, length, data ...) that is
// packed with a good MAC first, so the field checks behind the MAC run too.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "ecr/ssp1126.h"
#include "host/iso8583.h"

namespace {

int check_code(const unsigned char *buf, int len, char code[7]) {
    // An exact-size block, so a read past the message is seen.
    std::vector<unsigned char> exact(buf, buf + len);
    memset(code, 'x', 7);
    int r = SSP1126_ProcessCodeOf(exact.data(), len, code);
    if (r != 0 && r != 1) abort();
    if (r == 0 && code[0] != '\0') abort();
    if (r == 1 && strlen(code) != 6) abort();
    if (r == 1) (void)SSP1126_FindRequest(code, "");
    // What gives a code is a whole message to the receiver, which never waits on it.
    int state = SSP1126_MessageState(exact.data(), len);
    if (state < -1 || state > 1 || (r == 1 && state != 1)) abort();
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 4000) return 0;
    if (data[0] == 0) {
        char code[7];
        check_code(data + 1, static_cast<int>(size - 1), code);
        return 0;
    }
    IsoMessage m;
    memset(&m, 0, sizeof m);
    CreateMessage("0300", &m);
    Packager_SetHeader(&m, nullptr);
    size_t pos = 1;
    while (pos + 2 <= size) {
        int number = data[pos] % 64 + 1;
        size_t len = data[pos + 1];
        pos += 2;
        if (len > size - pos) len = size - pos;
        if (number != 64 && len > 0) SetField(&m, number, data + pos, static_cast<int>(len));
        pos += len;
    }
    unsigned char zero[8] = {};
    SetField(&m, 64, zero, 8);
    unsigned char packed[3000];
    int n = ISO_Pack_SSP1126(&m, packed, sizeof packed);
    if (n > 7) {
        char code[7];
        int r = check_code(packed + 7, n - 7, code);
        // A sound message with a six-character field 3 gives that code, and nothing else does.
        IsoMessage back;
        memset(&back, 0, sizeof back);
        int sound = SSP1126_CheckMessage(&back, packed + 7, n - 7);
        const IsoField *f3 = sound && HasField(&back, 3) ? back.fields[3] : nullptr;
        bool has_code = f3 && f3->len == 6;
        if (has_code != (r == 1)) abort();
        if (has_code && memcmp(code, f3->data, 6) != 0) abort();
        ISO_FreeMem(&back);
    }
    ISO_FreeMem(&m);
    return 0;
}
