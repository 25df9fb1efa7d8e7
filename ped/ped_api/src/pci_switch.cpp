// The command switch of component 64 and the administration component 66: each payload is decoded
// into the handler's arguments, the handler runs, and the answer is laid out: the result first,
// outputs after it on success (the rows noted below keep outputs on failure too).
#include <string.h>
#include <sys/types.h>

#include "ped_alg/ped_mem.h"
#include "ped_api/ped_api.h"
#include "ped_api/ped_pci.h"
#include "ped_api/ped_rki.h"
#include "ped_core/ped_err.h"
#include "ped_core/ped_neighbours.h"
#include "ped_log.h"
#include "platform_os/os_ident.h"
#include "ped_core/ped_pin.h"

namespace {

// The request protocol: a header of three little-endian words (component, command, payload
// length), then the payload.
constexpr uint32_t PED_IPC_HDR_LEN = 12;
// The fits() check measures client-chosen output sizes against this limit, which counts the
// payload without the 12 header bytes.
constexpr uint32_t PED_IPC_MAX_PAYLOAD = 65536;
constexpr uint32_t PED_COMP_PCI = 64;
constexpr uint32_t PED_COMP_ADMIN = 66;

// PedGetHeader fills these in wire order. uiLength comes from the request and is handed on to the
// payload decoders as their length argument.
struct PedIpcHeader {
    uint32_t uiComponent, uiCommand, uiLength;
};
// Assembling the word byte by byte makes the result independent of host byte order and of the
// alignment of p. Widening before the shifts keeps the top byte in unsigned arithmetic. For
// example, the bytes 40 00 00 00 (hex) read back as 64.
uint32_t PedGetU32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
void PedPutU32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// Reads 12 bytes from b without checking them, so the caller must already hold a complete header.
void PedGetHeader(const uint8_t *b, PedIpcHeader *h) {
    h->uiComponent = PedGetU32(b);
    h->uiCommand = PedGetU32(b + 4);
    h->uiLength = PedGetU32(b + 8);
}
// len counts the payload alone: a result word with no outputs is 4, not 16.
void PedPutHeader(uint8_t *ans, uint32_t comp, uint32_t cmd, uint32_t len) {
    PedPutU32(ans, comp);
    PedPutU32(ans + 4, cmd);
    PedPutU32(ans + 8, len);
}

void put_le32(uint8_t *p, uint32_t v) { PedPutU32(p, v); }

// Collects one answer in place. Handlers write straight into the answer buffer at out, which is 16
// bytes past ans (header plus result word), so finish() has only the header and the result left to
// write.
struct Answer {
    uint8_t *ans;
    uint8_t *out;  // after the result word
    uint32_t cmd;
    int32_t result = 0;
    uint32_t outLen = 0;
    bool keepOutputs = false;  // outputs follow whatever the result
    // Must run last, because the payload length depends on the final result. A case may set outLen
    // without looking at the result, since a non-zero result drops the outputs here unless
    // keepOutputs is set. Command 2 gives 4 + 6 = 10 on success and 4 on failure.
    void finish() {
        uint32_t n = 4 + ((result == 0 || keepOutputs) ? outLen : 0);
        PedPutHeader(ans, PED_COMP_PCI, cmd, n);
        put_le32(ans + PED_IPC_HDR_LEN, static_cast<uint32_t>(result));
    }
};

// An output the client sizes must fit the answer buffer.
bool fits(uint32_t n, Answer &a) {
    // The 8 bytes held back cover the result word and one output length word, so the largest
    // accepted size is 65528.
    if (n <= PED_IPC_MAX_PAYLOAD - 8) return true;
    a.result = ERR_PED_BAD_ARG;
    return false;
}

// Handlers that take the decoded request; a stays as the answer under construction.
void run(int sock, const PedPciReq &q, Answer &a) {
    // The slots are numbered per command and need not be contiguous: command 14 reads n[0], n[3]
    // and n[4] and leaves n[1] and n[2] alone. A change to a row here must match what
    // PedParsePciReq stores for that command.
    const uint32_t *n = q.auiNum;
    const uint8_t *const *f = q.apucField;
    const uint32_t *fl = q.auiFieldLen;
    uint8_t *out = a.out;
    switch (q.uiCommand) {
        case 2:
            a.result = PedGetVer(out);
            a.outLen = 6;
            break;
        case 3:
            a.result = PedSetIntervalTime(n[0]);
            break;
        case 4:
        case 5:
            // A null text tells the handler that the request had none, which an empty string would
            // not. Command 4 has no field to pass and gives null in its place.
            a.result = PedVerifyPin(sock, q.uiCommand, n[0], q.ucHasText ? q.acText : nullptr,
                                    q.uiCommand == 5 ? f[0] : nullptr, n[2], n[3], out);
            a.outLen = 2;
            break;
        case 6:
            a.result = PedEraseKeys();
            break;
        case 8:
            a.result = PedSetFunctionKey(n[0]);
            break;
        case 9: {
            // The outputs are a length word, len data bytes and 10 more bytes. With len = 16 the
            // data starts at out + 4, the last part at out + 20, and outLen is 30.
            const uint32_t len = fl[1];
            a.result = PedMsrKeyEncDec(n[0], f[0], f[1], len, n[2], out + 4, out + 4 + len);
            put_le32(out, len);
            a.outLen = 4 + len + 10;
            break;
        }
        case 10:
            a.result = PedWriteKey(f[0], fl[0]);
            break;
        case 12:
            a.result = PedWriteTIK(f[0]);
            break;
        case 13:
            a.result = PedWriteKeyVar(n[0], n[1], n[2], f[0], fl[0]);
            break;
        case 14:
        case 60: {
            if (q.uiCommand == 60) {
                a.result = PedGetPinBlockJIS(n[0], q.ucHasText ? q.acText : nullptr, f[0], fl[0], n[3], n[4], out);
                a.outLen = 8;
            } else {
                a.result = PedGetPinBlock(n[0], q.ucHasText ? q.acText : nullptr, f[0], fl[0], n[3], n[4], out);
                // The block is 16 bytes when the low four bits of n[3] are 4 or when n[3] is
                // between 0x10 and 0x1F, otherwise 8. So 0x04 and 0x10 give 16, and 0x03 gives 8.
                a.outLen = (n[3] & 0x0F) == 4 || (n[3] >> 4) == 1 ? 16 : 8;
            }
            // An empty PIN is reported as an error but still carries the block. Other errors send
            // the result word alone.
            a.keepOutputs = a.result == ERR_PED_PIN_EMPTY;
            break;
        }
        case 15:
            a.result = PedPinBlockConvert(n[0], f[0], f[1], fl[1], f[2], n[2], out);
            a.outLen = 8;
            break;
        case 16:
        case 54: {
            // The length word goes out even on failure, so it starts from zero and is forced to
            // zero when the result is not 0. Command 16 carries no n[3] for this argument and uses
            // 1 instead.
            uint32_t macLen = 0;
            a.result = PedGetMac(n[0], f[0], fl[0], n[2], q.uiCommand == 54 ? n[3] : 1, out + 4, &macLen);
            put_le32(out, a.result == 0 ? macLen : 0);
            a.outLen = 4 + macLen;
            a.keepOutputs = true;
            break;
        }
        case 17:
        case 55:
            // The output is as long as the input field, so fl[1] serves as the length word.
            // Command 17 passes a fixed 1 where command 55 passes n[3].
            a.result = PedDes(n[0], f[0], f[1], fl[1], n[2], q.uiCommand == 55 ? n[3] : 1, out + 4);
            put_le32(out, fl[1]);
            a.outLen = 4 + fl[1];
            break;
        case 18: {
            // No length word precedes this output; the client derives its size from the header, as
            // payload length minus 4.
            uint32_t kcvLen = 0;
            a.result = PedGetKcv(n[0], n[1], n[2], n[3], f[0], out, &kcvLen);
            a.outLen = kcvLen;
            break;
        }
        case 19:
            a.result = PedDeriveKey(n[0], n[1], n[2], n[3], n[4], n[5]);
            break;
        case 20:
            a.result = PedGetPinDukpt(n[0], q.ucHasText ? q.acText : nullptr, f[0], fl[0], n[3], n[4], out, out + 8);
            // 8 bytes at out and 10 at out + 8.
            a.outLen = 18;
            break;
        case 21:
            a.result = PedGetMacDukpt(n[0], f[0], fl[0], n[2], out, out + 8);
            a.outLen = 18;
            break;
        case 22:
        case 49: {
            const uint32_t len = fl[1];
            // Both commands share one request and answer layout and differ only in the handler
            // called. The answer has the same shape as that of command 9.
            a.result = q.uiCommand == 22 ? PedDukptDes(n[0], n[1], f[0], f[1], len, n[3], out + 4, out + 4 + len)
                                         : PedSymCalcDukpt(n[0], n[1], f[0], f[1], len, n[3], out + 4, out + 4 + len);
            put_le32(out, len);
            a.outLen = 4 + len + 10;
            break;
        }
        case 23:
            a.result = PedGetDukptKsn(n[0], out);
            a.outLen = 10;
            break;
        case 24:
            a.result = PedDukptIncreaseKsn(n[0]);
            break;
        case 25:
            // The handler sets the output length itself through the pointer.
            a.result = PedReadRsaKey(n[0], out, &a.outLen);
            break;
        case 26:
            a.result = PedWriteRsaKey(n[0], f[0], fl[0]);
            break;
        case 27: {
            // Two outputs, each behind its own length word. For len = 256 the second length word
            // sits at out + 260, its 128 bytes at out + 264, and outLen is 392.
            const uint32_t len = fl[0];
            a.result = PedRsaRecover(n[0], f[0], len, out + 4, out + 4 + len + 4);
            put_le32(out, len);
            put_le32(out + 4 + len, 128);
            a.outLen = 4 + len + 4 + 128;
            break;
        }
        case 28: {
            int r = PedReadCipherRsaKey(n[0], out);
            a.result = r;
            if (r > 0) {  // the result is the blob's length, the blob follows
                a.outLen = static_cast<uint32_t>(r);
                // finish() treats a positive result like a failure, so without this flag the blob
                // would be cut off.
                a.keepOutputs = true;
            }
            break;
        }
        case 29:
            a.result = PedWriteCipherRsaKey(n[0], f[0], fl[0]);
            break;
        case 30:
            a.result = PedSetAsteriskLayout(static_cast<int>(n[0]), static_cast<int>(n[1]), static_cast<int>(n[2]),
                                            n[3], static_cast<uint8_t>(n[4]));
            // The eight output bytes are zeros whatever the handler did; they keep the answer at
            // its fixed length.
            memset(out, 0, 8);
            a.outLen = 8;
            break;
        case 31:
            a.result = PedWriteAesKeyCmd(f[0]);
            break;
        case 32: {
            const uint32_t len = fl[1], mode = n[2];
            uint8_t iv[16];
            // Works on a copy because the request field is const, while the vector is sent back
            // after the call in some modes.
            memcpy(iv, f[0], 16);
            a.result = PedAes(n[0], iv, f[1], len, mode, out + 4);
            put_le32(out, len);
            a.outLen = 4 + len;
            // When the low four bits of mode are 6 or 7, the vector as it stands after the call
            // follows the data. With len = 32 that makes 4 + 32 + 16 = 52 output bytes.
            if (a.result == 0 && ((mode & 0x0F) == 6 || (mode & 0x0F) == 7)) {
                memcpy(out + 4 + len, iv, 16);
                a.outLen += 16;
            }
            break;
        }
        case 42:
            a.result = PedSetPinIconLayout(static_cast<int>(n[0]), static_cast<int>(n[1]), static_cast<int>(n[2]),
                                           static_cast<int>(n[3]), q.acText, static_cast<int>(n[4]), q.acText2,
                                           static_cast<int>(n[5]));
            memset(out, 0, 8);
            a.outLen = 8;
            break;
        case 48: {
            // A positive result needs no keepOutputs here, because outLen stays 0 and the answer
            // is the result word alone.
            int r = PedGetPinFromBlock(n[0], f[0], fl[0], n[2], f[1]);
            a.result = r;  // the PIN length on success
            break;
        }
        case 50:
            a.result = PedSetPinBg(static_cast<uint8_t>(n[0]), f[0], fl[0]);
            break;
        case 51:
            a.result = PedCustomKeypad(q.acText, n[1], f[0], static_cast<uint8_t>(n[0]));
            break;
        case 52:
            a.result = PedSetOfflinePin(static_cast<uint8_t>(n[0]), static_cast<uint8_t>(n[1]), f[0], fl[0]);
            break;
        case 56:
            a.result = PedKeyDiversify(static_cast<uint8_t>(n[0]), static_cast<uint8_t>(n[1]),
                                       static_cast<uint8_t>(n[2]), static_cast<uint8_t>(n[3]),
                                       static_cast<uint8_t>(n[4]), f[0]);
            break;
        case 57:
            a.result = PedDFDiverKey(n[0], n[1], n[2], static_cast<uint8_t>(n[3]), f[0], f[1], out);
            a.outLen = 16;
            break;
        case 58:
            a.result = PedDFAuthMerge(f[0], fl[0]);
            break;
        case 59:
            a.result = PedDFSessionCalc(static_cast<uint8_t>(n[0]), f[1], fl[1]);
            break;
        case 61:
            // The injection routine's own code is translated first, so the client sees the mapped
            // value.
            a.result = iPedRkiErrMap(PedRkiInjectKey(f[0], fl[0]));
            break;
        case 62:
            a.result = PedGetPinWFS(q.ucHasText ? q.acText : nullptr, n[1], n[2]);
            break;
        case 63:
            a.result = PedMakePinBlockWFS(n[0], n[1], f[0], fl[0], n[3], out);
            // Only the value 48 selects a 16-byte block. As with commands 14 and 60, the block is
            // also sent with the empty-PIN error.
            a.outLen = n[3] == 48 ? 16 : 8;
            a.keepOutputs = a.result == ERR_PED_PIN_EMPTY;
            break;
        case 68:
            a.result = PedInjectKeyBlock(f[0], fl[0]);
            break;
        case 69:
            a.result = PedGetMacAes(n[0], f[0], fl[0], n[2], out);
            a.outLen = 32;
            // The payload is 36 bytes on success and failure alike. vPciPedApis builds the same
            // shape when the request does not even parse.
            a.keepOutputs = true;
            break;
        case 76: {
            const uint32_t len = fl[1], tagLen = n[5];
            // Refused before the handler runs, because the tag length comes from the client and
            // the tag is placed right behind the data. No outputs have been set yet, so the answer
            // is the error word alone.
            if (tagLen > 16) {
                PedLog("ERR: %s, %d %d:%d", "vPciPedApis", __LINE__, 16, static_cast<int>(tagLen));
                a.result = ERR_PED_BAD_ARG;
                break;
            }
            a.result = PedCalcAesGcm(static_cast<uint8_t>(n[0]), f[0], fl[0], f[1], len, f[2], fl[2],
                                     static_cast<uint8_t>(n[4]), tagLen, f[3], out, out + len);
            // The tag counts only when one of the low seven bits of n[4] is set. With len = 32 and
            // tagLen = 16, n[4] = 1 gives 48 bytes and n[4] = 0x80 gives 32.
            a.outLen = len + ((n[4] & 0x7F) != 0 ? tagLen : 0);
            break;
        }
        case 77:
            // The client names the output size as a bare number, so the request's own length does
            // not bound it. It has to be checked before the handler writes to out.
            if (!fits(n[3], a)) break;
            a.result = GenerateEccKeyPair(static_cast<uint8_t>(n[0]), static_cast<uint8_t>(n[1]),
                                          static_cast<uint8_t>(n[2]), n[3], static_cast<uint8_t>(n[4]), out);
            a.outLen = n[3];
            break;
        case 78:
            a.result = PedWriteEccKey(static_cast<uint8_t>(n[0]), static_cast<uint8_t>(n[1]),
                                      static_cast<uint8_t>(n[2]), f[0], fl[0], static_cast<uint8_t>(n[4]));
            break;
        case 79:
            if (!fits(n[2], a)) break;
            a.result = PedReadEccKey(static_cast<uint8_t>(n[0]), static_cast<uint8_t>(n[1]), n[2],
                                     static_cast<uint8_t>(n[3]), out);
            a.outLen = n[2];
            break;
        case 80: {
            if (!fits(n[3] + 4, a)) break;
            uint32_t sigLen = 0;
            a.result = EccSign(static_cast<uint8_t>(n[0]), static_cast<uint8_t>(n[1]), f[0], fl[0], n[3],
                               static_cast<uint8_t>(n[4]), out + 4, &sigLen);
            // A length above what the client asked for is answered as an empty signature, so the
            // length word and outLen stay in step.
            if (sigLen > n[3]) sigLen = 0;
            put_le32(out, sigLen);
            a.outLen = 4 + sigLen;
            break;
        }
        case 81:
            a.result = EccVerify(static_cast<uint8_t>(n[0]), static_cast<uint8_t>(n[1]), f[0], fl[0], f[1], fl[1],
                                 static_cast<uint8_t>(n[4]));
            break;
        case 82:
            if (!fits(fl[0], a)) break;
            a.result = EccPointMul(static_cast<uint8_t>(n[0]), static_cast<uint8_t>(n[1]), f[0], fl[0],
                                   static_cast<uint8_t>(n[3]), out);
            a.outLen = fl[0];
            break;
        default:
            // Reached when the parser accepts a command that has no case above.
            a.result = ERR_PED_UNSUPPORTED;
            break;
    }
}

}  // namespace

