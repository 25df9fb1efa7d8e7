// Step No07 of the configuration download: the payment services, their parameters and value
// lists, sent per payment group as a TLV tree in hexadecimal text, and the bill-service records.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/filemng.h"
#include "core/le.h"
#include "device/vqfile.h"
#include "ecr/tlvhex.h"
#include "host/iso8583.h"
#include "mdevice/vqport.h"
#include "mhost/agent.h"
#include "mhost/trnmng.h"
#include "agent_step.h"
#include "hostfields.h"

// Fetches the payment services group by group and gathers the rows of the answers in one local
// Tables object. An answer names the message fields that hold its hex text; they are joined in
// Rs232_Buff, parsed to a tree and flattened into service rows, parameter rows carrying the
// service id and list rows carrying the parameter number. Once the groups are done, the
// bill-service groups are derived, the files replaced and, last, the global tables and the
// variables below set. A failure before the first write leaves files and memory as they were.
int32_t Flag_Sabtsrv = 0;
int32_t BrindleParentID = 0;
int32_t BrindleParentID2 = 0;
/* The saved-bill-id records of the bill services (F29.DAT): 30 records of 44 bytes. */
unsigned char brindleArray[30 * 44];

namespace {

constexpr size_t kFieldList = 29;
constexpr size_t kBillRecords = 30, kBillRecordSize = 44;

// Rows collected over the whole run of requests. overflow is sticky: once a builder or
// decode_group sets it, the fetch ends with 255 and nothing collected here is used.
struct Tables {
    std::vector<PaymentServiceRecord> services;
    std::vector<PaymentParameterRecord> params;
    std::vector<ParameterListItem> items;
    int32_t sabtsrv = 0;
    bool overflow = false;
};

// Big-endian bytes to a number: 01 2C gives 1 * 256 + 44 = 300. A missing node gives 0, and of
// more than four bytes only the last four count, as the sum wraps at 32 bits.
uint32_t ToInt(const TlvNode *n) {
    uint32_t v = 0;
    if (!n || !n->value) return 0;
    for (int i = 0; i < n->length; ++i) v = v * 256 + n->value[i];
    return v;
}

std::string value(const TlvNode *n) {
    if (!n || !n->value || n->length <= 0) return std::string();
    return std::string(reinterpret_cast<const char *>(n->value), static_cast<size_t>(n->length));
}

// A text cut to its record field of width bytes (a NUL at the end at the latest).
void put_text(void *rec, size_t off, size_t width, const TlvNode *n) {
    std::string v = value(n);
    v = v.substr(0, strnlen(v.c_str(), v.size()));
    hostfields::put(static_cast<unsigned char *>(rec), off, width, v);
}
// Raw bytes, no NUL, at most width.
void put_raw(void *rec, size_t off, size_t width, const TlvNode *n) {
    std::string v = value(n);
    memcpy(static_cast<unsigned char *>(rec) + off, v.data(), v.size() < width ? v.size() : width);
}

void bump(char text[2]) {
    // The two-character counter has no room for a NUL, so it is copied out before atoi. Zeroed
    // bytes become '1' with a NUL behind it, and '9' becomes '10' with both bytes used.
    char t[3] = {text[0], text[1], 0};
    char out[16];
    snprintf(out, sizeof out, "%d", atoi(t) + 1);
    memcpy(text, out, strlen(out) < 2 ? strlen(out) : 2);
}

template <class F>
void children(const TlvNode *n, F f) {
    for (TlvChildCell *c = n ? n->children : nullptr; c; c = c->next)
        if (c->child) f(c->child);
}

void BuildServiceParamList(Tables &t, const TlvNode *item, uint8_t param_id) {
    if (t.items.size() >= PAYPARAMLIST_CAP) {
        t.overflow = true;
        return;
    }
    ParameterListItem li;
    memset(&li, 0, sizeof li);
    li.paramNumber = param_id;
    children(item, [&](const TlvNode *c) {
        if (c->tag == 0x82) put_raw(&li, 22, 25, c);
        if (c->tag == 0x83) li.value = static_cast<uint8_t>(ToInt(c));
        // Tag 81 fills both fields and 83 only value, so the one walked later decides value. With
        // 81 = 5 sent first and 83 = 7 after it, itemCode is 5 and value 7.
        if (c->tag == 0x81) li.itemCode = li.value = static_cast<uint8_t>(ToInt(c));
    });
    t.items.push_back(li);
}

void BuildServiceParams(Tables &t, const TlvNode *node, uint32_t service_id) {
    if (t.params.size() >= PAYPARAM_CAP) {
        t.overflow = true;
        return;
    }
    PaymentParameterRecord p;
    memset(&p, 0, sizeof p);
    wr_le32(p.serviceId, service_id);
    // Looked up before the walk because the list rows under B1 need the number, and the walk order
    // does not promise tag 81 before B1.
    p.paramNumber = static_cast<uint8_t>(ToInt(TLV_FindTag(const_cast<TlvNode *>(node), 0x81)));
    children(node, [&](const TlvNode *c) {
        switch (c->tag) {
            case 0x82: put_text(&p, 21, 20, c); break;
            case 0x83: put_text(&p, 41, 20, c); break;
            case 0x84: put_raw(&p, 65, 2, c); break;
            case 0x85: put_raw(&p, 63, 2, c); break;
            case 0x87: put_text(&p, 67, 8, c); break;
            case 0x88: put_raw(&p, 75, 2, c); break;
            case 0x8A: put_text(&p, 77, 8, c); break;
            case 0x8E: p.inputType = static_cast<uint8_t>(ToInt(c)); break;
            case 0x8F: p.value85 = static_cast<uint8_t>(ToInt(c)); break;
            case 0x90: p.entryKind = static_cast<uint8_t>(ToInt(c)); break;
            case 0x91: put_text(&p, 94, 22, c); break;
            case 0x92: put_text(&p, 120, 12, c); break;
            case 0xB1:
                children(c, [&](const TlvNode *item) {
                    BuildServiceParamList(t, item, p.paramNumber);
                    bump(p.itemCount);
                });
                break;
            default: break;
        }
    });
    t.params.push_back(p);
}

void BuildPaymentService(Tables &t, const TlvNode *node) {
    if (t.services.size() >= PAYSERVICE_CAP) {
        t.overflow = true;
        return;
    }
    PaymentServiceRecord s;
    memset(&s, 0, sizeof s);
    // This id is decimal text, not binary: the characters 1, 2, 3 give 123, and a missing tag
    // gives 0. It is needed before the walk, as tags 84 and B1 both use it.
    const uint32_t id = static_cast<uint32_t>(atol(value(TLV_FindTag(const_cast<TlvNode *>(node), 0x83)).c_str()));
    wr_le32(s.serviceId, id);
    children(node, [&](const TlvNode *c) {
        switch (c->tag) {
            case 0x82: put_text(&s, 24, 20, c); break;
            case 0x83: memcpy(s.procCode, "600000", 7); break;
            case 0x84:
                s.serviceType = static_cast<uint8_t>(ToInt(c));
                if (s.serviceType == 14) t.sabtsrv = static_cast<int32_t>(id);
                break;
            case 0x85: put_text(&s, 52, 13, c); break;
            case 0x86: wr_le32(s.groupId, ToInt(c)); break;
            case 0x87: s.value74 = static_cast<uint8_t>(ToInt(c)); break;
            case 0xB1:
                bump(s.paramCount);
                BuildServiceParams(t, c, id);
                break;
            default: break;
        }
    });
    t.services.push_back(s);
}

void BuildPaymentServices(Tables &t, const TlvNode *root) {
    // Services of earlier groups lie before this index and stay outside the reversal. Services A B
    // C D are walked as A D C B; reversing all but the first gives A B C D. The size test also
    // covers an answer without services, where first + 1 would lie past the end.
    const size_t first = t.services.size();
    children(root, [&](const TlvNode *c) {
        if (c->tag == 0x69) BuildPaymentService(t, c);
    });
    // The tree walks first, last, ..., second: put this answer's services back in arrival order.
    if (t.services.size() > first + 1) std::reverse(t.services.begin() + static_cast<long>(first) + 1, t.services.end());
}

// One "00" answer in msg1: 0 decoded (or nothing to decode), 255 refused; overflow set when a
// limit was passed.
int decode_group(Tables &t) {
    if (!hostfields::has(&msg1, 54)) return 0;
    // Field 54 lists field numbers whose texts are joined in the order given: "48,60" yields the
    // text of field 48 followed by that of field 60.
    const std::string list = hostfields::text(&msg1, 54);
    if (list.size() > kFieldList) {
        t.overflow = true;
        return 255;
    }
    std::string joined;
    size_t at = 0;
    while (at <= list.size()) {
        size_t e = list.find(',', at);
        std::string num = list.substr(at, e == std::string::npos ? std::string::npos : e - at);
        // Empty items, as from a double or final comma, are skipped. The three-digit limit keeps
        // atoi in range before the test for 2 to 128.
        if (!num.empty()) {
            if (!hostfields::digits(num) || num.size() > 3) return 255;
            int n = atoi(num.c_str());
            if (n < 2 || n > 128 || !hostfields::has(&msg1, n)) return 255;
            joined += hostfields::text(&msg1, n);
        }
        if (e == std::string::npos) break;
        at = e + 1;
    }
    if (joined.size() >= RS232_BUFF_SIZE) {
        t.overflow = true;
        return 255;
    }
    memcpy(Rs232_Buff, joined.data(), joined.size());
    Rs232_Buff[joined.size()] = 0;
    Tlv_cIndex = 0;
    TlvNode *root = getTLVMsg_PS(static_cast<int>(joined.size()));
    Tlv_cIndex = 0;
    if (!root) {
        FreeTlvMem();
        return 255;
    }
    BuildPaymentServices(t, root);
    FreeTlvMem();
    return t.overflow ? 255 : 0;
}

std::string second_item(const char *marker, size_t width) {
    // strnlen bounds the read for a field filled without a NUL. "600000,400000,1" gives "400000";
    // a text without a comma gives an empty string.
    std::string m(marker, strnlen(marker, width));
    size_t c = m.find(',');
    if (c == std::string::npos) return std::string();
    size_t e = m.find(',', c + 1);
    return m.substr(c + 1, e == std::string::npos ? std::string::npos : e - c - 1);
}

// The bill-service groups and their records: false when over the 30 records.
bool bill_scan(const Tables &t, int32_t &p1, int32_t &p2, unsigned char *arr, bool &write) {
    p1 = p2 = 0;
    write = false;
    // p1 takes the first group found for a parameter whose second item is 400000, p2 a group that
    // differs from it. Groups 3, 3 and 7 in turn give p1 = 3 and p2 = 7; a further group 9 would
    // replace the 7.
    for (const PaymentParameterRecord &p : t.params) {
        if (!p.procCodes[0] || second_item(p.procCodes, sizeof p.procCodes) != "400000") continue;
        for (const PaymentServiceRecord &s : t.services) {
            if (memcmp(s.serviceId, p.serviceId, 4) != 0) continue;
            int32_t g = static_cast<int32_t>(rd_le32(s.groupId));
            if (p1 != 0 && g != p1) {
                p2 = g;
                break;
            }
            p1 = g;
        }
    }
    // Without a bill group arr stays untouched and write stays false, so the caller keeps the
    // present F29.DAT and brindleArray.
    if (p1 == 0) return true;
    memset(arr, 0, kBillRecords * kBillRecordSize);
    size_t rec = 0;
    for (const PaymentServiceRecord &s : t.services) {
        int32_t g = static_cast<int32_t>(rd_le32(s.groupId));
        if (g != p1 && g != p2) continue;
        // Three records go to each service: the tenth fills records 27 to 29, and an eleventh
        // would need 30 to 32 and is refused.
        if (rec + 3 > kBillRecords) return false;
        for (int k = 0; k < 3; ++k, ++rec) memcpy(arr + rec * kBillRecordSize + 40, s.serviceId, 4);
    }
    for (size_t r = 0; r < kBillRecords; ++r) memcpy(arr + r * kBillRecordSize, "SVER_1", 7);
    write = true;
    return true;
}

template <class T>
bool replace(const char *name, std::vector<T> &rows, const char *tag) {
    for (T &r : rows) memcpy(&r, tag, 7);
    return VqReplaceFile(name, rows.empty() ? "" : static_cast<const void *>(rows.data()),
                         static_cast<uint32_t>(rows.size() * sizeof(T))) == 0;
}

}  // namespace

