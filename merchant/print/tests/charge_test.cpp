// The charge receipts: the dialling-code lines, the online charge receipt and the top-up receipt,
// their print cycle and middle printer check, against the receipt-log goldens.
#include <string.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/filemng.h"
#include "mhost/agent.h"
#include "mstandin/charge.h"
#include "mstandin/payment.h"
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
        _ChargeServices[3].serviceCode[1] = 33;
        put(_ChargeServices[5].title, "Batch 20000");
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

// The stored PIN's receipt by kind: the repository sale (support number when the third piece is
// there), the reprint by transaction number, a kind without header, the merchant's credit.
TEST_F(ChargeReceipts, StoredPin) {
    _TerminalLanguage = 1;
    struct {
        const char *name;
        const char *charge;
        const char *caption;
        int kind;
        int credit;
        std::vector<std::pair<std::string, size_t>> expect;
    } cases[] = {
        {"sale without support number", "S1=P1", nullptr, 1, 0,
         {{"\"Irancell Charge\"", 1}, {"Emergency number:", 0}, {"CMD:", 2}, {"\"S1\"", 1}, {"\"P1\"", 1}}},
        {"sale with support number", "S1=P1=02199999999", "Sold from stock", 1, 0,
         {{"[R s20 B \"02199999999\"] [L s20 B \"Emergency number:\"]", 1}, {"\"Sold from stock\"", 1}}},
        {"reprint by number", "S1=P1=02199999999", "Print Again", 0, 0,
         {{"\"Multiple Charge - Print Again\"", 1}, {"\"Irancell Charge\"", 1}, {"CMD:", 0}, {"Emergency", 0},
          {"\"Print Again\"]", 0}, {"\"P1\"", 1}}},
        {"kind 2", "S1=P1", nullptr, 2, 0, {{"Irancell Charge", 0}, {"Multiple Charge", 0}, {"Pin Charge", 1}, {"\"P1\"", 1}}},
        {"merchant credit", "S1=P1", nullptr, 1, 1, {{"\"Merchant Credit\"", 1}}},
    };
    for (const auto &c : cases) {
        auto r = record_c();
        strcpy(r.f.procCode, "350000");
        strcpy(r.f.field48, c.charge);
        clear();
        EXPECT_EQ(Rep_PrintOfflineChargeReport(c.caption, nullptr, nullptr, nullptr, &r, 2, 33, c.kind, c.credit), 0);
        const auto log = receipt();
        for (const auto &e : c.expect) EXPECT_EQ(count(log, e.first), e.second) << c.name << ": " << e.first << "\n" << prntest::join(log);
    }
}

// A reprinted PIN of a multiple charge: amounts divided by the PIN count in 64 bits, printed only
// when the paid amount differs; a count of 0 counts as 1.
TEST_F(ChargeReceipts, ReprintedPinAmounts) {
    _TerminalLanguage = 1;
    struct {
        const char *amount;
        const char *paid;
        int pins;
        const char *charge;  // "" for no amount lines
        const char *paidLine;
    } cases[] = {
        {"100000", "90000", 3, "33,333 IRR", "30,000"},
        {"100000", "100000", 3, "", ""},
        {"100000", "", 3, "", ""},
        {"100000", "90000", 0, "100,000 IRR", "90,000"},
        {"9000000000", "8000000000", 3, "3,000,000,000 IRR", "2,666,666,666"},
    };
    for (const auto &c : cases) {
        auto r = record_c();
        strcpy(r.f.amount, c.amount);
        strcpy(r.f.f6Amount, c.paid);
        clear();
        EXPECT_EQ(Rep_PrintOfflineChargeReport_RePrint(&r, 2, 3, "S2=P2", c.pins), 0);
        const auto log = receipt();
        const std::string all = prntest::join(log);
        EXPECT_EQ(count(log, "\"Irancell Charge - Multiple Charge\""), 1u) << all;
        EXPECT_EQ(count(log, "\"Pin ChargeReprint\""), 1u) << all;
        EXPECT_EQ(count(log, "\"Irancell 10000\"] [L s20 B \"Charge Type:\"]"), 1u) << all;
        if (*c.charge) {
            EXPECT_EQ(count(log, "[R s20 B \"" + std::string(c.charge) + "\"] [L s20 B \"Charge Amount\"]"), 1u) << all;
            EXPECT_EQ(count(log, "[R s20 B \"" + std::string(c.paidLine) + "\"] [L s20 B \"Affective Amount:\"]"), 1u) << all;
        } else {
            EXPECT_EQ(count(log, "Amount"), 0u) << all;
        }
    }
}

