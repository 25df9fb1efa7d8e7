// The switch's answers to the card balance inquiries, field 54 from the script's "balances" table
// by the request's PAN (field 2; a wallet token's inquiry has none and gets the default):
//
//   0210 to "310000"   field 54 of the card, default "0001364C000000012345" (groups of 20
//                      characters: account type, amount type, currency, sign, 12 digits)
//   0110 to "310282"   the wallet scheme's inquiry: the same field 54, whose balance is the 12
//                      digits at position 8
//
//   "balances": {"6037991234567890": "0001364C000000012345" "0002364C000000010000"}
//
// The low-value account's inquiry (field 32 "666666") is answered from its account
// (lowpay_answers.cpp). The script's rules still override any field (a decline, a short field
// 54, ...).
#include <cjson/cJSON.h>

#include <string>

#include "answers.h"

namespace switchpeer {
namespace {

const char kDefaultBalance[] = "0001364C000000012345";

void balance(Peer &peer, const IsoMessage &req, IsoMessage &ans) {
    financial_answer(peer, req, ans);
    if (lowpay_balance(peer, req, ans)) return;
    const cJSON *table = peer.script ? cJSON_GetObjectItem(peer.script, "balances") : nullptr;
    const std::string pan = field(req, 2);
    const cJSON *v = table && !pan.empty() ? cJSON_GetObjectItem(table, pan.c_str()) : nullptr;
    set(ans, 54, v && cJSON_IsString(v) ? v->valuestring : kDefaultBalance);
}

AnswerRegistration r310000("0200", "310000", balance);
AnswerRegistration r310282("0100", "310282", balance);

}  // namespace
}  // namespace switchpeer
