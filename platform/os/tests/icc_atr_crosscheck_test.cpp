// Cross-check of the ATR reader against pcsc-tools' ATR_analysis: every ATR of data/atr_analysis.txt
// (made by data/make_atr_analysis.py from the pcsc-tools list) is played by a scripted card, and the
// interface bytes, historical bytes and TCK presence that the reader stores must equal what
// ATR_analysis printed. ATRs that ATR_analysis itself finds too long or truncated, and those where
// it reads a trailing byte of a T=0-only ATR as a TCK, are listed apart (interface bytes still
// compared where it printed them).
#include <fstream>
#include <sstream>

#include "icc_fixture.h"

namespace {

using icctest::hex;
using icctest::kIsoRules;

std::vector<std::string> split(const std::string &s, char sep) {
    std::vector<std::string> out;
    std::string x;
    std::istringstream in(s);
    while (std::getline(in, x, sep)) out.push_back(x);
    if (!s.empty() && s.back() == sep) out.push_back("");
    return out;
}

// The reader's view in ATR_analysis's words.
std::string interface_bytes(const IccAtr &a) {
    std::string s;
    const uint8_t *masks[4] = {&a.TAmask, &a.TBmask, &a.TCmask, &a.TDmask};
    const uint8_t *vals[4] = {a.TA, a.TB, a.TC, a.TD};
    for (int l = 0; l < 8; ++l)
        for (int k = 0; k < 4; ++k)
            if (*masks[k] & (1 << l)) {
                char t[16];
                snprintf(t, sizeof t, "%sT%c%d=%02X", s.empty() ? "" : " ", "ABCD"[k], l + 1, vals[k][l]);
                s += t;
            }
    return s;
}

bool has_tck(const IccAtr &a) {
    int last = -1;
    for (int l = 0; l < 8; ++l)
        if (a.TDmask & (1 << l)) last = a.TD[l] & 15;
    return last > 0;
}

using AtrCrossCheck = icctest::Slot;

TEST_F(AtrCrossCheck, ReaderAgreesWithAtrAnalysis) {
    // The ATR reader is the same code whichever reader carries the bytes.
    if (process_mode()) GTEST_SKIP() << "run with the reader inside the test process";
    std::ifstream in(ICC_TEST_DATA_DIR "/atr_analysis.txt");
    ASSERT_TRUE(in) << "missing " ICC_TEST_DATA_DIR "/atr_analysis.txt";
    ASSERT_EQ(icc_slot_open(0), 0);
    int compared = 0;
    std::vector<std::string> deep, malformed, short_hist, extra_byte;
    std::string line;
    while (std::getline(in, line)) {
        auto f = split(line, '|');
        ASSERT_EQ(f.size(), 5u) << line;
        if (f[4] != "ok") {
            malformed.push_back(f[0] + " (" + f[4] + ")");
            continue;
        }
        if (f[1].find("9=") != std::string::npos) {
            deep.push_back(f[0]);
            continue;
        }
        insert(0, "atr " + f[0]);
        IccParams p;
        icc_params_default(0, kIsoRules, &p);
        ASSERT_EQ(icc_set_params(0, &p), 0);
        IccAtr a;
        icc_cold_reset(0, &a);
        transcript();
        EXPECT_EQ(interface_bytes(a), f[1]) << f[0];
        // ATR_analysis prints no historical bytes when some are missing.
        size_t k = a.T0 & 15u, printed = f[2].empty() ? 0 : (f[2].size() + 1) / 3;
        if (printed < k) {
            short_hist.push_back(f[0]);
            continue;
        }
        EXPECT_EQ(hex(a.hist, k), f[2]) << f[0];
        // ATR_analysis takes any byte after the historical bytes for a TCK; without a protocol
        // other than T=0 there is none, and the reader does not read one.
        if (f[3] == "tck" && !has_tck(a)) {
            extra_byte.push_back(f[0]);
            continue;
        }
        EXPECT_EQ(has_tck(a) ? "tck" : "-", f[3]) << f[0];
        ++compared;
    }
    EXPECT_GE(compared, 500);
    std::string report = "compared " + std::to_string(compared) + " ATRs; more than 8 levels: " +
                         std::to_string(deep.size()) + "; malformed by ATR_analysis's verdict: " +
                         std::to_string(malformed.size()) + "; historical bytes missing: " +
                         std::to_string(short_hist.size()) + "; a byte after a T=0 ATR: " +
                         std::to_string(extra_byte.size());
    for (auto &d : deep) report += "\n  deep: " + d;
    for (auto &m : malformed) report += "\n  malformed: " + m;
    for (auto &m : short_hist) report += "\n  historical bytes missing: " + m;
    for (auto &m : extra_byte) report += "\n  byte after a T=0 ATR: " + m;
    RecordProperty("summary", report);
    printf("%s\n", report.c_str());
}

}  // namespace
