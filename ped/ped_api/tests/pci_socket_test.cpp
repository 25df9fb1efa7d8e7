// Component 64 and 66 through the daemon's socket: pedclient as uid 0 (or an application uid) on a
// provisioned terminal with the keypad profile; the offline PIN with the card handed over as a
// descriptor.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>

#include "ftk/testkit.h"
#include "simicc/testlib.h"
#include "simtest/ped.h"
#include "simtest/ped_profile.h"
#include "simtest/shell.h"
#include "simtest/terminal.h"
#include "key_record.h"
#include "socket_typing.h"

namespace {

using simtest::bin;
using simtest::shell_output;

class PciSocket : public ::testing::Test {
  protected:
    simtest::Terminal term;

    void SetUp() override {
        term.use_here();
        simtest::PedOptions o;
        o.sek = "000102030405060708090A0B0C0D0E0F1011121314151617";
        o.sn = "TESTSN01";
        simtest::provisionPed(term, o);
        ASSERT_TRUE(simtest::applyPedProfile(term, "keypad"));
        ftktest::install_fonts(term);
        term.ctl("prop set ro.fac.sn TESTSN01");
        std::filesystem::create_directories(term.path("/tmp/run"));
        std::filesystem::create_directories(term.path("/data/app"));
        term.spawn({bin("tessard")});
        for (int i = 0; i < 2000; ++i) {
            if (std::filesystem::exists(term.path("/tmp/PED_DAEMON_SERVER"))) break;
            usleep(2000);
        }
    }
    std::string script(const std::string &lines, int uid = 0) {
        std::vector<std::string> argv = {bin("simctl"), "run", "--uid", std::to_string(uid), "--", bin("pedclient"),
                                         "--timeout", "20000", "script"};
        for (int attempt = 0; attempt < 50; ++attempt) {
            simtest::RunResult r = term.run(argv, {}, 40000, lines);
            if (r.out.rfind("closed", 0) != 0 || attempt == 49) return r.out;
            usleep(20000);
        }
        return {};
    }
    // Runs the script while a PIN is typed on the PED keypad once the daemon has switched it.
    std::string script_typing(const std::string &lines, const std::vector<int> &keys) {
        return sockettyping::type_during(term, [this, lines] { return script(lines); }, keys);
    }
    void card() {
        simicc::insert_card(term, 0, "atr 3B 02 14 50\nprotocol 0\napdu 00 20 00 80 08 * => 63 C2 ; in\ndefault 6D00\n");
    }
};

// Offline PIN verification: slot 0, list "4", mode 0, 30,000 ms.
const std::string kVerify = "req 64 4 00000000" "0134" "00000000" "30750000\n";

TEST_F(PciSocket, VersionSessionAndAdministration) {
    std::string out = script("req 64 2\nreq 64 0\nreq 64 2\nreq 64 7\nreq 66 7\n");
    EXPECT_EQ(out,
              "ans 64 2 4 12f1ffff\n"  // no session yet
              "ans 64 0 4 00000000\n"
              "ans 64 2 10 00000000332e31000000\n"
              "ans 64 7 4 09fcffff\n"
              "ans 66 8 0 \n");
    // The PED lock is a system service's: an application uid gets the refusal, nothing happens.
    out = script("req 66 6 0400000074657374\n", 10001);
    EXPECT_EQ(out, "ans 66 8 0 \n");
    term.ctl("log flush");
    std::ifstream main(term.path("/sim/log/main.log"));
    std::string log((std::istreambuf_iterator<char>(main)), std::istreambuf_iterator<char>());
    EXPECT_EQ(log.find("ped_trigger_by_pass information"), std::string::npos);
}

TEST_F(PciSocket, OfflinePinReachesOnlyTheCard) {
    card();
    // The powered card's own descriptor, and the user-card reader's node opened afresh.
    for (const char *fd : {"fd card", "fd node /dev/usercard"}) {
        const size_t seen = simicc::transcript(term, 0).size();
        std::string out = script_typing("card\nreq 64 0\n" + kVerify + fd + "\n", {2, 3, 4, 5, 28});
        // "atr ..." first, then the session, the interim "ok" and the card's status words.
        size_t at = out.find('\n');
        ASSERT_NE(at, std::string::npos) << out;
        EXPECT_EQ(out.substr(0, 4), "atr ") << out;
        EXPECT_EQ(out.substr(at + 1),
                  "ans 64 0 4 00000000\n"
                  "ans 64 4 2 6f6b\n"
                  "ans 64 4 6 0000000063c2\n")
            << fd;
        std::string t = simicc::transcript(term, 0);
        ASSERT_GE(t.size(), seen);
        t = t.substr(seen);
        EXPECT_NE(t.find("00 20 00 80 08"), std::string::npos) << fd << "\n" << t;
        EXPECT_NE(t.find("24 12 34 FF FF FF FF FF"), std::string::npos) << fd << "\n" << t;
    }
    std::string out;
    // Without a descriptor, with a pipe or with another reader's node: -3817 before any PIN screen,
    // nothing reaches the card or the pipe.
    for (const char *fd : {"fd none", "fd pipe", "fd node /dev/samcard1"}) {
        out = script(std::string("req 64 0\n") + kVerify + fd + "\nsleep 200\n");
        EXPECT_EQ(out,
                  "ans 64 0 4 00000000\n"
                  "ans 64 4 2 6f6b\n"
                  "ans 64 4 4 17f1ffff\n")
            << fd;
    }
    EXPECT_EQ(simicc::transcript(term, 0).find("00 20 00 80"), std::string::npos);
    // A descriptor that does not come within the request time-out of the terminal's clock: -3817.
    auto late = std::async(std::launch::async, [this] { return script("req 64 0\n" + kVerify + "await\n"); });
    usleep(700000);
    term.ctl("time step 11s");
    EXPECT_EQ(late.get(),
              "ans 64 0 4 00000000\n"
              "ans 64 4 2 6f6b\n"
              "ans 64 4 4 17f1ffff\n");
}

std::string hex(const std::vector<uint8_t> &b) {
    static const char *d = "0123456789abcdef";
    std::string s;
    for (uint8_t c : b) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}
std::string le32(uint32_t v) { return hex({uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); }
// The data bytes the card received after a header in the transcript (the to-card line that follows).
std::string sent_after(const std::string &t, const std::string &header) {
    size_t at = t.find("to-card " + header);
    if (at == std::string::npos) return {};
    at = t.find("to-card ", at + 8);
    if (at == std::string::npos) return {};
    size_t end = t.find('\n', at);
    std::string line = t.substr(at + 8, end - at - 8), out;
    for (char c : line)
        if (c != ' ') out += static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return out;
}

// A 184-byte write record (format 3) as hex.
std::string write_rec(int srcType, int srcIdx, int dstType, int dstIdx, const std::string &keyHex, int kcvMode = 0,
                      const std::string &kcvHex = "") {
    return hex(pedtest::key_write_record(srcType, srcIdx, dstType, dstIdx, pedtest::H(keyHex), kcvMode, pedtest::H(kcvHex)));
}

TEST_F(PciSocket, EncipheredPinWithTheCardsKey) {
    simicc::insert_card(term, 0, "atr 3B 02 14 50\nprotocol 0\napdu 00 20 00 88 80 * => 63 C2 ; in\ndefault 6D00\n");
    const std::string dir = term.path("/tmp");
    const std::string pem = dir + "/icc.pem";
    ASSERT_EQ(shell_output("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out " + pem + " 2>/dev/null; echo $?"),
              "0\n");
    std::string mod = shell_output("openssl rsa -in " + pem + " -noout -modulus 2>/dev/null");
    ASSERT_EQ(mod.rfind("Modulus=", 0), 0u);
    mod = mod.substr(8, 256);
    for (char &c : mod) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    auto rsaPinKey = [&](uint32_t randomLen) {
        return le32(128) + std::string(2 * 128, '0') + mod + "00010001" + le32(randomLen) + "0102030405060708";
    };
    auto verify = [&](uint32_t randomLen) {
        return "req 64 5 00000000" "0134" + rsaPinKey(randomLen) + "00000000" "30750000\n";
    };
    std::string out = script_typing("card\nreq 64 0\n" + verify(8) + "fd card\n", {2, 3, 4, 5, 28});
    EXPECT_NE(out.find("ans 64 5 2 6f6b\nans 64 5 6 0000000063c2\n"), std::string::npos) << out;
    std::string ct = sent_after(simicc::transcript(term, 0), "00 20 00 88 80");
    ASSERT_EQ(ct.size(), 256u);
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < ct.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoi(ct.substr(i, 2), nullptr, 16)));
    std::ofstream(dir + "/ct.bin", std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), 128);
    std::string clear = shell_output("openssl pkeyutl -decrypt -inkey " + pem + " -pkeyopt rsa_padding_mode:none -in " + dir +
                              "/ct.bin | od -An -v -tx1 | tr -d ' \\n'");
    EXPECT_EQ(clear.substr(0, 34), "7f241234ffffffffff0102030405060708") << clear;
    // IccRandomLen 4: refused before any PIN screen.
    out = script("card\nreq 64 0\n" + verify(4) + "fd card\n");
    EXPECT_NE(out.find("ans 64 5 4 13f1ffff\n"), std::string::npos) << out;
}