// The wallet twin: terminal and date from the wallet record, "Merchant Credit" before the notice,
// no amounts.
TEST_F(ChargeReceipts, ReprintedWalletPin) {
    _TerminalLanguage = 1;
    ChargeWalletRecord w{};
    memcpy(w.raw + 33, "87654321", 8);
    static const uint8_t kWhen[6] = {0x25, 0x01, 0x02, 0x08, 0x09, 0x10};
    memcpy(w.raw + 95, kWhen, sizeof kWhen);
    memcpy(w.raw + 69, "100000", 6);
    memcpy(w.raw + 82, "90000", 5);
    EXPECT_EQ(Rep_PrintOfflineChargeReport_RePrint_Wallet(&w, 2, 3, "S7=P7"), 0);
    const auto log = receipt();
    const std::string all = prntest::join(log);
    const auto at = [&](const std::string &part) {
        return std::find_if(log.begin(), log.end(), [&](const std::string &l) { return l.find(part) != std::string::npos; }) -
               log.begin();
    };
    EXPECT_LT(at("\"Merchant Credit\""), at("\"Pin ChargeReprint\"")) << all;
    EXPECT_EQ(count(log, "\"87654321\""), 1u) << all;
    EXPECT_EQ(count(log, "\"2025/01/02 - 08:09:10\""), 1u) << all;
    EXPECT_EQ(count(log, "Amount"), 0u) << all;
    EXPECT_EQ(count(log, "\"P7\""), 1u) << all;
}

// A charge text of a header piece and n PIN pieces "S<i>=P<i>", and its numbered serial list.
void multiple(TransactionRecord &r, int n) {
    std::string text = "HDR", serials;
    for (int i = 1; i <= n; ++i) {
        text += ";S" + std::to_string(i) + "=P" + std::to_string(i);
        serials += std::to_string(i) + ". S" + std::to_string(i) + "\n";
    }
    strcpy(r.f.procCode, "350000");
    strcpy(r.f.field48, text.c_str());
    strcpy(r.f.printText, serials.c_str());
}

