// The line primitives and the standard fields, each table of cases against a golden receipt log
// in Persian and in English; the text limits on the recorded texts.
#include <functional>

#include "mcore/amount.h"
#include "prnfix.h"

namespace {

using prnfix::fa;

// The prints wait inside run, so a case uses the terminal language in force when it is run, not
// when its list is built.
struct Case {
    const char *name;
    std::function<void()> run;
};

class Lines : public prnfix::PrintTerminal {};

// The primitives: placement, style codes, bands, centred and multi-line texts, items, rules.
std::vector<Case> primitive_cases(bool persian) {
    // The flag picks only the texts handed over. The caller has to set _TerminalLanguage to match,
    // or a list in one language is laid out under the other.
    const std::string label = persian ? fa("مبلغ:") : "Amount:";
    const std::string value = persian ? fa("12,500 ريال") : "12,500 IRR";
    // Cases that use label and value capture them by copy, because both locals are gone by the
    // time a case runs.
    return {
        {"label and value", [=] { Rep_Print(label.c_str(), value.c_str(), 0, 0); }},
        {"label only", [=] { Rep_Print(label.c_str(), "", 0, 0); }},
        {"value only", [=] { Rep_Print("", value.c_str(), 0, 0); }},
        {"both empty", [] { Rep_Print("", "", 0, 0); }},
        {"style codes 10 3 0 4 1 11 2 7",
         [] {
             for (unsigned char code : {10, 3, 0, 4, 1, 11, 2, 7}) Rep_Print("A", "1", code, 0);
         }},
        {"style 7 reversed", [] { Rep_Print("A", "1", 7, 1); }},
        {"style 2 reversed", [] { Rep_Print("A", "1", 2, 1); }},
        {"amount font 3 and 1 reversed",
         [] {
             Rep_Print_NewAmtFnt("A", "1", 3, 1);
             Rep_Print_NewAmtFnt("A", "1", 1, 1);
         }},
        {"centre new keeps the size for code 5",
         [] {
             // The two calls share a case because the second depends on the first: code 5 prints
             // in the size that code 2 has just set.
             Rep_PrintCenter_New("x", 2, 0, 0);
             Rep_PrintCenter_New("y", 5, 1, 1);
         }},
        {"centred, bold, config, aligned",
         [] {
             Rep_PrintCenter("c");
             Rep_PrintBold("b", 0);
             Rep_PrintCenterReverse("r", 1);
             Rep_PrintCenter_Config("t");
             Rep_PrintAlign("right", 0);
             Rep_PrintAlign("centre", ' ');
             Rep_PrintAlign("left", '@');
             Rep_PrintCenter("");
         }},
        {"multi-line 60 bytes with one newline",
         [] { Rep_MultiLine((std::string(30, 'i') + "\n" + std::string(29, 'l')).c_str()); }},
        {"multi-line 40 bytes with a newline",
         [] { Rep_MultiLine((std::string(20, 'i') + "\n" + std::string(19, 'l')).c_str()); }},
        {"multi-line 60 bytes ending in a newline", [] { Rep_MultiLine((std::string(59, 'i') + "\n").c_str()); }},
        {"item 30 + 20 bytes",
         [] { Rep_PrintPCPOSItem(std::string(30, 'l').c_str(), std::string(20, 'v').c_str()); }},
        {"item 30 + 19 bytes",
         [] { Rep_PrintPCPOSItem(std::string(30, 'l').c_str(), std::string(19, 'v').c_str()); }},
        {"item label only", [] { Rep_PrintPCPOSItem("L", ""); }},
        {"rules",
         [] {
             Rep_PrintLine();
             Rep_Print_DashLine();
         }},
    };
}

// A label that makes label and the value of "12,500" with its currency word total bytes long.
std::string pad_label(bool persian, size_t total) {
    // The 7 is "12,500" plus the space before the currency word. The Persian word counts 4, one
    // byte a letter in the terminal's encoding rather than the 8 of UTF-8. A total of 24 thus
    // leaves a label of 13 bytes in Persian and 14 in English.
    const size_t value = 7 + (persian ? 4 : 3);  // "12,500 ريال" or "12,500 IRR"
    // A total below 10 (English) or 11 (Persian) would wrap the unsigned subtraction and ask for a
    // huge string. The smallest used is 24.
    return std::string(total - value, 'l');
}

// The standard fields and the amount lines at their limits.
std::vector<Case> field_cases(bool persian) {
    const std::string amount_label = persian ? fa("مبلغ:") : "Amount:";
    // Despite its name it pads for either language, taking the currency word's length from the
    // list's flag.
    auto persian_pad = [persian](size_t total) { return pad_label(persian, total); };
    return {
        {"card, no issuer", [] { Rep_PrintPan("6037991234567890", 16, nullptr, 0); }},
        {"card, 30-byte issuer", [] { Rep_PrintPan("6037991234567890", 16, std::string(30, 'i').c_str(), 1); }},
        {"card, issuer of spaces", [] { Rep_PrintPan("6037991234567890", 16, "     ", 0); }},
        {"card, issuer", [] { Rep_PrintPan("6037991234567890", 16, " Bank ", 0); }},
        {"terminal and reference", [] { Rep_Print_TerminalID_RRN("12345678", "000123456789"); }},
        {"terminal only", [] { Rep_Print_TerminalID_RRN("12345678", ""); }},
        {"reference only", [] { Rep_Print_TerminalID_RRN(nullptr, "000123456789"); }},
        {"terminal ID", [] { Rep_PrintTerminalID("12345678"); }},
        {"trace and reference", [] { Rep_Print_TraceNo_RRN("0012345", "0001234567890"); }},
        {"mobile", [] { Rep_PrintMobileNum("09121234567", nullptr, 0); }},
        {"charge PIN, short and long",
         [] {
             Rep_PrintChargePin("PIN:", "1234567890");
             Rep_PrintChargePin("Charge PIN:", "123456789012345678");
         }},
        // label + " " + amount + word: 24 and 25 bytes.
        {"amount 24 and 25 bytes",
         [=] {
             // The pair differs by one label byte, so the golden log shows the layout on both
             // sides of the limit.
             Rep_PrintAmount(std::string(persian_pad(24)).c_str(), "12,500");
             Rep_PrintAmount(std::string(persian_pad(25)).c_str(), "12,500");
         }},
        {"amount inverse 27 bytes", [=] { Rep_PrintAmount_Inverse(std::string(persian_pad(27)).c_str(), "12,500"); }},
        {"amount new, 30-byte label", [] { Rep_PrintAmount_new(std::string(30, 'i').c_str(), "12,500"); }},
        {"amount new, short", [=] { Rep_PrintAmount_new(amount_label.c_str(), "1,000"); }},
        {"amount, empty amount", [=] { Rep_PrintAmount(amount_label.c_str(), ""); }},
        {"amount balance 30 bytes", [=] { Rep_PrintAmount_Balance(std::string(persian_pad(30)).c_str(), "12,500", 11); }},
        {"amount1 and quillet in place",
         [] {
             // These two calls work in the caller's buffer, so they get writable arrays with room
             // to grow instead of string literals.
             char a[40] = "5,000";
             Rep_PrintAmount1("A:", a);
             char q[40] = "7";
             Rep_PrintAmount_quillet("Q:", q, "kg");
         }},
    };
}

}  // namespace

