// Fuzz target: the refill's filter of a charge list's items. The input's first line holds the ids
// already held (';' between them), the rest is the answer's field 48. The result must start with
// the header item, keep only items of the list, count them, and never keep a held or repeated id.
#include <stdint.h>
#include <stdlib.h>

#include <set>
#include <string>
#include <vector>

#include "charge/repository.h"

namespace {
std::vector<std::string> split(const std::string &t, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t at = t.find(sep, start);
        out.push_back(t.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return out;
        start = at + 1;
    }
}
std::string id_of(const std::string &item) {
    const auto parts = split(item, '=');
    if (parts.size() < 3) return "";
    const size_t i = parts[2].find_first_not_of('0');
    return i == std::string::npos ? "" : parts[2].substr(i);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 4096) return 0;
    const std::string in(reinterpret_cast<const char *>(data), size);
    const size_t nl = in.find('\n');
    const std::string held_text = nl == std::string::npos ? "" : in.substr(0, nl);
    const std::string list = nl == std::string::npos ? in : in.substr(nl + 1);
    std::set<std::string> held;
    for (const std::string &h : split(held_text, ';'))
        if (!h.empty()) held.insert(h);
    int fresh = -1;
    const std::string out = ChargeList_NewItems(list, held, fresh);
    const auto kept = split(out, ';');
    const auto items = split(list, ';');
    if (kept[0] != items[0] || fresh != static_cast<int>(kept.size()) - 1) abort();
    std::set<std::string> seen;
    size_t from = 1;
    for (size_t k = 1; k < kept.size(); ++k) {
        const std::string id = id_of(kept[k]);
        if (id.empty() || held.count(id) || !seen.insert(id).second) abort();
        while (from < items.size() && items[from] != kept[k]) ++from;  // in the list's order
        if (from++ >= items.size()) abort();
    }
    return 0;
}