TEST_F(PciSocket, OfflineBlockServesOneVerification) {
    card();
    const std::string tmk = "0123456789ABCDEFFEDCBA9876543210";
    // PIN 1234 as a format-1 block under TPK 1 (A1..B3..), enciphered by OpenSSL.
    const std::string plain = term.path("/tmp/f1.bin");
    std::ofstream(plain, std::ios::binary) << std::string("\x14\x12\x34\xAA\xAA\xAA\xAA\xAA", 8);
    std::string f1 = shell_output("openssl enc -des-ede-ecb -nopad -K A1A1A1A1A1A1A1A1B3B3B3B3B3B3B3B3 -in " + plain +
                           " | od -An -v -tx1 | tr -d ' \\n'");
    ASSERT_EQ(f1.size(), 16u);
    std::string keys = "req 64 0\nreq 64 10 " + write_rec(0, 0, 2, 1, tmk) + "\nreq 64 10 " +
                       write_rec(2, 1, 3, 1, "403FB9DDA0F8B13A6C2E4DB8B7B10528") + "\n";
    std::string out = script("card\n" + keys + "req 64 52 01010800" + f1 + "\n" + kVerify + "fd card\n");
    EXPECT_NE(out.find("ans 64 52 4 00000000\nans 64 4 2 6f6b\nans 64 4 6 0000000063c2\n"), std::string::npos) << out;
    EXPECT_EQ(sent_after(simicc::transcript(term, 0), "00 20 00 80 08"), "241234ffffffffff");
    // The block served once: the next verification shows the PIN screen.
    out = script_typing("card\nreq 64 0\n" + kVerify + "fd card\n", {2, 3, 4, 5, 28});
    EXPECT_NE(out.find("ans 64 4 6 0000000063c2\n"), std::string::npos) << out;
}

