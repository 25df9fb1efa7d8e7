// The switch's answers to the charge PIN sales:
//
//   0210 to "300000"              field 48 "SERnnnn=PINnnnn", nnnn the service code of the
//                                 request's field 48 (four digits)
//   0210 to "350000", "390000",   field 48 "H;SERn=PINn=id;..." with as many items as the count
//   "340000"                      of the request's field 48 ("service;count;..."; "340000" sells
//                                 one), n counting on from 1 over the peer's life and the id
//                                 10 + n
//
// Only approvals ("00") carry the PINs; the script's rules still override any field (a decline
// "20" with its field 47 "status=number", a text without '=', ...).
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "answers.h"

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
    int count = 1;
    if (field(req, 3).substr(0, 6) != "340000") {
        const std::string f48 = field(req, 48);
        const size_t a = f48.find(';');
        count = a == std::string::npos ? 0 : atoi(f48.c_str() + a + 1);
    }
    if (count < 0) count = 0;
    if (count > 50) count = 50;
    std::string out = "H";
    for (int i = 0; i < count; ++i) {
        const int n = ++g_sold;
        out += ";SER" + std::to_string(n) + "=PIN" + std::to_string(n) + "=" + std::to_string(10 + n);
    }
    set(ans, 48, out);
}

AnswerRegistration r300000("0200", "300000", single);
AnswerRegistration r350000("0200", "350000", multiple);
AnswerRegistration r390000("0200", "390000", multiple);
AnswerRegistration r340000("0200", "340000", multiple);

}  // namespace
}  // namespace switchpeer