// The multiple charge's sale and reprint: the count, the serial list, the summary and one receipt
// per PIN, however many; a fault on a PIN receipt prints that receipt again, a fault on the summary
// the summary, before any PIN receipt.
TEST_F(ChargeReceipts, MultipleCharge) {
    _TerminalLanguage = 1;
    auto r = record_c();
    multiple(r, 3);
    EXPECT_EQ(Rep_PrintMultiChargeReport(nullptr, nullptr, nullptr, nullptr, &r, 3, 0, 3), 0);
    auto log = receipt();
    EXPECT_EQ(count(log, "[R s20 B \"3\"] [L s20 B \"Purchase Count:\"]"), 1u) << prntest::join(log);
    for (const char *s : {"\"1. S1\"", "\"2. S2\"", "\"3. S3\""}) EXPECT_EQ(count(log, s), 1u) << s << prntest::join(log);

    const auto serials = [&](const std::vector<std::string> &l) { return count(l, "\"Charge Serial:\""); };
    for (int pins : {5, 25}) {
        multiple(r, pins);
        clear();
        EXPECT_EQ(Rep_PrintMultiChargeReport("Print Again", nullptr, nullptr, nullptr, &r, 3, 0, pins), 0);
        log = receipt();
        EXPECT_EQ(count(log, "\"Successful Operation-Reprint\""), 1u) << prntest::join(log);
        EXPECT_EQ(serials(log), static_cast<size_t>(pins)) << prntest::join(log);
        EXPECT_EQ(count(log, "[R s20 B \"P" + std::to_string(pins) + "\"]") +
                      count(log, "[C s24 B rev \"P" + std::to_string(pins) + "\"]") +
                      count(log, "\"P" + std::to_string(pins) + "\"]"),
                  1u)
            << "the last PIN: " << prntest::join(log);
    }

    // Pages: the summary's are 1 to 3, the n-th PIN receipt's 3n + 1 to 3n + 3.
    multiple(r, 5);
    clear();
    term.ctl("printer fail-at 13 -3702");
    EXPECT_EQ(Rep_PrintMultiChargeReport("Print Again", nullptr, nullptr, nullptr, &r, 3, 0, 5), 0);
    term.ctl("printer fail-at off");
    log = receipt();
    EXPECT_EQ(serials(log), 6u) << prntest::join(log);
    EXPECT_EQ(count(log, "\"S4\""), 2u) << prntest::join(log);
    EXPECT_EQ(count(log, "\"Successful Operation-Reprint\""), 1u) << prntest::join(log);

    clear();
    term.ctl("printer fail-at 1 -3702");
    EXPECT_EQ(Rep_PrintMultiChargeReport("Print Again", nullptr, nullptr, nullptr, &r, 3, 0, 5), 0);
    term.ctl("printer fail-at off");
    log = receipt();
    std::vector<size_t> summaries;
    size_t firstPin = log.size();
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i].find("\"Successful Operation-Reprint\"") != std::string::npos) summaries.push_back(i);
        if (firstPin == log.size() && log[i].find("\"Charge Serial:\"") != std::string::npos) firstPin = i;
    }
    ASSERT_EQ(summaries.size(), 2u) << prntest::join(log);
    EXPECT_LT(summaries[1], firstPin) << prntest::join(log);
    EXPECT_EQ(serials(log), 5u) << prntest::join(log);
}

// The summary's bank name is cut in a copy: the record is left as it was.
TEST_F(ChargeReceipts, MultipleChargeLeavesTheRecord) {
    auto r = record_c();
    multiple(r, 2);
    memcpy(r.f.cardLabel, "A bank name of 25 letters", 25);  // runs into the settlement account
    strcpy(r.f.settleAccount + 5, "IR1234567");
    const TransactionRecord before = r;
    EXPECT_EQ(Rep_PrintMultiChargeReport(nullptr, nullptr, nullptr, nullptr, &r, 3, 0, 2), 0);
    EXPECT_EQ(Rep_PrintMultiChargeReport("Print Again", nullptr, nullptr, nullptr, &r, 3, 0, 2), 0);
    EXPECT_EQ(memcmp(&before, &r, sizeof r), 0);
}

