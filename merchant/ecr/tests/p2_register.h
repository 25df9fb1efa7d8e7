// The protocol-2 register's side for the tests: its requests built field by field, with LEN,
// ETX and LRC computed (or spoilt on purpose).
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

namespace p2test {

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
    Bytes b = {'1'};
    b.insert(b.end(), n, n + 3);
    b.insert(b.end(), list.begin(), list.end());
    return b;
}

// The data of a request (from the echo byte through the final bytes).
inline Bytes request_data(const Request &r) {
    Bytes d;
    d.push_back(r.echo);
    d.insert(d.end(), {0x00, 0x00, 0x00});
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
        d.push_back(0);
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

}  // namespace p2test
