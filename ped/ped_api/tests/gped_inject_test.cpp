// The clear key injections of component 68 in process: the order of the checks, what a refused
// injection leaves alone (every key file under /data/security), and what an accepted loading key
// erases. Check values come from OpenSSL.
#include <gtest/gtest.h>
#include <string.h>

#include <filesystem>
#include <map>
#include <string>

#include "ks_util.h"
#include "ossl.h"
#include "ped_api/gped_switch.h"
#include "ped_core/ped_err.h"
#include "ped_core/ped_state.h"
#include "ped_keyManage/ped_keyfiles.h"
#include "ped_keyManage/ped_mksk.h"

namespace {

using pedtest::Bytes;
using pedtest::H;

constexpr int kApp = 10001;
const Bytes kTlk = H("0123456789ABCDEFFEDCBA9876543210");
const Bytes kTmk = H("403FB9DDA0F8B13A6C2E4DB8B7B10528");

// The 8-byte check field: the first 5 bytes of the TDES CMAC over a zero block, then 3 spare bytes.
Bytes check_field(const Bytes &key) {
    Bytes mac = pedtest::ossl_cmac("DES-EDE3-CBC", key, Bytes(8, 0));
    mac.resize(5);
    mac.insert(mac.end(), 3, 0);
    return mac;
}

class Inject : public pedtest::PedRoot {
  public:
    void SetUp() override {
        PedRoot::SetUp();
        ASSERT_EQ(iInitMkskKcvTab(), 0);
    }
    void put(int type, int slot, const Bytes &key) {
        PedKeyRecord r;
        memset(&r, 0, sizeof r);
        r.ucKeyID = static_cast<uint8_t>(slot);
        r.ucKeyType = static_cast<uint8_t>(type);
        r.ucKeyLen = static_cast<uint8_t>(key.size());
        memcpy(r.aucKey, key.data(), key.size());
        ASSERT_EQ(iWriteMkskKey(&r, slot), 0);
    }
    // Every file of the key storage, by name.
    std::map<std::string, std::string> security() {
        std::map<std::string, std::string> m;
        for (auto &e : std::filesystem::directory_iterator(term->path("/data/security")))
            if (e.is_regular_file()) m[e.path().filename().string()] = pedtest::slurp(e.path().string());
        return m;
    }
    // The key of a master/session slot, or the read error.
    std::string stored(int type, int slot) {
        PedKeyRecord r;
        int rc = iReadMkskKey(type, &r, slot);
        if (rc != 0) return std::to_string(rc);
        return pedtest::X(r.aucKey, r.ucKeyLen);
    }
};

TEST_F(Inject, LoadingKeyChecksComeFirst) {
    put(2, 0, kTmk);
    const Bytes good = check_field(kTlk);
    Bytes bad = good;
    bad[4] ^= 1;
    const Bytes short8(kTlk.begin(), kTlk.begin() + 8);
    const Bytes long32 = H("0123456789ABCDEFFEDCBA98765432100123456789ABCDEFFEDCBA9876543210");
    struct Case {
        const char *what;
        int uid;
        const Bytes *key;
        const Bytes *check;
        int tlk, msr;
    } cases[] = {
        // Who may inject is the daemon's table's (68/3 and 68/4 are privileged rows, refused to
        // an application before the switch); the handlers judge the key only.
        {"application, wrong check", kApp, &kTlk, &bad, ERR_PED_KCV_MAC, ERR_PED_KCV_MAC},
        {"8 bytes", 0, &short8, &good, ERR_PED_KEY_LENGTH, ERR_PED_KEY_LENGTH},
        {"length before caller", kApp, &short8, &good, ERR_PED_KEY_LENGTH, ERR_PED_KEY_LENGTH},
        {"32 bytes", 0, &long32, &good, ERR_PED_KEY_LENGTH, ERR_PED_KEY_LENGTH},
        {"wrong check", 0, &kTlk, &bad, ERR_PED_KCV_MAC, ERR_PED_KCV_MAC},
        {"no check", 0, &kTlk, nullptr, ERR_PED_BAD_ARG, ERR_PED_BAD_ARG},
    };
    const auto before = security();
    const std::string logBefore = file(PED_LOG_FILE);
    for (const Case &c : cases) {
        const uint8_t *chk = c.check ? c.check->data() : nullptr;
        const uint32_t len = static_cast<uint32_t>(c.key->size());
        EXPECT_EQ(PedInjectTLK(c.uid, c.key->data(), len, chk), c.tlk) << c.what;
        EXPECT_EQ(PedInjectMsrKey(c.uid, c.key->data(), len, chk), c.msr) << c.what;
        EXPECT_EQ(PedInjectAesTLK(c.uid, c.key->data(), len, chk), ERR_PED_UNSUPPORTED) << c.what;
        EXPECT_TRUE(security() == before) << c.what;
    }
    EXPECT_EQ(PedInjectTLK(0, nullptr, 16, good.data()), ERR_PED_BAD_ARG);
    // Refusals before the check value leave no log record.
    EXPECT_EQ(file(PED_LOG_FILE), logBefore);

    // Accepted: the loading key is stored, the keys under the old one are gone, a kind-6 record.
    ASSERT_EQ(PedInjectTLK(0, kTlk.data(), 16, good.data()), 0);
    EXPECT_EQ(stored(1, 0), pedtest::X(kTlk));
    EXPECT_EQ(stored(2, 0), std::to_string(ERR_PED_KEY_EMPTY));
    const std::string log = file(PED_LOG_FILE).substr(logBefore.size());
    EXPECT_NE(log.find("0000000600000000\r\n"), std::string::npos) << log;
    // A three-key loading key with its own check value.
    const Bytes tlk24 = H("89ABCDEF01234567FEDCBA98765432100123456789ABCDEF");
    ASSERT_EQ(PedInjectTLK(0, tlk24.data(), 24, check_field(tlk24).data()), 0);
    EXPECT_EQ(stored(1, 0), pedtest::X(tlk24));
}

TEST_F(Inject, Sm4LoadingKeyIsRefusedByItsStore) {
    put(2, 0, kTmk);
    Bytes kcv = pedtest::ossl_cipher("SM4-ECB", kTlk, nullptr, Bytes(16, 0), true);
    ASSERT_EQ(kcv.size(), 16u);
    kcv.resize(3);
    const auto before = security();
    // The record carries key type 0, which the SM4 store takes for no key of its own: nothing is
    // written and nothing erased.
    EXPECT_EQ(PedInjectSM4TLK(kTlk.data(), kcv.data()), ERR_PED_KEY_TYPE_ERR);
    Bytes wrong = kcv;
    wrong[2] ^= 0x80;
    EXPECT_EQ(PedInjectSM4TLK(kTlk.data(), wrong.data()), ERR_PED_KCV_MAC);
    EXPECT_EQ(PedInjectSM4TLK(kTlk.data(), nullptr), ERR_PED_BAD_ARG);
    EXPECT_TRUE(security() == before);
    EXPECT_EQ(stored(2, 0), pedtest::X(kTmk));
}

}  // namespace
