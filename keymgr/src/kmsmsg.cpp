// The server messages: TLV items, request bodies, reply parsing, the frame over the link
// callbacks with its exchange and its two receivers, and the steps that tie them to the PED.
#include "keymgr/kmsmsg.h"
#include "keymgr/kmsflow.h"

#include <string.h>

#include <algorithm>
#include <atomic>

#include "keymgr/applib.h"
#include "keymgr/pedrki.h"
#include "kms_export.h"
#include "kms_internal.h"
#include "tms/mgmt_frame.h"

__attribute__((visibility("default"))) KmsStartFn pcKMSStart = nullptr;
__attribute__((visibility("default"))) KmsResetFn pcKMSReset = nullptr;
__attribute__((visibility("default"))) KmsSendFn pcKMSSendPack = nullptr;
// KmsInit does not assign this one. While it is null, KmsSendRecv uses the network receiver for
// every communication type.
__attribute__((visibility("default"))) KmsRecvByteFn pcKMSRecvByte = nullptr;
__attribute__((visibility("default"))) KmsCloseFn pcKMSExitClose = nullptr;
__attribute__((visibility("default"))) KmsNetRecvFn pcKMSNetRecv = nullptr;
__attribute__((visibility("default"))) void (*pcKMSDisplayString)(const char *text) = nullptr;
// Both message areas, the last error, the display text and the modem block live here once for the
// whole process, so only one flow can run at a time.
__attribute__((visibility("default"))) KmsVars p_gbKmsVars;
// Number of the next request. It carries on across flows and KmsInit calls.
__attribute__((visibility("default"))) uint32_t gKmsTransCode = 0;
// Holds pointers into the receive area, not copies. They are good until the next reply is copied
// there, which lets a step two request use what the step one reply brought.
__attribute__((visibility("default"))) KmsParseData p_gbParseData;