// The receipts of stored and multiple charges in both languages.
TEST_F(ChargeReceipts, StoredAndMultipleGolden) {
    term.ctl("time rate 1000");  // the batch receipt's pause
    std::string got;
    for (int lang : {0, 1}) {
        _TerminalLanguage = lang;
        const std::string l = " (language " + std::to_string(lang) + ")\n";
        auto r = record_c();
        strcpy(r.f.field48, "S1=P1=02199999999");
        clear();
        EXPECT_EQ(Rep_PrintOfflineChargeReport(nullptr, nullptr, nullptr, nullptr, &r, 2, 33, 1, 1), 0);
        got += "# repository sale" + l + prntest::join(receipt());
        clear();
        EXPECT_EQ(Rep_PrintOfflineChargeReport(t("چاپ مجدد", "Print Again").c_str(), nullptr, nullptr, nullptr, &r, 2, 33, 0, 0), 0);
        got += "# reprint by number" + l + prntest::join(receipt());
        strcpy(r.f.f6Amount, "90000");
        multiple(r, 2);
        clear();
        EXPECT_EQ(Rep_PrintMultiChargeReport(nullptr, "*", "Host text", "*", &r, 3, 0, 2), 0);
        got += "# multiple sale" + l + prntest::join(receipt());
        clear();
        EXPECT_EQ(Rep_PrintMultiChargeReport(t("چاپ مجدد", "Print Again").c_str(), nullptr, nullptr, nullptr, &r, 3, 0, 2), 0);
        got += "# multiple reprint" + l + prntest::join(receipt());
        strcpy(r.f.field48, "S9=P9=02199999999");
        clear();
        EXPECT_EQ(Rep_PrintBatchChargeReport(nullptr, nullptr, nullptr, nullptr, &r, 1, 1), 0);
        got += "# batch, MCI" + l + prntest::join(receipt());
        clear();
        EXPECT_EQ(Rep_PrintBatchChargeReport(nullptr, nullptr, nullptr, nullptr, &r, 5, 0), 0);
        got += "# batch, operator 5" + l + prntest::join(receipt());
    }
    term.ctl("time freeze");
    expect_golden("chargestore.log", got);
}

// Record B: a paid water bill.
TransactionRecord record_b() {
    TransactionRecord r = record_c();
    strcpy(r.f.procCode, "170000");
    strcpy(r.f.field48, "1234567890123=98765");
    strcpy(r.f.billType, "Water");
    return r;
}

class BillReceipt : public ChargeReceipts {
  protected:
    void SetUp() override {
        ChargeReceipts::SetUp();
        MciBillFlag = -1;
        DynamicFlag = 0;
        BrindleParentID = 0;
        memset(CellNumber, 0, sizeof CellNumber);
        memset(field56_buf, 0, sizeof field56_buf);
        memset(field56_buf2, 0, sizeof field56_buf2);
        memset(field56_buf3, 0, sizeof field56_buf3);
    }
    void TearDown() override {
        MciBillFlag = -1;
        DynamicFlag = 0;
        BrindleParentID = 0;
        ChargeReceipts::TearDown();
    }
};

// The bill receipt's header, status line and ids, sale and reprint; ids print whole.
TEST_F(BillReceipt, HeaderAndIds) {
    _TerminalLanguage = 1;
    struct {
        const char *name;
        const char *title;
        const char *label;
        const char *bill;
        std::vector<std::string> lines;
    } cases[] = {
        {"sale", "Water", nullptr, "1234567890123=98765",
         {"\"Bill Payment Water - Customer Receipt\"", "\"Successful Operation\"",
          "[R s20 B \"1234567890123\"] [L s20 B \"Bill ID:\"]", "[R s20 B \"98765\"] [L s20 B \"Payment ID:\"]"}},
        {"reprint", "Print Again", "Print Again ", "1234567890123=98765",
         {"\"Bill Payment Water - Customer Receipt\"", "\"Successful Operation-Reprint\""}},
        {"reprint label without its space", "Print Again", "Print Again", "1234567890123=98765",
         {"\"Bill Payment Print Again - Customer Receipt\"", "\"Successful Operation-Reprint\""}},
        {"long ids", "Water", nullptr, "12345678901234567890=123456789012345678",
         {"\"12345678901234567890\"] [L s20 B \"Bill ID:\"]", "\"123456789012345678\"] [L s20 B \"Payment ID:\"]"}},
        {"no '='", "Water", nullptr, "1234567890123",
         {"\"1234567890123\"] [L s20 B \"Bill ID:\"]", "LINE [L s20 B \"Payment ID:\"]"}},
    };
    for (const auto &c : cases) {
        auto r = record_b();
        strcpy(r.f.field48, c.bill);
        clear();
        EXPECT_EQ(Rep_BillPrint(c.title, c.label, nullptr, nullptr, &r), 0);
        const auto log = receipt();
        for (const auto &l : c.lines) EXPECT_EQ(count(log, l), 1u) << c.name << ": " << l << "\n" << prntest::join(log);
    }
    // A bill type filling its 16 bytes without a NUL, on a reprint in Persian.
    _TerminalLanguage = 0;
    auto r = record_b();
    const std::string fine = fa("راهنمايي رانندگي");
    ASSERT_EQ(fine.size(), 16u);
    memcpy(r.f.billType, fine.data(), 16);
    r.f.originKind = 0x41;  // the next byte
    clear();
    EXPECT_EQ(Rep_BillPrint(fa("چاپ مجدد").c_str(), fa("چاپ مجدد").c_str(), nullptr, nullptr, &r), 0);
    const auto log = receipt();
    EXPECT_EQ(count(log, "\"پرداخت قبض راهنمايي رانندگي - رسيد مشتري\""), 1u) << prntest::join(log);
    EXPECT_EQ(count(log, "\"عمليات موفق - چاپ مجدد\""), 1u) << prntest::join(log);
}