TEST_F(PciSocket, KeysAndAPinBlock) {
    const std::string keys = "req 64 0\nreq 64 10 " + write_rec(0, 0, 2, 1, "0123456789ABCDEFFEDCBA9876543210", 1, "08D7B4") +
                             "\nreq 64 10 " + write_rec(2, 1, 3, 1, "403FB9DDA0F8B13A6C2E4DB8B7B10528", 1, "8673FA") +
                             "\nreq 64 18 03000000" "01000000" "08000000" "00000000" "0000000000000000\n";
    // Key 1, list "4", data "0000401234567890", mode 0, 30,000 ms; 1 2 3 4 ENTER.
    const std::string pin = "req 64 14 01000000" "0134" "10" + hex(std::vector<uint8_t>(
                                                                  {'0', '0', '0', '0', '4', '0', '1', '2', '3', '4', '5',
                                                                   '6', '7', '8', '9', '0'})) +
                            "00000000" "30750000\n";
    std::string out = script_typing(keys + pin, {2, 3, 4, 5, 28});
    EXPECT_EQ(out,
              "ans 64 0 4 00000000\n"
              "ans 64 10 4 00000000\n"
              "ans 64 10 4 00000000\n"
              "ans 64 18 7 000000008673fa\n"
              "ans 64 14 12 000000005db023ef2b981412\n");
}