namespace {

constexpr int kBody = KMS_AREA_SIZE;
// Three BCD bytes hold six digits, so the number after 999999 is 0.
constexpr uint32_t kSeqLimit = 1000000;

int fail(int code, int detail) {
    Kms_SetErrorCode(code, detail);
    return code;
}

struct Tag {
    uint8_t b[3];
};
constexpr Tag kType{{0xFF, 0x90, 0x00}}, kSeq{{0xFF, 0x90, 0x03}}, kDevId{{0xFF, 0xA4, 0x00}},
    kPuk4{{0xFF, 0xA4, 0x04}}, kPuk5{{0xFF, 0xA4, 0x06}}, kAuth{{0xFF, 0xA2, 0x04}},
    kEcdhDev{{0xFF, 0xA4, 0x23}}, kCsr{{0xFF, 0xA4, 0x20}};

// Joins three bytes with the highest first, so FF 90 10 becomes 0xFF9010 as in the parser's case
// labels.
uint32_t tag_value(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
}

// Appends one item at send_area[*pos]; false (last error 1410) when it cannot be built or does
// not fit.
bool append(uint16_t *pos, const Tag &t, const uint8_t *value, int length) {
    // The 6 is the largest item header: three tag bytes and up to three length bytes. The room is
    // tested before anything is written, and *pos moves only on success, so a failed append leaves
    // the body as it was.
    if (!value || length <= 0 || length > 0xFFFF || *pos + 6 + length > kBody) {
        Kms_SetErrorCode(1410, length);
        return false;
    }
    int n = KMSConstructTLVData(p_gbKmsVars.send_area + *pos, t.b, static_cast<uint16_t>(length), value);
    if (n < 0) {
        Kms_SetErrorCode(1410, n);
        return false;
    }
    *pos = static_cast<uint16_t>(*pos + n);
    return true;
}

// Work buffers of the request items.
uint8_t g_work[2048];

// length goes in as the room in g_work and comes back as the key's size, which is checked before
// use. A read failure gets the caller's code, while an item that does not fit gives 1410.
int add_puk(uint16_t *pos, uint8_t index, const Tag &t, int fail_code) {
    int length = static_cast<int>(sizeof g_work);
    int r = Common_PedRkiReadPuk(index, &length, g_work);
    if (r != 0 || length <= 0 || length > static_cast<int>(sizeof g_work)) return fail(fail_code, r);
    return append(pos, t, g_work, length) ? 0 : 1410;
}

// Needs the AT_H_C value that the reply before this request left in p_gbParseData. That is why
// each step two must directly follow its step one.
int add_auth(uint16_t *pos) {
    int r = Common_PedRkiGenDevAuthData(64, 24);
    if (r != 0) return fail(1419, r);
    int length = static_cast<int>(sizeof g_work);
    r = Common_PedRkiGetDevAuthData(6, p_gbParseData.at_h_c_length, p_gbParseData.at_h_c, &length, g_work);
    if (r != 0 || length <= 0 || length > static_cast<int>(sizeof g_work)) return fail(1420, r);
    return append(pos, kAuth, g_work, length) ? 0 : 1410;
}

#ifndef KMS_ZQ_CUSTOMIZE
// The key blob of the certificate request, kept for step two's write.
uint8_t g_blob[1024];
// Holds the buffer's room before the CSR call and the blob's size after it.
// KmsDownloadCertPhaseTwo uses it only when the exchange that ran add_csr has succeeded.
int g_blob_length;

int add_csr(uint16_t *pos) {
    // The record's texts fill their 32 characters without a terminator.
    char cid[33] = {}, cinfo[33] = {};
    memcpy(cid, gKmsCustCertCN.cid, 32);
    memcpy(cinfo, gKmsCustCertCN.cinfo, 32);
    int length = static_cast<int>(sizeof g_work);
    g_blob_length = static_cast<int>(sizeof g_blob);
    int r = Common_PedRkiGenDevCsr(static_cast<uint8_t>(gKmsCustCertCN.key_index), cid, cinfo,
                                   gKmsCustCertCN.months, &length, g_work, &g_blob_length, g_blob);
    if (r != 0 || length <= 0 || length > static_cast<int>(sizeof g_work) || g_blob_length < 0 ||
        g_blob_length > static_cast<int>(sizeof g_blob))
        return fail(1432, r);
    return append(pos, kCsr, g_work, length) ? 0 : 1410;
}

int add_ecdh(uint16_t *pos) {
    uint16_t length = 512;
    // The server's ECC MAC key comes from the reply to the step before, through p_gbParseData.
    int r = Common_PedRkiGenEcdhDevKey(p_gbParseData.usTMacKeyCipherLen, p_gbParseData.ecc_mac_key,
                                       &length, g_work);
    if (r != 0 || length == 0 || length > 512) return fail(1436, r);
    return append(pos, kEcdhDev, g_work, length) ? 0 : 1410;
}
#endif

// The signed difference stays right when the tick counter wraps. With end at 0x00000100 and the
// counter at 0xFFFFFF00, it gives 512 ticks left. Zero or less means the time is over.
int deadline_left(uint32_t end) { return static_cast<int32_t>(end - PubKmsMyGetTickCount()); }

// Network receive: the frame into the send area, its body into the receive area.
int recv_net(int h, int code, unsigned char *reply, int *reply_length) {
    // The frame may overwrite the request here, because KmsSendRecv keeps its own copy for the
    // next attempt.
    uint8_t *f = p_gbKmsVars.send_area;
    uint32_t end = PubKmsMyGetTickCount() + 30000;
    int have;
    for (;;) {
        have = pcKMSNetRecv(h, f, kBody, 0);
        if (have > 0) break;
        // Only -13 is waited out, for up to 30000 ticks. Any other result without data, 0
        // included, ends the attempt at once.
        if (have != -13 || deadline_left(end) <= 0) return fail(508, have);
    }
    if (have > kBody) return fail(508, have);
    // When the first read brings a single byte, only the start byte can be tested. The code is
    // then checked once four bytes are there.
    if (f[0] != 0x02 || (have > 1 && f[1] != static_cast<uint8_t>(code))) return fail(604, 604);
    end = PubKmsMyGetTickCount() + 80000;
    // Counts the reads of both loops below. A -13 is let pass only on the first or second of them,
    // so a -13 on the third read ends the attempt even with time left.
    int count = 0;
    // The code and the two length bytes may come in separate reads.
    while (have < 4) {
        int r = pcKMSNetRecv(h, f + have, kBody - have, 0);
        ++count;
        if (r <= 0) {
            if (r == -13 && count <= 2 && deadline_left(end) > 0) {
                kms_log("RecvCount: %d \r\n", count);
                continue;
            }
            return fail(508, r);
        }
        // Never counts more than was asked for, so have stays within the area even if the callback
        // reports a larger number.
        have += std::min(r, kBody - have);
    }
    if (f[1] != static_cast<uint8_t>(code)) return fail(604, 604);
    int len = mgmtframe::be16(f + 2);
    // A frame larger than the area is refused before anything is read into it.
    if (len + 8 > kBody) return fail(604, 604);
    // A frame is four bytes of header, the body and four bytes of check value, so a body of 20
    // makes 28 bytes.
    while (have < len + 8) {
        int r = pcKMSNetRecv(h, f + have, kBody - have, 0);
        ++count;
        if (r <= 0) {
            if (r == -13 && count <= 2 && deadline_left(end) > 0) {
                kms_log("RecvCount: %d \r\n", count);
                continue;
            }
            return fail(508, r);
        }
        have += std::min(r, kBody - have);
    }
    // One reply is one frame, and bytes beyond its end make it invalid.
    if (have > len + 8) return fail(604, 604);
    if (!mgmtframe::crc_ok(f, len)) return fail(605, 605);
    // The body is copied only after the check value matched, so a damaged frame leaves the earlier
    // reply in the receive area untouched.
    memcpy(reply, f + 4, static_cast<size_t>(len));
    *reply_length = len;
    return 0;
}

// Byte-wise receive: the frame's first body byte is a status byte that must be 0.
int recv_bytes(int h, int code, unsigned char *reply, int *reply_length) {
    uint8_t *f = p_gbKmsVars.send_area;
    // One limit covers the whole reception, including skipped noise and repeated frames.
    uint32_t end = PubKmsMyGetTickCount() + 60000;
    // A result other than 0 from the callback goes up unchanged, which is how its 601 reaches
    // KmsSendRecv and stops the retries.
    auto get = [&](uint8_t *b) -> int {
        if (deadline_left(end) <= 0) return fail(603, 603);
        return pcKMSRecvByte(h, b, 80);
    };
    int noise = 0, bad_crc = 0, r;
    for (;;) {
        uint8_t b = 0;
        if ((r = get(&b))) return r;
        if (b != 0x02) {
            // Counts bytes in a row that do not start a frame. The 101st resets the link and gives
            // up.
            if (++noise > 100) {
                if (pcKMSReset) pcKMSReset(h);
                return fail(604, 604);
            }
            continue;
        }
        noise = 0;
        f[0] = 0x02;
        if ((r = get(&f[1]))) return r;
        // With another code, the search goes on at the next byte, so the rest of that frame is
        // treated as noise.
        if (f[1] != static_cast<uint8_t>(code)) continue;
        // Fetches the two length bytes and the status byte, which is already part of the body.
        // That is why the length must be at least 1.
        for (int i = 2; i < 5; i++)
            if ((r = get(&f[i]))) return r;
        int len = mgmtframe::be16(f + 2);
        if (len < 1 || len + 8 > kBody) return fail(604, 604);
        for (int i = 5; i < len + 8; i++)
            if ((r = get(&f[i]))) return r;
        if (!mgmtframe::crc_ok(f, len)) {
            // Two damaged frames are passed over while waiting for another, and the third ends the
            // attempt.
            if (++bad_crc >= 3) return fail(604, 604);
            continue;
        }
        if (f[4] != 0) return fail(606, 606);
        // The status byte is left out, so both receivers deliver the same layout to the parser. A
        // length of 21 gives a reply of 20 bytes.
        memcpy(reply, f + 5, static_cast<size_t>(len - 1));
        *reply_length = len - 1;
        return 0;
    }
}

// True for the types that use the network receiver. It accepts the same numbers as accepted_type
// in kmsflow.cpp.
bool network_type(int t) {
#ifdef KMS_ZQ_CUSTOMIZE
    return (t >= 2 && t <= 6) || t == 8;
#else
    return (t >= 2 && t <= 6) || (t >= 8 && t <= 11);
#endif
}

}  // namespace

