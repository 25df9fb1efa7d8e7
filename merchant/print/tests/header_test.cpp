// Headers and footers across receipts in one process: the national-network logo and merchant
// line of the first receipt, the next receipt's head pre-printed by the footer, the provider
// lines and feeds, the logo choices and the header's extra text.
#include <string.h>

#include <algorithm>
#include <functional>

#include "prnfix.h"

namespace {

using prnfix::fa;

// 2025-03-12 10:30:45 as six BCD bytes.
const unsigned char kWhen[6] = {0x25, 0x03, 0x12, 0x10, 0x30, 0x45};

class Headers : public prnfix::PrintTerminal {
  protected:
    // A receipt: header, one body line, footer.
    void receipt_of(const char *title, int32_t code) {
        PrnReceiptScope whole;
        Rep_PrintLogo(title, kWhen, nullptr, code, 0);
        Rep_PrintLogo(title, kWhen, nullptr, code, 0);  // a second header prints nothing
        Rep_Print("A", "1", 0, 0);
        RecFooterInfo footer{};
        Rep_PrintFooter(&footer);
    }
    std::string section(const char *name, const std::function<void()> &run) {
        clear();
        run();
        return "# " + std::string(name) + "\n" + prntest::join(receipt());
    }
};

// Two receipts in Persian, then one in English with the one-line footer.
TEST_F(Headers, ReceiptsInSequence) {
    std::string out;
    out += section("first receipt", [&] { receipt_of("Title", 0); });
    out += section("second receipt", [&] { receipt_of("Title", 0); });
    out += section("English, one-line footer", [&] {
        _TerminalLanguage = 1;
        g_sGlVars.pspConfig.oneLineFooterEn = 1;
        receipt_of("Title", 0);
    });
    expect_golden("receipts.log", out);
}

// The footer's feed by model and logo flag, then 5; model 5 moves back 10 after the next head;
// models 4 and 5 leave the merchant line to the next header.
TEST_F(Headers, FooterFeedsByModel) {
    const struct {
        int32_t model;
        uint8_t psp_logo;
        std::vector<std::string> feeds;
        bool merchant_in_footer;
    } cases[] = {
        {4, 0, {"FEED 5", "FEED 5"}, false},   {1, 0, {"FEED 5", "FEED 5"}, true},
        {2, 0, {"FEED 15", "FEED 5"}, true},   {5, 0, {"FEED 0", "FEED 5", "FEED -10"}, false},
        {0, 0, {"FEED 20", "FEED 5"}, true},   {4, 1, {"FEED 8", "FEED 5"}, false},
        {1, 1, {"FEED 0", "FEED 5"}, true},    {2, 1, {"FEED 20", "FEED 5"}, true},
        {5, 1, {"FEED 10", "FEED 5", "FEED -10"}, false}, {0, 1, {"FEED 18", "FEED 5"}, true},
    };
    for (const auto &c : cases) {
        facility.modelCode = c.model;
        g_sGlVars.pspConfig.pspLogo = c.psp_logo;
        clear();
        RecFooterInfo footer{};
        Rep_PrintFooter(&footer);
        std::vector<std::string> feeds;
        bool merchant = false;
        size_t providers = 0;
        for (auto &l : receipt()) {
            if (l.rfind("FEED", 0) == 0) feeds.push_back(l);
            if (l.find("\"Test Shop\"") != std::string::npos) merchant = true;
            if (l.find(" s18 N ") != std::string::npos) ++providers;
        }
        EXPECT_EQ(feeds, c.feeds) << "model " << c.model << " logo " << int(c.psp_logo);
        EXPECT_EQ(merchant, c.merchant_in_footer) << "model " << c.model;
        EXPECT_EQ(providers, c.psp_logo ? 0u : 2u) << "model " << c.model;
        // The next header: merchant line on models 4 and 5 only.
        clear();
        Rep_PrintLogo("T", nullptr, nullptr, 0, 0);
        bool next_merchant = false;
        for (auto &l : receipt()) next_merchant |= l.find("\"Test Shop\"") != std::string::npos;
        EXPECT_EQ(next_merchant, c.model == 4 || c.model == 5) << "model " << c.model;
    }
}

// The provider lines: second provider, missing configuration, empty merchant texts.
TEST_F(Headers, ProviderLines) {
    std::string out;
    auto footer = [] {
        RecFooterInfo f{};
        Rep_PrintFooter(&f);
    };
    out += section("second provider", [&] {
        _PosAuth.bytes[236] = '1';
        CL_Flag = 0;
        footer();
    });
    out += section("second provider held back by a contactless transaction", [&] {
        CL_Flag = 1;
        footer();
    });
    out += section("processing code 000001", [&] {
        _PosAuth.bytes[236] = 0;
        RecFooterInfo f{};
        strcpy(f.procCode, "000001");
        strcpy(f.texts[0], "Footer text");
        strcpy(f.texts[3], "Fourth");
        Rep_PrintFooter(&f);
    });
    out += section("no provider configuration, no merchant texts", [&] {
        write_psp_config(false);
        memset(_PosAuth.bytes + 20, 0, 31);
        memset(_PosAuth.bytes + 66, 0, 20);
        footer();
    });
    expect_golden("providers.log", out);
}

// Logo choices and the header's extra text.
TEST_F(Headers, LogosAndExtraText) {
    std::string out;
    out += section("code 17, bold title 0", [&] { Rep_PrintLogo("T", kWhen, nullptr, 17, 0); });
    out += section("tax logo", [&] {
        logoDone = 0;
        printTaxInfo = 1;
        Rep_PrintLogo(nullptr, nullptr, nullptr, 1, 0);
        printTaxInfo = 0;
    });
    out += section("type-9 service", [&] {
        logoDone = 0;
        _PaymentService[2].serviceType = 9;
        _PaymentServiceID = 2;
        Rep_PrintLogo(nullptr, nullptr, nullptr, 1, 0);
        _PaymentServiceID = -1;
    });
    out += section("bold title", [&] {
        logoDone = 0;
        g_ucPrintShaparakLogo = 1;
        Rep_PrintLogo("Bold", nullptr, nullptr, 0, 1);
    });
    auto extra = [&](const char *text) {
        logoDone = 0;
        std::string t = text;
        Rep_PrintLogo(nullptr, nullptr, t.data(), 0, 0);
        return t;
    };
    out += section("extra: label line and plain line", [&] { extra("Card:1234\nPlain"); });
    out += section("extra: two label lines", [&] { extra("A:1\nB:2\n"); });
    std::string replaced;
    out += section("extra: '|' with the register protocol", [&] {
        reinterpret_cast<unsigned char *>(_TermConfig)[460] = 1;
        replaced = extra("x|y\nlast|z");
    });
    EXPECT_EQ(replaced, "x y\nlast z");
    out += section("extra: one byte", [&] { extra("Q"); });
    out += section("extra: long pieces are cut", [&] {
        extra((std::string(45, 'i') + ":" + std::string(45, 'l') + "\nend").c_str());
    });
    out += section("report date empty", [&] {
        const unsigned char none[6] = {};
        Rep_PrintReportDate(none);
        Rep_PrintReportDate(nullptr);
    });
    out += section("report headings", [&] {
        Rep_PrintLogo1("Report", kWhen);
        Rep_PrintLogo_TotalInquiry("Total", kWhen);
    });
    expect_golden("logos.log", out);
}

// A printer fault from the second page print on: the receipt finds it through the printer's
// status after its footer and lays the copy out again; the pages printed hold the first header,
// then one whole copy.
TEST_F(Headers, FaultedCopyIsLaidOutAgain) {
    term.ctl("printer fail-at 2 -3702");
    int laid = 0;
    {
        PrnReceiptScope whole;
        do {
            Rep_PrintLogo("Title", kWhen, nullptr, 0, 0);
            Rep_Print("A", "1", 0, 0);
            RecFooterInfo footer{};
            Rep_PrintFooter(&footer);
            ++laid;
        } while (VqPrnStatus() != 0 && laid < 3);
    }
    EXPECT_EQ(laid, 2);
    expect_golden("fault.log", prntest::join(receipt()));
    std::string pages = term.ctl("printer pages");
    EXPECT_EQ(std::count(pages.begin(), pages.end(), '\n'), 4) << pages;
}

}  // namespace
