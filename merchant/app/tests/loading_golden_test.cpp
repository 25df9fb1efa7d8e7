// Start-up loading on the "configured" data set and variations of it, printed as one text and
// compared with a reviewed golden copy. On a difference the text of this build is written beside
// the test program (loading_golden.actual.txt) for review.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/filemng.h"
#include "core/le.h"
#include "core/termconfig.h"
#include "device/testdir.h"
#include "mapp/startup.h"
#include "mcore/appstate.h"
#include "core/state.h"
#include "mcore/filemng.h"
#include "mcore/language.h"
#include "mhost/agent.h"

namespace {

// Each variation gets its data files rebuilt from nothing, one change applied, and then both
// loaders run; their globals and the files left behind become one section of text. The sections
// are joined in row order and compared once at the end, so a difference in one row does not stop
// the later ones. The loaders' globals live on from row to row, and only printTaxInfo is set anew
// before each. The changes use bare file names while the set is built under work(), so the current
// directory must be that same directory.
class LoadingGolden : public merchtest::DataDir {
  protected:
    // The "configured" set, as scripts/make_dataset.py writes it, in the working directory, with the
    // buy list's saved amounts (the data-file tests' F30.DAT, which that set leaves out) loaded too.
    void configured() {
        // Files changed or created in the previous row go too, or they would leak into this one;
        // subdirectories stay.
        for (auto &e : std::filesystem::directory_iterator(work()))
            if (e.is_regular_file()) std::filesystem::remove(e.path());
        const std::string cmd = "/usr/bin/python3 " TERM_REPO "/scripts/make_dataset.py configured '" + work() +
                                "' '" + work() + "/set.props'";
        // system() gives 0 only when the script ran and exited with 0. ASSERT_* needs a function
        // returning void, hence no result here or in bill_service_over.
        ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
        std::filesystem::remove(work() + "/set.props");
        // copy_file without options throws when the target exists, so this relies on the set
        // having no F30.DAT.
        std::filesystem::copy_file(TERM_REPO "/merchant/core/tests/posdat/fixtures/F30.DAT", work() + "/F30.DAT");
    }
    // Two uppercase digits per byte without separators: the bytes 01 AB give "01AB".
    static std::string hex(const void *p, size_t n) {
        std::string o;
        char b[3];
        for (size_t i = 0; i < n; ++i) {
            snprintf(b, sizeof b, "%02X", static_cast<const uint8_t *>(p)[i]);
            o += b;
        }
        return o;
    }
    // Stops at the first null or after n bytes, so a field filled to its end without a terminator
    // is not read past.
    static std::string text(const char *p, size_t n) { return std::string(p, strnlen(p, n)); }
    // Payment groups 10, 20 and 30 in F8.DAT; the bill service 7 (its parameter lists "400000")
    // under each group of `billGroups`, and service 8 under 30.
    static void bill_service_over(const std::vector<uint32_t> &billGroups) {
        // The vector zero-fills the records, so every byte not set here is the same on each run.
        std::vector<PaymentGroupRecord> groups(3);
        const uint32_t ids[] = {10, 20, 30};
        for (int i = 0; i < 3; ++i) wr_le32(groups[i].groupId, ids[i]);
        std::vector<PaymentServiceRecord> services;
        auto service = [&](uint32_t id, uint32_t group) {
            PaymentServiceRecord s{};
            wr_le32(s.serviceId, id);
            wr_le32(s.groupId, group);
            services.push_back(s);
        };
        // Table order matters to the printed list: {10, 20} gives 7/10, 7/20, 8/30 before loading.
        for (uint32_t g : billGroups) service(7, g);
        service(8, 30);
        PaymentParameterRecord p{};
        wr_le32(p.serviceId, 7);
        memcpy(p.procCodes, "1,400000", 8);
        ASSERT_EQ(fileMng_UpdatePaymentGroup(groups.data(), 3), 1);
        ASSERT_EQ(fileMng_UpdatePaymentService(services.data(), static_cast<int>(services.size())), 1);
        ASSERT_EQ(fileMng_UpdatePaymentParameter(&p, 1), 1);
    }