// There is one pair for the whole library, and the latest call wins. A success does not clear it,
// so it means something only after a failure.
KMS_EXPORT void Kms_SetErrorCode(int code, int detail) {
    p_gbKmsVars.err_code = code;
    p_gbKmsVars.err_detail = detail;
}

KMS_EXPORT void KmsGetLastErr(int *code, int *detail) {
    if (code) *code = p_gbKmsVars.err_code;
    if (detail) *detail = p_gbKmsVars.err_detail;
}

// Writes tag, length and value, and returns the total size or -1. The output needs room for up to
// six bytes more than the value, since no size is passed in.
KMS_EXPORT int KMSConstructTLVData(unsigned char *out, const unsigned char tag[3], uint16_t length,
                                   const unsigned char *value) {
    if (!out || !tag || !value || length == 0) return -1;
    memcpy(out, tag, 3);
    int n = 3;
    // A length of 128 still goes into a single byte, 0x80, and KMSTLVGetLen reads it the same way.
    // Above that, 200 becomes 81 C8 and 300 becomes 82 01 2C.
    if (length <= 128) {
        out[n++] = static_cast<uint8_t>(length);
    } else if (length <= 255) {
        out[n++] = 0x81;
        out[n++] = static_cast<uint8_t>(length);
    } else {
        out[n++] = 0x82;
        out[n++] = static_cast<uint8_t>(length >> 8);
        out[n++] = static_cast<uint8_t>(length);
    }
    memmove(out + n, value, length);
    return n + length;
}

