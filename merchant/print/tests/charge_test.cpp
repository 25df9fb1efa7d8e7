// The charge receipts: the dialling-code lines, the online charge receipt and the top-up receipt,
// their print cycle and middle printer check, against the receipt-log goldens.
#include <string.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/filemng.h"
#include "prnfix.h"

namespace {

using prnfix::fa;

// Record C: an approved charge sale of 100,000 rials of service 3.
TransactionRecord record_c() {
    TransactionRecord r{};
    strcpy(r.f.terminalId, "12345678");
    strcpy(r.f.approval, "654321");
    strcpy(r.f.rrn, "000987654321");
    strcpy(r.f.procCode, "300000");
    strcpy(r.f.amount, "100000");
    static const uint8_t kWhen[6] = {0x25, 0x03, 0x12, 0x10, 0x30, 0x45};
    memcpy(r.f.dateTime, kWhen, sizeof kWhen);
    strcpy(r.f.pan, "6037991234567890");
    strcpy(r.f.cardLabel, "Test Bank");
    strcpy(r.f.field48, "1234567890123=9876543210987654=02199999999");
    r.f.chargeIndex[0] = 3;
    r.f.originKind = 1;
    return r;
}

void set_config16(size_t at, uint16_t v) {
    auto *bytes = reinterpret_cast<unsigned char *>(_TermConfig);
    bytes[at] = static_cast<unsigned char>(v);
    bytes[at + 1] = static_cast<unsigned char>(v >> 8);
}

// Fixed-width table texts: the whole width may be used, without a NUL.
template <size_t N>
void put(char (&field)[N], const std::string &text) {
    memset(field, 0, N);
    memcpy(field, text.data(), std::min(N, text.size()));
}

class ChargeReceipts : public prnfix::PrintTerminal {
  protected:
    void SetUp() override {
        PrintTerminal::SetUp();
        set_config16(608, 364);
        memset(_ChargeGroups, 0, sizeof _ChargeGroups);
        memset(_ChargeServices, 0, sizeof _ChargeServices);
        // Group code 2 "Irancell Charge" after a group of another code.
        _ChargeGroups[0].groupCode[1] = 1;
        put(_ChargeGroups[0].name, fa("همراه اول"));
        put(_ChargeGroups[0].name2, "MCI Charge");
        _ChargeGroups[1].groupCode[1] = 2;
        put(_ChargeGroups[1].name, fa("ايرانسل"));
        put(_ChargeGroups[1].name2, "Irancell Charge");
        ChargeGroupCount = 2;
        put(_ChargeServices[3].title, "Irancell 10000");
        _ChargeServices[3].operatorCode = 2;
        put(_ChargeServices[4].title, "Lost 5000");
        _ChargeServices[4].operatorCode = 9;  // no group carries it
    }
    void TearDown() override {
        term.ctl("printer fail-at off");
        term.ctl("printer status 0");
        ChargeGroupCount = 0;
        PrintTerminal::TearDown();
    }

