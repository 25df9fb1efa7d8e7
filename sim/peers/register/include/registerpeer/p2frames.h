// The cash register's side of protocol 2 (the link in which the terminal speaks first): its
// requests built field by field, with LEN, ETX and LRC computed (or spoilt on purpose), and the
// check of the terminal's frames (the plain frame's LEN, ETX and LRC; the list frame's two BCD
// lengths, LRC and five zero bytes).
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace registerpeer::p2 {

using Bytes = std::vector<uint8_t>;

inline std::string hex(const Bytes &b) {
    std::string s;
    char t[4];
    for (size_t i = 0; i < b.size(); ++i) {
        snprintf(t, sizeof t, i ? " %02X" : "%02X", b[i]);
        s += t;
    }
    return s;
}

inline Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

// A TLV of one-byte tag and length (the request trees), and parts joined.
inline Bytes tlv(uint8_t tag, const Bytes &content) {
    Bytes b = {tag, static_cast<uint8_t>(content.size())};
    b.insert(b.end(), content.begin(), content.end());
    return b;
}
inline Bytes tlv(uint8_t tag, const std::string &s) { return tlv(tag, text(s)); }
inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes &p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}

// Digits packed right-aligned into n bytes.
inline Bytes bcd(const std::string &digits, size_t n) {
    std::string d = std::string(2 * n - digits.size(), '0') + digits;
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(((d[2 * i] - '0') << 4) | (d[2 * i + 1] - '0'));
    return out;
}

struct Request {
    uint8_t type = 0x91;
    uint8_t echo = 0x5A;
    std::string amount = "1500";
    int segment = 255;
    Bytes caller = Bytes(6, 0x11);
    bool print = false;
    std::string printData;
    std::string printLen;  // the three digits as sent; empty: from printData
    std::vector<Bytes> items;
    std::vector<std::string> accounts;  // ten amounts on a shared-account terminal
    Bytes idBlock;                      // '0' + 30 bytes, or '1' + length + list, or empty
    std::string qrFactor;               // 20 characters in a QR purchase
    Bytes final = {0x01, 0x02};
    // The retail chain's request: the item count at byte 41 (no print flag), then the items.
    bool retail = false;
    // Spoilers.
    int lenDelta = 0;
    uint8_t lrcXor = 0;
    uint8_t etx = 0x03;
};

inline Bytes id_single(const std::string &digits30) {
    Bytes b = {'0'};
    Bytes id = bcd(digits30, 15);
    b.insert(b.end(), id.begin(), id.end());
    b.insert(b.end(), 15, 0x20);
    return b;
}

inline Bytes id_list(const std::string &list) {
    char n[8];
    snprintf(n, sizeof n, "%03zu", list.size());
    return text(std::string("1") + n + list);
}

// The data of a request (from the echo byte through the final bytes).
inline Bytes request_data(const Request &r) {
    Bytes d = {r.echo, 0x00, 0x00, 0x00};
    Bytes a = bcd(r.amount, 8);
    d.insert(d.end(), a.begin(), a.end());
    d.insert(d.end(), 16, 0x00);
    char seg[8];
    snprintf(seg, sizeof seg, "%d", r.segment);
    Bytes s = bcd(seg, 3);
    d.insert(d.end(), s.begin(), s.end());
    d.insert(d.end(), r.caller.begin(), r.caller.end());
    if (r.print) {
        d.push_back(1);
        char n[8];
        snprintf(n, sizeof n, "%03zu", r.printData.size());
        std::string len = r.printLen.empty() ? std::string(n) : r.printLen;
        d.insert(d.end(), len.begin(), len.end());
        d.insert(d.end(), r.printData.begin(), r.printData.end());
        d.push_back(static_cast<uint8_t>(r.items.size()));
    } else {
        d.push_back(r.retail ? static_cast<uint8_t>(r.items.size()) : 0);
    }
    for (const Bytes &it : r.items) d.insert(d.end(), it.begin(), it.end());
    for (const std::string &acc : r.accounts) {
        Bytes b = bcd(acc, 8);
        d.insert(d.end(), b.begin(), b.end());
    }
    d.insert(d.end(), r.idBlock.begin(), r.idBlock.end());
    d.insert(d.end(), r.qrFactor.begin(), r.qrFactor.end());
    d.insert(d.end(), r.final.begin(), r.final.end());
    return d;
}

