// The control answers to the register: framing, fields and a MAC the register can check.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/state.h"
#include "ecr/ssp1126.h"
#include "ssp1126_mac.h"
#include "host/hostkeys.h"
#include "mcore/filemng.h"
#include "mcore/termconfig.h"
#include "mdevice/vqsys.h"

namespace {

using ssp1126test::cbc_mac;

// Owns one unpacked answer. The message is zeroed before use, so get() and the ISO_FreeMem in the
// destructor also work on one that pack() never reached because an ASSERT stopped it.
struct Unpacked {
    IsoMessage m;
    Unpacked() { memset(&m, 0, sizeof m); }
    ~Unpacked() { ISO_FreeMem(&m); }
    std::string get(int n) const {
        if (!HasField(&m, n) || !m.fields[n]) return "<none>";
        return std::string(reinterpret_cast<const char *>(m.fields[n]->data), static_cast<size_t>(m.fields[n]->len));
    }
};

class Ssp1126Answer : public ::testing::Test {
protected:
    void SetUp() override {
        HostKeys_Reload();
        auto *tc = reinterpret_cast<char *>(_TermConfig);
        memcpy(tc + TC_OFF_TERMINAL_ID, "12345678", 9);
        strcpy(_TransSerial, "000122");
        memset(SSP1126PrCode, 0, sizeof SSP1126PrCode);
    }
    void TearDown() override { memset(SSP1126PrCode, 0, sizeof SSP1126PrCode); }

    // Packs the answer and checks the frame: length, header, MTI, MAC. Unpacks it into u.
    void pack(const char *f39, int central, Unpacked &u) {
        unsigned char out[1400];
        int n = SSP1126_PackControlAnswer(f39, central, out, sizeof out);
        // The lower bound also keeps the sizes worked out below (n - 15, n - 8, n - 7) positive.
        ASSERT_GT(n, 27);
        EXPECT_EQ((out[0] << 8) | out[1], n - 2);
        const unsigned char header[] = {0x60, 0, 0, 0, 0, 0x03, 0x00};
        EXPECT_EQ(memcmp(out + 2, header, sizeof header), 0);
        unsigned char key[24];
        ASSERT_EQ(HostKeys_Get(HOSTKEY_ECR, key), 8);
        // The MAC covers everything after the length and the first five header bytes, up to the
        // MAC itself. For n = 100 that is 85 bytes from offset 7, with the MAC in bytes 92 to 99.
        EXPECT_EQ(cbc_mac(out + 7, static_cast<size_t>(n - 15), key),
                  std::vector<unsigned char>(out + n - 8, out + n));
        ASSERT_GT(ISO_Unpack_SSP1126(&u.m, out + 7, n - 7), 0);
    }
};

TEST_F(Ssp1126Answer, Acknowledgement) {
    strcpy(SSP1126PrCode, "395000");  // the acknowledgement always carries "000000"
    Unpacked u;
    pack("15", 0, u);
    EXPECT_EQ(u.get(3), "000000");
    EXPECT_EQ(u.get(11), "000122");
    EXPECT_EQ(u.get(39), "15");
    EXPECT_EQ(u.get(41), "12345678");
    EXPECT_EQ(u.get(55), APPINFO_VERSION);
    EXPECT_EQ(u.get(57), "V1.4.0.4");
    char sn[128] = {};
    VqReadSN(sn);
    EXPECT_EQ(u.get(58), sn);
    // 59 is YYMMDDhhmm of the same reading as 12 (hhmmss) and 13 (MMDD).
    std::string f59 = u.get(59);
    // The size must hold before the substr calls, which throw past the end. With 2503121030,
    // "0312" is compared with field 13 and "1030" with field 12 less its seconds.
    ASSERT_EQ(f59.size(), 10u);
    EXPECT_EQ(f59.substr(2, 4), u.get(13));
    EXPECT_EQ(f59.substr(6, 4), u.get(12).substr(0, 4));
    // The second argument, central, changes the version text in field 57.
    Unpacked c;
    pack("15", 1, c);
    EXPECT_EQ(c.get(57), "V1.0.0.0");
}

TEST_F(Ssp1126Answer, OtherAnswersCarryTheCurrentCodeAndNoExtras) {
    for (const char *f39 : {"16", "17", "08", "04", "07", "98", "99"}) {
        SCOPED_TRACE(f39);
        strcpy(SSP1126PrCode, "310000");
        Unpacked u;
        pack(f39, 0, u);
        EXPECT_EQ(u.get(3), "310000");
        EXPECT_EQ(u.get(39), f39);
        EXPECT_EQ(u.get(41), "12345678");
        for (int n : {11, 55, 57, 58, 59}) EXPECT_EQ(u.get(n), "<none>") << n;
    }
    // With no current code set, field 3 falls back to six zeros instead of being left empty.
    memset(SSP1126PrCode, 0, sizeof SSP1126PrCode);
    Unpacked z;
    pack("08", 0, z);
    EXPECT_EQ(z.get(3), "000000");
}

TEST_F(Ssp1126Answer, TooSmallABufferFails) {
    unsigned char out[20];
    EXPECT_EQ(SSP1126_PackControlAnswer("15", 0, out, sizeof out), -1);
    EXPECT_EQ(SSP1126_PackControlAnswer(nullptr, 0, out, sizeof out), -1);
}

}  // namespace
