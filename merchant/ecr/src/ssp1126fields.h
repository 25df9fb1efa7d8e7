// The register's fields as the order operations read them, and their copies into fixed holders.
#pragma once

#include <string.h>

#include <string>
#include <string_view>

#include "host/iso8583.h"

namespace ssp1126fields {

// A present field as text (a checked message's fields have data).
inline bool field(const IsoMessage *m, int n, std::string &out) {
    if (!m || !HasField(m, n) || !m->fields[n] || !m->fields[n]->data) return false;
    out.assign(reinterpret_cast<const char *>(m->fields[n]->data), static_cast<size_t>(m->fields[n]->len));
    return true;
}

// Not empty and all decimal digits.
inline bool digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// The text into a zeroed holder (the caller has checked that it fits).
template <size_t N> void put(char (&out)[N], std::string_view s) {
    memset(out, 0, N);
    memcpy(out, s.data(), s.size() < N - 1 ? s.size() : N - 1);
}

}  // namespace ssp1126fields
