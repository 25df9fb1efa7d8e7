// No clear key at rest: after DUKPT loads and uses and key-block writes, no file under the
// terminal root (the battery-backed registers aside) nor any log holds an 8-byte run of a clear
// key those operations used or computed, as bytes or as hex text in either case.
#include <gtest/gtest.h>
#include <string.h>

#include "aesdukpt_ref.h"
#include "at_rest_scan.h"
#include "dukpt_ref.h"
#include "ks_util.h"
#include "ped_alg/ped_keytypes.h"
#include "ped_api/ped_api.h"
#include "ped_keyManage/ped_aes_dukpt.h"
#include "ped_keyManage/ped_dukpt.h"
#include "ped_keyManage/ped_mksk.h"
#include "pin_typing.h"
#include "tr31_ref.h"

namespace {

using B = pedtest::Bytes;
using pedtest::H;

class AtRest : public pedtest::PedRoot {
  public:
    void TearDown() override {
        pintyping::stop_screen();
        PedRoot::TearDown();
    }
};

TEST_F(AtRest, NoClearKeyInAnyFileOrLog) {
    ASSERT_EQ(iInitMkskKcvTab(), 0);
    term->ctl("prop set persist.sys.ped.dukpt.pkc 1");
    std::vector<B> keys;
    // TDES DUKPT through a key block under a TLK, then three transactions.
    const B bdk = H("0123456789ABCDEFFEDCBA9876543210"), ksn = H("FFFF9876543210E00000");
    const B ipek = dukptref::ipek(bdk, ksn);
    const B tlk = H("89E88CF7931444F334BD7547FC3F380C");
    std::string blk = tr31ref::wrap("B0000B1TX00N0100KS18FFFF9876543210E00000", tlk, ipek);
    ASSERT_EQ(s_PedWriteTr31Key(static_cast<int>(blk.size()), reinterpret_cast<const uint8_t *>(blk.data()), TYPE_TLK,
                                16, tlk.data(), 1, nullptr, nullptr),
              0);
    keys.insert(keys.end(), {bdk, ipek, tlk});
    for (uint32_t c = 1; c <= 3; ++c) {
        uint8_t k[16], kk[10];
        int len;
        for (int kind = 0; kind <= 4; ++kind) ASSERT_EQ(iDukptGetWorkKey(0, kind, &len, k, kk), 0);
        ASSERT_EQ(iDukptIncreaseKsn(0), 0);
        B fk = dukptref::key_for(ipek, ksn, c);
        keys.push_back(fk);
        keys.push_back(dukptref::pin_key(fk));
    }
    for (uint32_t c = 4; c <= 2048; c <<= 1) keys.push_back(dukptref::key_for(ipek, ksn, c | 3));
    // Published blocks into the master/session and AES stores.
    const B kb1 = H("DD7515F2BFC17F85CE48F3CA25CB21F6"),
            kb2 = H("88E1AB2A2E3DD38C1FA039A536500CC8A87AB9D62DC92C01058FA79F44657DE6");
    std::string r1 = "B0080P0TE00E000094B420079CC80BA3461F86FE26EFC4A3B8E4FA4C5F5341176EED7B727B8A248E";
    std::string r2 =
        "D0112P0AE00E0000B82679114F470F540165EDFBF7E250FCEA43F810D215F8D207E2E417C07156A27E8E31DA05F7425509593D03A457DC34";
    ASSERT_EQ(s_PedWriteTr31Key(static_cast<int>(r1.size()), reinterpret_cast<const uint8_t *>(r1.data()), TYPE_TMK,
                                16, kb1.data(), 1, nullptr, nullptr),
              0);
    ASSERT_EQ(s_PedWriteTr31Key(static_cast<int>(r2.size()), reinterpret_cast<const uint8_t *>(r2.data()),
                                TYPE_AES_TMK, 32, kb2.data(), 1, nullptr, nullptr),
              0);
    keys.insert(keys.end(), {kb1, kb2, H("3F419E1CB7079442AA37474C2EFBF8B8")});
    // AES DUKPT: load in clear by command 70, then MAC, data and PIN requests over two counters.
    const B abdk = H("FEDCBA9876543210F1F1F1F1F1F1F1F1"), ikid = H("1234567890123456");
    const B ik = aesref::initial_key(abdk, ikid);
    B load(184, 0);
    load[0] = 3, load[3] = 2, load[11] = 81, load[12] = 16;
    std::copy(ik.begin(), ik.end(), load.begin() + 13);
    std::copy(ikid.begin(), ikid.end(), load.begin() + 172);
    std::vector<uint8_t> ans(9000);
    ASSERT_EQ(PedAesDukptCommand(70, load.data(), 184, ans.data()), 4u);
    ASSERT_EQ(ans[0], 0);
    pintyping::start_screen(*term);
    uint8_t aksn[12], mac[32], blk16[16], out[16];
    const uint8_t zero[16] = {};
    for (uint32_t c = 1; c <= 2; ++c) {
        ASSERT_EQ(PedGetMacAesDukpt(2, zero, 16, 2, 0x63, aksn, mac), 0);
        ASSERT_EQ(PedCalcAesDukpt(2, 4, zero, zero, 16, 2, 1, aksn, out), 0);
        ASSERT_EQ(pintyping::typed(*term, pintyping::pin_then_enter("1234"),
                                   [&] { return PedGetPinAesDukpt(2, "4012345678909", "4", 2, 0x24, 0, aksn, blk16); }),
                  0);
        ASSERT_EQ(PedIncreaseKsnAesDukpt(2), 0);
        keys.push_back(aesref::intermediate(ik, ikid, c));
        for (uint16_t u : {0x1000, 0x2000, 0x3000}) keys.push_back(aesref::working(ik, ikid, c, u, 2));
    }
    for (int bit = 0; bit < 32; ++bit) keys.push_back(aesref::intermediate(ik, ikid, (1u << bit) | 3u));
    keys.insert(keys.end(), {abdk, ik});
    pedtest::expect_no_key_at_rest(*this, keys);
}

}  // namespace