// During an ordinary application's entry (APP1, uid 10001, signed with the user key) the command
// FIFO is APP1's, mode 0600. Programs without capabilities (simctl run --no-caps, as the
// terminal's own processes): uid 20001's write is refused (EACCES) and the entry goes on; APP1's
// byte 1 ends it with -3806.
// APP1, an ordinary application: program signed with the user key, owned by uid 10001.
void install_app1(simtest::Terminal &term) { simtest::installPedApp(term, "APP1", 10001, "app1"); }

// The PIN entry of 64/14: TPK 1, list "4", account text "0000401234567890", ISO-0, 30,000 ms.
const std::string kPinEntry = "req 64 14 01000000" "0134" "10" "30303030343031323334353637383930" "00000000" "30750000\n";

// An ordinary application recovers no PIN. With the acquirer's TMK 1 and TPK 1 loaded by a
// system caller, APP1 has a PIN typed (64/14), then every route to it answers its refusal and no
// key file changes: loads, derivation, erase, the entry interval and the key-injection commands
// are privileged (-2207); the DUKPT PIN key (KeyType 2) takes no caller data on 64/22, 64/49 and
// 68/6 (-1003); 64/48 answers alike for the 16 account texts that differ in two characters.
TEST_F(PciSocket, AnApplicationRecoversNoPin) {
    install_app1(term);
    ASSERT_EQ(script("req 64 0\nreq 64 10 " + write_rec(0, 0, 2, 1, "0123456789ABCDEFFEDCBA9876543210") + "\nreq 64 10 " +
                     write_rec(2, 1, 3, 1, "403FB9DDA0F8B13A6C2E4DB8B7B10528") + "\n"),
              "ans 64 0 4 00000000\nans 64 10 4 00000000\nans 64 10 4 00000000\n");
    const std::string entered = script_typing("req 64 0\n" + kPinEntry, {2, 3, 4, 5, 28});
    const std::string head = "ans 64 0 4 00000000\nans 64 14 12 00000000";
    ASSERT_EQ(entered.substr(0, head.size()), head) << entered;
    const std::string block = entered.substr(head.size(), 16);

    const auto key_files = [&] {
        std::map<std::string, std::string> all;
        for (const auto &e : std::filesystem::recursive_directory_iterator(term.path("/data/security")))
            if (e.is_regular_file()) {
                std::ifstream in(e.path(), std::ios::binary);
                all[e.path().string()] = std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            }
        return all;
    };
    const auto before = key_files();
    const std::string refused = "61f7ffff", bad_arg = "15fcffff";  // -2207, -1003
    std::string lines = "req 64 0\nreq 68 0\nreq 69 0\n", want = "ans 64 0 4 00000000\nans 68 0 4 00000000\nans 69 0 4 00000000\n";
    for (const std::string &r : {"64 10 " + write_rec(2, 1, 5, 99, "403FB9DDA0F8B13A6C2E4DB8B7B10528"),
                                 std::string("64 19 03000000010000000500000063000000000000000000000000"), std::string("64 6"),
                                 std::string("64 3 e8030000"), std::string("69 8"), std::string("69 23"), std::string("69 32")}) {
        lines += "req " + r + "\n";
        want += "ans " + r.substr(0, r.find(' ', 3)) + " 4 " + refused + "\n";
    }
    const std::string data8 = "0011223344556677";
    lines += "req 64 22 01000000" "02000000" "0000000000000000" "08000000" + data8 + "01000000\n";
    want += "ans 64 22 4 " + bad_arg + "\n";
    lines += "req 64 49 01000000" "02000000" "00000000000000000000000000000000" "08000000" + data8 + "01000000\n";
    want += "ans 64 49 4 " + bad_arg + "\n";
    lines += "req 68 6 01000000" "02000000" "0000000000000000" "08000000" + data8 + "01000000\n";
    want += "ans 68 6 4 " + bad_arg + "\n";
    // 64/48 over the block with account texts differing in characters 5 and 6: one answer.
    const char *nibbles = "0123456789ABCDEF";
    std::string first_48;
    for (int v = 0; v < 16; ++v) {
        std::string account = "0000401234567890";
        account[4] = account[5] = nibbles[v];
        std::vector<uint8_t> text(account.begin(), account.end());
        lines += "req 64 48 01000000" "10" + hex(text) + "00000000" + block + "\n";
    }
    const std::string out = script(lines, 10001);
    ASSERT_EQ(out.substr(0, want.size()), want) << out;
    std::istringstream rest(out.substr(want.size()));
    std::string line;
    int answers_48 = 0;
    while (std::getline(rest, line)) {
        if (first_48.empty()) first_48 = line;
        EXPECT_EQ(line, first_48);
        ++answers_48;
    }
    EXPECT_EQ(answers_48, 16) << out;
    EXPECT_EQ(first_48.rfind("ans 64 48 4 ", 0), 0u) << first_48;
    EXPECT_TRUE(key_files() == before) << "no key file changed";
}