// A whole frame around data: STX, LEN, type, data, ETX, LRC.
inline Bytes frame(uint8_t type, const Bytes &data, int lenDelta = 0, uint8_t lrcXor = 0, uint8_t etx = 0x03) {
    const int len = static_cast<int>(data.size()) + 1 + lenDelta;
    char l[8];
    snprintf(l, sizeof l, "%d", len);
    Bytes f = {0x02};
    Bytes lb = bcd(l, 2);
    f.insert(f.end(), lb.begin(), lb.end());
    f.push_back(type);
    f.insert(f.end(), data.begin(), data.end());
    f.push_back(etx);
    uint8_t x = 0;
    for (size_t i = 1; i < f.size(); ++i) x ^= f[i];
    f.push_back(static_cast<uint8_t>(x ^ lrcXor));
    return f;
}

inline Bytes request(const Request &r) { return frame(r.type, request_data(r), r.lenDelta, r.lrcXor, r.etx); }

// A QR payment inquiry: the QR id left-padded with '0' to 20, the 12-character amount.
inline Bytes inquiry(const std::string &id, const std::string &amount) {
    Bytes d = text(std::string(20 - id.size(), '0') + id + amount);
    d.insert(d.end(), 10, 0x00);  // the rest of a frame longer than 43 bytes
    return frame(0x94, d);
}

// The card information the terminal must send for a clear PAN and terminal id.
inline Bytes card_info(const std::string &pan, const std::string &tid) {
    Bytes f = {0x02, 0x00, 0x40, 0x89};
    f.insert(f.end(), pan.begin(), pan.end());
    f.insert(f.end(), 20 - pan.size() + 9, 0x00);
    f.push_back(0x03);
    f.insert(f.end(), tid.begin(), tid.end());
    f.insert(f.end(), {0x00, 0x03});
    uint8_t x = 0;
    for (size_t i = 1; i < f.size(); ++i) x ^= f[i];
    f.push_back(x);
    return f;
}

// The retail chain's card information: the clear PAN, no terminal id (37 bytes).
inline Bytes retail_card_info(const std::string &pan) {
    Bytes f = {0x02, 0x00, 0x32, 0x89};
    f.insert(f.end(), pan.begin(), pan.end());
    f.insert(f.end(), 20 - pan.size() + 9, 0x00);
    f.insert(f.end(), {0x03, 0x00, 0x03});
    uint8_t x = 0;
    for (size_t i = 1; i < f.size(); ++i) x ^= f[i];
    f.push_back(x);
    return f;
}

// The type byte of the segment list, the one list frame.
constexpr uint8_t kListFrame = 0x93;

// The packed BCD of two bytes as a number; -1 when a nibble is not a digit.
inline int bcd_value(const uint8_t *b, size_t n) {
    int v = 0;
    for (size_t i = 0; i < n; ++i) {
        const int hi = b[i] >> 4, lo = b[i] & 0x0F;
        if (hi > 9 || lo > 9) return -1;
        v = v * 100 + hi * 10 + lo;
    }
    return v;
}

// The whole length of a terminal unit that begins with the n bytes at b: 1 for a control byte
// (anything but STX), the frame's length from its LEN and type (a list frame has one byte more
// and five zeros after its LRC), 0 while fewer than four bytes of a frame are there, -1 for a LEN
// that is not BCD.
inline long unit_size(const uint8_t *b, size_t n) {
    if (n == 0) return 0;
    if (b[0] != 0x02) return 1;
    if (n < 4) return 0;
    const int len = bcd_value(b + 1, 2);
    if (len < 0) return -1;
    return b[3] == kListFrame ? len + 6 : len + 5;
}

// "" when the frame is sound, else what is wrong with it.
inline std::string frame_fault(const Bytes &f) {
    const long size = unit_size(f.data(), f.size());
    if (f.size() < 6 || f[0] != 0x02) return "not a frame";
    if (size < 0 || static_cast<size_t>(size) != f.size()) return "LEN does not match the frame";
    uint8_t x = 0;
    if (f[3] == kListFrame) {
        if (f.size() < 13) return "a list frame shorter than 13 bytes";
        const size_t L = f.size() - 13;
        if (bcd_value(f.data() + 4, 3) != static_cast<int>(L)) return "the text length is wrong";
        for (size_t i = 1; i < 7 + L; ++i) x ^= f[i];
        if (f[7 + L] != x) return "wrong LRC";
        for (size_t i = 8 + L; i < f.size(); ++i)
            if (f[i] != 0) return "the five closing bytes are not zero";
        return "";
    }
    if (f[f.size() - 2] != 0x03) return "no ETX";
    for (size_t i = 1; i + 1 < f.size(); ++i) x ^= f[i];
    if (f.back() != x) return "wrong LRC";
    return "";
}

}  // namespace registerpeer::p2
