// Small readers of message fields and configuration texts shared by the engine and the senders.
#pragma once

#include <string.h>

#include <string>

#include "core/records.h"
#include "core/termconfig.h"
#include "host/iso8583.h"

namespace hostfields {

inline const unsigned char *cfg() { return reinterpret_cast<const unsigned char *>(_TermConfig); }
inline uint16_t cfg16(int off) { return static_cast<uint16_t>(cfg()[off] | cfg()[off + 1] << 8); }
// A NUL-terminated configuration text of at most max characters.
inline std::string cfg_text(int off, size_t max) {
    const char *p = reinterpret_cast<const char *>(cfg() + off);
    return std::string(p, strnlen(p, max));
}

inline bool has(const IsoMessage *m, int n) { return m && HasField(m, n) && m->fields[n]; }
// The field's bytes as a text (empty when absent).
inline std::string text(const IsoMessage *m, int n) {
    if (!has(m, n)) return std::string();
    return std::string(reinterpret_cast<const char *>(m->fields[n]->data), static_cast<size_t>(m->fields[n]->len));
}
// The processing code: the first six characters of field 3.
inline std::string proc(const IsoMessage *m) { return text(m, 3).substr(0, 6); }
inline bool mti_is(const IsoMessage *m, const char *mti) { return m && memcmp(m->mti, mti, 4) == 0; }
inline void set(IsoMessage *m, int n, const std::string &v) { SetField(m, n, v.data(), static_cast<int>(v.size())); }

// Copies at most width - 1 bytes of v into a record field of width bytes and ends it with a NUL.
inline void put(unsigned char *rec, size_t off, size_t width, const std::string &v) {
    size_t n = v.size() < width ? v.size() : width - 1;
    memset(rec + off, 0, width);
    memcpy(rec + off, v.data(), n);
}
// The NUL-terminated text of a record field of width bytes.
inline std::string get(const unsigned char *rec, size_t off, size_t width) {
    const char *p = reinterpret_cast<const char *>(rec + off);
    return std::string(p, strnlen(p, width));
}
inline bool digits(const std::string &s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace hostfields
