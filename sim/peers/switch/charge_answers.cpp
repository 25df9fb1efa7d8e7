// The switch's answers to the charge PIN sales:
//
//   0210 to "300000"              field 48 "SERnnnn=PINnnnn", nnnn the service code of the
//                                 request's field 48 (four digits)
//   0210 to "350000", "390000"    field 48 "H;SERn=PINn=id;..." with as many items as the count
//                                 of the request's field 48 ("service;count;..."), n counting on
//                                 from 1 over the peer's life and the id 10 + n
//   0210 to "340000"              one PIN under an empty header, ";SERn=PINn=id": the terminal's
//                                 single-PIN receipts read the PIN from the text's second
//                                 character on
//   0110 to "360000"              the charge list of the terminal's stock (script "charge_list",
//                                 below): field 48 "H;RSERn=RPINn=id;..." with the PINs that follow
//                                 the id of the request's field 57 (from the first without it), at
//                                 most "per_answer" of them, id 100 + n; field 58 "reference;
//                                 YYMMDDhhmmss;group;service;amount;in this answer;left in all;
//                                 operator" (the operator's name in Windows-1256)
//
//   "charge_list": {"stock": 7, "per_answer": 3, "group": "1", "service": "7", "amount": "10000",
//                   "operator": "همراه اول", "repeat": false}
//   "repeat": true answers the first PINs again whatever field 57 says (a switch that repeats
//   itself). Without "charge_list" the stock is empty: "00" without field 48.
//
// Only approvals ("00") carry the PINs; the script's rules still override any field (a decline
// "20" with its field 47 "status=number", a text without '=', ...).
#include <cjson/cJSON.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "answers.h"
#include "mcore/services.h"

namespace switchpeer {
namespace {

int g_sold = 0;  // PINs handed out by the multiple sales

void single(Peer &peer, const IsoMessage &req, IsoMessage &ans) {
    financial_answer(peer, req, ans);
    if (field(ans, 39) != "00") return;
    char f48[40];
    snprintf(f48, sizeof f48, "SER%04d=PIN%04d", atoi(field(req, 48).c_str()) % 10000, atoi(field(req, 48).c_str()) % 10000);
    set(ans, 48, f48);
}

void multiple(Peer &peer, const IsoMessage &req, IsoMessage &ans) {
    financial_answer(peer, req, ans);
    if (field(ans, 39) != "00") return;
    const bool single = field(req, 3).substr(0, 6) == "340000";
    int count = 1;
    if (!single) {
        const std::string f48 = field(req, 48);
        const size_t a = f48.find(';');
        count = a == std::string::npos ? 0 : atoi(f48.c_str() + a + 1);
    }
    if (count < 0) count = 0;
    if (count > 50) count = 50;
    std::string out = single ? "" : "H";
    for (int i = 0; i < count; ++i) {
        const int n = ++g_sold;
        out += ";SER" + std::to_string(n) + "=PIN" + std::to_string(n) + "=" + std::to_string(10 + n);
    }
    set(ans, 48, out);
}

const cJSON *list_setting(Peer &peer, const char *key) {
    const cJSON *l = peer.script ? cJSON_GetObjectItem(peer.script, "charge_list") : nullptr;
    return l ? cJSON_GetObjectItem(l, key) : nullptr;
}
int list_number(Peer &peer, const char *key, int fallback) {
    const cJSON *v = list_setting(peer, key);
    return v && cJSON_IsNumber(v) ? v->valueint : fallback;
}
std::string list_text(Peer &peer, const char *key, const char *fallback) {
    const cJSON *v = list_setting(peer, key);
    return v && cJSON_IsString(v) ? v->valuestring : fallback;
}
std::string windows1256(const std::string &utf8) {
    std::string out(utf8.size(), '\0');
    const int n = ConvertCodePage(reinterpret_cast<const unsigned char *>(utf8.data()), static_cast<int>(utf8.size()),
                                  reinterpret_cast<unsigned char *>(out.data()), 1);
    out.resize(static_cast<size_t>(n > 0 ? n : 0));
    return out;
}

void charge_list(Peer &peer, const IsoMessage &req, IsoMessage &ans) {
    for (int n : {2, 3, 11, 12, 13, 41})
        if (HasField(&req, n)) set(ans, n, field(req, n));
    set(ans, 37, std::to_string(100000000000LL + peer.rrn));
    set(ans, 38, std::to_string(100000 + peer.rrn++ % 900000));
    set(ans, 39, "00");
    const int stock = list_number(peer, "stock", 0);
    const int per_answer = list_number(peer, "per_answer", 3);
    if (stock <= 0) return;
    // The PINs are numbered 1..stock; field 57 names the id of the last one received.
    int first = 1;
    if (!list_number(peer, "repeat", 0) && HasField(&req, 57)) first = atoi(field(req, 57).c_str()) - 100 + 1;
    if (first < 1) first = 1;
    const int left = first > stock ? 0 : stock - first + 1;
    const int count = left < per_answer ? left : per_answer;
    std::string f48 = "H";
    for (int n = first; n < first + count; ++n)
        f48 += ";RSER" + std::to_string(n) + "=RPIN" + std::to_string(n) + "=" + std::to_string(100 + n);
    set(ans, 48, f48);
    set(ans, 58, "REF" + std::to_string(first) + ";261215103000;" + list_text(peer, "group", "1") + ";" +
                     list_text(peer, "service", "7") + ";" + list_text(peer, "amount", "10000") + ";" +
                     std::to_string(count) + ";" + std::to_string(left) + ";" +
                     windows1256(list_text(peer, "operator", "همراه اول")));
}

AnswerRegistration r360000("0100", "360000", charge_list);
AnswerRegistration r300000("0200", "300000", single);
AnswerRegistration r350000("0200", "350000", multiple);
AnswerRegistration r390000("0200", "390000", multiple);
AnswerRegistration r340000("0200", "340000", multiple);

}  // namespace
}  // namespace switchpeer
