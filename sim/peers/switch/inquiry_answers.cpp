// The switch's answers to the purchase's inquiries, from the script's settings:
//
//   "fee": "42000|2|5000|1"                 field 48 of the fee and exchange-rate answer (0110,
//                                           "111000"); this text when the script gives none
//   "national_codes": {"PAN": "0012345678"} field 48 of the national-code answer (0110, "290000")
//                                           by the request's field 2; an unknown PAN gets "00"
//                                           without field 48
//   "statement": {"48": "...", "59": [["P", "261215101530", "150000"], ...]}
//                                           fields 48 and 59 of the card statement's answer
//                                           (0210, "330000"); each entry of 59 is packed into 20
//                                           bytes: the kind, the date and time as 6 BCD bytes, the
//                                           amount text (13 bytes, NUL-padded)
//
// The script's rules still override any field of these answers.
#include <cjson/cJSON.h>

#include <algorithm>
#include <string>

#include "answers.h"

namespace switchpeer {
namespace {

const char kDefaultFee[] = "42000|2|5000|1";

const cJSON *setting(Peer &peer, const char *key) { return peer.script ? cJSON_GetObjectItem(peer.script, key) : nullptr; }

void echo(const IsoMessage &req, IsoMessage &ans) {
    for (int n : {2, 3, 4, 11, 12, 13, 41})
        if (HasField(&req, n)) set(ans, n, field(req, n));
}

void fee(Peer &peer, const IsoMessage &req, IsoMessage &ans) {
    echo(req, ans);
    set(ans, 39, "00");
    const cJSON *f = setting(peer, "fee");
    set(ans, 48, f && cJSON_IsString(f) ? f->valuestring : kDefaultFee);
}

void national_code(Peer &peer, const IsoMessage &req, IsoMessage &ans) {
    echo(req, ans);
    set(ans, 39, "00");
    const cJSON *codes = setting(peer, "national_codes");
    const cJSON *code = codes ? cJSON_GetObjectItem(codes, field(req, 2).c_str()) : nullptr;
    if (code && cJSON_IsString(code)) set(ans, 48, code->valuestring);
}

void statement(Peer &peer, const IsoMessage &req, IsoMessage &ans) {
    echo(req, ans);
    set(ans, 39, "00");
    const cJSON *s = setting(peer, "statement");
    const cJSON *f48 = s ? cJSON_GetObjectItem(s, "48") : nullptr;
    if (f48 && cJSON_IsString(f48)) set(ans, 48, f48->valuestring);
    const cJSON *entries = s ? cJSON_GetObjectItem(s, "59") : nullptr;
    if (!entries || !cJSON_IsArray(entries)) return;
    std::string f59;
    const cJSON *e;
    cJSON_ArrayForEach(e, entries) {
        std::string entry(20, '\0');
        const cJSON *kind = cJSON_GetArrayItem(e, 0), *when = cJSON_GetArrayItem(e, 1), *amount = cJSON_GetArrayItem(e, 2);
        if (kind && cJSON_IsString(kind) && kind->valuestring[0]) entry[0] = kind->valuestring[0];
        const std::string t = when && cJSON_IsString(when) ? when->valuestring : "";
        for (size_t i = 0; i < 6 && 2 * i + 1 < t.size(); ++i)
            entry[1 + i] = static_cast<char>((t[2 * i] - '0') << 4 | (t[2 * i + 1] - '0'));
        const std::string a = amount && cJSON_IsString(amount) ? amount->valuestring : "";
        entry.replace(7, std::min<size_t>(a.size(), 13), a.substr(0, 13));
        f59 += entry;
    }
    set(ans, 59, f59);
}

AnswerRegistration r111000("0100", "111000", fee);
AnswerRegistration r290000("0100", "290000", national_code);
AnswerRegistration r330000("0200", "330000", statement);

}  // namespace
}  // namespace switchpeer