TEST_F(PciSocket, PinFifoBelongsToTheApplicationsEntry) {
    install_app1(term);
    // A process without capabilities reaches the FIFO only through searchable folders.
    for (std::filesystem::path d = term.path("/tmp"); d.string().size() >= std::string(term.root()).size(); d = d.parent_path())
        chmod(d.c_str(), 0755);
    EXPECT_EQ(script("req 64 0\nreq 64 10 " + write_rec(0, 0, 2, 1, "0123456789ABCDEFFEDCBA9876543210") + "\nreq 64 10 " +
                     write_rec(2, 1, 3, 1, "403FB9DDA0F8B13A6C2E4DB8B7B10528") + "\n"),
              "ans 64 0 4 00000000\nans 64 10 4 00000000\nans 64 10 4 00000000\n");
    const std::string pin = "req 64 14 01000000" "0134" "10" + hex(std::vector<uint8_t>(
                                                                  {'0', '0', '0', '0', '4', '0', '1', '2', '3', '4', '5',
                                                                   '6', '7', '8', '9', '0'})) +
                            "00000000" "30750000\n";
    auto app = std::async(std::launch::async, [&] { return script("req 64 0\n" + pin, 10001); });
    const std::string fifo = term.path("/tmp/pedfifo");
    struct stat st {};
    for (int i = 0; i < 3000 && !(lstat(fifo.c_str(), &st) == 0 && st.st_uid == 10001); ++i) usleep(10000);
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_uid, 10001u);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto write_byte_as = [&](int uid) {
        return term.run({bin("simctl"), "run", "--uid", std::to_string(uid), "--no-caps", "--", "/bin/sh", "-c",
                         "printf '\\001' > " + fifo});
    };
    const simtest::RunResult other = write_byte_as(20001);
    EXPECT_NE(other.status, 0);
    EXPECT_NE(other.err.find("Permission denied"), std::string::npos) << other.err;
    EXPECT_EQ(app.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout) << "the entry goes on";
    const simtest::RunResult own = write_byte_as(10001);
    EXPECT_EQ(own.status, 0) << own.err;
    ASSERT_EQ(app.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(app.get(), "ans 64 0 4 00000000\nans 64 14 4 22f1ffff\n");  // -3806
}