TEST_F(Lines, PrimitivesPersian) { expect_golden("primitives_fa.log", run_cases(primitive_cases(true))); }

TEST_F(Lines, PrimitivesEnglish) {
    // Has to come before run_cases, since the cases read the language as they print.
    _TerminalLanguage = 1;
    expect_golden("primitives_en.log", run_cases(primitive_cases(false)));
}

TEST_F(Lines, FieldsPersian) { expect_golden("fields_fa.log", run_cases(field_cases(true))); }

TEST_F(Lines, FieldsEnglish) {
    _TerminalLanguage = 1;
    expect_golden("fields_en.log", run_cases(field_cases(false)));
}

// One printed page of the primitives and the fields, pixel for pixel, per language.
TEST_F(Lines, PrintedPages) {
    for (int language : {0, 1}) {
        _TerminalLanguage = static_cast<unsigned char>(language);
        const bool persian = language == 0;
        // The multi-line and item cases are left out by the start of their names, so renaming a
        // case can change what is on the page picture.
        for (const auto &c : primitive_cases(persian))
            if (std::string(c.name).rfind("multi-line", 0) != 0 && std::string(c.name).rfind("item", 0) != 0) c.run();
        for (const auto &c : field_cases(persian)) c.run();
        // Prints what the cases have laid out, so that the page is in the listing read next.
        VqPrnStart();
        std::string pages = term.ctl("printer pages");
        // Drops the listing's final newline. With it, the search below would stop at the very end
        // and give an empty file name.
        pages.pop_back();
        // The last name is the newest page, so the English pass does not pick up the Persian one.
        // With a single name find_last_of returns npos, and npos + 1 wraps to 0, which takes the
        // whole string.
        const std::string last = term.root() + "/sim/printer/" + pages.substr(pages.find_last_of('\n') + 1);
        ftktest::expect_golden_png(last, std::string(PRN_TEST_DIR) + "/golden/" + (persian ? "page_fa.png" : "page_en.png"));
    }
}

