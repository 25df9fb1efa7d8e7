// The switch's answers to the low-value payment account (field 32 "666666"), accounts from the
// script's "accounts" table by user id (field 48 up to its first '*'):
//
//   0110 to "000000"   login: "00" when field 52 is the account block of the account's password
//                      (triple DES under the PIN key of the digits and four zero bytes), else "55";
//                      "14" for an unknown account
//   0110 to "120000"   password change: the same check; approved, the password becomes field 59
//   0210 to "310000"   balance: field 54 "0001364C" + the account's balance in 12 digits (the card
//                      balance inquiry's answer when field 32 is another)
//
//   "accounts": {"USR001": {"password": "1234", "balance": "12345"}}
//
// The account charge ("000000"), the card charge ("120000") and the contactless sale's report
// ("130000", field 32 "666666") are plain financial answers. The
// script's rules still override any field.
#include <cjson/cJSON.h>
#include <string.h>

#include <string>

#include "answers.h"
#include "device/vqdes.h"

namespace switchpeer {
namespace {

const char kAccountSwitch[] = "666666";

cJSON *account(Peer &peer, const IsoMessage &req) {
    cJSON *table = peer.script ? cJSON_GetObjectItem(peer.script, "accounts") : nullptr;
    const std::string f48 = field(req, 48);
    const std::string id = f48.substr(0, f48.find('*'));
    return table && !id.empty() ? cJSON_GetObjectItem(table, id.c_str()) : nullptr;
}

std::string value(const cJSON *acc, const char *key) {
    const cJSON *v = acc ? cJSON_GetObjectItem(acc, key) : nullptr;
    return v && cJSON_IsString(v) ? v->valuestring : "";
}

bool block_matches(const std::string &password, const std::string &f52) {
    if (password.size() != 4 || f52.size() != 8) return false;
    unsigned char clear[8] = {0}, block[8];
    memcpy(clear, password.data(), 4);
    Vqdes(clear, block, PPK, 1, 24);
    return memcmp(block, f52.data(), 8) == 0;
}

std::string sign_in_code(Peer &peer, const IsoMessage &req, cJSON **acc) {
    *acc = account(peer, req);
    if (!*acc) return "14";
    return block_matches(value(*acc, "password"), field(req, 52)) ? "00" : "55";
}

void login(Peer &peer, const IsoMessage &req, IsoMessage &ans) {
    financial_answer(peer, req, ans);
    if (field(req, 32) != kAccountSwitch) return;
    cJSON *acc = nullptr;
    set(ans, 39, sign_in_code(peer, req, &acc));
}

void change(Peer &peer, const IsoMessage &req, IsoMessage &ans) {
    financial_answer(peer, req, ans);
    if (field(req, 32) != kAccountSwitch) return;
    cJSON *acc = nullptr;
    const std::string code = sign_in_code(peer, req, &acc);
    set(ans, 39, code);
    const std::string next = field(req, 59);
    if (code == "00" && next.size() == 4)
        cJSON_ReplaceItemInObject(acc, "password", cJSON_CreateString(next.c_str()));
}

}  // namespace

// The balance of an account, for the balance inquiry's builder: false when field 32 is not the
// account switch's.
bool lowpay_balance(Peer &peer, const IsoMessage &req, IsoMessage &ans) {
    if (field(req, 32) != kAccountSwitch) return false;
    const cJSON *acc = account(peer, req);
    if (!acc) {
        set(ans, 39, "14");
        return true;
    }
    std::string digits = value(acc, "balance");
    digits = std::string(digits.size() < 12 ? 12 - digits.size() : 0, '0') + digits;
    set(ans, 54, "0001364C" + digits.substr(digits.size() - 12));
    return true;
}

namespace {
AnswerRegistration r000000("0100", "000000", login);
AnswerRegistration r120000("0100", "120000", change);
}  // namespace

}  // namespace switchpeer
