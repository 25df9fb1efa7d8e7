// The dispatch of the PED operations: the terminal's own PED through the simulated libkinja
// (call log, scripted results and out bytes), the pads' refusals of what they lack, and the
// modes that reach no device. Built against both builds' code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keymgr/pedrki.h"
#include "korva.h"
#include "simtest/terminal.h"

namespace {

using Strings = std::vector<std::string>;

class Dispatch : public ::testing::Test {
  protected:
    void SetUp() override {
        term.use_here();
        term.ctl("time freeze");
    }
    void TearDown() override { SetRkiDownloadMode(0); }
    Strings device_calls() {
        Strings out;
        for (const auto &l : term.call_sequence())
            if (l.rfind("Rki", 0) == 0 || l.rfind("OsPort", 0) == 0) out.push_back(l);
        return out;
    }
    simtest::Terminal term;
};

TEST_F(Dispatch, OwnPedGoesThroughLibkinja) {
    SetRkiDownloadMode(0);
    term.ctl("kinja answer RkiReadInfo 1 4");
    term.ctl("kinja out RkiReadInfo 1 DEADBEEF");
    term.ctl("kinja answer close all -5");
    term.ctl("kinja answer RkiGetDevAuthData all -7");
    term.ctl("kinja out RkiReadPuk 0102030405");
    unsigned char info[2048] = {};
    EXPECT_EQ(Common_PedRkiReadInfo(1, info), 4);
    EXPECT_EQ(info[0], 0xDE);
    EXPECT_EQ(info[3], 0xEF);
    EXPECT_EQ(Common_PedRkiClose(), 0);  // whatever the PED says
    int n = 16;
    unsigned char out[16];
    const unsigned char data[3] = {1, 2, 3};
    EXPECT_EQ(Common_PedRkiGetDevAuthData(2, 3, data, &n, out), -7);
    n = 3;  // room for three of the five scripted bytes
    EXPECT_EQ(Common_PedRkiReadPuk(1, &n, out), 0);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(Common_PedRkiUnBind(3, data), 0);
    EXPECT_EQ(device_calls(),
              Strings({"RkiReadInfo(1, out 4) = 4", "RkiClose() = -5",
                       "RkiGetDevAuthData(2, 3, "
                       "3:039058c6f2c0cb492c533b0a4d14ef77cc0f78abccced5287d84a1a2011cfb81, 16, out 0) = -7",
                       "RkiReadPuk(1, 3, out 3) = 0",
                       "RkiUnBindWithKeyList(3, "
                       "3:039058c6f2c0cb492c533b0a4d14ef77cc0f78abccced5287d84a1a2011cfb81) = 0"}));
}

TEST_F(Dispatch, ScriptRefusesWhatItCannotPlay) {
    std::string body;
    for (const Strings &words : {Strings{"kinja", "out", "RkiReadInfo", "ABC"},
                                 Strings{"kinja", "out", "RkiReadInfo", "1", "XY"},
                                 Strings{"kinja", "answer", "RkiNoSuchCall", "1", "0"},
                                 Strings{"kinja", "delay", "RkiGetDevId", "0", "10"},
                                 Strings{"kinja", "delay", "RkiGetDevId", "-5"}}) {
        EXPECT_EQ(term.try_ctl(words, &body), 1) << words[2] << " " << words.back();
    }
}

TEST_F(Dispatch, ScriptedDelayPassesOnTheTerminalClock) {
    term.ctl("time real");
    term.ctl("kinja delay RkiGetDevId 1 300");
    term.ctl("kinja answer RkiGetDevId all 8");
    unsigned char id[8];
    uint32_t t0 = OsGetTickCount();
    EXPECT_EQ(Common_PedRkiGetDevId(8, id), 8);
    EXPECT_GE(OsGetTickCount() - t0, 300u);
    t0 = OsGetTickCount();
    EXPECT_EQ(Common_PedRkiGetDevId(8, id), 8);
    EXPECT_LT(OsGetTickCount() - t0, 300u);
}

TEST_F(Dispatch, ModesWithoutADevice) {
    // No mode for a pad: every pad operation refuses, nothing is touched.
    SetRkiDownloadMode(3);
    EXPECT_EQ(GetRkiDownloadMode(), 3);
    EXPECT_EQ(KmsExPedRkiOpen(), KMS_ERR_BAD_MODE);
    EXPECT_EQ(Common_PedRkiOpen(), KMS_ERR_BAD_MODE);
    EXPECT_EQ(Common_PedRkiGenDevAuthData(64, 24), KMS_ERR_BAD_MODE);
    // TypeC opens and closes without an exchange.
    SetRkiDownloadMode(2);
    EXPECT_EQ(Common_PedRkiOpen(), 0);
    EXPECT_EQ(Common_PedRkiClose(), 0);
    EXPECT_EQ(KmsExPedRkiOpen(), 0);
#ifndef KMS_ZQ_CUSTOMIZE
    // The pads have no ECDH; certificates stay with the terminal's own PED in every mode.
    for (int mode : {1, 2}) {
        SetRkiDownloadMode(mode);
        unsigned short n = 16;
        unsigned char out[16];
        const unsigned char host[4] = {1, 2, 3, 4};
        EXPECT_EQ(Common_PedRkiGenEcdhDevKey(4, host, &n, out), -1);
        EXPECT_EQ(Common_PedRkiMakeEcdhKey(4, host), -1);
    }
    EXPECT_EQ(device_calls(), Strings());
    term.ctl("kinja answer RkiGenDevCsr all 0");
    int csr_n = 64, blob_n = 64;
    unsigned char csr[64], blob[64];
    EXPECT_EQ(Common_PedRkiGenDevCsr(1, "cid", "info", 12, &csr_n, csr, &blob_n, blob), 0);
    Strings calls = device_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].rfind("RkiGenDevCsr(1, 3:", 0), 0u) << calls[0];
#endif
}

}  // namespace