// A text of 1,024 bytes or more is drawn as its first 1,023; a multi-line piece keeps 999.
TEST_F(Lines, LongTextsAreCut) {
    struct Limit {
        const char *name;
        std::function<void(const char *)> print;
        size_t length, drawn;
    };
    // The lengths sit around the limit: 1,023 bytes are drawn whole, 1,024 lose one, and 1,500 are
    // cut to 1,023 or, as a multi-line piece, to 999.
    const std::vector<Limit> limits = {
        {"label", [](const char *t) { Rep_Print(t, "", 0, 0); }, 1500, 1023},
        {"value", [](const char *t) { Rep_Print("", t, 0, 0); }, 1023, 1023},
        {"centred", [](const char *t) { Rep_PrintCenter(t); }, 1024, 1023},
        {"multi-line piece", [](const char *t) { Rep_MultiLine(t); }, 1500, 999},
    };
    for (const auto &l : limits) {
        clear();
        const std::string text(l.length, 'x');
        l.print(text.c_str());
        size_t drawn = 0;
        // The length drawn is the number after the last "= " of a logged call. Entries starting
        // "prn.text(+" are skipped and the last remaining call wins. If none is logged, drawn
        // stays 0 and the check fails.
        for (auto &c : term.call_sequence("prn.text("))
            if (c.rfind("prn.text(+", 0) != 0) drawn = std::stoul(c.substr(c.rfind("= ") + 2));
        EXPECT_EQ(drawn, l.drawn) << l.name;
    }
}

// The currency word of the amount lines: the title of prnCurrency, or the active unit under a
// payment service of type 9 or 10.
TEST_F(Lines, CurrencyWords) {
    struct Word {
        int language;
        uint16_t currency;
        uint8_t service_type;
        const char *value;  // UTF-8
    };
    // The last row has a service selected and the kilo unit active, yet expects "Dollar": the
    // service's type decides, not its presence.
    const Word words[] = {
        {0, 364, 0, "1,000 ريال"}, {0, 368, 0, "1,000 دينار"}, {0, 840, 0, "1,000 دلار"}, {0, 978, 0, "1,000 يورو"},
        {1, 364, 0, "1,000 IRR"},  {1, 368, 0, "1,000 Dinar"}, {1, 840, 0, "1,000 Dollar"}, {1, 978, 0, "1,000 Euro"},
        {0, 364, 9, "1,000 کيلو"}, {1, 840, 10, "1,000 Kilo"}, {1, 840, 3, "1,000 Dollar"},
    };
    for (const auto &w : words) {
        clear();
        _TerminalLanguage = static_cast<unsigned char>(w.language);
        prnCurrency = w.currency;
        _PaymentService[4].serviceType = w.service_type;
        // The ID is the index of the slot filled above, and -1 means no service. Both are set
        // again for each row, so a row does not inherit the service of the one before.
        _PaymentServiceID = w.service_type ? 4 : -1;
        setActiveCurrency(w.service_type ? 6 : 0);  // a campaign in kilos
        Rep_PrintAmount("A", "1,000");
        const auto log = receipt();
        // Calling back() on an empty log would be undefined, so an empty log ends the test here.
        ASSERT_FALSE(log.empty());
        // The quotes are part of the search, so the value has to be the whole printed text and a
        // longer currency word does not pass.
        EXPECT_NE(log.back().find("\"" + std::string(w.value) + "\""), std::string::npos)
            << w.currency << " type " << int(w.service_type) << ": " << log.back();
    }
}