// The tamper response: an attack event (66/6 as uid 0) erases the key files an erase of all keys
// erases and holds the PED tampered: the keys are gone, a PIN entry is refused before any screen,
// and key loads answer -1007 until command 6 erases all keys and the PED is blank again.
TEST_F(PciSocket, AttackErasesTheKeysAndHoldsLoads) {
    const std::string tmk = "req 64 10 " + write_rec(0, 0, 2, 1, "0123456789ABCDEFFEDCBA9876543210", 1, "08D7B4") + "\n",
                      tpk = "req 64 10 " + write_rec(2, 1, 3, 1, "403FB9DDA0F8B13A6C2E4DB8B7B10528", 1, "8673FA") + "\n",
                      kcv = "req 64 18 03000000" "01000000" "08000000" "00000000" "0000000000000000\n";
    const std::string pin = "req 64 14 01000000" "0134" "10" + hex(std::vector<uint8_t>(
                                                                  {'0', '0', '0', '0', '4', '0', '1', '2', '3', '4', '5',
                                                                   '6', '7', '8', '9', '0'})) +
                            "00000000" "30750000\n";
    EXPECT_EQ(script("req 64 0\n" + tmk + tpk + kcv),
              "ans 64 0 4 00000000\nans 64 10 4 00000000\nans 64 10 4 00000000\nans 64 18 7 000000008673fa\n");
    auto bytes = [&](const std::string &f) {
        std::ifstream in(term.path("/data/security/" + f), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    ASSERT_FALSE(bytes("TMK_DATA") == bytes("TMK_DATA_init_keys"));
    // The tamper screen waits for a key on the PED.
    EXPECT_EQ(script_typing("req 66 6 0400000074657374\n", {28}), "ans 66 6 0 \n");
    for (const char *f : {"TLK_DATA", "TMK_DATA", "TWK_DATA", "DUKPT_DATA", "AES_DATA"})
        EXPECT_TRUE(bytes(f) == bytes(std::string(f) + "_init_keys")) << f << " erased by the attack event";
    EXPECT_EQ(script("req 64 0\n" + kcv + pin + tmk + tmk + "req 64 6\n" + tmk + tpk + kcv),
              "ans 64 0 4 00000000\n"
              "ans 64 18 4 1ef1ffff\n"   // TPK 1 gone: -3810
              "ans 64 14 4 1ef1ffff\n"   // no PIN screen, -3810
              "ans 64 10 4 11fcffff\n"   // tampered: -1007
              "ans 64 10 4 11fcffff\n"
              "ans 64 6 4 00000000\n"    // erase of all keys: blank again
              "ans 64 10 4 00000000\n"
              "ans 64 10 4 00000000\n"
              "ans 64 18 7 000000008673fa\n");
}

// The DESFire, EC and GCM commands through the socket: a DESFire key and the reader's first
// message, an EC key pair whose private half stays inside, and AES-GCM under a key of command 31.
TEST_F(PciSocket, DesfireEcAndGcm) {
    std::vector<uint8_t> aes(182, 0);
    aes[0] = 3;
    aes[3] = 1;
    aes[11] = 32;  // AES data key, zero key in the clear
    aes[12] = 16;
    const std::string lines = "req 64 0\nreq 64 10 " + write_rec(0, 0, 17, 1, "0022446688AACCEE1032547698BADCFE") +
                              "\nreq 64 57 01000000" "00000000" "00000000" "02" "0000000000000000" "1122334455667788" +
                              "\nreq 64 58 08000000" "0000000000000000" +
                              "\nreq 64 77 020101" "41000000" "01" +
                              "\nreq 64 79 0201" "40000000" "00" +
                              "\nreq 64 31 " + hex(aes) +
                              "\nreq 64 76 01" "0c000000" "000000000000000000000000" "10000000" +
                              std::string(32, '0') + "00000000" "01" "10000000\n";
    std::string out = script(lines);
    std::vector<std::string> ans;
    for (size_t at = 0; at < out.size();) {
        size_t end = out.find('\n', at);
        ans.push_back(out.substr(at, end - at));
        at = end == std::string::npos ? out.size() : end + 1;
    }
    ASSERT_EQ(ans.size(), 8u) << out;
    EXPECT_EQ(ans[1], "ans 64 10 4 00000000");
    EXPECT_EQ(ans[2].rfind("ans 64 57 20 00000000", 0), 0u) << ans[2];
    EXPECT_EQ(ans[2].size(), std::string("ans 64 57 20 00000000").size() + 32);
    EXPECT_EQ(ans[3], "ans 64 58 4 24f1ffff") << "not the card's answer";
    EXPECT_EQ(ans[4].rfind("ans 64 77 69 0000000004", 0), 0u) << ans[4];
    EXPECT_EQ(ans[4].size(), std::string("ans 64 77 69 00000000").size() + 130);
    EXPECT_EQ(ans[5], "ans 64 79 4 1af1ffff") << "a private key is not read out";
    EXPECT_EQ(ans[6], "ans 64 31 4 00000000");
    EXPECT_EQ(ans[7], "ans 64 76 36 000000000388dace60b6a392f328c2b971b2fe78ab6e47d42cec13bdf53a67b21257bddf");
}

}  // namespace
