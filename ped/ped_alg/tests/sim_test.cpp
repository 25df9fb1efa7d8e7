// What runs on the simulated terminal: the random source and its failures, PIN blocks with
// deterministic fill, the PED timers on the virtual clock and the BCD clock.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <set>

#include "ped_alg/ped_cipher.h"
#include "ped_alg/ped_hash.h"
#include "ped_alg/ped_mem.h"
#include "ped_alg/ped_pinblock.h"
#include "ped_alg/ped_random.h"
#include "ped_alg/ped_util.h"
#include "sim/client.h"
#include "sim/protocol.h"
#include "simtest/terminal.h"
#include "testhex.h"

using namespace pedtest;

namespace {

// Tests PIN blocks, timers, sleep and the BCD clock on a terminal whose random source and time are
// steered with ctl commands. The fixture builds a new terminal for each test, and a seed, failure
// or clock command has to come before the calls it is meant to govern. The timer tests freeze the
// clock and run s_PedTimersInit before they set a timer, so time moves only by their own steps.
// Expected values are golden strings, fill rules or exact tick counts.
class PedSim : public testing::Test {
protected:
    void SetUp() override { term_.use_here(); }
    simtest::Terminal term_;
};

// The ASCII digits go into a zeroed buffer that iMakePlainPin overwrites with the 8-byte block.
// pin must not exceed 16 characters, as memcpy doesn't check; the returned bytes mean something
// only if *rc is 0.
Bytes make_pin(const char *account, int kind, const char *pin, int *rc) {
    unsigned char buf[16] = {0};
    memcpy(buf, pin, strlen(pin));
    *rc = iMakePlainPin(account, kind, static_cast<int>(strlen(pin)), buf);
    return Bytes(buf, buf + 8);
}

Bytes aes_ecb(const Bytes &key, const Bytes &in) {
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(c, EVP_aes_128_ecb(), nullptr, key.data(), nullptr);
    // Without padding the output is as long as the input and EncryptUpdate delivers all of it, so
    // no final call is needed. The input must be whole 16-byte blocks.
    EVP_CIPHER_CTX_set_padding(c, 0);
    Bytes out(in.size());
    int l = 0;
    EVP_EncryptUpdate(c, out.data(), &l, in.data(), static_cast<int>(in.size()));
    EVP_CIPHER_CTX_free(c);
    return out;
}

TEST_F(PedSim, SeededRandomGivesGoldenPinBlocks) {
    term_.ctl("random seed 1213");
    Bytes r(8);
    ASSERT_EQ(OsGetRandom(r.data(), 8), 0);
    const std::string first = X(r);
    term_.ctl("random seed 1213");  // restarts the stream
    ASSERT_EQ(OsGetRandom(r.data(), 8), 0);
    EXPECT_EQ(X(r), first);

    // One random stream feeds the three blocks below in turn, so their golden values depend on the
    // order and size of the draws; an added draw or a swapped call changes the blocks after it.
    term_.ctl("random seed 42");
    int rc;
    Bytes f1 = make_pin("0000401234567890", 1, "12345", &rc);
    ASSERT_EQ(rc, 0);
    // Kind 2 makes the block whose first hex digit is 3, and kind 1 the one that starts with 1.
    Bytes f3 = make_pin("0000401234567890", 2, "1234", &rc);
    ASSERT_EQ(rc, 0);
    unsigned char fields[32];
    ASSERT_EQ(iMakeIso4PinFields("4012345678909", "1234", fields), 0);
    Bytes key = H("2b7e151628aed2a6abf7158809cf4f3c");
    Bytes pin_field(fields, fields + 16), pan_field(fields + 16, fields + 32);
    // iMakeIso4PinFields returns only the two plain fields. Format 4 encrypts the PIN field, XORs
    // the account field into the result and encrypts again.
    Bytes step = aes_ecb(key, pin_field);
    for (int i = 0; i < 16; ++i) step[i] ^= pan_field[i];
    Bytes f4 = aes_ecb(key, step);
    EXPECT_EQ(X(f1), "1512345f2632d7bd");
    EXPECT_EQ(X(f3), "341274c99a89867d");
    EXPECT_EQ(X(pin_field), "441234aaaaaaaaaa94e34a0effe11c58");
    EXPECT_EQ(X(f4), "e6880b3149f68e6bc8a6bce562d2fbda");
}

// The fill rules over 1,000 random blocks of each kind, and the parser undoing them.
TEST_F(PedSim, FillRulesHold) {
    term_.ctl("random seed 7");
    const char *acct = "0000401234567890";
    const char *pins[] = {"", "1234", "12345", "123456", "1234567", "123456789012"};
    std::set<std::string> distinct;
    for (int i = 0; i < 1000; ++i) {
        const char *pin = pins[i % 6];
        size_t l = strlen(pin);
        int rc;
        Bytes f1 = make_pin(acct, 1, pin, &rc);
        ASSERT_EQ(rc, 0);
        std::string h = X(f1);
        // The format digit, the length as one hex digit and the PIN: "12345" gives 1512345,
        // followed by 9 random digits.
        EXPECT_EQ(h.substr(0, 2 + l), "1" + std::string(1, "0123456789abc"[l]) + pin);
        distinct.insert(h.substr(2 + l));
        int len = -1;
        ASSERT_EQ(iParsePlainPinBlock(1, acct, f1.data(), &len), 0);
        EXPECT_EQ(len, static_cast<int>(l));

        Bytes f3 = make_pin(acct, 2, pin, &rc);
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(iParsePlainPinBlock(2, acct, f3.data(), &len), 0);
        EXPECT_EQ(len, static_cast<int>(l));
        // Taken after the parse, which has removed the account digits from f3 in place; before it,
        // the later PIN digits are still XORed with them.
        std::string p = X(f3);
        EXPECT_EQ(p.substr(0, 2 + l), "3" + std::string(1, "0123456789abc"[l]) + pin);
        // Fill of a to f can't be mistaken for a PIN digit.
        for (size_t k = 2 + l; k < 16; ++k) EXPECT_TRUE(p[k] >= 'a' && p[k] <= 'f') << p;

        unsigned char f4[32];
        ASSERT_EQ(iMakeIso4PinFields("4012345678909", pin, f4), 0);
        std::string q = X(f4, 16);
        // Format 4 fills the first 8 bytes with a fixed a; the random part starts only after them.
        for (size_t k = 2 + l; k < 16; ++k) EXPECT_EQ(q[k], 'a') << q;
        Bytes blk(f4, f4 + 16);
        // The parser expects the PIN field with the account field XORed in, and must leave the
        // plain PIN field in blk.
        for (int k = 0; k < 16; ++k) blk[k] ^= f4[16 + k];
        ASSERT_EQ(iParsePlainPinBlock(4, "4012345678909", blk.data(), nullptr), 0);
        EXPECT_EQ(X(blk), q);
    }
    // A 12-digit PIN leaves just two fill digits, 256 values for 166 blocks, so some repeats are
    // normal and the limit is below 1,000.
    EXPECT_GT(distinct.size(), 900u);  // the fill is random
}

TEST_F(PedSim, RandomFailuresNeverLeaveStaleBytes) {
    unsigned char buf[64];
    term_.ctl("random chunk 5");  // short reads: the loop fills everything
    memset(buf, 0, sizeof buf);
    ASSERT_EQ(OsGetRandom(buf, 64), 0);
    int zeros = 0;
    for (unsigned char b : buf) zeros += b == 0;
    // Among 64 random bytes a zero turns up 0.25 times on average, so 8 or more point to a gap
    // that a short read left unfilled.
    EXPECT_LT(zeros, 8);

    term_.ctl("random fail 20");  // 20 bytes, then EIO
    // The marker value shows that a failure clears the whole buffer, including the 20 bytes that
    // had already arrived.
    memset(buf, 0xCC, sizeof buf);
    EXPECT_EQ(OsGetRandom(buf, 64), PED_ERR_RANDOM);
    EXPECT_EQ(Bytes(buf, buf + 64), Bytes(64, 0));
    unsigned char pin[16] = "1234";
    EXPECT_EQ(iMakePlainPin("0000401234567890", 1, 4, pin), PED_ERR_RANDOM);
    EXPECT_EQ(iMakePlainPin("0000401234567890", 2, 4, pin), PED_ERR_RANDOM);
    unsigned char f4[32];
    EXPECT_EQ(iMakeIso4PinFields("4012345678909", "1234", f4), PED_ERR_RANDOM);
    EXPECT_EQ(iMakePlainPin("0000401234567890", 0, 4, pin), 0);  // no fill needed
    EXPECT_EQ(OsGetRandom(nullptr, 4), PED_ERR_BAD_ARG);
    term_.ctl("random real");
    EXPECT_EQ(OsGetRandom(buf, 64), 0);
    std::string body;
    EXPECT_EQ(term_.try_ctl({"random", "seed", "x"}, &body), 1);
    EXPECT_EQ(term_.try_ctl({"random", "sometimes"}, &body), 1);
}

// A terminal up for more than 2^31 seconds: timers set before that boot time and running across
// it, or set after it, count exactly as on a fresh boot.
TEST_F(PedSim, TimersRunPastTwoToThe31SecondsOfUptime) {
    term_.ctl("time freeze");
    s_PedTimersInit();
    const int64_t boundary_ms = (int64_t(1) << 31) * 1000;
    int64_t boot_ms = std::stoll(term_.ctl("time boot"));
    ASSERT_LT(boot_ms, boundary_ms - 10000);
    // Lands exactly 10 s before the boundary; the assertion above makes sure that the step goes
    // forward.
    term_.ctl("time step " + std::to_string(boundary_ms - 10000 - boot_ms) + "ms");
    struct Case {
        const char *name;
        int64_t step_before_ms;  // from 10 s before 2^31 s of uptime
    } cases[] = {{"across 2^31 s", 0}, {"after 2^31 s", 20000}, {"far after 2^31 s", 3600000}};
    // The cases share one clock and build on each other: the first timer runs from 10 s before the
    // boundary to 10 s after it, and the second starts at 30 s after.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.step_before_ms) term_.ctl("time step " + std::to_string(c.step_before_ms) + "ms");
        PedTimerSet(4, 20000);
        // A tick is 10 ms, so 20,000 ms read as 2,000 ticks; 500 remain after 15 s, one after
        // 19,990 ms and none at 20 s.
        EXPECT_EQ(s_ulPedTimerCheck(4), 2000u);
        term_.ctl("time step 15s");
        EXPECT_EQ(s_ulPedTimerCheck(4), 500u);
        term_.ctl("time step 4990ms");
        EXPECT_EQ(s_ulPedTimerCheck(4), 1u);
        term_.ctl("time step 10ms");
        EXPECT_EQ(s_ulPedTimerCheck(4), 0u);
    }
    EXPECT_GT(std::stoll(term_.ctl("time boot")), boundary_ms);
}

