// A slot wired to the in-process reader with a scripted card.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os/icc.h"
#include "simicc/card.h"
#include "simicc/inproc.h"

namespace icctest {

constexpr int kIsoRules = 0x20;

inline std::vector<uint8_t> bytes(const std::string &hex) {
    std::vector<uint8_t> v;
    EXPECT_TRUE(simicc::parse_hex(hex, &v)) << hex;
    return v;
}

inline std::string hex(const uint8_t *p, size_t n) { return simicc::hex(p, n); }

struct Slot : ::testing::Test {
    simicc::InProcessReader rd;
    uint8_t atr[ICC_ATR_OUT_MAX + 14] = {0};

    // Opens the slot, inserts the card and resets it; the reset's result.
    int reset(const std::string &script, int flags, int slot = 0) {
        rd.insert(slot, script);
        EXPECT_EQ(icc_slot_open(slot), 0);
        return icc_slot_reset(slot, flags, atr);
    }
    std::string atr_out() const { return hex(atr, atr[0] + 1u); }
    IccParams params(int slot = 0) { return rd.reader().params(simicc::InProcessReader::index(slot)); }
    std::string transcript(int slot = 0) { return rd.transcript(slot); }
};

inline IccApdu apdu(const std::string &hdr, const std::string &data, uint32_t le) {
    IccApdu c{};
    auto h = bytes(hdr);
    c.CLA = h[0];
    c.INS = h[1];
    c.P1 = h[2];
    c.P2 = h[3];
    auto d = bytes(data);
    c.Lc = static_cast<uint32_t>(d.size());
    std::copy(d.begin(), d.end(), c.data);
    c.Le = le;
    return c;
}

}  // namespace icctest