    size_t count(const std::vector<std::string> &log, const std::string &part) {
        return static_cast<size_t>(
            std::count_if(log.begin(), log.end(), [&](const std::string &l) { return l.find(part) != std::string::npos; }));
    }
};

std::string t(const char *persian, const char *english) { return _TerminalLanguage == 0 ? fa(persian) : english; }

// The dialling codes by operator name: the labels and values in the terminal language, the name
// matched in the name language.
TEST_F(ChargeReceipts, DiallingCodes) {
    struct {
        const char *name;
        unsigned char nameLanguage;
        int terminalLanguage;
        std::vector<std::string> lines;
    } cases[] = {
        {"همراه اول", 0, 1, {"LINE [R s20 B \"*140*Prepaid PIN#\"] [L s20 B \"Command:\"]"}},
        {"رايتل", 0, 1, {"LINE [R s20 B \"*141*Prepaid PIN#\"] [L s20 B \"Command:\"]"}},
        {"تولوافون", 0, 1, {"LINE [R s20 B \"*141*Prepaid PIN#\"] [L s20 B \"Command:\"]"}},
        {"ايرانسل", 0, 1,
         {"LINE [R s20 B \"*141*Prepaid PIN#\"] [L s20 B \"Credit CMD:\"]",
          "LINE [R s20 B \"*130*Prepaid PIN#\"] [L s20 B \"Permanent CMD:\"]"}},
        {"ايرانسل", 0, 0,
         {"LINE [R s20 B \"کد دستوري شارژ اعتباري:\"] [L s20 B \"#رمز شارژ*141*\"]",
          "LINE [R s20 B \"کد دستوري شارژ دائمي:\"] [L s20 B \"#رمز شارژ*130*\"]"}},
        {"همراه اول", 0, 0, {"LINE [R s20 B \"کد دستوري شارژ:\"] [L s20 B \"#رمز شارژ*140*#\"]"}},
        {"Unknown", 0, 1, {}},
        {"MCI", 1, 1, {"LINE [R s20 B \"*140*Prepaid PIN#\"] [L s20 B \"Command:\"]"}},
        {"Irancell", 1, 0,
         {"LINE [R s20 B \"کد دستوري شارژ اعتباري:\"] [L s20 B \"#رمز شارژ*141*\"]",
          "LINE [R s20 B \"کد دستوري شارژ دائمي:\"] [L s20 B \"#رمز شارژ*130*\"]"}},
        {"MCI", 0, 1, {}},  // the English name is not a table name
        {"MCI", 2, 1, {}},
        {"همراه اول", 2, 1, {}},
    };
    for (const auto &c : cases) {
        _TerminalLanguage = c.terminalLanguage;
        clear();
        const std::string name = c.nameLanguage == 1 ? c.name : fa(c.name);
        EXPECT_EQ(Rep_PrintCharge_CMD(name.c_str(), c.nameLanguage), 0);
        EXPECT_EQ(receipt(), c.lines) << c.name << " in name language " << int(c.nameLanguage);
    }
}

struct Case {
    const char *name;
    std::function<void()> run;
};

// The charge receipt's variants of record C; each case on a rial terminal.
std::vector<Case> charge_cases() {
    const std::string stars(24, '*');
    return {
        {"sale", [] {
             const auto r = record_c();
             EXPECT_EQ(Rep_PrintChargeReport(nullptr, nullptr, nullptr, nullptr, &r, 3, 1), 0);
         }},
        {"sale with field 55", [stars] {
             const auto r = record_c();
             EXPECT_EQ(Rep_PrintChargeReport(nullptr, stars.c_str(), "Host says hello", stars.c_str(), &r, 3, 1), 0);
         }},
        {"reprint without PIN", [] {
             const auto r = record_c();
             EXPECT_EQ(Rep_PrintChargeReport(t("چاپ مجدد", "Print Again").c_str(), nullptr, nullptr, nullptr, &r, 3, 0), 0);
         }},
        {"paid amount differs", [] {
             auto r = record_c();
             strcpy(r.f.f6Amount, "90000");
             EXPECT_EQ(Rep_PrintChargeReport(nullptr, nullptr, nullptr, nullptr, &r, 3, 1), 0);
         }},
        {"paid amount equal", [] {
             auto r = record_c();
             strcpy(r.f.f6Amount, "100000");
             EXPECT_EQ(Rep_PrintChargeReport(nullptr, nullptr, nullptr, nullptr, &r, 3, 1), 0);
         }},
        {"register items, charge text without '='", [] {
             auto r = record_c();
             r.f.originKind = 7;
             strcpy(r.f.printText, "102005Shop:009Counter 3");
             strcpy(r.f.field48, "5555");
             EXPECT_EQ(Rep_PrintChargeReport(nullptr, nullptr, nullptr, nullptr, &r, 3, 1), 0);
         }},
        {"service without group; index 31; index 65535", [] {
             const auto r = record_c();
             EXPECT_EQ(Rep_PrintChargeReport(nullptr, nullptr, nullptr, nullptr, &r, 4, 1), 0);
             EXPECT_EQ(Rep_PrintChargeReport(nullptr, nullptr, nullptr, nullptr, &r, 31, 1), 0);
             EXPECT_EQ(Rep_PrintChargeReport(nullptr, nullptr, nullptr, nullptr, &r, 65535, 1), 0);
         }},
    };
}

TEST_F(ChargeReceipts, ChargePersian) { expect_golden("charge_fa.log", run_cases(charge_cases())); }

TEST_F(ChargeReceipts, ChargeEnglish) {
    _TerminalLanguage = 1;
    expect_golden("charge_en.log", run_cases(charge_cases()));
}

// Key lines of the sale and the reprint, read from the receipt log.
TEST_F(ChargeReceipts, SaleAndReprintLines) {
    _TerminalLanguage = 1;
    const auto r = record_c();
    EXPECT_EQ(Rep_PrintChargeReport(nullptr, nullptr, nullptr, nullptr, &r, 3, 1), 0);
    auto log = receipt();
    const std::string all = prntest::join(log);
    EXPECT_EQ(count(log, "\"Prepaid Recharge - Customer Receipt\""), 1u) << all;
    EXPECT_EQ(count(log, "\"Irancell Charge Irancell 10000\""), 1u) << all;
    EXPECT_EQ(count(log, "CMD:"), 2u) << all;
    EXPECT_EQ(count(log, "[R s20 B \"1234567890123\"]"), 1u) << all;
    // "Prepaid PIN:" and the PIN are 28 bytes: two lines.
    EXPECT_EQ(count(log, "[L s24 B rev \"Prepaid PIN:\"]"), 1u) << all;
    EXPECT_EQ(count(log, "[C s24 B rev \"9876543210987654\"]"), 1u) << all;
    EXPECT_EQ(count(log, "************************"), 0u) << all;
    EXPECT_EQ(count(log, "02199999999"), 0u) << "the third piece is not printed: " << all;

    clear();
    EXPECT_EQ(Rep_PrintChargeReport("Print Again", nullptr, nullptr, nullptr, &r, 3, 0), 0);
    log = receipt();
    // The header lays its extra text out in pieces of at most 39 bytes.
    EXPECT_EQ(count(log, "\"Irancell Charge - Print Again Irancell \""), 1u) << prntest::join(log);
    EXPECT_EQ(count(log, "CMD:") + count(log, "Serial") + count(log, "9876543210987654"), 0u) << prntest::join(log);
    EXPECT_EQ(count(log, "Amount:"), 1u) << prntest::join(log);

    // In Persian the PIN line holds label and PIN (25 bytes).
    _TerminalLanguage = 0;
    clear();
    EXPECT_EQ(Rep_PrintChargeReport(nullptr, nullptr, nullptr, nullptr, &r, 3, 1), 0);
    log = receipt();
    EXPECT_EQ(count(log, "[L s24 B rev \"9876543210987654\"]"), 1u) << prntest::join(log);
}

// The middle check ends the receipt with 1 before the card; a fault after the footer prints the
// whole receipt again; a printer that stays unready after the footer gives 255.
TEST_F(ChargeReceipts, PrintCycle) {
    _TerminalLanguage = 1;
    const auto r = record_c();
    EXPECT_EQ(Rep_PrintChargeReport(nullptr, nullptr, nullptr, nullptr, &r, 3, 1), 0);  // the first head

    clear();
    term.ctl("printer fail-at 2 -3702");
    EXPECT_EQ(Rep_PrintChargeReport(nullptr, nullptr, nullptr, nullptr, &r, 3, 1), 0);
    term.ctl("printer fail-at off");
    auto log = receipt();
    EXPECT_EQ(count(log, "\"Prepaid Recharge - Customer Receipt\""), 2u) << prntest::join(log);
    EXPECT_EQ(count(log, "Amount:"), 2u) << prntest::join(log);
    EXPECT_EQ(count(log, "9876543210987654"), 2u) << prntest::join(log);

    // The receipt ends at the middle check; its header stays marked done (as the next
    // receipt then finds it).
    term.ctl("printer status -1024");
    term.ctl("time rate 100");
    clear();
    EXPECT_EQ(Rep_PrintChargeReport(nullptr, nullptr, nullptr, nullptr, &r, 3, 1), 1);
    term.ctl("time freeze");
    term.ctl("printer status 0");
    log = receipt();
    EXPECT_EQ(count(log, "Terminal ID"), 1u) << prntest::join(log);
    for (const char *part : {"6037", "Trace", "Date:", "Amount:"})
        EXPECT_EQ(count(log, part), 0u) << part << ": " << prntest::join(log);
}

// The top-up titles, the cell number of a sale and of a reprint, and the rial amounts on a
// terminal of another currency.
TEST_F(ChargeReceipts, Topup) {
    _TerminalLanguage = 1;
    term.ctl("time rate 1000");  // the 300 ms pause before the middle check
    const auto r = [] {
        auto c = record_c();
        strcpy(c.f.procCode, "370000");
        strcpy(c.f.f6Amount, "95000");
        return c;
    }();
    struct {
        const char *operatorName;
        int chargeType;
        const char *title;
    } titles[] = {
        {"Irancell", 0, "Topup Charge - Normal Irancell"},
        {"MCI", 0, "Topup Charge - MCI"},
        {"MCI", 1, "Topup Charge - Amazing MCI"},
        {"Irancell", 1, "Topup Charge - Amazing Irancell"},
    };
    for (const auto &c : titles) {
        clear();
        EXPECT_EQ(Rep_PrintTopupChargeReport(nullptr, nullptr, nullptr, nullptr, &r, "9121234567", c.operatorName,
                                             c.chargeType, 255),
                  0);
        const auto log = receipt();
        EXPECT_EQ(count(log, "\"" + std::string(c.title) + "\""), 1u) << prntest::join(log);
        EXPECT_EQ(count(log, "\"09121234567\""), 1u) << prntest::join(log);
        EXPECT_EQ(count(log, "\"Successful Operation\""), 1u) << prntest::join(log);
    }
    clear();
    set_config16(608, 978);
    prnCurrency = 978;
    EXPECT_EQ(Rep_PrintTopupChargeReport(nullptr, nullptr, nullptr, nullptr, &r, "9121234567", "MCI", 0, 0), 0);
    EXPECT_EQ(prnCurrency.load(), 978);
    auto log = receipt();
    EXPECT_EQ(count(log, "\"0912-**-567\""), 1u) << prntest::join(log);
    EXPECT_EQ(count(log, "\"Successful Operation-Reprint\""), 1u) << prntest::join(log);
    EXPECT_EQ(count(log, "100,000 IRR"), 1u) << prntest::join(log);
    EXPECT_EQ(count(log, "95,000 IRR"), 1u) << prntest::join(log);

    clear();
    term.ctl("printer status -1024");
    EXPECT_EQ(Rep_PrintTopupChargeReport(nullptr, nullptr, nullptr, nullptr, &r, "9121234567", "MCI", 0, 255), 1);
    term.ctl("printer status 0");
    log = receipt();
    for (const char *part : {"6037", "Trace", "Date:", "0912", "Amount:"})
        EXPECT_EQ(count(log, part), 0u) << part << ": " << prntest::join(log);
    term.ctl("time freeze");
}

// The top-up receipt in both languages.
TEST_F(ChargeReceipts, TopupGolden) {
    term.ctl("time rate 1000");
    auto r = record_c();
    strcpy(r.f.procCode, "370000");
    std::string got;
    for (int lang : {0, 1}) {
        _TerminalLanguage = lang;
        clear();
        const std::string op = t("ايرانسل", "Irancell");
        EXPECT_EQ(Rep_PrintTopupChargeReport(nullptr, "*", "Host text", "*", &r, "9121234567", op.c_str(), 0, 255), 0);
        got += "# sale, language " + std::to_string(lang) + "\n" + prntest::join(receipt());
        clear();
        EXPECT_EQ(Rep_PrintTopupChargeReport(nullptr, nullptr, nullptr, nullptr, &r, "912123", op.c_str(), 1, 0), 0);
        got += "# reprint of a short number, language " + std::to_string(lang) + "\n" + prntest::join(receipt());
    }
    term.ctl("time freeze");
    expect_golden("topup.log", got);
}

}  // namespace
