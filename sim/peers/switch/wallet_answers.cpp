// The switch's answers to the top-up and the charge wallet, values from the script's "wallet"
// object:
//
//   0210 to "370000", "371000"    the financial answer (fields 37, 38, 39)
//   0110 to "840000"              field 4 the balance, "balance" (default "000000100000")
//   0110 to "850000"              field 54 "0001364C" + the balance in 12 digits ("balance54",
//                                 default the "balance" digits)
//   0210 to "860000"              field 4 the amount credited (the request's)
//   0110 to "880000"              fields 4 and 5, "charged" and "paid" (defaults "000000500000",
//                                 "000000200000")
//   0110 to "890000"              field 48 "pin;topup", "gift" (default "1.5;2.5")
//
//   "wallet": {"balance": "000000100000", "charged": "...", "paid": "...", "gift": "1.5;2.5"}
//
// The script's rules still override any field (a decline, a short field 54, ...).
#include <cjson/cJSON.h>

#include <string>

#include "answers.h"

namespace switchpeer {
namespace {

std::string setting(Peer &peer, const char *key, const char *fallback) {
    const cJSON *w = peer.script ? cJSON_GetObjectItem(peer.script, "wallet") : nullptr;
    const cJSON *v = w ? cJSON_GetObjectItem(w, key) : nullptr;
    return v && cJSON_IsString(v) ? v->valuestring : fallback;
}

void topup(Peer &peer, const IsoMessage &req, IsoMessage &ans) { financial_answer(peer, req, ans); }

void check(Peer &peer, const IsoMessage &req, IsoMessage &ans) {
    financial_answer(peer, req, ans);
    set(ans, 4, setting(peer, "balance", "000000100000"));
}

void balance(Peer &peer, const IsoMessage &req, IsoMessage &ans) {
    financial_answer(peer, req, ans);
    std::string digits = setting(peer, "balance", "000000100000");
    digits = std::string(digits.size() < 12 ? 12 - digits.size() : 0, '0') + digits;
    set(ans, 54, "0001364C" + digits.substr(digits.size() - 12));
}

void credit(Peer &peer, const IsoMessage &req, IsoMessage &ans) { financial_answer(peer, req, ans); }

void sums(Peer &peer, const IsoMessage &req, IsoMessage &ans) {
    financial_answer(peer, req, ans);
    set(ans, 4, setting(peer, "charged", "000000500000"));
    set(ans, 5, setting(peer, "paid", "000000200000"));
}

void gift(Peer &peer, const IsoMessage &req, IsoMessage &ans) {
    financial_answer(peer, req, ans);
    set(ans, 48, setting(peer, "gift", "1.5;2.5"));
}

AnswerRegistration r370000("0200", "370000", topup);
AnswerRegistration r371000("0200", "371000", topup);
AnswerRegistration r840000("0100", "840000", check);
AnswerRegistration r850000("0100", "850000", balance);
AnswerRegistration r860000("0200", "860000", credit);
AnswerRegistration r880000("0100", "880000", sums);
AnswerRegistration r890000("0100", "890000", gift);

}  // namespace
}  // namespace switchpeer
