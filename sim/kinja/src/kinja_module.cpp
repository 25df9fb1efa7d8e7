// Hub verbs of the key-injection library (libkinja):
//   kinja answer CALL N RESULT   the Nth call of CALL (open, inject, close, or a session call by
//                                its name, RkiReadInfo ...) gives RESULT
//   kinja answer CALL all RESULT every call of CALL without an answer of its own gives RESULT
//   kinja out CALL [N|all] HEX   the bytes the Nth (or every) call writes out (default: all)
//   kinja delay CALL [N|all] MS  the Nth (or every) call takes MS on the simulated clock
//   kinja next CALL              (the library) counts a call and gives "RESULT HEX|- DELAY"
//   kinja count CALL             calls made since the last clear
//   kinja clear                  forgets answers and counts
//   kinja mode script|daemon     where the calls go: the scripted answers (default), or the PIN
//                                daemon's component 69 (each call one request); kept by clear
#include <ctype.h>

#include <map>
#include <string>

#include "sim/hub.h"
#include "sim/protocol.h"

namespace sim {
namespace {

// A per-occurrence setting with a fallback for every other call.
template <class T>
struct Scripted {
    std::map<int64_t, T> by_call;  // call number (1-based) -> value
    bool has_default = false;
    T fallback{};
    T at(int64_t n) const {
        auto it = by_call.find(n);
        return it != by_call.end() ? it->second : has_default ? fallback : T{};
    }
};

struct Call {
    int64_t count = 0;
    Scripted<int64_t> result;
    Scripted<std::string> out;  // hex
    Scripted<int64_t> delay;    // ms
};
std::map<std::string, Call> g_calls;
bool g_daemon = false;

std::string w(const Request &r, size_t i) {
    return i < r.words.size() ? r.words[i] : "";
}

bool known(const std::string &c) {
    static const char *const kCalls[] = {
        "open", "inject", "close", "RkiReadInfo", "RkiGetDevAuthData", "RkiGenDevAuthData",
        "RkiWritePuk", "RkiVerifyDevAuthToken", "RkiWriteInfo", "RkiReadPuk", "RkiVerifyPuk",
        "RkiGetDevId", "RkiUnBindWithKeyList", "RkiGenEcdhDevKey", "RkiMakeEcdhKey",
        "RkiGenDevCsr", "RkiWriteDevAuthKey", "RkiReadPukTmp", "RkiGenDevKey", "RkiDevKeyState",
        "RkiGetStatus", "RkiEraseSymmetricKeys", "RkiGetLastKeyInfo", "LkiGetDevAuthData",
        "LkiGetCertTk", "RkiGetAuthTk", "LkiVerifyDevAuthToken", "RkiInjectEncryKey", "LkiGenCertKey",
        "RKIGetLkiCertKey", "RkiWriteLkiCertKey", "RkiGetLkiAuthDevData", "LkiGetLkiAuthDevData",
        "LkiInjectKey", "LkiGenMacKey", "LkiGenEcdhDevKey", "LkiMakeEcdhKey"};
    for (const char *k : kCalls)
        if (c == k) return true;
    return false;
}

bool is_hex(const std::string &s) {
    if (s.empty() || s.size() % 2) return false;
    for (char ch : s)
        if (!isxdigit(static_cast<unsigned char>(ch))) return false;
    return true;
}

// "[N|all] VALUE" at word 3: sets the slot; false on a bad occurrence.
template <class T>
bool set_scripted(Scripted<T> &slot, const Request &r, const T &value, bool has_occurrence) {
    std::string occ = has_occurrence ? w(r, 3) : "all";
    if (occ == "all") {
        slot.has_default = true;
        slot.fallback = value;
        return true;
    }
    auto n = parse_int(occ, 1, INT32_MAX);
    if (!n) return false;
    slot.by_call[*n] = value;
    return true;
}

Reply kinja_verb(Hub &h, const Request &r) {
    const char *usage =
        "kinja: answer CALL N|all RESULT | out CALL [N|all] HEX | delay CALL [N|all] MS | next CALL"
        " | count CALL | clear | mode [script|daemon]";
    std::string sub = w(r, 1), call = w(r, 2);
    if (sub == "answer" && known(call)) {
        auto result = parse_int(w(r, 4), INT32_MIN, INT32_MAX);
        if (!result || !set_scripted(g_calls[call].result, r, *result, true)) return Reply::error(usage);
        h.record("kinja answer " + call + " " + w(r, 3) + " " + w(r, 4));
        return Reply::text("ok\n");
    }
    if ((sub == "out" || sub == "delay") && known(call)) {
        bool occ = r.words.size() >= 5;
        std::string value = occ ? w(r, 4) : w(r, 3);
        Call &c = g_calls[call];
        if (sub == "out") {
            if (!is_hex(value) || !set_scripted(c.out, r, value, occ)) return Reply::error(usage);
        } else {
            auto ms = parse_int(value, 0, 3600000);
            if (!ms || !set_scripted(c.delay, r, *ms, occ)) return Reply::error(usage);
        }
        h.record("kinja " + sub + " " + call + (occ ? " " + w(r, 3) : std::string()));
        return Reply::text("ok\n");
    }
    if (sub == "next" && known(call)) {
        Call &c = g_calls[call];
        ++c.count;
        std::string out = c.out.at(c.count);
        return Reply::text(std::to_string(c.result.at(c.count)) + " " + (out.empty() ? "-" : out) +
                           " " + std::to_string(c.delay.at(c.count)) + (g_daemon ? " daemon" : "") + "\n");
    }
    if (sub == "mode") {
        if (call == "script" || call == "daemon") {
            g_daemon = call == "daemon";
            h.record("kinja mode " + call);
        } else if (!call.empty()) {
            return Reply::error(usage);
        }
        return Reply::text(std::string(g_daemon ? "daemon" : "script") + "\n");
    }
    if (sub == "count" && known(call)) return Reply::text(std::to_string(g_calls[call].count) + "\n");
    if (sub == "clear") {
        g_calls.clear();
        return Reply::text("ok\n");
    }
    return Reply::error(usage);
}

void init_kinja(Hub &h) {
    h.add_verb("kinja",
               "kinja [answer CALL N|all RESULT|out CALL [N|all] HEX|delay CALL [N|all] MS|next CALL|"
               "count CALL|clear|mode [script|daemon]] - key-injection results",
               kinja_verb);
}

}  // namespace

SIM_HUB_MODULE(kinja, init_kinja);

}  // namespace sim
