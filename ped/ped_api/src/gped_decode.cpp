// Payload decoders of component 68: one pure function per command, every field checked against
// the received length and the switch's limits.
#include <string.h>

#include "ped_api/gped.h"
#include "ped_api/gped_switch.h"
#include "ped_daemon/ped_errno.h"
#include "payload_cursor.h"

namespace {

// Largest request payload of the daemon's protocol.
constexpr uint32_t kMaxPayload = 65536;

// The payload cursor with the component's one text.
struct Dec : ped_api_detail::PayloadCursor<PedGpedReq, GPED_REQ_NUMS, GPED_REQ_FIELDS> {
    // A text after its 32-bit length, at most max bytes, into acText.
    void text32(uint32_t max) {
        // A failed check only clears ok, and PedParseGpedReq turns that into a bad-argument
        // answer. A length equal to the size of acText is refused too, because the terminator
        // needs the last byte.
        uint32_t n = u32();
        if (n > max || n >= sizeof q->acText) {
            ok = false;
            return;
        }
        // The copy depends on take handing back a pointer. Without one, acText stays as the parser
        // zeroed it.
        const uint8_t *b = take(n);
        if (b) {
            memcpy(q->acText, b, n);
            q->acText[n] = 0;
        }
    }
};

void d_none(Dec &) {}
void d_u32(Dec &d) { d.u32(); }
void d_u32x2(Dec &d) {  // 5
    d.u32();
    d.u32();
}
void d_key(Dec &d) {  // 3, 4, 24
    d.field32(GPED_KEY_DATA_MAX);
    d.field(GPED_CHECK_FIELD_LEN);
}
void d_len_data(Dec &d) { d.field32(GPED_KEY_DATA_MAX); }  // 21
// The order of the reads is the order of the fields in the payload, here as in the other decoders,
// so swapping two lines changes the protocol.
void d_dukpt_des(Dec &d) {  // 6
    d.u32();
    d.u32();
    d.field(8);
    d.field32(kMaxPayload);
    d.u32();
}
void d_verify_plain(Dec &d) {  // 8
    d.u32();
    d.field(GPED_TOKEN_LEN);
    d.u32();
}
void d_verify_cipher(Dec &d) {  // 9
    d.u32();
    d.field(GPED_PK_BLOCK_LEN);
    d.field(GPED_TOKEN_LEN);
    d.u32();
}
void d_tokens2(Dec &d) {  // 10
    d.field(GPED_TOKEN_LEN);
    d.field(GPED_TOKEN_LEN);
}
void d_tokens4(Dec &d) {  // 11
    for (int i = 0; i < 4; ++i) d.field(GPED_TOKEN_LEN);
}
void d_list(Dec &d) { d.text32(GPED_LIST_MAX); }  // 14
void d_gen_token(Dec &d) {  // 17
    d.u32();
    d.text32(GPED_PAN_MAX);
    d.u32();
}
void d_get_pin(Dec &d) {  // 18, 19
    d.u32();
    d.u32();
    d.u32();
    d.field(GPED_TOKEN_LEN);
    d.field(GPED_TOKEN_LEN);
}
void d_get_token(Dec &d) {  // 20
    d.u32();
    d.u32();
    d.u32();
}
void d_wic(Dec &d) {  // 23
    d.u8();
    d.u8();
    d.u8();
    d.field(8);
    d.field(8);
}

struct Row {
    uint32_t cmd;
    void (*dec)(Dec &);
};
// Commands with the same layout share a decoder: 2, 7 and 16 each read one 32-bit word. A number
// without a row, such as 1 or 22, ends as unsupported.
const Row kTable[] = {
    {2, d_u32},       {3, d_key},         {4, d_key},          {5, d_u32x2},         {6, d_dukpt_des},
    {7, d_u32},       {8, d_verify_plain}, {9, d_verify_cipher}, {10, d_tokens2},     {11, d_tokens4},
    {12, d_none},     {13, d_none},       {14, d_list},        {15, d_none},         {16, d_u32},
    {17, d_gen_token}, {18, d_get_pin},   {19, d_get_pin},     {20, d_get_token},    {21, d_len_data},
    {23, d_wic},      {24, d_key},
};

}  // namespace

// Returns 0, a bad-argument code or unsupported. A null payload is accepted only with length 0.
// The request keeps the command number even when no row matches.
extern "C" int PedParseGpedReq(uint32_t command, const uint8_t *payload, uint32_t len, PedGpedReq *q) {
    if (!q || (!payload && len != 0)) return ERR_PED_BAD_ARG;
    memset(q, 0, sizeof *q);
    q->uiCommand = command;
    for (const Row &r : kTable) {
        if (r.cmd != command) continue;
        Dec d{{payload, len, q}};
        r.dec(d);
        if (d.ok) return 0;
        // Fields read before the failing one may already hold key or token bytes, so the whole
        // request is zeroed and only the command number is put back.
        memset(q, 0, sizeof *q);
        q->uiCommand = command;
        return ERR_PED_BAD_ARG;
    }
    return ERR_PED_UNSUPPORTED;
}
