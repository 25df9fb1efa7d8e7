// The default answers: the financial requests, inquiries, advices and reversals.
#include <stdio.h>
#include <string.h>

#include <cjson/cJSON.h>

#include <map>

#include "answers.h"

namespace switchpeer {

namespace {

// A function-local static is built on first use, so registrations from other source files can run
// before main in whatever order their static objects are constructed.
std::map<std::string, AnswerBuilder> &table() {
    static std::map<std::string, AnswerBuilder> t;
    return t;
}

void echo(const IsoMessage &req, IsoMessage &ans) {
    for (int n : {2, 3, 4, 11, 12, 13, 41, 49})
        if (HasField(&req, n)) set(ans, n, field(req, n));
}

// "55" when the script names the card's PIN and field 52 holds another one.
std::string pin_code(Peer &peer, const IsoMessage &req) {
    // Without a script, a "pins" entry for the PAN or a field 52, the PIN counts as right.
    const cJSON *pins = peer.script ? cJSON_GetObjectItem(peer.script, "pins") : nullptr;
    const cJSON *want = pins ? cJSON_GetObjectItem(pins, field(req, 2).c_str()) : nullptr;
    if (!want || !cJSON_IsString(want) || !HasField(&req, 52)) return "00";
    return clear_pin(field(req, 52), field(req, 2)) == want->valuestring ? "00" : "55";
}

void financial(Peer &peer, const IsoMessage &req, IsoMessage &ans) {
    echo(req, ans);
    set(ans, 39, pin_code(peer, req));
    char r37[16], r38[8];
    // Both fields carry the same number, so the increment waits until both are formatted. With rrn
    // 1 they are "000000000001" and "000001"; the remainder keeps field 38 at six digits.
    snprintf(r37, sizeof r37, "%012d", peer.rrn % 1000000);
    snprintf(r38, sizeof r38, "%06d", peer.rrn % 1000000);
    ++peer.rrn;
    set(ans, 37, r37);
    set(ans, 38, r38);
}

void advice(Peer &, const IsoMessage &req, IsoMessage &ans) {
    echo(req, ans);
    set(ans, 39, "00");
}

// "25" (original not found) for a reversal of a request this switch never received.
void reversal(Peer &peer, const IsoMessage &req, IsoMessage &ans) {
    echo(req, ans);
    // Field 90 starts with the original's MTI (4), trace (6) and date and time (10):
    // "02000001231215103000" gives the key "000123 1215103000", the form kept in originals. A
    // shorter field gives an empty key.
    std::string f90 = field(req, 90);
    std::string key = f90.size() >= 20 ? f90.substr(4, 6) + " " + f90.substr(10, 10) : "";
    set(ans, 39, peer.originals.count(key) ? "00" : "25");
}

// The empty processing code makes these the fallback for their MTI.
AnswerRegistration r0100("0100", "", financial);
AnswerRegistration r0200("0200", "", financial);
AnswerRegistration r0220("0220", "", advice);
AnswerRegistration r0420("0420", "", reversal);

}  // namespace

void financial_answer(Peer &peer, const IsoMessage &req, IsoMessage &ans) { financial(peer, req, ans); }

// A second registration under the same key replaces the first.
void add_answer(const std::string &mti, const std::string &proc, AnswerBuilder fn) { table()[mti + "/" + proc] = fn; }

// The exact key goes first: "0200/310000" finds a builder registered for that code, while a code
// without one falls back to "0200/".
AnswerBuilder find_answer(const std::string &mti, const std::string &proc) {
    auto &t = table();
    auto it = t.find(mti + "/" + proc);
    if (it == t.end()) it = t.find(mti + "/");
    return it == t.end() ? advice : it->second;  // any other request: an echo with "00"
}

// Built from the stored length, so zero bytes inside a field do not cut it short.
std::string field(const IsoMessage &m, int n) {
    if (!HasField(&m, n) || !m.fields[n]) return "";
    return std::string(reinterpret_cast<const char *>(m.fields[n]->data), static_cast<size_t>(m.fields[n]->len));
}

void set(IsoMessage &m, int n, const std::string &v) { SetField(&m, n, v.data(), static_cast<int>(v.size())); }

}  // namespace switchpeer