// Returns how many bytes the length field takes, or 0 when it is cut short or of an unknown form.
// Whether the value itself fits is left to the caller to check.
KMS_EXPORT int KMSTLVGetLen(const unsigned char *bytes, int available, uint16_t *length) {
    if (!bytes || available < 1) return 0;
    uint8_t b = bytes[0];
    uint16_t v;
    int n;
    if (b <= 0x80) {
        v = b == 0x80 ? 128 : b;
        n = 1;
    } else if (b == 0x81) {
        if (available < 2) return 0;
        v = bytes[1];
        n = 2;
    } else if (b == 0x82) {
        if (available < 3) return 0;
        v = mgmtframe::be16(bytes + 1);
        n = 3;
    } else {
        return 0;
    }
    if (length) *length = v;
    return n;
}

KMS_EXPORT int KmsFillPubTag(const char *type_text, uint16_t *size) {
    uint16_t pos = 0;
    uint8_t type[4];
    // Eight digits pack into four bytes, so "00005103" becomes 00 00 51 03.
    PubKmsAsc2Bcd(type_text, 8, type);
    uint8_t seq[3];
    PubKmsLong2Bcd(gKmsTransCode, 3, seq);
    // Moves on before the request is complete, so a request that fails later does not hand its
    // number to the next one. The retries in KmsSendRecv send the same body and so keep the same
    // number.
    gKmsTransCode = (gKmsTransCode + 1) % kSeqLimit;
    if (!append(&pos, kType, type, 4) || !append(&pos, kSeq, seq, 3)) return 1410;
    uint8_t id[256];
    int r = Common_PedRkiGetDevId(sizeof id, id);
    if (r < 1) return fail(1411, r);
    if (r > static_cast<int>(sizeof id) || !append(&pos, kDevId, id, r)) return fail(1410, r);
    *size = pos;
    return 0;
}

