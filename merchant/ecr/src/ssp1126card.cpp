// The card-number fields of the SSP1126 card data: the PAN of the track, its masked form and
// hashes, and its enciphered form for the register.
#include <stdio.h>
#include <string.h>

#include "core/filemng.h"
#include "core/records.h"
#include "core/termconfig.h"
#include "device/vqdes.h"
#include "ecr/ssp1126.h"
#include "host/hostkeys.h"
#include "mcore/language.h"
#include "mcore/termconfig.h"
#include "mui/cardtrack.h"
#include "payment/walk.h"

namespace {

// Prepares the card data message for the register. SSP1126_PackCardData takes the PAN out of
// Track2 and derives from it the enciphered text of field 61, the masked form, the two hashes and,
// for kind 1, the list of purchase types that fit the card. A track without a usable PAN gives an
// empty string, and the message is still packed. A kind without a processing code goes out without
// field 3.
void hex_upper(const unsigned char *in, int n, char *out) {
    static const char digits[] = "0123456789ABCDEF";
    for (int i = 0; i < n; ++i) {
        out[2 * i] = digits[in[i] >> 4];
        out[2 * i + 1] = digits[in[i] & 0x0F];
    }
    out[2 * n] = '\0';
}

}  // namespace

const char *SSP1126CardDataCode(int kind) {
    switch (kind) {
    case 0: return "310003";
    case 1: return "000003";
    case 2: return "400003";
    case 3: return "170003";
    case 4: return "300003";
    case 5: return "370003";
    case 9: return "180003";
    case 16: return "600003";
    case 17: return "800003";
    default: return nullptr;
    }
}

// The PAN is what stands before '='. It is taken only at 15 to 20 characters, so it fits out with
// its NUL; otherwise out is empty and the result 0.
int SSP1126PanFromTrack2(const char *track2, char out[21]) {
    out[0] = '\0';
    if (!track2) return 0;
    const char *eq = static_cast<const char *>(memchr(track2, '=', strnlen(track2, 40)));
    if (!eq) return 0;
    int pos = static_cast<int>(eq - track2);
    if (pos < 15 || pos > 20) return 0;
    memcpy(out, track2, static_cast<size_t>(pos));
    out[pos] = '\0';
    return pos;
}

// A null output is skipped. A null pan returns before anything is written, so the buffers keep
// their old content; a failed hash leaves an empty string.
void SSP1126MaskPan(const char *pan, char *masked, char *sha1, char *sha256) {
    if (!pan) return;
    int n = static_cast<int>(strnlen(pan, 20));
    const auto *p = reinterpret_cast<const unsigned char *>(pan);
    unsigned char digest[32];
    if (sha1) {
        sha1[0] = '\0';
        if (VqHash(p, n, digest, 1) == 0) hex_upper(digest, 20, sha1);
    }
    if (sha256) {
        sha256[0] = '\0';
        if (VqHash(p, n, digest, 256) == 0) hex_upper(digest, 32, sha256);
    }
    if (masked) {
        if (n == 0) {
            masked[0] = '\0';
            return;
        }
        int head = n < 6 ? n : 6;
        memcpy(masked, pan, static_cast<size_t>(head));
        // The five bytes include the NUL. The last four digits follow only at 16 or 19 digits:
        // 1234567890123456 gives 123456-##-3456, while 17 digits end after the second dash.
        memcpy(masked + head, "-##-", 5);
        if (n == 16 || n == 19) memcpy(masked + head + 4, pan + n - 4, 5);
    }
}

// Without a PAN or an 8-byte key, out is empty and the result 0. The cipher bytes are written as
// decimals joined by dashes; the longest text is 24 * 3 digits, 23 dashes and the NUL, 96 of the
// 100 bytes.
int SSP1126EncipherPan(const char *pan, char out[100]) {
    out[0] = '\0';
    int n = pan ? static_cast<int>(strnlen(pan, 20)) : 0;
    if (n == 0) return 0;
    unsigned char key[24];
    if (HostKeys_Get(HOSTKEY_ECR_CARD, key) != 8) return 0;
    unsigned char plain[24] = {};
    unsigned char cipher[24];
    memcpy(plain, pan, static_cast<size_t>(n));
    // Rounds up to whole 8-byte blocks, the rest being zeros from plain: 16 digits give 16 bytes,
    // 19 give 24.
    int total = (n + 7) / 8 * 8;
    for (int b = 0; b < total; b += 8) Vqdes(plain + b, cipher + b, key, 1, 8);
    memset(key, 0, sizeof key);
    memset(plain, 0, sizeof plain);
    int len = 0;
    for (int i = 0; i < total; ++i)
        len += snprintf(out + len, static_cast<size_t>(100 - len), i ? "-%u" : "%u", cipher[i]);
    memset(cipher, 0, sizeof cipher);
    return len;
}

