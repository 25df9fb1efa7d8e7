// The encrypting card-reader head through the simulated "/dev/msr": start-up with and without a
// serial number, ciphering under the head key, key loading and its refusal, and a terminal
// without the reader's deployment values.
#include <gtest/gtest.h>

#include "dukpt_ref.h"
#include "ks_util.h"
#include "ped_alg/ped_random.h"
#include "ped_core/ped_err.h"
#include "ped_keyManage/ped_keyfiles.h"
#include "ped_keyManage/ped_mksk.h"
#include "ped_keyManage/ped_msr.h"

namespace {

using B = pedtest::Bytes;
using pedtest::H;

// Both the deployment file written in SetUp and head_key() read these two constants, so the key
// the driver derives and the key the tests expect come from the same values.
const char *kDevKey = "0F1E2D3C4B5A69788796A5B4C3D2E1F0";
const char *kDevData = "00112233445566778899AABBCCDDEEFF";
const char *kKsn = "FFFF0123456789A00000";

std::string up(const uint8_t *p, size_t n) { return pedtest::hex(std::string(reinterpret_cast<const char *>(p), n)); }

class Msr : public pedtest::PedRoot {
  public:
    // SetUp writes the deployment file before fresh() because the path is handed over in the
    // options. The process id in its name keeps test processes running side by side from
    // overwriting each other's file.
    std::string deploy_path;
    void SetUp() override {
        const char *base = getenv("TMPDIR");
        deploy_path = std::string(base ? base : "/tmp") + "/msr_deploy." + std::to_string(getpid());
        pedtest::spit(deploy_path, std::string("msr.devkey.key=") + kDevKey + "\nmsr.devkey.data=" + kDevData +
                                       "\nmsr.ksn=" + kKsn + "\n");
        simtest::PedOptions o;
        o.deploy = deploy_path;
        fresh(true, o);
        // A failed ASSERT here makes googletest skip the test body, while TearDown still runs and
        // removes the file.
        ASSERT_EQ(iInitMkskKcvTab(), 0);
    }
    void TearDown() override {
        std::filesystem::remove(deploy_path);
        PedRoot::TearDown();
    }
    // The head key of a serial number, computed over OpenSSL.
    static std::string head_key(const std::string &serial) {
        // The device data, ciphered under kDevKey with a zero IV, gives the 16-byte key dev. The
        // serial's 8 digits fill exactly one DES block, which goes through dev twice with the
        // direction flag reversed. The two 8-byte results, joined in that order, make the 16-byte
        // head key, returned as hex.
        const B iv(8, 0);
        B dev = pedtest::ossl_cipher("DES-EDE3-CBC", H(kDevKey), &iv, H(kDevData), true);
        B sn(serial.begin(), serial.end());
        B l = pedtest::ossl_cipher("DES-EDE3-ECB", dev, nullptr, sn, true);
        B r = pedtest::ossl_cipher("DES-EDE3-ECB", dev, nullptr, sn, false);
        l.insert(l.end(), r.begin(), r.end());
        return pedtest::hex(std::string(l.begin(), l.end()));
    }
    // Takes the text after "name " up to the line end. For "serial 12345678" at position 0 the
    // newline is at 15, so 15 - 0 - 6 - 1 = 8 characters are returned. A missing name gives an
    // empty string, which fails the caller's comparison instead of throwing.
    std::string show_field(const std::string &name) {
        std::string out = term->ctl("msr show");
        size_t at = out.find(name + " ");
        if (at == std::string::npos) return {};
        size_t end = out.find('\n', at);
        return out.substr(at + name.size() + 1, end - at - name.size() - 1);
    }
};

TEST_F(Msr, PlainHead) {
    term->ctl("msr type plain");
    // Start-up succeeds on a plain head, yet no key is in force: ciphering is refused and
    // PedMsrKeyValid() is non-zero, 0 being its answer for a valid key.
    EXPECT_EQ(iPedMsrInit(), 0);
    uint8_t in[16] = {}, out[16], ksn[10];
    EXPECT_EQ(iPedMsrKeyDes(0, in, 16, in, out, 17, ksn), ERR_PED_READER_KEY);
    EXPECT_NE(PedMsrKeyValid(), 0);
}

TEST_F(Msr, HeadWithoutSerialGetsOneAndAKey) {
    // The serial's digits are the next 8 bytes of the random stream, each mod 10.
    term->ctl("random seed 7");
    uint8_t rnd[8];
    ASSERT_EQ(OsGetRandom(rnd, 8), 0);
    std::string expect;
    for (uint8_t b : rnd) expect.push_back(static_cast<char>('0' + b % 10));
    // Seeding again rewinds the stream, so start-up draws the same 8 bytes just read into rnd. A
    // byte of 47, for example, gives the digit 7. A draw added to start-up ahead of the serial
    // would break this prediction.
    term->ctl("random seed 7");
    ASSERT_EQ(iPedMsrInit(), 0);
    std::string sn = show_field("serial");
    EXPECT_EQ(sn, expect);
    std::string key = head_key(sn);
    std::string shown = show_field("key");
    // The reader shows lower-case hex and head_key() returns upper case. The cast matters because
    // toupper() is undefined for negative char values.
    for (char &c : shown) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(shown, key);
    EXPECT_EQ(show_field("status"), "1");
    EXPECT_EQ(PedMsrKeyValid(), 0);
    // Zero-key authentication, update, then authentication with the head key.
    std::vector<std::string> ioctls;
    for (const std::string &c : term->calls("msr_ioctl")) ioctls.push_back(c);
    ASSERT_GE(ioctls.size(), 5u);
    // The first 16 hex digits are the key's first 8 bytes; they must not turn up in any recorded
    // reader call.
    for (const std::string &c : term->calls("msr_")) EXPECT_EQ(c.find(key.substr(0, 16)), std::string::npos) << c;

    uint8_t in[16] = {}, out[16], ksn[10];
    // The zero block is passed in both input positions, so the expected output is simply one zero
    // block enciphered with AES-128-ECB under the head key.
    ASSERT_EQ(iPedMsrKeyDes(0, in, 16, in, out, 17, ksn), 0);
    EXPECT_EQ(up(out, 16), pedtest::hex([&] {
                  B o = pedtest::ossl_cipher("AES-128-ECB", H(key), nullptr, B(16, 0), true);
                  return std::string(o.begin(), o.end());
              }()));
    EXPECT_EQ(up(ksn, 10), kKsn);
    // The sixth argument is accepted as 17 above and refused as 8. Group 1 holds no reader key, so
    // it fails with the same code as the plain head.
    EXPECT_EQ(iPedMsrKeyDes(0, in, 16, in, out, 8, ksn), -608);
    EXPECT_EQ(iPedMsrKeyDes(1, in, 16, in, out, 17, ksn), ERR_PED_READER_KEY);

    // A second start-up finds the serial and the key and authenticates at once.
    ASSERT_EQ(iPedMsrInit(), 0);
    EXPECT_EQ(PedMsrKeyValid(), 0);
}

TEST_F(Msr, KeyLoadingAndItsRefusal) {
    ASSERT_EQ(iPedMsrInit(), 0);
    // A refused update stores nothing.
    std::string before = file(PED_RFU_FILE);
    term->ctl("msr refuse 0xF50C");
    const B other = H("FFEEDDCCBBAA99887766554433221100");
    EXPECT_EQ(iPedUpdateMsrKey(0, other.data(), nullptr), -603);
    EXPECT_EQ(file(PED_RFU_FILE), before);
    // The refusal stays set until cleared, and the update below has to succeed.
    term->ctl("msr refuse 0");

    const B nk = H("00112233445566778899AABBCCDDEEFF");
    ASSERT_EQ(iPedUpdateMsrKey(0, nk.data(), nullptr), 0);
    // Only slot 0 is cut out and deciphered. Its first 19 bytes are three leading bytes, 00 07 10,
    // and the 16 key bytes in clear.
    std::string rec = kstest::decipher_records(file(PED_RFU_FILE).substr(0, 48), 48);
    EXPECT_EQ(pedtest::hex(rec.substr(0, 19)), "000710" "00112233445566778899AABBCCDDEEFF");
    EXPECT_EQ(show_field("key"), "00112233445566778899aabbccddeeff");
    EXPECT_EQ(iPedUpdateMsrKey(1, other.data(), nullptr), ERR_PED_DUKPT_GROUP);
    EXPECT_EQ(iPedUpdateMsrKey(2, other.data(), nullptr), 0);
}

TEST_F(Msr, NoDeploymentValues) {
    // Replaces the terminal made in SetUp with one whose options name no deployment file.
    fresh(true);
    int before = static_cast<int>(term->calls("msr_").size());
    EXPECT_EQ(iPedMsrInit(), -606);
    // An unchanged call count shows that start-up gives up before it touches the reader.
    EXPECT_EQ(static_cast<int>(term->calls("msr_").size()), before);
    EXPECT_EQ(show_field("serial"), "none");
}

}  // namespace