KMS_EXPORT int KmsFillSendPackage(const char *type_text, int code, uint16_t *size) {
    memset(g_work, 0, sizeof g_work);
    // Sorts out unknown codes before KmsFillPubTag can use up a sequence number. They give -1 and
    // leave the last error alone.
    switch (code) {
    case 131: case 132: case 133: case 134: case 135: case 136: case 137: case 144:
#ifndef KMS_ZQ_CUSTOMIZE
    case 145: case 146: case 147: case 148:
#endif
        break;
    default:
        return -1;
    }
    uint16_t pos = 0;
    int r = KmsFillPubTag(type_text, &pos);
    if (r) return r;
    // The first steps send one or two public keys, the second steps send authentication data. The
    // second steps of the V2 and certificate downloads add one more item each.
    switch (code) {
    case 131: case 137:
#ifndef KMS_ZQ_CUSTOMIZE
    case 145:
#endif
        r = add_puk(&pos, 4, kPuk4, 1412);
        break;
    case 133: case 135:
#ifndef KMS_ZQ_CUSTOMIZE
    case 147:
#endif
        r = add_puk(&pos, 4, kPuk4, 1412);
        if (!r) r = add_puk(&pos, 5, kPuk5, 1413);
        break;
    case 132: case 134: case 136: case 144:
        r = add_auth(&pos);
        break;
#ifndef KMS_ZQ_CUSTOMIZE
    case 148:
        r = add_auth(&pos);
        if (!r) r = add_ecdh(&pos);
        break;
    case 146:
        r = add_auth(&pos);
        if (!r) r = add_csr(&pos);
        break;
#endif
    }
    if (r) return r;
    *size = pos;
    return 0;
}

// Reads the body from the receive area and returns 0, 1415 for a malformed reply, 1416 for a
// refusal or 1417 for a rebind request. The items point into that area and are lost with the next
// reply.
KMS_EXPORT int KmsParseRecvPackage(KmsReplyItems *items, int body_length, int code) {
    const uint8_t *body = p_gbKmsVars.recv_area;
    if (body_length <= 15 || body_length > kBody) return fail(1415, 1415);
    *items = KmsReplyItems{};
    // The first 15 bytes are stepped over unread. That is the size of the type and sequence items
    // as KmsFillPubTag builds them: 3 + 1 + 4 = 8 and 3 + 1 + 3 = 7.
    int pos = 15;
    while (pos < body_length) {
        if (body_length - pos < 3) return fail(1415, 1415);
        uint32_t tag = tag_value(body + pos);
        pos += 3;
        uint16_t len = 0;
        int n = KMSTLVGetLen(body + pos, body_length - pos, &len);
        if (n == 0) return fail(1415, 1415);
        pos += n;
        // Tested before the item is stored, so each pointer and length handed on lies within the
        // body.
        if (len > body_length - pos) return fail(1415, 1415);
        KmsItem it{body + pos, len};
        const char *name;
        switch (tag) {
        case 0xFF9010: items->return_code = it; name = "Return Code"; break;
        case 0xFF9064: items->return_description = it; name = "Return Description"; break;
        case 0xFFA40E: items->server_time = it; name = "Server Time"; break;
        case 0xFFA40A:
            // Kept outside the items because the next step's request needs it after this step's
            // items are gone.
            p_gbParseData.at_h_c = it.value;
            p_gbParseData.at_h_c_length = len;
            name = "AT_H_C";
            break;
        case 0xFFA40B:
            p_gbParseData.rkiak_puk_sig = it.value;
            p_gbParseData.rkiak_puk_sig_length = len;
            name = "RKIAK_PUK_SIG";
            break;
        case 0xFFA402: items->crl = it; name = "CRL"; break;
        case 0xFFA403: items->token = it; name = "CRL"; break;
        case 0xFFA21C: items->kms_id = it; name = "KMS_ID"; break;
        case 0xFFA40D: items->key_file = it; name = "KEY File"; break;
        case 0xFFA421: items->dc_puk_sig = it; name = "DC_PUK_SIG"; break;
        case 0xFFA422:
            p_gbParseData.ecc_mac_key = it.value;
            p_gbParseData.usTMacKeyCipherLen = len;
            name = "ECC MAC KEY";
            break;
        case 0xFFA424: items->hq_hqmac = it; name = "HQ_HQMAC"; break;
        default:
            // A tag not listed here makes the whole reply invalid, so a new server item needs a
            // case of its own first.
            return fail(1415, 1415);
        }
        pos += len;
        kms_log("%s, pos = %d", name, pos);
        // A description belongs to a return code read before it.
        if (tag == 0xFF9064 && !items->return_code.value) return fail(1415, 1415);
    }
    // The return code decides, whether or not a description came with it; a reply without one
    // is malformed.
    const KmsItem &rc = items->return_code;
    if (!rc.value || rc.length != 2) return fail(1415, 1415);
    if (rc.value[0] == '0' && rc.value[1] == '0') return 0;
    const KmsItem &d = items->return_description;
    kms_log("Return Code: %c%c, %.*s", rc.value[0], rc.value[1], std::min<int>(d.length, 40),
            d.value ? reinterpret_cast<const char *>(d.value) : "");
    // The characters 49 ask for a rebind only in the second steps of the downloads. For other
    // codes they are an ordinary refusal. The last error is not set here for 1417, since
    // download_flow may still recover from it.
    if (rc.value[0] == '4' && rc.value[1] == '9' && (code == 136 || code == 146 || code == 148))
        return 1417;
    // The two characters are stored as they are, so a return code of 12 gives the error pair 49
    // and 50.
    Kms_SetErrorCode(rc.value[0], rc.value[1]);
    return 1416;
}