extern "C" int Agent_FetchPaymentSevice(void) {
    PaymentGroupRecord groups[PAYGROUP_CAP];
    int count = 0;
    fileMng_ReadPaymentGroup(groups, &count, PAYGROUP_CAP);
    Tables t;
    int result = 0;
    for (int g = 0; g < count; ++g) {
        char id[16];
        snprintf(id, sizeof id, "%u", rd_le32(groups[g].groupId));
        std::string f48 = rd_le32(groups[g].groupId) ? id : "";
        if (agentstep::exchange("100005", {"Configuration No07", "پيکربندي شماره 7"}, f48) != 0) {
            result = 255;
            continue;
        }
        int code = agentstep::answer_code();
        // Codes 1 and 2 are handed on, other refusals become 255. decode_group reads its fields
        // from msg1, so it has to finish before ISO_FreeMem.
        result = code == 0 ? decode_group(t) : code == 1 ? 1 : code == 2 ? 2 : 255;
        ISO_FreeMem(&msg1);
        if (t.overflow) {
            agentstep::config_error();
            return 255;
        }
    }
    if (result != 0) return result;
    int32_t p1 = 0, p2 = 0;
    bool bills = false;
    static unsigned char arr[kBillRecords * kBillRecordSize];
    // With no groups on file the scan is skipped, and the three files below are written empty.
    if (count > 0 && !bill_scan(t, p1, p2, arr, bills)) {
        agentstep::config_error();
        return 255;
    }
    // Files come first and memory second: a failed write returns while the global tables still
    // hold the old rows.
    if (!replace(FN_PAYSERVICE, t.services, "SVER_2") || !replace(FN_PAYPARAM, t.params, "SVER_1") ||
        !replace(FN_PAYPARAMLIST, t.items, "SVER_1"))
        return 255;
    if (bills && VqReplaceFile("F29.DAT", arr, sizeof arr) != 0) return 255;
    for (size_t i = 0; i < t.services.size(); ++i) _PaymentService[i] = t.services[i];
    PaymentServiceCount = static_cast<int>(t.services.size());
    for (size_t i = 0; i < t.params.size(); ++i) _PaymentParam[i] = t.params[i];
    PaymentParamCount = static_cast<int>(t.params.size());
    for (size_t i = 0; i < t.items.size(); ++i) _PaymentParamList[i] = t.items[i];
    PaymentParamListCount = static_cast<int>(t.items.size());
    // The old value stays when no service of type 14 came, whereas the two parent ids drop back to
    // 0 without a bill group.
    if (t.sabtsrv) Flag_Sabtsrv = t.sabtsrv;
    BrindleParentID = p1;
    BrindleParentID2 = p2;
    if (bills) memcpy(brindleArray, arr, sizeof arr);
    return 0;
}