TEST_F(PedSim, TimersRunOnTheVirtualBootClock) {
    term_.ctl("time freeze");
    s_PedTimersInit();
    PedTimerSet(11, 60000);
    EXPECT_EQ(s_ulPedTimerCheck(11), 6000u);
    term_.ctl("time step 59990ms");
    EXPECT_EQ(s_ulPedTimerCheck(11), 1u);
    term_.ctl("time step 10ms");
    EXPECT_EQ(s_ulPedTimerCheck(11), 0u);

    PedTimerSet(5, 5);  // 0 ticks: not running
    EXPECT_EQ(s_ulPedTimerCheck(5), 0u);
    PedTimerSet(15, 1000);  // outside 0..14: ignored
    PedTimerSet(-1, 1000);
    EXPECT_EQ(s_ulPedTimerCheck(15), 0u);

    // The terminal's clock set an hour ahead (and then back): a running timer does not notice.
    PedTimerSet(2, 30000);
    term_.ctl("time step 10s");
    int64_t wall = sim::wall_ns() / 1000000000LL;
    term_.ctl("time set " + sim::format_iso_time(wall + 3600));
    EXPECT_EQ(s_ulPedTimerCheck(2), 2000u);
    term_.ctl("time set " + sim::format_iso_time(wall - 3600));
    EXPECT_EQ(s_ulPedTimerCheck(2), 2000u);

    // Started 100 ticks before the 32-bit wrap, a 2-second timer runs out on time.
    uint32_t t = PedTickNow();
    // Steps the 32-bit tick count to 2^32 - 100. The 1,500 ms that follow are 150 ticks, which
    // wrap the count to 50 and leave 200 - 150 = 50 on the timer; comparing end time and current
    // time as plain numbers would go wrong here.
    term_.ctl("time step " + std::to_string((0x100000000ULL - 100 - t) * 10) + "ms");
    ASSERT_EQ(PedTickNow(), 0xFFFFFFFFu - 99);
    PedTimerSet(3, 2000);
    term_.ctl("time step 1500ms");
    EXPECT_EQ(PedTickNow(), 50u);
    EXPECT_EQ(s_ulPedTimerCheck(3), 50u);
    term_.ctl("time step 490ms");
    EXPECT_EQ(s_ulPedTimerCheck(3), 1u);
    term_.ctl("time step 10ms");
    EXPECT_EQ(s_ulPedTimerCheck(3), 0u);
}

