// A simulated terminal with its printer open for the print engine's tests: the clock frozen at
// 2025-03-12 10:30:45, terminal "12345678", merchant "Test Shop" / "Branch 2", model 0, the
// provider configuration "Test PSP" / "پرداخت آزمون" present, support number "02188888888".
#pragma once

#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/configfile.h"
#include "core/filemng.h"
#include "core/termconfig.h"
#include "ftk/testkit.h"
#include "glyr.h"
#include "korva.h"
#include "mcore/appstate.h"
#include "mcore/language.h"
#include "mdevice/vqprinter.h"
#include "mdevice/vqsys.h"
#include "mhost/agent.h"
#include "mstandin/payment.h"
#include "mui/events.h"
#include "print/receipts.h"
#include "prntest/receiptlog.h"
#include "simtest/terminal.h"
#include "syscore/properties.h"

namespace prnfix {

inline std::string fa(const std::string &utf8) { return prntest::to_cp1256(utf8); }

class PrintTerminal : public ::testing::Test {
  protected:
    void SetUp() override {
        term.use_here();
        property_client_dtor();
        ASSERT_EQ(property_init(), 0);
        term.ctl("time set 2025-03-12T10:30:45");
        term.ctl("time freeze");
        char here[4096];
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        saved_cwd_ = here;
        app_ = term.root() + "/app";
        ftktest::install_fonts(term, app_);  // the receipt font in the program's working folder
        ASSERT_EQ(chdir(app_.c_str()), 0);
        ASSERT_EQ(DevPrinter_Open(), 0);
        ASSERT_EQ(DevPrinter_OpenFont("kibtahoma.ttf"), 0);
        ASSERT_EQ(VqPrnInit(), 0);

        memset(_TermConfig, 0, sizeof *_TermConfig);
        memcpy(reinterpret_cast<unsigned char *>(_TermConfig) + 585, "12345678", 8);
        memset(&_PosAuth, 0, sizeof _PosAuth);
        memcpy(_PosAuth.bytes + 20, "Test Shop", 9);
        memcpy(_PosAuth.bytes + 66, "Branch 2", 8);
        facility = TerminalFacility{};
        _terminal_Facility = &facility;
        _TerminalLanguage = 0;
        memset(&g_sGlVars.pspConfig, 0, sizeof g_sGlVars.pspConfig);
        strcpy(g_sGlVars.pspConfig.pspNameEn, "Test PSP");
        strcpy(g_sGlVars.pspConfig.pspNameFa, fa("پرداخت آزمون").c_str());
        write_psp_config(true);
        strcpy(EMCTXT, "02188888888");
        logoRunning = 0;
        logoDone = 0;
        g_ucPrintShaparakLogo = 0;
        prnCurrency = 364;
        _wordCount = 0;
        _PaymentServiceID = -1;
        memset(_PaymentService, 0, sizeof _PaymentService);
        printTaxInfo = 0;
        CL_Flag = 1;
        term.ctl("calllog clear");
    }
    void TearDown() override {
        OsPrnClose();
        _terminal_Facility = nullptr;
        if (!saved_cwd_.empty()) {
            EXPECT_EQ(chdir(saved_cwd_.c_str()), 0);
        }
        property_client_dtor();
    }

    // "VQosConfig.DAT" in the application's folder, holding the provider record.
    void write_psp_config(bool present) {
        const std::string path = app_ + "/" + PSP_CONFIG_FILE;
        if (!present) {
            std::filesystem::remove(path);
            return;
        }
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char *>(&g_sGlVars.pspConfig), sizeof g_sGlVars.pspConfig);
    }

    std::vector<std::string> receipt() { return prntest::fold(term.call_sequence()); }
    // The paths of the printed pages (`simctl printer pages`), oldest first.
    std::vector<std::string> page_paths() {
        const std::string list = term.ctl("printer pages");
        std::vector<std::string> out;
        for (size_t at = 0, nl; at < list.size(); at = nl + 1) {
            nl = list.find('\n', at);
            if (nl == std::string::npos) nl = list.size();
            if (nl > at) out.push_back(term.root() + "/sim/printer/" + list.substr(at, nl - at));
        }
        return out;
    }
    void clear() { term.ctl("calllog clear"); }

    // The path of the page printed `back` pages before the last (0: the last); empty when fewer
    // were printed. A receipt whose footer pre-prints the next head has its body at back 1.
    std::string printed_page(size_t back) {
        const std::string list = term.ctl("printer pages");
        std::vector<std::string> names;
        for (size_t at = 0, nl; at < list.size(); at = nl + 1) {
            nl = list.find('\n', at);
            if (nl == std::string::npos) nl = list.size();
            if (nl > at) names.push_back(list.substr(at, nl - at));
        }
        return names.size() > back ? term.root() + "/sim/printer/" + names[names.size() - 1 - back] : std::string();
    }

    // The receipt log of each case under "# name", for a golden file.
    template <typename Cases>
    std::string run_cases(const Cases &cases) {
        std::string out;
        for (const auto &c : cases) {
            clear();
            c.run();
            out += "# " + std::string(c.name) + "\n" + prntest::join(receipt());
        }
        return out;
    }

    static std::string golden(const std::string &name) {
        std::ifstream f(std::string(PRN_TEST_DIR) + "/golden/" + name);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    // With FTK_UPDATE_GOLDENS=1 (as for the page goldens) what a test got replaces its golden, to be
    // read through against the layout rules before it is committed.
    void expect_golden(const std::string &name, const std::string &got) {
        if (ftktest::updating_goldens()) {
            std::ofstream(std::string(PRN_TEST_DIR) + "/golden/" + name) << got;
            return;
        }
        EXPECT_EQ(got, golden(name)) << "golden " << name;
    }

    simtest::Terminal term;
    TerminalFacility facility{};
    std::string app_;
    std::string saved_cwd_;
};

}  // namespace prnfix
