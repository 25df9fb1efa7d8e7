// The switch's answers to the purchase's inquiries, from the script's settings:
//
//   "fee": "42000|2|5000|1"                 field 48 of the fee and exchange-rate answer (0110,
//                                           "111000"); this text when the script gives none
//   "national_codes": {"PAN": "0012345678"} field 48 of the national-code answer (0110, "290000")
//                                           by the request's field 2; an unknown PAN gets "00"
//                                           without field 48
//
// The script's rules still override any field of these answers.
#include <cjson/cJSON.h>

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

AnswerRegistration r111000("0100", "111000", fee);
AnswerRegistration r290000("0100", "290000", national_code);

}  // namespace
}  // namespace switchpeer