TEST_F(PedSim, SleepFollowsTheVirtualClock) {
    // At this rate 5 simulated seconds take about 5 ms, so the limit of 2 real seconds leaves
    // ample room on a slow PC.
    term_.ctl("time rate 1000");
    int64_t real0 = sim::real_mono_ns(), sim0 = sim::mono_ns();
    vPedSleepMs(5000);
    EXPECT_GE(sim::mono_ns() - sim0, 5000000000LL);
    EXPECT_LT(sim::real_mono_ns() - real0, 2000000000LL);
}

TEST_F(PedSim, BcdClock) {
    // A fixed zone keeps the expected hour independent of the PC's settings.
    setenv("TZ", "UTC", 1);
    tzset();
    term_.ctl("time freeze");
    term_.ctl("time set 2026-03-15T10:20:30");
    unsigned char t[8];
    vGetSysTimeBcd(t);
    EXPECT_EQ(X(t, 8), "2026031510203001");
}

// The daemon's own OsDES, OsSHA and OsGetRandom: this program must not bind them to libkorva.
TEST(PedLink, OwnCopiesOfTheOsCalls) {
    for (void *fn : {reinterpret_cast<void *>(&OsDES), reinterpret_cast<void *>(&OsSHA),
                     reinterpret_cast<void *>(&OsGetRandom)}) {
        // dladdr names the loaded file that contains the address, so a call bound to the library
        // would show up by its file name.
        Dl_info info{};
        ASSERT_NE(dladdr(fn, &info), 0);
        EXPECT_EQ(std::string(info.dli_fname).find("korva"), std::string::npos) << info.dli_fname;
    }
}

}  // namespace
