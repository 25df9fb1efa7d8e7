// A slot wired to a reader with a scripted card: the reader inside the test process, or, when
// ICC_TEST_READER=process, the reader process of a simulated terminal reached over its sockets.
#pragma once

#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "os/icc.h"
#include "simicc/card.h"
#include "simicc/inproc.h"
#include "simicc/testlib.h"

namespace icctest {

constexpr int kIsoRules = 0x20;

inline std::vector<uint8_t> bytes(const std::string &hex) {
    std::vector<uint8_t> v;
    EXPECT_TRUE(simicc::parse_hex(hex, &v)) << hex;
    return v;
}

inline std::string hex(const uint8_t *p, size_t n) { return simicc::hex(p, n); }

struct Slot : ::testing::Test {
    std::unique_ptr<simicc::InProcessReader> inproc;
    simtest::Terminal *term = nullptr;
    uint8_t atr[ICC_ATR_OUT_MAX + 14] = {0};

    static bool process_mode() {
        const char *mode = getenv("ICC_TEST_READER");
        return mode && !strcmp(mode, "process");
    }
    Slot() {
        if (process_mode()) {
            // One terminal for the whole program; each test starts with empty transcripts.
            static simtest::Terminal shared;
            term = &shared;
            term->use_here();
            for (int slot : {0, 2, 3, 4, 5}) simicc::transcript(*term, slot);
        } else {
            inproc = std::make_unique<simicc::InProcessReader>();
        }
    }
    ~Slot() override {
        if (term)
            for (int slot : {0, 2, 3, 4, 5})
                if (*icc_slot_fd(slot) >= 0) OsIccClose(slot);
    }

    void insert(int slot, const std::string &script) {
        if (term) simicc::insert_card(*term, slot, script);
        else inproc->insert(slot, script);
    }
    // Opens the slot, inserts the card and resets it; the reset's result.
    int reset(const std::string &script, int flags, int slot = 0) {
        insert(slot, script);
        EXPECT_EQ(icc_slot_open(slot), 0);
        return icc_slot_reset(slot, flags, atr);
    }
    std::string atr_out() const { return hex(atr, atr[0] + 1u); }
    IccParams params(int slot = 0) {
        if (term) return simicc::slot_params(*term, slot);
        return inproc->reader().params(simicc::InProcessReader::index(slot));
    }
    // The slot's transcript since the last call.
    std::string transcript(int slot = 0) {
        if (term) return simicc::transcript(*term, slot);
        return inproc->transcript(slot);
    }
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