KMS_EXPORT int KmsSendPack(int handle, int code, const unsigned char *body, int length) {
    // A broken connection only raised a flag (the handler may not log); say so here.
    if (keymgr::g_sigpipe.exchange(false)) kms_log("SIGPIPE is sent, we need ignore\n");
    if (!pcKMSSendPack || length < 0 || length + 8 > kBody) return fail(604, 604);
    // The frame is built in the send area, so a body that lies there must be copied first, as
    // KmsSendRecv does.
    int n = mgmtframe::build(p_gbKmsVars.send_area, static_cast<uint8_t>(code), body, length);
    return pcKMSSendPack(handle, p_gbKmsVars.send_area, n);
}

KMS_EXPORT int KmsSendRecv(int handle, int code, const unsigned char *body, int length,
                           unsigned char *reply, int *reply_length) {
    if (length < 0 || length + 8 > kBody) return fail(604, 604);
    // The frame is built over the send area, where the body usually lies.
    static uint8_t copy[kBody];
    // Also keeps the request for the second and third attempt, because both receivers write the
    // reply's frame into the send area.
    memcpy(copy, body, static_cast<size_t>(length));
    int last = 508;
    *reply_length = 0;
    // Up to three attempts, each after a reset of the link. A 601 from sending or receiving and a
    // 603 from receiving end them early, and other failures are tried again until the last one is
    // returned.
    for (int attempt = 0; attempt < 3; attempt++) {
        if (pcKMSReset) pcKMSReset(handle);
        int s = KmsSendPack(handle, code, copy, length);
        if (s == 601) return fail(601, 601);
        if (s != 0) {
            last = s;
            continue;
        }
        bool net = network_type(p_gbKmsVars.comm_type) || !pcKMSRecvByte;
        // A network type without a network receiver falls back to the byte receiver, and without
        // either the attempt fails with 508.
        int r = net && pcKMSNetRecv ? recv_net(handle, code, reply, reply_length)
                                    : pcKMSRecvByte ? recv_bytes(handle, code, reply, reply_length)
                                                    : fail(508, 508);
        if (r == 601) return 601;
        if (r == 0 || r == 603) {
            // An empty reply that arrived intact is an error too, and it is not asked for again.
            if (r == 0 && *reply_length <= 0) return fail(508, *reply_length);
            return r;
        }
        last = r;
    }
    return last;
}

