// Answer builders of the switch peer, kept in a table keyed by MTI and processing code, so that
// new message kinds (the management steps of the 0700 exchange, ...) join with a file of their own:
//
//   static switchpeer::AnswerRegistration r("0700", "100000", my_builder);
//
// The core creates the answer (MTI + 10, the request's header), calls the builder registered for
// the request's MTI and processing code (else the one for its MTI and any code, "", else the
// echo of answers.cpp), applies the script's rule and packs it with the MAC.
#pragma once

#include <set>
#include <string>

#include "host/iso8583.h"

struct cJSON;

namespace switchpeer {

// What the builders may read or keep.
struct Peer {
    cJSON *script = nullptr;          // the loaded script (its "pins" and "rules")
    std::set<std::string> originals;  // "trace MMDDhhmmss" of every 0100 and 0200 received
    int rrn = 1;                      // the next retrieval reference and approval number
    int mac = 0;                      // 1 when the request being answered carried a matching MAC
};

using AnswerBuilder = void (*)(Peer &peer, const IsoMessage &request, IsoMessage &answer);

void add_answer(const std::string &mti, const std::string &proc, AnswerBuilder fn);
// The builder for a request; null when there is none for its MTI.
AnswerBuilder find_answer(const std::string &mti, const std::string &proc);

struct AnswerRegistration {
    AnswerRegistration(const char *mti, const char *proc, AnswerBuilder fn) { add_answer(mti, proc, fn); }
};

// The default answer of a financial request: the echo, "00" or "55" by the script's PIN, and a
// new retrieval reference and approval number.
void financial_answer(Peer &peer, const IsoMessage &request, IsoMessage &answer);

// The field's bytes as text ("" when absent), and a field set from a text.
std::string field(const IsoMessage &m, int n);
void set(IsoMessage &m, int n, const std::string &v);
// The clear PIN of a format-0 block under the peer's PIN key; empty when it does not decode.
std::string clear_pin(const std::string &block, const std::string &pan);
// The low-value account's balance answer (field 54, or "14" for an unknown account) when field 32
// names the account switch; false for any other balance inquiry.
bool lowpay_balance(Peer &peer, const IsoMessage &request, IsoMessage &answer);

}  // namespace switchpeer
