// Flat TLV buffers of field 121 and the messages built on them.
#include "ecr/flattlv.h"

#include <stdio.h>
#include <string.h>

#include "core/supervisor.h"
#include "core/termconfig.h"
#include "mdevice/vqmodem.h"
#include "mdevice/vqnet.h"
#include "mdevice/vqpicc.h"
#include "mpinpad/pairing.h"

// Reads and writes flat tag, one-byte-length, value buffers, and builds the receipt-print
// settings, the print result and the terminal description on top of them. Readers all go through
// scan, which walks one nesting level; a nested element is reached by scanning again inside the
// value just found. Writers append leaves to a local buffer and then wrap it from the inside out,
// because a container's length must be known before its header is written. Whole buffers stay
// within 255 bytes so their length fits a uint8_t. The public functions return 1 for success and 0
// for failure.
const uint8_t gs_ucMaxBufferLen = 255;

namespace {

// The first element with the tag (any tag when tag < 0 never matches): its value's offset and
// length. 1 found, 0 not found, -1 an element overruns the buffer.
int scan(const unsigned char *buffer, int length, int tag, int *at, int *len) {
    // An empty buffer is not an error: with length 0 the loop never runs and the result is 0, not
    // found.
    if (!buffer || length < 0) return -1;
    for (int pos = 0; pos < length;) {
        // A single byte left at the end cannot hold both tag and length, so it counts as broken.
        if (length - pos < 2) return -1;
        const int l = buffer[pos + 1];
        // The value must fit in what remains after the two header bytes. The length byte is taken
        // literally, so 0x81 means 129 bytes and not a long form.
        if (l > length - pos - 2) return -1;
        // The walk stops at the first match, so a duplicate tag later on is never seen and bytes
        // behind the match are not checked. In 81 01 02 82 01 00, tag 0x82 is found at position 3,
        // giving offset 5 and length 1.
        if (buffer[pos] == tag) {
            *at = pos + 2;
            *len = l;
            return 1;
        }
        pos += l + 2;
    }
    return 0;
}

// The value of the first element with the tag; false when none or the buffer is invalid.
bool value_of(const unsigned char *buffer, int length, int tag, const unsigned char **value, int *len) {
    // The whole buffer is checked first, so a match in front of a broken tail is rejected here,
    // whereas TLV_FindTagInBuffer would accept it. The result points into the buffer and is not a
    // copy.
    if (!TLV_CheckTlvBufferValidation(buffer, length)) return false;
    int at = 0;
    if (scan(buffer, length, tag, &at, len) != 1) return false;
    *value = buffer + at;
    return true;
}

// A text field of the configuration, up to its NUL and never past its width.
int text_len(const char *field, size_t width) { return static_cast<int>(strnlen(field, width)); }

const char *cfg_text(size_t offset) { return reinterpret_cast<const char *>(_TermConfig) + offset; }

// Appends the text when it is not empty; false when the append fails.
bool add_text(int tag, const char *text, int len, unsigned char *buf, uint8_t *buf_len) {
    // An empty text leaves its element out and still succeeds, so one unset field does not fail
    // the whole message.
    if (len <= 0) return true;
    return TLV_AddToTlvBuffer(tag, len, reinterpret_cast<const unsigned char *>(text), buf, buf_len) == 1;
}

// The address and port fields of the active connection's profile, or false for none.
bool host_profile(int type, size_t *addr, size_t *port) {
    // Offsets are bytes from the start of the terminal configuration. Type 7 selects between two
    // profiles by the dual flag, and type 3 has an address only while the current connection is 1.
    const int dual = IsWifiConnectedInDual.load();
    if (type == 1 || (type == 3 && CurrentConnectionType == 1)) {
        *addr = 72;
        *port = 88;
    } else if (type == 5 || (type == 7 && dual == 0)) {
        *addr = 242;
        *port = 274;
    } else if (type == 6 || (type == 7 && dual == 1)) {
        *addr = 310;
        *port = 326;
    } else {
        return false;
    }
    return true;
}

// value wrapped in the tag, written over out (value may lie in out's own area).
bool wrap(int tag, const unsigned char *value, int len, unsigned char *out, uint8_t *out_len) {
    unsigned char tmp[256];
    // 253 is the most a 255-byte element can carry after its two header bytes. A length of 0 is
    // refused later, by TLV_GenerateTlvBuffer.
    if (len < 0 || len > 253) return false;
    memcpy(tmp, value, static_cast<size_t>(len));
    return TLV_GenerateTlvBuffer(tag, len, tmp, out, out_len) == 1;
}

}  // namespace