namespace {

struct StepDef {
    const char *name;
    const char *type_text;
    int code;
};

// The common path of all steps: build the request, exchange it and parse the reply into items. The
// caller then does the PED work.
int step_exchange(int h, const StepDef &d, KmsReplyItems *items) {
    OsLogSetTag(d.name);
    // Only the send area is cleared. Clearing the receive area as well would wipe the values of
    // the step before, which the request built below still reads through p_gbParseData.
    memset(p_gbKmsVars.send_area, 0, sizeof p_gbKmsVars.send_area);
    *items = KmsReplyItems{};
    uint16_t size = 0;
    if (d.code == 146) KmsDisplayString("Generating CSR...");
    int r = KmsFillSendPackage(d.type_text, d.code, &size);
    if (r) return r;
    if (d.code == 146) KmsDisplayString("Signing Cert...");
    int reply = 0;
    r = KmsSendRecv(h, d.code, p_gbKmsVars.send_area, size, p_gbKmsVars.recv_area, &reply);
    if (r) return r;
    return KmsParseRecvPackage(items, reply, d.code);
}

// Puts the step's code into the last error but returns the PED's own result. The flow replaces
// that result with its own code in step_failed.
int ped_fail(int code, int r) {
    Kms_SetErrorCode(code, r);
    return r;
}

int write_host_puk(const KmsReplyItems &it) {
    return Common_PedRkiWritePuk(6, p_gbParseData.rkiak_puk_sig_length, p_gbParseData.rkiak_puk_sig,
                                 it.crl.length, it.crl.value);
}

int verify_token(const KmsReplyItems &it) {
    // The token's length travels in one byte.
    if (it.token.length > 255) return -1;
    // The cast would turn a length of 256 into 0, which the test above prevents. Its -1 shows up
    // as the detail of error 1423.
    return Common_PedRkiVerifyDevAuthToken(static_cast<uint8_t>(it.token.length), it.token.value);
}

}  // namespace

KMS_EXPORT int KmsBindPhaseOne(int h) {
    KmsReplyItems it;
    int r = step_exchange(h, {"KmsBindPhaseOne", "00005103", 131}, &it);
    if (r) return r;
    // The host key is stored here in step one, before any token is checked. A rebind does it in
    // step two, after the token check.
    if ((r = write_host_puk(it))) {
        Kms_SetErrorCode(1422, r);
        return 1422;
    }
    return 0;
}

KMS_EXPORT int KmsBindPhaseTwo(int h) {
    KmsReplyItems it;
    int r = step_exchange(h, {"KmsBindPhaseTwo", "00005403", 132}, &it);
    if (r) return r;
    // The token is checked before the KMS ID is written, so a failed check leaves the stored
    // binding info as it was.
    if ((r = verify_token(it))) return ped_fail(1423, r);
    if ((r = Common_PedRkiWriteInfo(2, it.kms_id.length, it.kms_id.value))) return ped_fail(1424, r);
    return 0;
}

// Does no PED work after the reply. Its result is what the parser leaves in p_gbParseData for step
// two, and the same holds for the first steps of download and unbind.
KMS_EXPORT int KmsRebindPhaseOne(int h) {
    KmsReplyItems it;
    return step_exchange(h, {"KmsRebindPhaseOne", "00005104", 133}, &it);
}

KMS_EXPORT int KmsRebindPhaseTwo(int h) {
    KmsReplyItems it;
    int r = step_exchange(h, {"KmsRebindPhaseTwo", "00005404", 134}, &it);
    if (r) return r;
    if ((r = verify_token(it))) return ped_fail(1423, r);
    if ((r = write_host_puk(it))) return ped_fail(1422, r);
    return 0;
}