char SSPfield46[20];
char EncryptedNationalID[50];
std::atomic<int32_t> buyTypeCnt{0};

// Writes each entry as code*title*, for example 0*Purchase* with 11 characters, and returns the
// total length. count may be null.
int SSP1126_PurchaseTypeList(const char *pan, char out[301], int *count) {
    int len = 0, entries = 0;
    out[0] = '\0';
    auto add = [&](const char *code, size_t code_len, const char *title, size_t title_len) {
        size_t need = code_len + title_len + 2;
        // The limit of 300 leaves the last byte of out for the NUL. After an entry is skipped, a
        // shorter one may still fit.
        if (static_cast<size_t>(len) + need > 300) return;  // only whole entries go out
        memcpy(out + len, code, code_len);
        len += static_cast<int>(code_len);
        out[len++] = '*';
        memcpy(out + len, title, title_len);
        len += static_cast<int>(title_len);
        out[len++] = '*';
        out[len] = '\0';
        ++entries;
    };
    if (_PosAuth.bytes[227] == '1') {
        const char *title = _TerminalLanguage.load() == 0 ? "\xce\xd1\xed\xcf" : "Purchase";
        add("0", 1, title, strlen(title));
    }
    size_t pan_len = pan ? strnlen(pan, 20) : 0;
    if (pan_len > 6 && (strncmp(pan, "621986", 6) == 0 || strncmp(pan, "589463", 6) == 0)) {
        for (int i = 0; i < BuyTypeCount && i < BUYTYPE_CAP; ++i) {
            const BuyTypeRecord &b = BuyTypes[i];
            size_t seg = strnlen(b.cardSegment, sizeof b.cardSegment);
            // The segment must match the digits right after the first six. The length test comes
            // before memcmp to keep it within the PAN, and an empty segment matches no card.
            if (seg == 0 || pan_len < 6 + seg || memcmp(pan + 6, b.cardSegment, seg) != 0) continue;
            add(b.code, strnlen(b.code, 10 < sizeof b.code ? 10 : sizeof b.code), b.title,
                strnlen(b.title, 16));
        }
    }
    if (count) *count = entries;
    return len;
}

int SSP1126_PackCardData(int kind, unsigned char *out, int cap) {
    if (!out || cap <= 0) return -1;
    char pan[21];
    SSP1126PanFromTrack2(Track2, pan);
    IsoMessage m;
    memset(&m, 0, sizeof m);
    CreateMessage("0300", &m);
    Packager_SetHeader(&m, nullptr);
    if (const char *code = SSP1126CardDataCode(kind)) SetField(&m, 3, code, 6);
    char enc[100];
    int enc_len = SSP1126EncipherPan(pan, enc);
    SetField(&m, 61, enc, enc_len);
    char now[13];
    SSP1126_ClockText(now);
    SetField(&m, 12, now + 6, 6);
    SetField(&m, 13, now + 2, 4);
    SSP1126_SetTerminalId(&m);
    if (kind == 1) {
        char list[301];
        int cnt = 0;
        int list_len = SSP1126_PurchaseTypeList(pan, list, &cnt);
        buyTypeCnt = cnt;
        SetField(&m, 57, list, list_len);
        size_t id_len = strnlen(EncryptedNationalID, sizeof EncryptedNationalID - 1);
        // The dispatcher clears both texts at the start of each message, so field 48 goes out only
        // if they were filled since.
        if (strcmp(SSPfield46, "101") == 0 && id_len > 0) SetField(&m, 48, EncryptedNationalID, static_cast<int>(id_len));
    } else if (kind == 16) {
        // The payment walk's amount requests, for the register to answer with its amounts.
        const size_t n = strnlen(SSP1126PaymentServiceAmounts, sizeof SSP1126PaymentServiceAmounts);
        // A length equal to the buffer size means that no NUL was found; such content is not sent.
        if (n > 0 && n < sizeof SSP1126PaymentServiceAmounts) SetField(&m, 57, SSP1126PaymentServiceAmounts, static_cast<int>(n));
    }
    char masked[32], sha1[41], sha256[65];
    SSP1126MaskPan(pan, masked, sha1, sha256);
    SetField(&m, 62, masked, static_cast<int>(strlen(masked)));
    SetField(&m, 63, sha1, static_cast<int>(strlen(sha1)));
    SetField(&m, 60, sha256, static_cast<int>(strlen(sha256)));
    SetField(&m, 64, "2222222", 8);
    int n = ISO_Pack_SSP1126(&m, out, cap);
    ISO_FreeMem(&m);
    memset(pan, 0, sizeof pan);
    return n;
}
