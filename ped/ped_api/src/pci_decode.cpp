// Payload decoders of components 64 and 66: one pure function per command, every field checked
// against the received length.
#include <string.h>

#include "ped_api/ped_pci.h"
#include "ped_daemon/ped_errno.h"
#include "payload_cursor.h"

namespace {

// Largest request payload of the daemon's protocol.
constexpr uint32_t PED_IPC_MAX_PAYLOAD = 65536;
constexpr uint32_t kKeyWriteInfoLen = 184;
constexpr uint32_t kAesKeyWriteInfoLen = 182;
constexpr uint32_t kFmt4BlockLen = 64;
constexpr uint32_t kRsaPinKeyLen = 276;
constexpr uint32_t kRsaRecordFixed = 1036;
constexpr uint32_t kRsaKeyInfoMax = 128;
// Bounds both the length-prefixed paths and the directory of command 51. A destination needs one
// byte more than this for the NUL.
constexpr uint32_t kPathMax = 255;
constexpr uint32_t kPanMax = 256;
constexpr uint32_t kRsaDataMax = 1024;

using ped_api_detail::le32;

// The payload cursor with the component's text and path fields.
struct Dec : ped_api_detail::PayloadCursor<PedPciReq, PED_PCI_NUMS, PED_PCI_FIELDS> {
    // A text after its byte length into dst (NUL-terminated).
    void text8(char *dst) {
        // The one-byte length caps the text at 255 bytes, so dst needs room for 256 and no further
        // bound is checked here.
        uint32_t n = u8();
        const uint8_t *b = take(n);
        if (b) {
            memcpy(dst, b, n);
            dst[n] = 0;
            q->ucHasText = 1;
        }
    }
    // A path after its 32-bit length, at most 255 bytes.
    void path32(char *dst) {
        uint32_t n = u32();
        // A 32-bit length could ask for more than dst holds, so it is refused before take: 255
        // passes, 256 clears ok and leaves dst untouched.
        if (n > kPathMax) {
            ok = false;
            return;
        }
        const uint8_t *b = take(n);
        if (b) {
            memcpy(dst, b, n);
            dst[n] = 0;
        }
    }
};

// The decoders, one a command.
void d_none(Dec &) {}
void d_u32(Dec &d) { d.u32(); }
void d_verify_plain(Dec &d) {  // 4
    d.u32();
    d.text8(d.q->acText);
    d.u32();
    d.u32();
}
void d_verify_cipher(Dec &d) {  // 5
    d.u32();
    d.text8(d.q->acText);
    d.field(kRsaPinKeyLen);
    d.u32();
    d.u32();
}
void d_msr(Dec &d) {  // 9
    d.u32();
    d.field(16);
    d.field32(PED_IPC_MAX_PAYLOAD);
    d.u32();
}
void d_write_key(Dec &d) {  // 10: format byte first selects the record
    // The format byte is read through p before anything is consumed, so an empty payload has to be
    // refused first.
    if (d.left == 0) {
        d.ok = false;
        return;
    }
    // The peek leaves the format byte in place as the first byte of the field. A value of 4 takes
    // 64 bytes, another value 184.
    d.field(d.p[0] == 4 ? kFmt4BlockLen : kKeyWriteInfoLen);
}
void d_write_tik(Dec &d) { d.field(kKeyWriteInfoLen); }  // 12
void d_key_var(Dec &d) {                                   // 13
    d.u32();
    d.u32();
    d.u32();
    // These four bytes are stepped over without being kept; what remains of the payload, whatever
    // its length, becomes the field.
    d.take(4);
    d.field(d.left);
}
void d_pin_block(Dec &d) {  // 14, 20, 60
    d.u32();
    d.text8(d.q->acText);
    d.field8();
    d.u32();
    d.u32();
}
void d_convert(Dec &d) {  // 15
    d.u32();
    d.field(kKeyWriteInfoLen);
    d.field32(kPanMax);
    d.field(8);
    d.u32();
}
void d_mac(Dec &d) {  // 16
    d.u32();
    d.field32(PED_IPC_MAX_PAYLOAD);
    d.u32();
}
void d_mac_alg(Dec &d) {  // 54
    d_mac(d);
    d.u8();
}
void d_des(Dec &d) {  // 17
    d.u32();
    d.field(8);
    d.field32(PED_IPC_MAX_PAYLOAD);
    d.u32();
}
void d_des_alg(Dec &d) {  // 55
    d_des(d);
    d.u8();
}
void d_kcv(Dec &d) {  // 18
    d.u32();
    d.u32();
    // The data's length comes before the last number on the wire, so it is held in n until the
    // cursor reaches the data.
    uint32_t n = d.u32();
    d.u32();
    d.field(n);
}
void d_derive(Dec &d) {  // 19
    for (int i = 0; i < 6; ++i) d.u32();
}
void d_mac_dukpt(Dec &d) {  // 21
    d.u32();
    d.field32(PED_IPC_MAX_PAYLOAD);
    d.u32();
}
// Commands 22 and 49 share this layout and differ in the length of the first field, 8 or 16 bytes.
void d_dukpt_des(Dec &d, uint32_t ivLen) {  // 22, 49
    d.u32();
    d.u32();
    d.field(ivLen);
    d.field32(PED_IPC_MAX_PAYLOAD);
    d.u32();
}
void d_dukpt_des8(Dec &d) { d_dukpt_des(d, 8); }
void d_dukpt_des16(Dec &d) { d_dukpt_des(d, 16); }
void d_write_rsa(Dec &d) {  // 26: index, the fixed record part, then the key information
    d.u32();
    if (d.left < kRsaRecordFixed) {
        d.ok = false;
        return;
    }
    // The information length sits in the last four bytes of the fixed part, at offset 1032. It is
    // read ahead without moving the cursor, so that the record and its key information stay one
    // field.
    uint32_t info = le32(d.p + kRsaRecordFixed - 4);
    // Must come before the addition below, which could wrap in 32 bits: 0xFFFFFFFF + 1036 gives
    // 1035. An accepted info of 20 makes a field of 1056 bytes.
    if (info > kRsaKeyInfoMax) {
        d.ok = false;
        return;
    }
    d.field(kRsaRecordFixed + info);
}
void d_rsa_recover(Dec &d) {  // 27
    d.u32();
    d.field32(kRsaDataMax);
}
void d_rsa_blob(Dec &d) {  // 29
    d.u32();
    d.field32(PED_IPC_MAX_PAYLOAD);
}
void d_asterisk(Dec &d) {  // 30
    for (int i = 0; i < 4; ++i) d.u32();
    d.u8();
}
void d_aes_key(Dec &d) { d.field(kAesKeyWriteInfoLen); }  // 31
void d_aes(Dec &d) {                                       // 32
    d.u32();
    d.field(16);
    d.field32(PED_IPC_MAX_PAYLOAD);
    d.u32();
}
void d_icon_layout(Dec &d) {  // 42
    d.u32();
    d.u32();
    d.u32();
    d.u8();
    d.path32(d.q->acText);
    d.path32(d.q->acText2);
}
void d_pin_from_block(Dec &d) {  // 48
    d.u32();
    d.field8();
    d.u32();
    d.field(8);
}
void d_pin_bg(Dec &d) {  // 50
    d.u8();
    d.field32(PED_IPC_MAX_PAYLOAD);
}
void d_keypad(Dec &d) {  // 51: the directory runs to its NUL or the payload's end
    d.u8();
    d.u8();
    d.field(4);
    // The scan below reads p and left directly instead of through the cursor's methods, so it must
    // not start after a failed read.
    if (!d.ok) return;
    uint32_t n = 0;
    while (n < d.left && d.p[n] != 0) ++n;
    // n excludes the NUL, so a directory of 255 bytes still fits with its terminator and one of
    // 256 is refused.
    if (n > kPathMax) {
        d.ok = false;
        return;
    }
    memcpy(d.q->acText, d.p, n);
    d.q->acText[n] = 0;
    // An empty directory is accepted but counts as no text.
    d.q->ucHasText = n > 0;
    // Consumes the NUL as well if there is one. When the directory ran to the payload's end,
    // asking for n + 1 bytes would go past it.
    d.take(n < d.left ? n + 1 : n);
}
void d_offline_pin(Dec &d) {  // 52
    d.u8();
    d.u8();
    d.field(d.u16());
}
void d_diversify(Dec &d) {  // 56
    for (int i = 0; i < 5; ++i) d.u8();
    d.field(8);
}
void d_df_diver(Dec &d) {  // 57
    d.u32();
    d.u32();
    d.u32();
    d.u8();
    d.field(8);
    d.field(8);
}
void d_len_data(Dec &d) { d.field32(PED_IPC_MAX_PAYLOAD); }  // 58
void d_df_session(Dec &d) {                                   // 59
    d.u8();
    d.field(16);
    d.field32(PED_IPC_MAX_PAYLOAD);
}
void d_rki(Dec &d) {  // 61: only the low 16 bits of the length count
    // A length of 0x00010010 therefore counts as 16. The masked value is put into auiNum[0] so
    // that the number and the field's size agree.
    uint32_t n = d.u32() & 0xFFFF;
    d.q->auiNum[0] = n;
    d.field(n);
}
void d_pin_wfs(Dec &d) {  // 62
    d.text8(d.q->acText);
    d.u32();
    d.u32();
}
void d_make_wfs(Dec &d) {  // 63
    d.u32();
    d.u32();
    d.field8();
    d.u32();
}
void d_key_block(Dec &d) {  // 68
    d.field32(PED_IPC_MAX_PAYLOAD);
}
void d_mac_aes(Dec &d) {  // 69
    d.u8();
    d.field32(PED_IPC_MAX_PAYLOAD);
    d.u8();
}
void d_gcm(Dec &d) {  // 76: the tag is read for decryption only; the switch bounds its length
    d.u8();
    d.field32(PED_IPC_MAX_PAYLOAD);
    d.field32(PED_IPC_MAX_PAYLOAD);
    d.field32(PED_IPC_MAX_PAYLOAD);
    uint32_t mode = d.u8();
    uint32_t tagLen = d.u32();
    // Bit 7 of the mode is ignored, as it is when PedCalcAesGcm picks the operation: 0x00 and 0x80
    // both carry a tag, while 0x01 ends after the tag length.
    if ((mode & 0x7F) == 0) d.field(tagLen);
}
void d_ecc_gen(Dec &d) {  // 77
    d.u8();
    d.u8();
    d.u8();
    d.u32();
    d.u8();
}
void d_ecc_write(Dec &d) {  // 78
    d.u8();
    d.u8();
    d.u8();
    d.field32(PED_IPC_MAX_PAYLOAD);
    d.u8();
}
void d_ecc_read(Dec &d) {  // 79
    d.u8();
    d.u8();
    d.u32();
    d.u8();
}
void d_ecc_sign(Dec &d) {  // 80
    d.u8();
    d.u8();
    d.field32(PED_IPC_MAX_PAYLOAD);
    d.u32();
    d.u8();
}
void d_ecc_verify(Dec &d) {  // 81
    d.u8();
    d.u8();
    d.field32(PED_IPC_MAX_PAYLOAD);
    d.field32(PED_IPC_MAX_PAYLOAD);
    d.u8();
}
void d_ecc_mul(Dec &d) {  // 82
    d.u8();
    d.u8();
    d.field32(PED_IPC_MAX_PAYLOAD);
    d.u8();
}

struct Row {
    uint32_t cmd;
    void (*dec)(Dec &);
};
// Searched from the top by command number, so the order of rows has no meaning, but a second row
// for the same command would not be reached. A command without a row is reported as unsupported.
const Row kTable[] = {
    {2, d_none},           {3, d_u32},           {4, d_verify_plain},  {5, d_verify_cipher},  {6, d_none},
    {8, d_u32},            {9, d_msr},           {10, d_write_key},    {12, d_write_tik},     {13, d_key_var},
    {14, d_pin_block},     {15, d_convert},      {16, d_mac},          {17, d_des},           {18, d_kcv},
    {19, d_derive},        {20, d_pin_block},    {21, d_mac_dukpt},    {22, d_dukpt_des8},    {23, d_u32},
    {24, d_u32},           {25, d_u32},          {26, d_write_rsa},    {27, d_rsa_recover},   {28, d_u32},
    {29, d_rsa_blob},      {30, d_asterisk},     {31, d_aes_key},      {32, d_aes},           {42, d_icon_layout},
    {48, d_pin_from_block}, {49, d_dukpt_des16}, {50, d_pin_bg},       {51, d_keypad},        {52, d_offline_pin},
    {54, d_mac_alg},       {55, d_des_alg},      {56, d_diversify},    {57, d_df_diver},      {58, d_len_data},
    {59, d_df_session},    {60, d_pin_block},    {61, d_rki},          {62, d_pin_wfs},       {63, d_make_wfs},
    {68, d_key_block},     {69, d_mac_aes},      {76, d_gcm},          {77, d_ecc_gen},       {78, d_ecc_write},
    {79, d_ecc_read},      {80, d_ecc_sign},     {81, d_ecc_verify},   {82, d_ecc_mul},
};

}  // namespace

