// The function tunnel, the device-authentication and the local key-injection commands on outside command texts, in mode
// 1, with the key-injection client's calls standing in process: each call fills every byte of
// the room it is given (ASan sees a room larger than the area) and reports a length that byte 0
// of the input picks, true or a lie. Answers are single frames no longer than the tunnel's limit.
#include <stdlib.h>
#include <string.h>

#include <cstdint>
#include <vector>

#include "keyinj/ki_chunk.h"
#include "keyinj/ki_cmd.h"
#include "keyinj/ki_comm.h"
#include "kinja.h"
#include "../../keyinj/tests/ki_memline.h"
#include "../../keyinj/tests/libfill.h"

using namespace libfill;

extern "C" {
// The reported length is the return value here, not an out parameter. Bit 2 of g_pick turns it
// into -1, but only after the room has been filled, so the caller meets a failure with its buffer
// already overwritten.
int RkiGetDevId(unsigned short limit, unsigned char *out) {
    fill(out, limit);
    return (g_pick & 4) ? -1 : reported(limit);
}
// This call is given no room size, so 2048 is a fixed contract: the caller's area must hold that
// many bytes whatever length comes back.
int RkiReadInfo(unsigned char, unsigned char *out) {
    fill(out, 2048);
    return (g_pick & 4) ? -1 : reported(2048);
}
int RkiReadPuk(unsigned char, int *length, unsigned char *out) {
    // *length is the room on entry and the answer's length on return, so the fill must come before
    // the next line overwrites it.
    fill(out, *length);
    *length = reported(*length);
    return result();
}
int RkiGetDevAuthData(unsigned char, unsigned short length, const unsigned char *data, int *out_length,
                      unsigned char *out) {
    touch(data, length);
    fill(out, *out_length);
    *out_length = reported(*out_length);
    return result();
}
int RkiGenEcdhDevKey(unsigned short length, const unsigned char *host, unsigned short *out_length,
                     unsigned char *out) {
    touch(host, length);
    // The room is used up before the length is replaced. The out length is unsigned, so a negative
    // report is turned into 0; a plain cast would make -1 into 65535.
    fill(out, *out_length);
    *out_length = static_cast<unsigned short>(reported(*out_length) < 0 ? 0 : reported(*out_length));
    return result();
}
int RkiGenDevCsr(unsigned char, const char *cid, const char *cinfo, int, int *csr_length, unsigned char *csr,
                 int *blob_length, unsigned char *blob) {
    // Both texts come without a length, so strlen relies on the caller having terminated them with
    // a NUL.
    touch(reinterpret_cast<const unsigned char *>(cid), static_cast<int>(strlen(cid)));
    touch(reinterpret_cast<const unsigned char *>(cinfo), static_cast<int>(strlen(cinfo)));
    fill(csr, *csr_length);
    fill(blob, *blob_length);
    *csr_length = reported(*csr_length);
    *blob_length = reported(*blob_length);
    return result();
}
int RkiWritePuk(unsigned char, unsigned short l1, const unsigned char *d1, unsigned short l2, const unsigned char *d2) {
    touch(d1, l1);
    touch(d2, l2);
    return result();
}
int RkiWriteDevAuthKey(unsigned char, unsigned short l1, const unsigned char *d1, unsigned short l2,
                       const unsigned char *d2) {
    touch(d1, l1);
    touch(d2, l2);
    return result();
}
int RkiGenDevAuthData(unsigned char, unsigned char) { return result(); }
int RkiVerifyDevAuthToken(unsigned char length, const unsigned char *token) {
    touch(token, length);
    return result();
}
int RkiWriteInfo(unsigned char, unsigned short length, const unsigned char *data) {
    touch(data, length);
    return result();
}
int RkiVerifyPuk(unsigned char, unsigned short length, const unsigned char *data) {
    touch(data, length);
    return result();
}
int RkiInjectKey(unsigned int length, const unsigned char *data, int) {
    touch(data, static_cast<int>(length));
    return result();
}
int RkiUnBindWithKeyList(int count, const unsigned char *list) {
    // The count is used as a byte count, so the list is taken to hold one byte per entry.
    touch(list, count);
    return result();
}
int RkiMakeEcdhKey(unsigned short length, const unsigned char *data) {
    touch(data, length);
    return result();
}
int RkiReadPukTmp(unsigned char index, int *length, unsigned char *out) { return RkiReadPuk(index, length, out); }
int LkiGetDevAuthData(unsigned short l1, const unsigned char *d1, unsigned short l2, const unsigned char *d2,
                      int *out_length, unsigned char *out) {
    // Only the first block is touched here; the call below touches the second and then fills the
    // output.
    touch(d1, l1);
    return RkiGetDevAuthData(0, l2, d2, out_length, out);
}
int LkiGetCertTk(unsigned short l1, const unsigned char *d1, unsigned short l2, const unsigned char *d2,
                 int *out_length, unsigned char *out) {
    return LkiGetDevAuthData(l1, d1, l2, d2, out_length, out);
}
int RkiGetAuthTk(unsigned short l1, const unsigned char *d1, unsigned short l2, const unsigned char *d2,
                 int *out_length, unsigned char *out) {
    return LkiGetDevAuthData(l1, d1, l2, d2, out_length, out);
}
int LkiVerifyDevAuthToken(unsigned char length, const unsigned char *token) {
    return RkiVerifyDevAuthToken(length, token);
}
// The output pointer comes before its length in this signature, so the two are swapped when passed
// on to RkiReadPuk.
int RKIGetLkiCertKey(unsigned char, unsigned char, unsigned char *out, int *length) { return RkiReadPuk(0, length, out); }
int RkiWriteLkiCertKey(unsigned char, unsigned char, const unsigned char *key, unsigned short kl, const unsigned char *pvk,
                       unsigned short pl) {
    // Here each pointer precedes its length, while RkiWritePuk takes the length first, so the
    // pairs are reordered.
    return RkiWritePuk(0, kl, key, pl, pvk);
}
int RkiInjectEncryKey(unsigned short length, const unsigned char *data, int, unsigned char *out, int *out_length) {
    return RkiGetDevAuthData(0, length, data, out_length, out);
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > KI_FRAME_MAX) return 0;
    g_pick = data[0];
    std::vector<uint8_t> payload(data + 1, data + size);  // exact size: ASan sees overruns
    kimem::Line line;
    line.tool = [&](kimem::Line &l, const kimem::Bytes &b) {
        // Single bytes get no reply; only longer sends count as answers. For DF, the three framing
        // bytes are taken off the size, so a 3,075-byte frame passes and a 3,076-byte one aborts.
        if (b.size() > 1) {
            // One frame: start, text, end, LRC; a tunnel answer stays within 3,072 characters.
            if (b.size() > 3 && b[1] == 'D' && b[2] == 'F' && b.size() - 3 > 3072) abort();
            l.arrive({KI_ACK});
        }
    };
    kimem::attach(&line);
    ki_set_mode(1);
    // Other commands take the same text after their own command byte (not 0xD6 and 0xE2: they
    // start threads).
    const int sel = (g_pick >> 3) & 7;
    // Selector 0 leaves the text as it came, so the input names its own command. With g_pick 0x28
    // the selector is 5 and the text starts with E0. The size test keeps the two-byte copy inside
    // the payload.
    if (sel && payload.size() >= 2) {
        static const char *const cmds[] = {"DF", "D2", "D3", "E3", "D1", "E0", "E4", "E5"};
        // Overwriting in place keeps the payload's exact size, so reads past the text still show.
        memcpy(payload.data(), cmds[sel], 2);
    }
    ki_cmd_process(payload.data(), static_cast<int>(payload.size()));
    // The line is a local object, so it is detached before the function returns and destroys it.
    ki_comm_detach();
    ki_set_mode(0);
    // Without bit 6, a partly collected chunk sequence can stay in the reassembly buffer and be
    // continued by the next input.
    if (g_pick & 0x40) ki_packet_free();
    return 0;
}