// The amount in rials on a terminal of another currency, which is restored; the cell number once,
// not on the copy printed again after a fault, and the flag back at -1.
TEST_F(BillReceipt, AmountAndCellNumber) {
    _TerminalLanguage = 1;
    const auto r = record_b();
    EXPECT_EQ(Rep_BillPrint("Water", nullptr, nullptr, nullptr, &r), 0);  // the first head
    set_config16(608, 978);
    prnCurrency = 978;
    MciBillFlag = 0;
    strcpy(CellNumber, "09121234567");
    clear();
    term.ctl("printer fail-at 2 -3702");
    EXPECT_EQ(Rep_BillPrint("Water", nullptr, nullptr, nullptr, &r), 0);
    term.ctl("printer fail-at off");
    const auto log = receipt();
    EXPECT_EQ(count(log, "\"Bill ID:\""), 2u) << "printed again: " << prntest::join(log);
    EXPECT_EQ(count(log, "[R s20 B \"09121234567\"] [L s20 B \"Cellphone Number\"]"), 1u) << prntest::join(log);
    EXPECT_EQ(count(log, "100,000 IRR"), 2u) << prntest::join(log);
    EXPECT_EQ(MciBillFlag, -1);
    EXPECT_EQ(prnCurrency.load(), 978);

    MciBillFlag = 1;
    clear();
    EXPECT_EQ(Rep_BillPrint("Water", nullptr, nullptr, nullptr, &r), 0);
    EXPECT_EQ(count(receipt(), "[R s20 B \"09121234567\"] [L s20 B \"Line Number\"]"), 1u) << prntest::join(receipt());
}

// The host's texts of a bill paid through the host-defined bill services, on that path only.
TEST_F(BillReceipt, HostTexts) {
    _TerminalLanguage = 1;
    const auto r = record_b();
    struct {
        int32_t parent;
        int32_t dynamic;
        const char *items;
        const char *value;
        const char *label;
        const char *line;  // "" for none
    } cases[] = {
        {7, 1, "*!#102005Zone:004West", "", "", "[R s20 B \"West\"] [L s20 B \"Zone:\"]"},
        {7, 1, "", "42", "Subscriber:", "[R s20 B \"42\"] [L s20 B \"Subscriber:\"]"},
        {7, 1, "plain", "42", "Subscriber:", ""},
        {0, 1, "*!#102005Zone:004West", "42", "Subscriber:", ""},
        {7, 0, "", "42", "Subscriber:", ""},
    };
    for (const auto &c : cases) {
        BrindleParentID = c.parent;
        DynamicFlag = c.dynamic;
        strcpy(field56_buf, c.items);
        strcpy(field56_buf2, c.value);
        strcpy(field56_buf3, c.label);
        clear();
        EXPECT_EQ(Rep_BillPrint("Water", nullptr, nullptr, nullptr, &r), 0);
        const auto log = receipt();
        const std::string all = prntest::join(log);
        if (*c.line) {
            EXPECT_EQ(count(log, c.line), 1u) << all;
        }
        EXPECT_EQ(count(log, "West") + count(log, "Subscriber"), *c.line ? 1u : 0u) << c.items << "\n" << all;
    }
}