extern "C" {

int TLV_CheckTlvBufferValidation(const unsigned char *buffer, int length) {
    // Tag -1 equals no byte value, so scan is forced to walk to the end and returns 0 only when
    // every element fits.
    int at = 0, len = 0;
    return scan(buffer, length, -1, &at, &len) == 0 ? 1 : 0;
}

int TLV_FindTagInBuffer(const unsigned char *buffer, int length, int tag) {
    int at = 0, len = 0;
    return scan(buffer, length, tag, &at, &len) == 1 ? 1 : 0;
}

int TLV_GetTagBufferLen(const unsigned char *buffer, int length, int tag, int32_t *out_length) {
    int at = 0, len = 0;
    if (!out_length || scan(buffer, length, tag, &at, &len) != 1) return 0;
    *out_length = len;
    return 1;
}

int TLV_GetTagBuffer(const unsigned char *buffer, int length, int tag, unsigned char *destination,
                     int32_t *out_length) {
    int at = 0, len = 0;
    if (!destination || !out_length || scan(buffer, length, tag, &at, &len) != 1) return 0;
    // The value is copied without a NUL and without a capacity check: the destination must have
    // room for it, up to 255 bytes. TLV_GetTagBufferLen gives the size beforehand.
    memcpy(destination, buffer + at, static_cast<size_t>(len));
    *out_length = len;
    return 1;
}

int TLV_GenerateTlvBuffer(int tag, int length, const unsigned char *value, unsigned char *out, uint8_t *out_length) {
    if (tag <= 0 || tag > 255 || length <= 0 || length > gs_ucMaxBufferLen - 2 || !value || !out || !out_length)
        return 0;
    // The value moves before the header is written, since value may overlap out; writing the tag
    // and length first would overwrite its first two bytes.
    memmove(out + 2, value, static_cast<size_t>(length));
    out[0] = static_cast<unsigned char>(tag);
    out[1] = static_cast<unsigned char>(length);
    *out_length = static_cast<uint8_t>(length + 2);
    return 1;
}

int TLV_AddToTlvBuffer(int tag, int length, const unsigned char *value, unsigned char *buffer,
                       uint8_t *buffer_length) {
    // The sum is computed as int, so it cannot wrap. With 250 bytes used, a 3-byte value reaches
    // exactly 255 and fits, while a 4-byte one is refused. On refusal neither the buffer nor its
    // length changes.
    if (!buffer || !buffer_length || length < 0 || length > gs_ucMaxBufferLen - 2 ||
        *buffer_length + length + 2 > gs_ucMaxBufferLen)
        return 0;
    uint8_t n = 0;
    if (!TLV_GenerateTlvBuffer(tag, length, value, buffer + *buffer_length, &n)) return 0;
    *buffer_length = static_cast<uint8_t>(*buffer_length + n);
    return 1;
}

int TLV_GetPrintReceiptConfig(const unsigned char *buffer, int length, uint8_t *pair) {
    if (!pair || !TLV_CheckTlvBufferValidation(buffer, length)) return 0;
    const unsigned char *b1 = nullptr;
    int b1_len = 0;
    // A valid buffer without 0xB1 is a success that leaves the pair as the caller set it.
    if (!value_of(buffer, length, 0xB1, &b1, &b1_len)) return 1;
    for (int i = 0; i < 2; ++i) {
        const unsigned char *v = nullptr;
        int n = 0;
        // Tag 0x81 sets pair[0] and 0x82 sets pair[1]. A missing or empty element, or a value
        // above 2, keeps the earlier setting.
        if (value_of(b1, b1_len, 0x81 + i, &v, &n) && n >= 1 && v[0] <= 2) pair[i] = v[0];
    }
    return 1;
}

int TLV_GetPrintTrnReceiptConfig(const unsigned char *buffer, int length, ReceiptPrintConfig *config) {
    if (!config) return 0;
    const unsigned char *v73 = nullptr;
    int n73 = 0;
    if (!value_of(buffer, length, 0x73, &v73, &n73) || !TLV_CheckTlvBufferValidation(v73, n73)) return 0;
    const unsigned char *v = nullptr;
    int n = 0;
    // The callee writes two bytes from customerDirect on, so this relies on the second setting
    // lying directly behind it in the struct; the same holds for merchantDirect below. An absent
    // 0x68 or 0x69 changes nothing, but a malformed 0x69 returns 0 after the customer's settings
    // may already have been stored.
    if (value_of(v73, n73, 0x68, &v, &n) && !TLV_GetPrintReceiptConfig(v, n, &config->customerDirect)) return 0;
    if (value_of(v73, n73, 0x69, &v, &n) && !TLV_GetPrintReceiptConfig(v, n, &config->merchantDirect)) return 0;
    return 1;
}

int TLV_PrintReceiptResultTlvBuffer(const ReceiptPrintResult *result, unsigned char *out, int32_t *out_length) {
    if (!result || !out || !out_length) return 0;
    // Row order decides the tag (0x68 customer, 0x69 merchant) and column order the leaf tags 0x81
    // to 0x83.
    const uint8_t copies[2][3] = {
        {result->config.customerDirect, result->config.customerScreen, result->customerPrinted},
        {result->config.merchantDirect, result->config.merchantScreen, result->merchantPrinted},
    };
    unsigned char body[256];
    uint8_t body_len = 0;
    for (int c = 0; c < 2; ++c) {
        unsigned char leaves[256];
        uint8_t n = 0;
        for (int i = 0; i < 3; ++i)
            if (!TLV_AddToTlvBuffer(0x81 + i, 1, &copies[c][i], leaves, &n)) return 0;
        // Three leaves take 9 bytes, 11 once wrapped in 0xB1 and 13 under 0x68 or 0x69. Both
        // copies make 26, the 0x73 wrapper 28, and the leading zero byte brings the output to 29.
        if (!wrap(0xB1, leaves, n, leaves, &n)) return 0;
        if (!TLV_AddToTlvBuffer(0x68 + c, n, leaves, body, &body_len)) return 0;
    }
    if (!wrap(0x73, body, body_len, body, &body_len)) return 0;
    out[0] = 0x00;
    memcpy(out + 1, body, body_len);
    *out_length = body_len + 1;
    return 1;
}

int TLV_GetTerminalGeneralInfoTlvBuffer(unsigned char *out, int32_t *out_length) {
    if (!out || !out_length || !_TermConfig) return 0;
    unsigned char buf[256];
    uint8_t len = 0;
    char text[160];

    if (!add_text(0x81, "ZUN", 3, buf, &len)) return 0;
    char model[80] = {}, os[8] = {};
    DevGeneral_getTerminalModelName(model);
    DevGeneral_getOsNameKey(os);
    int n = snprintf(text, sizeof text, "%s-%s", model, os);
    if (!add_text(0x82, text, n, buf, &len)) return 0;
    n = snprintf(text, sizeof text, "%s.%s.%s.%s", SW_VERSION_MAJOR, SW_VERSION_MINOR, SW_VERSION_PATCH,
                 SW_VERSION_BUGFIX);
    if (!add_text(0x83, text, n, buf, &len)) return 0;
    // Skipping two characters of the year leaves its last two digits, so a year text of "2031"
    // contributes "31".
    n = snprintf(text, sizeof text, "%2s%2s%2s", RELEASE_DATE_YEAR + 2, RELEASE_DATE_MONTH, RELEASE_DATE_DAY);
    if (!add_text(0x84, text, n, buf, &len)) return 0;

    // The type decides which connection elements follow: address and port, a dialled number, or
    // neither. Type 3 can give either, depending on the current connection.
    const int type = reinterpret_cast<const uint8_t *>(_TermConfig)[584];
    size_t addr = 0, port = 0;
    if (type != 2 && host_profile(type, &addr, &port)) {
        // The limits of 15 and 5 characters bound the read even when a field has no NUL within its
        // width.
        if (!add_text(0x85, cfg_text(addr), text_len(cfg_text(addr), 15), buf, &len)) return 0;
        if (!add_text(0x86, cfg_text(port), text_len(cfg_text(port), 5), buf, &len)) return 0;
    }
    if (type == 2 || (type == 3 && CurrentConnectionType == 2))
        if (!add_text(0x87, DialedPhoneNumber, text_len(DialedPhoneNumber, sizeof DialedPhoneNumber), buf, &len))
            return 0;
    if (type == 5 || (type == 7 && IsWifiConnectedInDual.load() == 0))
        if (!add_text(0x88, cfg_text(286), text_len(cfg_text(286), 20), buf, &len)) return 0;
    const PinpadInfo &pad = _vqST_PinpadInfo;
    if (!add_text(0x89, pad.serial, text_len(pad.serial, sizeof pad.serial), buf, &len)) return 0;
    if (!add_text(0x90, pad.version, text_len(pad.version, sizeof pad.version), buf, &len)) return 0;

    // 0x74 > 0xB1 > 0xA1 > the elements; each wrapper within 255 bytes.
    if (len > 249) return 0;
    // Each of the three wrappers adds two bytes, so 249 bytes of elements grow to 251, 253 and
    // finally 255. The caller's out must have room for that maximum.
    uint8_t total = len;
    if (!wrap(0xA1, buf, total, buf, &total) || !wrap(0xB1, buf, total, buf, &total) ||
        !wrap(0x74, buf, total, buf, &total))
        return 0;
    memcpy(out, buf, total);
    *out_length = total;
    return 1;
}

}  // extern "C"
