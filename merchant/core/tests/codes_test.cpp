// Supervisor and reset codes on the simulated clock, and the weighing-scale amount cipher, with
// the project's default key settings; cipher results are checked with OpenSSL.
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "core/providercfg.h"
#include "core/scalecipher.h"
#include "core/supervisor.h"
#include "core/termconfig.h"
#include "device/appkeys.h"
#include "mcore/datetext.h"
#include "simtest/terminal.h"
#include "testutil.h"

using namespace hosttest;

namespace {

// The step code is enciphered under a key chosen by the customer ID; this is the one for KIB in
// the default settings.
const Bytes kKibKey = hex("0E1D2C3B4A596877");
const Bytes kStepFiller = hex("F0E1D2C3");

// Builds one table row: an operator and two operands, each with an identifier and a parameter
// text. strncpy copies at most 20 characters and fills the rest of those 20 with zeros.
SupPinStep step(uint8_t op, uint8_t k1, const char *p1, uint8_t k2, const char *p2) {
    SupPinStep s;
    memset(&s, 0, sizeof s);
    s.op = op;
    s.opr1Id = k1;
    strncpy(s.opr1Para, p1, 20);
    s.opr2Id = k2;
    strncpy(s.opr2Para, p2, 20);
    return s;
}

// The code of a final value: DES-ECB of the filler bytes and the four digits under the key.
std::string expected_code(const char *digits, const Bytes &key) {
    Bytes block = kStepFiller;
    // The digits enter the block as the values 0 to 9, not as characters.
    for (int i = 0; i < 4; ++i) block.push_back(static_cast<unsigned char>(digits[i] - '0'));
    Bytes c = ossl("DES-ECB", key.data(), nullptr, block, true);
    std::string code;
    // Each of the last four cipher bytes gives one digit: its low half modulo 10, so 0x0D becomes
    // 3.
    for (int i = 4; i < 8; ++i) code += static_cast<char>('0' + (c[static_cast<size_t>(i)] & 0x0F) % 10);
    return code;
}

// Fixes what the codes are computed from: clock, keys, terminal ID, customer ID and step table.
// The table lives in global configuration, so it is emptied before and after each test to keep
// steps from leaking into the next one.
class Codes : public ::testing::Test {
  protected:
    simtest::Terminal term;
    void SetUp() override {
        term.ctl("time freeze");
        term.use_here();
        AppKeys_Reload();
        memset(_TermConfig, 0, sizeof *_TermConfig);
        // Writes the terminal ID straight to its byte offset; the built-in codes and the TID
        // slices read it from there.
        memcpy(reinterpret_cast<char *>(_TermConfig) + 585, "12345678", 8);
        memset(&g_sProviderConfig.psp, 0, sizeof g_sProviderConfig.psp);
        strcpy(g_sProviderConfig.psp.customerId, "KIB");
        // With an empty table Get_Supervisor_Pin uses the built-in calculation; with steps it uses
        // the table.
        ProviderConfig_SetSteps(nullptr, 0);
        at("2024-03-20T10:00:00");
    }
    void TearDown() override { ProviderConfig_SetSteps(nullptr, 0); }
    void at(const char *iso) { term.ctl(std::string("time set ") + iso); }
    // Installs the steps, asks for the code and returns the text together with the result flag.
    // The text means something only when the flag is 1.
    std::string code_with(std::initializer_list<SupPinStep> steps, int *result) {
        std::vector<SupPinStep> v(steps);
        ProviderConfig_SetSteps(v.data(), static_cast<uint32_t>(v.size()));
        char out[5] = "xxxx";
        *result = Get_Supervisor_Pin(out);
        return out;
    }
};

TEST_F(Codes, StepTableCodeIsTheCipheredResult) {
    int r = 0;
    // The TID slice "0,4" (1234) plus the day (20): 1254.
    std::string code = code_with({step(SUP_OP_SUM, SUP_OPR_TID_SLICE, "0,4", SUP_OPR_DAY, "")}, &r);
    ASSERT_EQ(r, 1);
    EXPECT_EQ(code, expected_code("1254", kKibKey));
    // A quotient by 0 (the minor version "0") keeps the first operand; a remainder by 0 gives 0.
    code = code_with({step(SUP_OP_QUOTIENT, SUP_OPR_TID_SLICE, "0,4", SUP_OPR_SW_MINOR, "")}, &r);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(code, expected_code("1234", kKibKey));
    code = code_with({step(SUP_OP_REMAINDER, SUP_OPR_TID_SLICE, "0,4", SUP_OPR_SW_MINOR, "")}, &r);
    EXPECT_EQ(code, expected_code("0000", kKibKey));
    // Earlier results, concatenation, and an unknown operator whose empty result reads as 0.
    code = code_with({step(SUP_OP_PRODUCT, SUP_OPR_MONTH, "", SUP_OPR_DAY_REV, ""),      // 3 * 2 = 6
                      step(99, SUP_OPR_YEAR, "", SUP_OPR_YEAR, ""),                      // empty
                      step(SUP_OP_CONCAT, SUP_OPR_EARLIER, "1", SUP_OPR_TID_SLICE, "5,3"),  // "6"+"678"
                      step(SUP_OP_ABS_DIFF, SUP_OPR_EARLIER, "2", SUP_OPR_EARLIER, "3")},   // |0 - 6678|
                     &r);
    EXPECT_EQ(r, 1);
    // The code comes from the last step. Step numbers count from 1, while a slice is a zero-based
    // start and a length, so "5,3" of 12345678 is 678.
    EXPECT_EQ(code, expected_code("6678", kKibKey));
    // Another customer's key.
    strcpy(g_sProviderConfig.psp.customerId, "CUSTOMER_10");
    code = code_with({step(SUP_OP_SUM, SUP_OPR_TID_SLICE, "0,4", SUP_OPR_DAY, "")}, &r);
    EXPECT_EQ(code, expected_code("1254", hex("D9E8F7061524A3B2")));
}

// Each row breaks one thing: an unknown or empty customer, a step that names itself, a slice that
// starts or ends past the eighth character, a malformed slice text, or an unknown operand. An
// unknown operator, by contrast, only gives an empty result, as the previous test shows.
TEST_F(Codes, StepTablesThatGiveNoCode) {
    struct {
        const char *customer;
        SupPinStep s;
    } cases[] = {
        {"KIBX", step(SUP_OP_SUM, SUP_OPR_TID_SLICE, "0,4", SUP_OPR_DAY, "")},
        {"", step(SUP_OP_SUM, SUP_OPR_TID_SLICE, "0,4", SUP_OPR_DAY, "")},
        {"KIB", step(SUP_OP_SUM, SUP_OPR_EARLIER, "1", SUP_OPR_DAY, "")},  // names its own step
        {"KIB", step(SUP_OP_SUM, SUP_OPR_TID_SLICE, "8,1", SUP_OPR_DAY, "")},
        {"KIB", step(SUP_OP_SUM, SUP_OPR_TID_SLICE, "5,4", SUP_OPR_DAY, "")},
        {"KIB", step(SUP_OP_SUM, SUP_OPR_TID_SLICE, "0;4", SUP_OPR_DAY, "")},
        {"KIB", step(SUP_OP_SUM, SUP_OPR_TID_SLICE, "0,4,", SUP_OPR_DAY, "")},
        {"KIB", step(SUP_OP_SUM, 77, "", SUP_OPR_DAY, "")},
    };
    for (const auto &c : cases) {
        strcpy(g_sProviderConfig.psp.customerId, c.customer);
        int r = -1;
        code_with({c.s}, &r);
        EXPECT_EQ(r, 0) << c.customer << " " << c.s.opr1Para;
    }
    // A later step named by an earlier one.
    strcpy(g_sProviderConfig.psp.customerId, "KIB");
    int r = -1;
    // Steps run in order, so step 2 has no result yet when step 1 asks for it.
    code_with({step(SUP_OP_SUM, SUP_OPR_EARLIER, "2", SUP_OPR_DAY, ""), step(SUP_OP_SUM, SUP_OPR_DAY, "", SUP_OPR_DAY, "")}, &r);
    EXPECT_EQ(r, 0);
    char out[5];
    memset(_TermConfig, 0, sizeof *_TermConfig);  // empty terminal ID
    ProviderConfig_SetSteps(nullptr, 0);
    SupPinStep s = step(SUP_OP_SUM, SUP_OPR_TID_SLICE, "0,4", SUP_OPR_DAY, "");
    ProviderConfig_SetSteps(&s, 1);
    // The customer ID is still KIB, so the refusal can only come from the missing terminal ID.
    EXPECT_EQ(Get_Supervisor_Pin(out), 0);
}

TEST_F(Codes, BuiltInCodesFollowTheDay) {
    char sup[5], sup2[5], reset[5], t[5];
    ASSERT_EQ(Get_Supervisor_Pin(sup), 1);
    // (1234 + 5678) * (20 * 3) = 414720; 414720 mod 9973 + 414720 / 9973 = 5827 + 41.
    EXPECT_STREQ(sup, "5868");
    Get_Supervisor_Pin_New(sup2);
    Get_Reset_Pin(reset);
    // The _Test variants take the time text and terminal ID as arguments. With the current values
    // they must give the same codes as the functions that read the clock and the configuration.
    char now[32];
    NowTime(now);
    Get_Supervisor_Pin_Test(t, now, "12345678");
    EXPECT_STREQ(t, sup2);
    Get_Reset_Pin_Test(t, now, "12345678");
    EXPECT_STREQ(t, reset);
    // Codes are always four digits, so small results need leading zeros.
    for (const char *c : {sup, sup2, reset}) {
        EXPECT_EQ(strlen(c), 4u);
        EXPECT_EQ(strspn(c, "0123456789"), 4u);
    }
    // The first and last second of the day must give the same codes: only the date may enter the
    // calculation, not the time.
    for (const char *when : {"2024-03-20T00:00:00", "2024-03-20T23:59:59"}) {
        at(when);
        char a[5], b[5], c[5];
        Get_Supervisor_Pin(a);
        Get_Supervisor_Pin_New(b);
        Get_Reset_Pin(c);
        EXPECT_STREQ(a, sup) << when;
        EXPECT_STREQ(b, sup2) << when;
        EXPECT_STREQ(c, reset) << when;
    }
    at("2024-03-21T00:00:00");
    char a[5], b[5], c[5];
    Get_Supervisor_Pin(a);
    Get_Supervisor_Pin_New(b);
    Get_Reset_Pin(c);
    EXPECT_STRNE(a, sup);
    EXPECT_STRNE(b, sup2);
    EXPECT_STRNE(c, reset);
    // Leading zeros: TID 00010000 on 2024-01-01 gives (1 + 0) * (1 * 1) = 1.
    memcpy(reinterpret_cast<char *>(_TermConfig) + 585, "00010000", 8);
    at("2024-01-01T08:00:00");
    Get_Supervisor_Pin(t);
    // 1 mod 9973 + 1 / 9973 = 1 + 0, padded to four digits.
    EXPECT_STREQ(t, "0001");
}

TEST(ScaleCipher, KeyAmountsAndRefusals) {
    AppKeys_Reload();
    unsigned char key[16];
    // The first number is padded on the left to eight digits. The serial's digits 00997 are
    // reversed to 79900 and padded on the right, and the terminal ID gives its first 14
    // characters. With the two filler digits that makes 32 digits, or 16 bytes.
    ASSERT_EQ(Radin_GenerateKey("123", "SN-0099A7", "12345678901234XYZ", key), 0);
    // "00000123" "79900000" "12345678901234" and the filler digits "85".
    EXPECT_EQ(tohex(key, 16), tohex(hex("00000123 79900000 12345678 90123485")));
    unsigned char out[8];
    ASSERT_EQ(Radin_EncryptAmount("12500", key, out), 0);
    // The amount is padded to 16 decimal digits and packed two to a byte, which fills exactly one
    // DES block. The 16-byte key means two-key triple DES.
    Bytes expect = ossl("DES-EDE-ECB", key, nullptr, hex("0000000000012500"), true);
    EXPECT_EQ(Bytes(out, out + 8), expect);
    std::string h;
    for (unsigned char b : expect) {
        char two[3];
        snprintf(two, sizeof two, "%02x", b);
        h += two;
    }
    char amount[17];
    // Decryption takes the block as 16 hex characters and drops the leading zeros of the amount.
    // The buffer holds up to 16 digits and the terminator.
    ASSERT_EQ(Radin_DecryptAmount(h.c_str(), 16, key, amount), 0);
    EXPECT_STREQ(amount, "12500");
    ASSERT_EQ(Radin_EncryptAmount("0000", key, out), 0);
    std::string zeros = tohex(out, 8);
    // tohex separates the bytes with spaces, which must go because exactly 16 characters are
    // expected.
    zeros.erase(std::remove(zeros.begin(), zeros.end(), ' '), zeros.end());
    // A zero amount can be encrypted, but decrypting it reports failure.
    EXPECT_EQ(Radin_DecryptAmount(zeros.c_str(), 16, key, amount), -1);
    // Refusals.
    unsigned char untouched[16];
    // A known pattern shows that a refused key generation leaves the caller's buffer alone.
    memset(untouched, 0x77, sizeof untouched);
    // A terminal ID of 13 characters is one short; empty first or serial texts are refused too.
    EXPECT_EQ(Radin_GenerateKey("123", "SN-0099A7", "1234567890123", untouched), -1);
    EXPECT_EQ(Radin_GenerateKey("", "SN-0099A7", "12345678901234", untouched), -1);
    EXPECT_EQ(Radin_GenerateKey("123", "", "12345678901234", untouched), -1);
    EXPECT_EQ(Bytes(untouched, untouched + 16), Bytes(16, 0x77));
    EXPECT_EQ(Radin_DecryptAmount(h.substr(0, 15).c_str(), 15, key, amount), -1);
    EXPECT_EQ(Radin_DecryptAmount((h.substr(0, 15) + "g").c_str(), 16, key, amount), -1);
    // The text itself is valid here; the length argument alone causes the refusal.
    EXPECT_EQ(Radin_DecryptAmount(h.c_str(), 17, key, amount), -1);
    // A serial number with fewer than 8 digits, a longer terminal id.
    ASSERT_EQ(Radin_GenerateKey("1234567890", "A1B2", "ABCDEF12345678", key), 0);
    // A first number longer than eight digits keeps its first eight, and the serial digits 1 and 2
    // become 21 followed by zeros.
    EXPECT_EQ(tohex(key, 8), tohex(hex("12345678 21000000")));
}

}  // namespace