// The bill receipt in both languages.
TEST_F(BillReceipt, Golden) {
    std::string got;
    for (int lang : {0, 1}) {
        _TerminalLanguage = lang;
        auto r = record_b();
        MciBillFlag = 0;
        strcpy(CellNumber, "09121234567");
        clear();
        EXPECT_EQ(Rep_BillPrint("Water", nullptr, nullptr, nullptr, &r), 0);
        got += "# sale (language " + std::to_string(lang) + ")\n" + prntest::join(receipt());
        r.f.originKind = 7;
        strcpy(r.f.printText, "102005Shop:009Counter 3");
        clear();
        EXPECT_EQ(Rep_BillPrint(t("چاپ مجدد", "Print Again").c_str(), t("چاپ مجدد", "Print Again ").c_str(), nullptr,
                                nullptr, &r),
                  0);
        got += "# reprint with register items (language " + std::to_string(lang) + ")\n" + prntest::join(receipt());
    }
    expect_golden("bill.log", got);
}

// The payment inquiry receipt: its heading by the tables or the category, the host's items of
// field 56 behind their mark only, the trace line only with a reference number.
TEST_F(BillReceipt, PaymentInquiry) {
    _TerminalLanguage = 1;
    memset(_PaySrvcGroups, 0, sizeof _PaySrvcGroups);
    memset(_PaymentService, 0, sizeof _PaymentService);
    _PaySrvcGroups[0].groupId[0] = 50;
    put(_PaySrvcGroups[0].name, "Municipality");
    PaySrvcGroupCount = 1;
    _PaymentService[0].serviceId[0] = 501 & 0xFF;
    _PaymentService[0].serviceId[1] = 501 >> 8;
    _PaymentService[0].groupId[0] = 50;
    put(_PaymentService[0].name, "Parking Fine");
    PaymentServiceCount = 1;
    struct {
        const char *name;
        int32_t group;
        uint8_t category;
        const char *field56;
        const char *rrn;
        std::vector<std::pair<std::string, size_t>> expect;
    } cases[] = {
        {"items", 50, 0, "*!#102005Zone:004West", "000987654321",
         {{"\"Municipality - Parking Fine\"", 1}, {"RULE dash", 1}, {"\"West\"", 1}, {"Trace/RRN", 1},
          {"\"2025/03/12 - 10:30:45\"", 1}, {"No Confirmation", 0}}},
        {"no mark", 50, 0, "102005Zone:004West", "", {{"RULE dash", 0}, {"West", 0}, {"Trace/RRN", 0}}},
        {"no group, coupon", 7, 2, "", "1", {{"\"Credit Purchase - Payment Service\"", 1}}},
        {"no group, segment", 7, 12, "", "1", {{"\"Payment Segment - Payment Segment\"", 1}}},
    };
    for (const auto &c : cases) {
        auto r = record_c();
        r.f.payGroupId[0] = static_cast<uint8_t>(c.group);
        r.f.payServiceId[0] = 501 & 0xFF;
        r.f.payServiceId[1] = 501 >> 8;
        r.f.receiptVariant = c.category;
        strcpy(r.f.rrn, c.rrn);
        strcpy(field56_buf, c.field56);
        clear();
        EXPECT_EQ(Rep_PrintPaymentInquiryReport("", "*No Confirmation.Refer to Admin*", "", "Host text", &r), 0);
        const auto log = receipt();
        for (const auto &e : c.expect)
            EXPECT_EQ(count(log, e.first), e.second) << c.name << ": " << e.first << "\n" << prntest::join(log);
    }
    PaySrvcGroupCount = 0;
    PaymentServiceCount = 0;
}

}  // namespace