    // Both loaders, then what they left.
    std::string load(const std::string &name) {
        std::ostringstream o;
        // Run as separate statements, which fixes the order: configuration first, then the system
        // files.
        const int cfgResult = LoadConfigFiles();
        const int sys = LoadSysFile();
        o << "== " << name << "\n";
        o << "LoadConfigFiles " << cfgResult << ", LoadSysFile " << sys << "\n";
        o << "counts: buy types " << BuyTypeCount << ", charge groups " << ChargeGroupCount << ", charge services "
          << ChargeServiceCount << ", topup groups " << TopupGroupCount << ", topup services " << TopupServiceCount
          << ", payment groups " << PaySrvcGroupCount << ", payment services " << PaymentServiceCount
          << ", parameters " << PaymentParamCount << ", parameter lists " << PaymentParamListCount
          << ", purchase ids " << PurchaseIdsCount << ", accounts " << g_sGlVars.accountCount << ", wallets "
          << g_sGlVars.walletCount << ", wifi networks " << wifiNetworkCount << ", buy list " << BuyListItemCount
          << ", bill ids " << BrindleCount << "\n";
        // int() prints a byte-sized flag as a number; a uint8_t would be streamed as a character.
        o << "flags: printTaxInfo " << int(printTaxInfo) << ", inqueryMenu " << int(inqueryMenu) << ", scalesMenu "
          << int(scalesMenu) << ", fetchField63 " << int(fetchField63) << ", Flag_Sabtsrv " << Flag_Sabtsrv << "\n";
        o << "terminal: language " << int(_TerminalLanguage.load()) << ", SWID " << int(_TerminalSWID) << ", EMCTXT \""
          << text(EMCTXT, sizeof EMCTXT) << "\"\n";
        o << "serials: transaction \"" << text(_TransSerial, 7) << "\", configuration \""
          << text(_ConfigSerialNo, 7) << "\"\n";
        o << "shift: state " << rd_le16(_ShiftConfig.state) << ", number " << rd_le16(_ShiftConfig.openNumber) << "\n";
        o << "payment groups:";
        for (int i = 0; i < PaySrvcGroupCount; ++i) o << " " << rd_le32(_PaySrvcGroups[i].groupId);
        o << "\npayment services (service/group):";
        for (int i = 0; i < PaymentServiceCount; ++i)
            o << " " << rd_le32(_PaymentService[i].serviceId) << "/" << rd_le32(_PaymentService[i].groupId);
        o << "\nbill ids:";
        // The first 4 bytes of each 44-byte record; the bound of 30 keeps the print inside the
        // table even if the count came out larger.
        for (int i = 0; i < BrindleCount && i < 30; ++i) o << " " << hex(brindleArray + i * 44, 4);
        o << "\nbuy list:";
        for (int i = 0; i < BuyListItemCount && i < 4; ++i) o << " " << hex(&BuyListValues[i], 8);
        // The raw bytes of the whole structure, so a change in its layout alters the golden text
        // as well.
        o << "\nPspConfigData " << hex(&g_sGlVars.pspConfig, sizeof g_sGlVars.pspConfig) << "\n";
        o << "files:";
        // Checked after both loaders, so a file they write themselves shows "+".
        for (const char *f : {"F3.DAT", "F4.DAT", "F16.DAT", "F18.DAT", "F29.DAT", "F31.DAT"})
            o << " " << f << (exists(f) ? "+" : "-");
        o << "\n";
        return o.str();
    }
};

TEST_F(LoadingGolden, ConfiguredSetAndVariations) {
    struct Row {
        const char *name;
        std::function<void()> change;
    } rows[] = {
        {"configured", [] {}},
        {"F18.DAT without records", [] { put("F18.DAT", {}); }},
        {"no F16.DAT: defaults saved", [] { std::filesystem::remove("F16.DAT"); }},
        {"no F3.DAT, F4.DAT: \"000001\" written",
         [] {
             std::filesystem::remove("F3.DAT");
             std::filesystem::remove("F4.DAT");
         }},
        {"no shift: closed, number 0", [] { std::filesystem::remove("F31.DAT"); }},
        {"empty terminal identifier",
         [] {
             // Read, changed and written back, so only the identifier differs from the configured
             // set.
             TerminalConfig c{};
             ASSERT_EQ(fileMng_ReadTerminalConfig(&c), 1);
             memset(c.terminalId, 0, sizeof c.terminalId);
             ASSERT_EQ(fileMng_UpdateTerminalConfig(&c), 1);
         }},
        {"byte 274 bit 0 clear: printTaxInfo kept",
         [] {
             auto f = slurp("F5.DAT");
             ASSERT_GT(f.size(), 274u);
             f[274] &= 0xFE;
             put("F5.DAT", f);
         }},
        {"three payment groups, the bill service over the first two: the third first, the merged one second",
         [] { bill_service_over({10, 20}); }},
        {"three payment groups, the bill service under one: unchanged", [] { bill_service_over({10}); }},
        {"F29.DAT of 35 records: 30 loaded",
         [] {
             std::vector<uint8_t> f(35 * 44);
             // Each record is filled with its own number from 1: bytes 0 to 43 hold 1, bytes 44 to
             // 87 hold 2, and record 30 prints as 1E1E1E1E.
             for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<uint8_t>(1 + i / 44);
             put("F29.DAT", f);
         }},
    };
    std::string all;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        configured();
        r.change();
        // A kept value prints as 85, which cannot be mistaken for a plain 0 or 1.
        printTaxInfo = 0x55;  // what was left before: bit 0 clear keeps it
        all += load(r.name);
    }
    // An unreadable golden file yields an empty string, so the test fails and still writes the
    // actual text.
    std::ifstream in(GOLDEN_DIR "/loading_golden.txt");
    std::string golden((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (all != golden) {
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before FAIL() returns.
        std::ofstream(ACTUAL_DIR "/loading_golden.actual.txt") << all;
        FAIL() << "start-up loading differs from " GOLDEN_DIR "/loading_golden.txt; this build's text is in " ACTUAL_DIR
                  "/loading_golden.actual.txt";
    }
}

}  // namespace