// Clears q, finds the command's row and lets its decoder fill q through a cursor over the payload.
// A null payload is accepted only with length 0. The result rests on the cursor's ok flag, which
// decoders clear for a bad length; bytes after the last field read are not checked here.
extern "C" int PedParsePciReq(uint32_t command, const uint8_t *payload, uint32_t len, PedPciReq *q) {
    if (!q || (!payload && len != 0)) return ERR_PED_BAD_ARG;
    memset(q, 0, sizeof *q);
    q->uiCommand = command;
    for (const Row &r : kTable) {
        if (r.cmd != command) continue;
        Dec d{{payload, len, q}};
        r.dec(d);
        if (d.ok) return 0;
        // A decoder may have stored some fields before it failed. They are cleared so that a
        // rejected request keeps nothing but its command number.
        uint32_t cmd = q->uiCommand;
        memset(q, 0, sizeof *q);
        q->uiCommand = cmd;
        return ERR_PED_BAD_ARG;
    }
    return ERR_PED_UNSUPPORTED;
}

// Copies a text after its 32-bit length into info. An oversized length is cut down instead of
// refused. info must be a valid buffer, as it is cleared before the arguments are checked, which
// also leaves an empty string on error.
extern "C" int PedParseAdminTrigger(const uint8_t *payload, uint32_t len, char info[128]) {
    memset(info, 0, 128);
    if (!payload || len < 4) return ERR_PED_BAD_ARG;
    uint32_t n = le32(payload);
    // Cuts the declared length to what arrived: with len 10 and a declared 200, 6 bytes are
    // copied. The check for 4 bytes above keeps this subtraction from wrapping.
    if (n > len - 4) n = len - 4;
    // Keeps the last byte of info at the zero set by memset, so the text is terminated.
    if (n > 127) n = 127;
    memcpy(info, payload + 4, n);
    return 0;
}
