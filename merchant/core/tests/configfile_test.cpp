// Signed provisioning files: the MAC check against the published CBC-MAC vector, a round trip
// with the test signing tool (possign), refusal of damaged or broken documents, the logo
// extraction, and crash safety of the processing.
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/configfile.h"
#include "core/filemng.h"
#include "core/termconfig.h"
#include "device/appkeys.h"
#include "device/testdir.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes text_bytes(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

// Takes two digits at a time, so an odd digit at the end is dropped. std::stoi throws when a pair
// does not begin with a hex digit.
Bytes unhex(const std::string &h) {
    Bytes b;
    for (size_t i = 0; i + 1 < h.size(); i += 2) b.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return b;
}

// An area of the given width holding the text and zero fill.
void area(Bytes *out, const Bytes &text, size_t width) {
    // The text must not be longer than the width, because std::copy does not check the room in a.
    // A text one byte shorter than the width still leaves its closing NUL.
    Bytes a(width, 0);
    std::copy(text.begin(), text.end(), a.begin());
    out->insert(out->end(), a.begin(), a.end());
}

// The values are chosen for their edges: flags written "T", "t" and "true", an stp_op above 255,
// steps with missing attributes and a parameter that is too long. golden_config and golden_steps
// hold the bytes expected from them, so a change here needs the same change there.
const char kDocument[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<pos_config>\n"
    "  <customer_info id=\"KIB\"/>\n"
    "  <contact_info psp_name_En=\"Test PSP\" psp_name_Fa=\"\xd9\xbe\xd8\xb1\xd8\xaf\xd8\xa7\xd8\xae\xd8\xaa "
    "\xd9\x86\xd9\x88\xdb\x8c\xd9\x86\" psp_tel=\"021-5555\"\n"
    "      one_line_footer_En=\"T\" one_line_footer_Fa=\"t\" psp_Logo=\"true\"/>\n"
    "  <supervisor_pin>\n"
    "    <stp stp_op=\"1\" st_opr_1_id=\"19\" st_opr_1_para=\"0,4\" st_opr_2_id=\"5\" st_opr_2_para=\"\"/>\n"
    "    <stp stp_op=\"266\" st_opr_1_id=\"20\" st_opr_1_para=\"1\" st_opr_2_id=\"3\"/>\n"
    "    <stp st_opr_1_para=\"a parameter longer than twenty\"/>\n"
    "  </supervisor_pin>\n"
    "</pos_config>\n";

// The provider configuration the document gives (Persian name in Windows-1256, "true" read as 0).
Bytes golden_config() {
    // The record is 21 + 3 * 100 + 3 = 324 bytes. The three closing bytes are the flags: "T" and
    // "t" give 1, the word "true" gives 0.
    Bytes g;
    area(&g, text_bytes("KIB"), 21);
    area(&g, text_bytes("Test PSP"), 100);
    area(&g, unhex("81d1cfc7ceca20e4e6ece4"), 100);  // Persian yeh (U+06CC) is 0xEC
    area(&g, text_bytes("021-5555"), 100);
    g.push_back(1);
    g.push_back(1);
    g.push_back(0);
    return g;
}

Bytes golden_steps() {
    Bytes g;
    // One step takes 1 + 1 + 21 + 1 + 21 = 45 bytes, so the three steps make a table of 135 bytes.
    // A missing attribute is written as 0 or as an empty area.
    auto step = [&](uint8_t op, uint8_t id1, const char *p1, uint8_t id2, const char *p2) {
        g.push_back(op);
        g.push_back(id1);
        area(&g, text_bytes(p1), 21);
        g.push_back(id2);
        area(&g, text_bytes(p2), 21);
    };
    step(1, 19, "0,4", 5, "");
    step(10, 20, "1", 3, "");                      // 266: low 8 bits
    step(0, 0, "a parameter longer t", 0, "");     // cut to 20 characters and the NUL
    return g;
}

class ConfigFileTest : public merchtest::DataDir {
  protected:
    void SetUp() override {
        DataDir::SetUp();
        AppKeys_Reload();
        // Zeroing the whole structure first ends both texts below with NUL bytes. The "0000" at
        // offset 638 is the telephone number that the round trip test reads back before any
        // document is processed.
        TerminalConfig tc;
        memset(&tc, 0, sizeof tc);
        memcpy(reinterpret_cast<char *>(&tc) + 585, "12345678", 8);
        memcpy(reinterpret_cast<char *>(&tc) + 638, "0000", 4);
        ASSERT_EQ(fileMng_UpdateTerminalConfig(&tc), 1);
    }
    void TearDown() override {
        AppKeys_Reload();
        DataDir::TearDown();
    }

    void write_keys(const std::string &lines) {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before AppKeys_Reload runs.
        std::ofstream(term().root() + "/data/MerchantKeys.cfg") << lines;
        AppKeys_Reload();
    }

    // Signs a payload with possign into the working directory's file.
    void sign(const char *kind, const Bytes &payload, const std::string &out) {
        std::string in = work() + "/payload.tmp";
        put(in, payload);
        // The signing tool reads its payload from a file, hence the temporary one. A failed ASSERT
        // leaves only this helper: the calling test goes on and payload.tmp stays behind.
        auto r = term().run({simtest::bin("possign"), kind, in, work() + "/" + out});
        ASSERT_EQ(r.status, 0) << r.err;
        std::remove(in.c_str());
    }

    // Reads the 16 bytes at offset 638 of F2.DAT, the offset SetUp fills in the structure. The
    // file must hold at least 654 bytes for these iterators to be valid.
    static Bytes f2_tel() {
        Bytes f2 = slurp("F2.DAT");
        return Bytes(f2.begin() + 638, f2.begin() + 654);
    }
};

TEST_F(ConfigFileTest, MacCheckAgainstThePublishedVector) {
    write_keys("configFileKey=0123456789ABCDEF\n");
    // The text is 28 bytes, not a multiple of the 8-byte DES block, so the vector also covers a
    // last block filled up with zeros. The MAC follows the text directly, which makes a file of 36
    // bytes.
    Bytes file = text_bytes("7654321 Now is the time for ");
    Bytes mac = unhex("F1D30F6849312CA4");
    file.insert(file.end(), mac.begin(), mac.end());
    put("signed.bin", file);
    EXPECT_EQ(ConfigFile_IsValidFile("signed.bin"), 1);
    // Each of the 36 bytes is changed in turn, so damage to the MAC itself must be refused just as
    // damage to the text.
    for (size_t i = 0; i < file.size(); ++i) {
        Bytes bad = file;
        bad[i] ^= 0x01;
        put("signed.bin", bad);
        ASSERT_EQ(ConfigFile_IsValidFile("signed.bin"), 255) << "flipped byte " << i;
    }
    // These files, the empty one included, are too short to hold even the 8-byte MAC.
    for (size_t n = 0; n < 8; ++n) {
        put("short.bin", Bytes(file.begin(), file.begin() + static_cast<long>(n)));
        EXPECT_EQ(ConfigFile_IsValidFile("short.bin"), 255) << n;
    }
    EXPECT_EQ(ConfigFile_IsValidFile("missing.bin"), 255);
    // Over 1 MiB is invalid and stays in place.
    put("big.bin", Bytes(SIGNED_FILE_MAX + 8, 'x'));
    EXPECT_EQ(ConfigFile_IsValidFile("big.bin"), 255);
    EXPECT_TRUE(exists("big.bin"));
}

TEST_F(ConfigFileTest, SignedDocumentRoundTrip) {
    // No provider configuration has been written yet, so apart from the telephone number these
    // values are defaults.
    PspConfigData before;
    ASSERT_EQ(ConfigFile_getCurrentData(&before), 1);
    EXPECT_STREQ(before.pspTel, "0000");  // the terminal configuration's number wins
    EXPECT_STREQ(before.customerId, "581672041");
    // 22 characters and the NUL are compared, so a longer name with the same beginning would fail.
    EXPECT_EQ(Bytes(before.pspNameFa, before.pspNameFa + 23),
              unhex("81d1cfc7ceca20c7e198cad1e6e4ed9820cae6e1e6c700"));

    sign("xml", text_bytes(kDocument), "data/PosConfigSigned.xml");
    ASSERT_EQ(ConfigFile_getConfig(), 1);
    EXPECT_EQ(slurp(PSP_CONFIG_FILE), golden_config());
    EXPECT_EQ(slurp(SUPPIN_STEP_FILE), golden_steps());
    // The area is compared at its full 16 bytes: eight characters and eight zeros.
    Bytes tel(16, 0);
    memcpy(tel.data(), "021-5555", 8);
    EXPECT_EQ(f2_tel(), tel);
    EXPECT_STREQ(EMCTXT, "021-5555");
    EXPECT_FALSE(exists(CONFIG_SIGNED_FILE));
    uint32_t count = 0;
    ASSERT_EQ(ConfigFile_getSupervisorPinStepCount(&count), 1);
    EXPECT_EQ(count, 3u);

    // A document without steps removes the step table.
    sign("xml", text_bytes("<pos_config><customer_info id='CUSTOMER_2'/></pos_config>"), "data/PosConfigSigned.xml");
    ASSERT_EQ(ConfigFile_getConfig(), 1);
    EXPECT_FALSE(exists(SUPPIN_STEP_FILE));
    PspConfigData now;
    ASSERT_EQ(ConfigFile_getSavedData(&now), 1);
    EXPECT_STREQ(now.customerId, "CUSTOMER_2");
    // The second document has only customer_info, so this name can only come from the
    // configuration saved by the first one.
    EXPECT_STREQ(now.pspNameEn, "Test PSP");  // missing attributes keep their values
    EXPECT_EQ(ConfigFile_getConfig(), 1);    // nothing to do
}

TEST_F(ConfigFileTest, DamagedOrBrokenDocumentsChangeNothing) {
    Bytes f2 = slurp("F2.DAT");
    sign("xml", text_bytes(kDocument), "data/PosConfigSigned.xml");
    Bytes signed_doc = slurp(CONFIG_SIGNED_FILE);
    // Damages the first byte, one in the middle and the last byte, which belongs to the MAC. The
    // refused file must also stay byte for byte as it was.
    for (size_t at : {size_t{0}, signed_doc.size() / 2, signed_doc.size() - 1}) {
        Bytes bad = signed_doc;
        bad[at] ^= 0x20;
        put(CONFIG_SIGNED_FILE, bad);
        EXPECT_EQ(ConfigFile_getConfig(), 0) << at;
        EXPECT_EQ(slurp(CONFIG_SIGNED_FILE), bad);
    }
    // A correct MAC over a document that breaks off after contact_info: nothing is applied.
    std::string doc = kDocument;
    // The cut leaves customer_info and contact_info complete but the root element open. Code that
    // applied elements while reading would already have written the new name and number, so this
    // shows that nothing is written before the whole document is accepted.
    doc = doc.substr(0, doc.find("  <supervisor_pin>"));
    sign("xml", text_bytes(doc), "data/PosConfigSigned.xml");
    EXPECT_EQ(ConfigFile_getConfig(), 0);
    EXPECT_TRUE(exists(CONFIG_SIGNED_FILE));
    EXPECT_FALSE(exists(PSP_CONFIG_FILE));
    EXPECT_FALSE(exists(SUPPIN_STEP_FILE));
    EXPECT_EQ(slurp("F2.DAT"), f2);
}

TEST_F(ConfigFileTest, SignedLogoIsExtractedAndDeleted) {
    sign("logo", text_bytes("const unsigned char logo[] = {0x1F,0xa0,0X11,0x7,0xZZ, 0xFf};\n"), "data/logo.txt");
    EXPECT_EQ(ConfigFile_ProcessLogoFile("./data/logo.txt", LOGO_SHAPARAK_FILE), 1);
    // How the items are read: 0x1F and 0xa0 are plain, 0X11 is skipped because of its capital X,
    // 0x7 followed by a comma gives 0x70 since the comma counts as a zero digit, 0xZZ gives 0x00,
    // and 0xFf shows that the case of the digits does not matter.
    EXPECT_EQ(slurp(LOGO_SHAPARAK_FILE), (Bytes{0x1F, 0xA0, 0x70, 0x00, 0xFF}));
    EXPECT_FALSE(exists("data/logo.txt"));
    uint32_t size = 0;
    ASSERT_EQ(ConfigFile_GetLogoBufferSize(LOGO_SHAPARAK_FILE, &size), 1);
    Bytes back(size);
    ASSERT_EQ(ConfigFile_GetLogoBuffer(LOGO_SHAPARAK_FILE, back.data()), 1);
    EXPECT_EQ(back, slurp(LOGO_SHAPARAK_FILE));
    // A wrong MAC keeps the signed file and the old logo.
    sign("logo", text_bytes("0x01"), "data/logo.txt");
    Bytes bad = slurp("data/logo.txt");
    bad[0] ^= 1;
    put("data/logo.txt", bad);
    EXPECT_EQ(ConfigFile_ProcessLogoFile("./data/logo.txt", LOGO_SHAPARAK_FILE), 0);
    EXPECT_TRUE(exists("data/logo.txt"));
    EXPECT_EQ(back, slurp(LOGO_SHAPARAK_FILE));
    // size still holds 5 from the call above, so the next check proves that a failed call sets it
    // to 0.
    EXPECT_EQ(ConfigFile_GetLogoBufferSize("missing.DAT", &size), 0);
    EXPECT_EQ(size, 0u);
}

// Killed after each mutating file call of the processing: every output is old or new, the signed
// file stays until all outputs are new, and one more start completes the new set.
class ConfigCrash : public ConfigFileTest {
  protected:
    // Runs the processing in a separate program, since SIGKILL would end the test itself. With k =
    // 0 it runs to its end, otherwise it is killed at the k-th mutating call. Returns the exit
    // code, or 128 plus the signal number, so a kill gives 128 + 9 = 137.
    int writer(unsigned k) {
        std::string exe = simtest::bin("core4_crash_writer");
        pid_t pid = fork();
        if (pid == 0) {
            execl(exe.c_str(), exe.c_str(), "config", std::to_string(k).c_str(), static_cast<char *>(nullptr));
            // Reached only when execl fails. _exit keeps the child from running the exit handlers
            // and flushing the stream buffers it shares with the test process.
            _exit(127);
        }
        int st = 0;
        waitpid(pid, &st, 0);
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    // The bytes of the three outputs and of the signed file at one moment. An empty signed_file
    // stands for a file that has been deleted.
    struct State {
        Bytes cfg, steps, f2, signed_file;
    };
    State snapshot() {
        return {slurp(PSP_CONFIG_FILE), slurp(SUPPIN_STEP_FILE), slurp("F2.DAT"), slurp(CONFIG_SIGNED_FILE)};
    }
    // Puts back the signed file as well, because a run that completes deletes it and the next run
    // would find nothing to do.
    void restore(const State &s) {
        put(PSP_CONFIG_FILE, s.cfg);
        put(SUPPIN_STEP_FILE, s.steps);
        put("F2.DAT", s.f2);
        put(CONFIG_SIGNED_FILE, s.signed_file);
    }
};

TEST_F(ConfigCrash, EveryOutputIsOldOrNew) {
    // Old outputs from a first delivery, then the new signed document.
    sign("xml",
         text_bytes("<c><customer_info id='OLD'/><contact_info psp_tel='111'/><stp stp_op='2'/></c>"),
         "data/PosConfigSigned.xml");
    ASSERT_EQ(ConfigFile_getConfig(), 1);
    sign("xml", text_bytes(kDocument), "data/PosConfigSigned.xml");
    // This is the starting point of every run: outputs of the first delivery beside the signed
    // file of the second.
    State old = snapshot();
    // One undisturbed run gives the reference for the new state.
    ASSERT_EQ(writer(0), 0);
    State fresh = snapshot();
    ASSERT_TRUE(fresh.signed_file.empty());
    // Each output must differ between the two deliveries, or the check for old or new below would
    // hold whatever happened to that file.
    ASSERT_NE(fresh.cfg, old.cfg);
    ASSERT_NE(fresh.steps, old.steps);
    ASSERT_NE(fresh.f2, old.f2);
    int kills = 0;
    // Moves the kill one call further each time until a run survives, so the number of calls need
    // not be known. The limit of 100 ends the test if no run ever completes.
    for (unsigned k = 1;; ++k) {
        ASSERT_LT(k, 100u);
        restore(old);
        int status = writer(k);
        // Any other status, such as 127 for a program that could not be started, says nothing
        // about crash safety and stops the test.
        ASSERT_TRUE(status == 0 || status == 128 + SIGKILL) << "k=" << k << " status " << status;
        State now = snapshot();
        EXPECT_TRUE(now.cfg == old.cfg || now.cfg == fresh.cfg) << "k=" << k;
        EXPECT_TRUE(now.steps == old.steps || now.steps == fresh.steps) << "k=" << k;
        EXPECT_TRUE(now.f2 == old.f2 || now.f2 == fresh.f2) << "k=" << k;
        bool all_new = now.cfg == fresh.cfg && now.steps == fresh.steps && now.f2 == fresh.f2;
        // While one output is still old, the signed file is the only source for completing the
        // set. Once all are new it may be there or not, as the kill can fall just before its
        // deletion.
        if (!all_new) {
            EXPECT_EQ(now.signed_file, old.signed_file) << "k=" << k;
        }
        // k is now larger than the number of mutating calls, so each of them has been tried.
        if (status == 0) {
            EXPECT_TRUE(all_new);
            EXPECT_FALSE(exists(CONFIG_SIGNED_FILE));
            break;
        }
        ++kills;
        // The next start completes the new set.
        ASSERT_EQ(writer(0), 0) << "k=" << k;
        State after = snapshot();
        EXPECT_EQ(after.cfg, fresh.cfg) << "k=" << k;
        EXPECT_EQ(after.steps, fresh.steps) << "k=" << k;
        EXPECT_EQ(after.f2, fresh.f2) << "k=" << k;
        EXPECT_TRUE(after.signed_file.empty()) << "k=" << k;
    }
    // A writer that ignored k would end the loop at k = 1 without a single kill, and the test
    // would pass without testing anything.
    EXPECT_GT(kills, 5);
}

}  // namespace
