// The QR payment host's answers (a switch peer started with --name switch-qr), values from the
// script's "qr" object:
//
//   0210 to "910000"             field 48 the QR text: "text", else "QR:" and the request's QR ID
//                                (field 48 up to its first ';'); field 57 "ref" ("REF00001")
//   0210 to "900000"             the payment: field 2 "payer" ("09121234567") and the payment's
//                                fields below
//   0110 to "910000", "900000"   the inquiry of a QR ID: field 47 "1" (pending) for its first
//                                "pending" inquiries (default 1), then the paid answer: field 47
//                                "0", field 39 "code" ("00") and the payment's fields
//
//   the payment's fields: 4 and 6 "4", "6" (default the request's field 4, else "000000001500"),
//   37 and 38 (the switch's next numbers unless set), 48 (the request's unless set), 57 "ref",
//   60 "60" ("QRB"), 120 "120" (six BCD bytes from twelve digits YYMMDDhhmmss, "250312103100")
//
//   "qr": {"pending": 1, "code": "00", "text": "...", "ref": "REF00001", "payer": "...", ...}
//
// The script's rules still override any field (a decline, a missing field 39, ...).
#include <cjson/cJSON.h>

#include <map>
#include <string>

#include "answers.h"

namespace switchpeer {
namespace {

std::string setting(Peer &peer, const char *key, const std::string &fallback) {
    const cJSON *q = peer.script ? cJSON_GetObjectItem(peer.script, "qr") : nullptr;
    const cJSON *v = q ? cJSON_GetObjectItem(q, key) : nullptr;
    return v && cJSON_IsString(v) ? v->valuestring : fallback;
}

int number(Peer &peer, const char *key, int fallback) {
    const cJSON *q = peer.script ? cJSON_GetObjectItem(peer.script, "qr") : nullptr;
    const cJSON *v = q ? cJSON_GetObjectItem(q, key) : nullptr;
    return v && cJSON_IsNumber(v) ? v->valueint : fallback;
}

std::string qr_id(const IsoMessage &req) {
    const std::string f48 = field(req, 48);
    return f48.substr(0, f48.find(';'));
}

std::string bcd(const std::string &digits) {
    std::string out;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out += static_cast<char>((digits[i] - '0') << 4 | (digits[i + 1] - '0'));
    return out;
}

// The payment's fields over the financial answer (echo, "00", 37 and 38).
void payment(Peer &peer, const IsoMessage &req, IsoMessage &ans) {
    financial_answer(peer, req, ans);
    const std::string amount = field(req, 4).empty() ? "000000001500" : field(req, 4);
    set(ans, 2, setting(peer, "payer", "09121234567"));
    set(ans, 4, setting(peer, "4", amount));
    set(ans, 6, setting(peer, "6", amount));
    for (const char *n : {"37", "38"}) {
        const std::string v = setting(peer, n, "");
        if (!v.empty()) set(ans, std::stoi(n), v);
    }
    const std::string f48 = setting(peer, "48", field(req, 48));
    if (!f48.empty()) set(ans, 48, f48);
    set(ans, 57, setting(peer, "ref", "REF00001"));
    set(ans, 60, setting(peer, "60", "QRB"));
    set(ans, 120, bcd(setting(peer, "120", "250312103100")));
}

void show(Peer &peer, const IsoMessage &req, IsoMessage &ans) {
    financial_answer(peer, req, ans);
    set(ans, 48, setting(peer, "text", "QR:" + qr_id(req)));
    set(ans, 57, setting(peer, "ref", "REF00001"));
}

void scanned(Peer &peer, const IsoMessage &req, IsoMessage &ans) { payment(peer, req, ans); }

// Inquiries per QR ID, for the pending answers.
std::map<std::string, int> &asked() {
    static std::map<std::string, int> m;
    return m;
}

void inquiry(Peer &peer, const IsoMessage &req, IsoMessage &ans) {
    const int n = ++asked()[qr_id(req)];
    if (n <= number(peer, "pending", 1)) {
        for (int f : {3, 4, 11, 12, 13, 41})
            if (HasField(&req, f)) set(ans, f, field(req, f));
        set(ans, 39, "00");
        set(ans, 47, "1");
        return;
    }
    payment(peer, req, ans);
    set(ans, 39, setting(peer, "code", "00"));
    set(ans, 47, "0");
}

AnswerRegistration r910000("0200", "910000", show);
AnswerRegistration r900000("0200", "900000", scanned);
AnswerRegistration q910000("0100", "910000", inquiry);
AnswerRegistration q900000("0100", "900000", inquiry);

}  // namespace
}  // namespace switchpeer