KMS_EXPORT int KmsRemoteDownloadPhaseOne(int h) {
    KmsReplyItems it;
    return step_exchange(h, {"KmsRemoteDownloadPhaseOne", "00005405", 135}, &it);
}

KMS_EXPORT int KmsRemoteDownloadPhaseTwo(int h) {
    KmsReplyItems it;
    int r = step_exchange(h, {"KmsRemoteDownloadPhaseTwo", "00005406", 136}, &it);
    if (r) return r;
    if ((r = verify_token(it))) return ped_fail(1423, r);
    // The order is token, then host key, then key file. A failure at either check ends the step
    // before anything is injected.
    if ((r = Common_PedRkiVerifyPuk(6, it.crl.length, it.crl.value))) return ped_fail(1425, r);
    if ((r = Common_PedRkiInjectKey(it.key_file.length, it.key_file.value, 0))) return ped_fail(1426, r);
    return 0;
}

KMS_EXPORT int KmsUnbindPhaseOne(int h) {
    KmsReplyItems it;
    return step_exchange(h, {"KmsUnbindPhaseOne", "00005107", 137}, &it);
}

KMS_EXPORT int KmsUnbindPhaseTwo(int h) {
    KmsReplyItems it;
    int r = step_exchange(h, {"KmsUnbindPhaseTwo", "00005407", 144}, &it);
    if (r) return r;
    if ((r = verify_token(it))) return ped_fail(1423, r);
    // For an unbind the key file item carries the data that the PED's unbind call takes.
    if ((r = Common_PedRkiUnBind(it.key_file.length, it.key_file.value))) return ped_fail(1429, r);
    return 0;
}

#ifndef KMS_ZQ_CUSTOMIZE
KMS_EXPORT int KmsDownloadKeyV2PhaseOne(int h) {
    KmsReplyItems it;
    return step_exchange(h, {"KmsDownloadKeyV2PhaseOne", "00005109", 147}, &it);
}

KMS_EXPORT int KmsDownloadKeyV2PhaseTwo(int h) {
    KmsReplyItems it;
    int r = step_exchange(h, {"KmsDownloadKeyV2PhaseTwo", "00005409", 148}, &it);
    if (r) return r;
    if ((r = verify_token(it))) return ped_fail(1423, r);
    // Runs between the token check and the injection, so when it fails the key file is not
    // injected.
    if ((r = Common_PedRkiMakeEcdhKey(it.hq_hqmac.length, it.hq_hqmac.value))) return ped_fail(1437, r);
    if ((r = Common_PedRkiInjectKey(it.key_file.length, it.key_file.value, 0))) return ped_fail(1426, r);
    return 0;
}
#endif

#ifndef KMS_ZQ_CUSTOMIZE
KMS_EXPORT int KmsDownloadCertPhaseOne(int h) {
    KmsReplyItems it;
    return step_exchange(h, {"KmsDownloadCertPhaseOne", "00005108", 145}, &it);
}

KMS_EXPORT int KmsDownloadCertPhaseTwo(int h) {
    KmsReplyItems it;
    int r = step_exchange(h, {"KmsDownloadCertPhaseTwo", "00005408", 146}, &it);
    if (r) return r;
    if ((r = verify_token(it))) return ped_fail(1423, r);
    // The signed key goes in with the blob that add_csr got for this same request. Another CSR in
    // between would replace the blob, and the two would no longer belong together.
    if ((r = Common_PedRkiWriteDevAuthKey(static_cast<uint8_t>(gKmsCustCertCN.key_index), it.dc_puk_sig.length,
                                          it.dc_puk_sig.value, static_cast<uint16_t>(g_blob_length), g_blob)))
        return ped_fail(1433, r);
    return 0;
}
#endif

// Sends once and waits for no answer. There is no reset or retry as in KmsSendRecv, and finish
// turns any result other than 0 into 1418.
KMS_EXPORT int KmsEnd(int h) {
    static const unsigned char kEot[3] = {'E', 'O', 'T'};
    return KmsSendPack(h, 240, kEot, 3);
}
