// The switch peer's ledger as the payment tests read it: a field's text, and how one payment was
// settled (approved, then advised or reversed).
#pragma once

#include <string>
#include <vector>

#include "hostfixture.h"

namespace paytest {

// A field of a ledger line as its bytes ("" when absent).
inline std::string ledger_field(const std::string &line, int n) {
    const std::string key = "\"" + std::to_string(n) + "\":\"";
    const size_t a = line.find(key);
    if (a == std::string::npos) return "";
    const size_t b = line.find('"', a + key.size());
    const hostfix::Bytes bytes = hostfix::unhex(line.substr(a + key.size(), b - a - key.size()));
    return std::string(bytes.begin(), bytes.end());
}

// The approved 0200 of a ledger (its 11, 13 and 12 as key, empty when none was approved) and the
// confirmed 0220 and 0420 of it.
struct Settling {
    std::string key;
    int advised = 0, reversed = 0;
};
inline Settling settling(const std::vector<std::string> &l) {
    auto has = [](const std::string &s, const char *w) { return s.find(w) != std::string::npos; };
    Settling out;
    for (size_t i = 0; i < l.size(); ++i) {
        if (!has(l[i], "\"dir\":\"in\"")) continue;
        const std::string answer = i + 1 < l.size() && has(l[i + 1], "\"dir\":\"out\"") ? l[i + 1] : "";
        const bool ok = ledger_field(answer, 39) == "00" && ledger_field(answer, 11) == ledger_field(l[i], 11);
        const std::string self = ledger_field(l[i], 11) + ledger_field(l[i], 13) + ledger_field(l[i], 12);
        if (has(l[i], "\"mti\":\"0200\"") && ok) out.key = self;
        if (has(l[i], "\"mti\":\"0220\"") && ok && self == out.key) ++out.advised;
        if (has(l[i], "\"mti\":\"0420\"") && ok) {
            const std::string f90 = ledger_field(l[i], 90);
            if (f90.size() >= 20 && !out.key.empty() && f90.substr(4, 6) + f90.substr(10, 10) == out.key) ++out.reversed;
        }
    }
    return out;
}

}  // namespace paytest
