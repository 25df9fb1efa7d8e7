// The RSA layer on the simulated terminal's random source: a seeded source makes key generation
// repeatable, and a failing source fails generation, padding and OAEP instead of using stale or
// zero bytes.
#include <gtest/gtest.h>

#include <cstring>

#include "ped_alg/ped_der.h"
#include "ped_alg/ped_rsa.h"
#include "simtest/terminal.h"
#include "testhex.h"

using namespace pedtest;

namespace {

class PedRsaSim : public testing::Test {
protected:
    void SetUp() override { term_.use_here(); }
    simtest::Terminal term_;
};

}  // namespace

TEST_F(PedRsaSim, SeededSourceRepeatsTheKey) {
    Bytes n1(128), d1(128), n2(128), d2(128);
    term_.ctl("random seed 77");
    ASSERT_EQ(RSAKeyPairGen(n1.data(), d1.data(), 1024, 65537), 0);
    term_.ctl("random seed 77");
    ASSERT_EQ(RSAKeyPairGen(n2.data(), d2.data(), 1024, 65537), 0);
    EXPECT_EQ(X(n1), X(n2));
    EXPECT_EQ(X(d1), X(d2));
    term_.ctl("random seed 78");
    ASSERT_EQ(RSAKeyPairGen(n2.data(), d2.data(), 1024, 65537), 0);
    EXPECT_NE(X(n1), X(n2));
}

TEST_F(PedRsaSim, FailingSourceFailsEveryRandomUse) {
    Bytes n(128), d(128), e = H("00010001"), data(20, 0x11), block(128);
    ASSERT_EQ(GenRsaKey(n.data(), d.data(), 128, e.data()), 0);

    term_.ctl("random fail 100");  // fails while the second candidate is drawn
    Bytes n2(128), d2(128);
    EXPECT_EQ(RSAKeyPairGen(n2.data(), d2.data(), 1024, 65537), -1);
    term_.ctl("random fail 0");
    EXPECT_EQ(GenRsaKey(n2.data(), d2.data(), 128, e.data()), -1003);
    EXPECT_EQ(iPkcs1BlockPack(2, 20, data.data(), 128, block.data()), -1014);
    EXPECT_EQ(iPkcs1BlockPack(1, 20, data.data(), 128, block.data()), 0);  // needs no randomness
    EXPECT_EQ(rsa_pkcs1_oaep(n.data(), 128, e.data(), 4, data.data(), 20, block.data()), -1003);
    // Padding mode 0 with a short input draws its fill from the source too.
    Bytes out(128);
    EXPECT_EQ(RSARecoverDataEx(n.data(), 128, e.data(), 4, data.data(), 20, RSA_PKCS_RAW,
                               out.data()),
              -1);
    // A full-length raw block needs no fill.
    Bytes in(128, 0x01);
    EXPECT_EQ(OsRSA(n.data(), 128, e.data(), 4, in.data(), out.data()), 0);
    term_.ctl("random real");
}