// Answers one request in the caller's buffers: req must hold the header and its payload, and ans
// needs room for the header plus the largest answer. Parse errors are answered as results, so the
// client receives a complete answer on each path.
extern "C" void vPciPedApis(int sock, const uint8_t *req, uint8_t *ans) {
    PedIpcHeader h;
    PedGetHeader(req, &h);
    const uint8_t *payload = req + PED_IPC_HDR_LEN;
    // A PIN entry runs for its caller: the command FIFO is handed to the caller's uid.
    const uint32_t c = h.uiCommand;
    if (c == 4 || c == 5 || c == 14 || c == 20 || c == 62 || (c >= 70 && c <= 75)) {
        pid_t pid = 0;
        uid_t uid = 0;
        gid_t gid = 0;
        // The owner is set before the handler starts, since PIN entry runs inside it. When the
        // peer's credentials cannot be read, the owner passed is -1.
        PedPinEntryOwner(OsGetPeerCred(sock, &pid, &uid, &gid) == 0 ? static_cast<int>(uid) : -1);
    }
    // These commands bypass PedPciReq and Answer. PedAesDukptCommand gets the raw payload, writes
    // from the first payload byte, where the result word normally sits, and returns the length for
    // the header.
    if (h.uiCommand >= 70 && h.uiCommand <= 75) {
        uint32_t n = PedAesDukptCommand(h.uiCommand, payload, h.uiLength, ans + PED_IPC_HDR_LEN);
        PedPutHeader(ans, PED_COMP_PCI, h.uiCommand, n);
        return;
    }
    Answer a{ans, ans + PED_IPC_HDR_LEN + 4, h.uiCommand};
    // One record per thread, so parallel workers do not share it. It outlives the call, which is
    // why it has to be wiped before returning.
    static thread_local PedPciReq q;
    int r = PedParsePciReq(h.uiCommand, payload, h.uiLength, &q);
    if (r == ERR_PED_UNSUPPORTED) {
        PedLog("ERR: vPciPedApis not support this command: %d", h.uiCommand);
        a.result = r;
    } else if (r != 0) {
        a.result = r;
        // The rows whose answer keeps its shape on failure.
        if (h.uiCommand == 16 || h.uiCommand == 54) {
            // Same shape as a failed MAC in run(): the result followed by a zero length word, 8
            // payload bytes in total.
            put_le32(a.out, 0);
            a.outLen = 4;
            a.keepOutputs = true;
        } else if (h.uiCommand == 69) {
            memset(a.out, 0, 32);
            a.outLen = 32;
            a.keepOutputs = true;
        }
    } else {
        run(sock, q, a);
    }
    // Parsed PINs and key fields would otherwise stay in the thread's record until its next
    // request. No path returns between the parse and this line, and finish() does not read q.
    PedWipe(&q, sizeof q);
    a.finish();
}

// Accepts command 6 alone. Its answers are bare headers without a result word, so the client tells
// the outcome from the command number sent back.
extern "C" void vPedAdminApis(int sock, const uint8_t *req, uint8_t *ans) {
    PedIpcHeader h;
    PedGetHeader(req, &h);
    if (h.uiCommand != 6) {
        PedLog("ERR: vPedAdminApis not support this command: %d", h.uiCommand);
        // A refusal is marked by command 8 with an empty payload, where an accepted request gets
        // its own 6 back.
        PedPutHeader(ans, PED_COMP_ADMIN, 8, 0);
        return;
    }
    // Who may lock the PED is the daemon's table's to decide, before this switch runs.
    (void)sock;
    char info[128];
    PedParseAdminTrigger(req + PED_IPC_HDR_LEN, h.uiLength, info);
    PedLog("INFO: ped_trigger_by_pass information : %s", info);
    // Runs before the header is written, so the acknowledgement is prepared only once this call
    // has returned.
    vAttackTrigger(3, 27);
    PedPutHeader(ans, PED_COMP_ADMIN, 6, 0);
}
