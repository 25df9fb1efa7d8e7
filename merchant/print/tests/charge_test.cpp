// The charge receipts: the dialling-code lines, the online charge receipt and the top-up receipt,
// their print cycle and middle printer check, against the receipt-log goldens.
#include <string.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/filemng.h"
#include "mhost/agent.h"
#include "core/topupop.h"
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

// Service 501 "Parking Fine" of group 50 "Municipality" with four parameters: "Plate" as entered,
// "Zone" one of a list, "Opts" several of a list, "Cls" by a digit code.
class PaymentReceipts : public BillReceipt {
  protected:
    void SetUp() override {
        BillReceipt::SetUp();
        memset(_PaySrvcGroups, 0, sizeof _PaySrvcGroups);
        memset(_PaymentService, 0, sizeof _PaymentService);
        memset(_PaymentParam, 0, sizeof _PaymentParam);
        memset(_PaymentParamList, 0, sizeof _PaymentParamList);
        _PaySrvcGroups[0].groupId[0] = 50;
        put(_PaySrvcGroups[0].name, "Municipality");
        PaySrvcGroupCount = 1;
        service(0, 501, "Parking Fine", 0);
        service(1, 2123, "Judiciary", 0);
        PaymentServiceCount = 2;
        struct {
            uint8_t id;
            const char *name, *title;
            uint8_t kind;
        } params[] = {{1, "Plate", "Plate No", 0}, {2, "Zone", "Zone", 2}, {3, "Opts", "Options", 7},
                      {4, "Cls", "Class", 20}, {5, "Hidden", "Hidden", 4}};
        for (size_t i = 0; i < std::size(params); ++i) {
            PaymentParameterRecord &p = _PaymentParam[i];
            p.paramNumber = params[i].id;
            put(p.name, params[i].name);
            put(p.prompt, params[i].title);
            p.inputType = params[i].kind;
            p.serviceId[0] = 501 & 0xFF;
            p.serviceId[1] = 501 >> 8;
        }
        PaymentParamCount = static_cast<int>(std::size(params));
        struct {
            uint8_t param, code;
            const char *text;
            uint8_t digit;
        } items[] = {{2, 1, "North", 0}, {2, 3, "South", 0}, {3, 1, "A", 0}, {3, 3, "C", 0}, {4, 0, "Class B", '2'}};
        for (size_t i = 0; i < std::size(items); ++i) {
            ParameterListItem &l = _PaymentParamList[i];
            l.paramNumber = items[i].param;
            l.itemCode = items[i].code;
            put(l.text, items[i].text);
            l.value = items[i].digit;
        }
        PaymentParamListCount = static_cast<int>(std::size(items));
        SelectedParam = 0;
        memset(&inf_fuel, 0, sizeof inf_fuel);
    }
    void TearDown() override {
        PaySrvcGroupCount = PaymentServiceCount = PaymentParamCount = PaymentParamListCount = 0;
        SelectedParam = 0;
        BillReceipt::TearDown();
    }
    static void service(int slot, int32_t id, const char *name, uint8_t type) {
        PaymentServiceRecord &s = _PaymentService[slot];
        s.serviceId[0] = static_cast<uint8_t>(id);
        s.serviceId[1] = static_cast<uint8_t>(id >> 8);
        s.groupId[0] = 50;
        put(s.name, name);
        s.serviceType = type;
    }
    // A payment of service 501 (or another) with the payment data text.
    static TransactionRecord record_s(const char *data, int32_t serviceId = 501) {
        TransactionRecord r = record_c();
        strcpy(r.f.procCode, "600000");
        strcpy(r.f.amount, "1000000");
        strcpy(r.f.field48, data);
        r.f.payGroupId[0] = 50;
        r.f.payServiceId[0] = static_cast<uint8_t>(serviceId);
        r.f.payServiceId[1] = static_cast<uint8_t>(serviceId >> 8);
        r.f.payServiceFlag = 1;
        return r;
    }
  public:
    int pay(TransactionRecord &r, const char *caption = "Customer Receipt", int merchant = 0, const char *debt = nullptr,
            const char *subsidy = nullptr, const char *discount = nullptr, int online = 1) {
        return Rep_PrintPaymentReport(caption, nullptr, nullptr, nullptr, &r, online, merchant, debt, subsidy, discount);
    }

  protected:
    static std::string line(const std::string &label, const std::string &value) {
        return "LINE [R s20 B \"" + value + "\"] [L s20 B \"" + label + "\"]";
    }
};

// The parameter values by kind, the unnamed ones numbered, long lines split.
TEST_F(PaymentReceipts, ParameterLines) {
    _TerminalLanguage = 1;
    const std::string longValue(26 - 10, 'v');  // "Plate No :" and the value: 26 characters
    struct {
        const char *data;
        std::vector<std::string> lines;
    } cases[] = {
        {"Plate=12A345$Zone=3$", {line("Plate No :", "12A345"), line("Zone :", "South")}},
        {"Zone=5$", {"LINE [L s20 B \"Zone :\"]"}},
        {"Cls=2$", {line("Class :", "Class B")}},
        {"X=1$Y=2$", {line("Item 1 :", "1"), line("Item 2 :", "2")}},
        {"Plate=ABCDEFGHIJKLMNOP$", {"LINE [L s20 B \"Plate No :\"]", "LINE [R s20 B \"ABCDEFGHIJKLMNOP\"]"}},
    };
    for (const auto &c : cases) {
        auto r = record_s(c.data);
        clear();
        EXPECT_EQ(pay(r), 0);
        const auto log = receipt();
        auto at = log.begin();
        for (const auto &l : c.lines) {
            at = std::find(at, log.end(), l);
            EXPECT_NE(at, log.end()) << c.data << ": " << l << "\n" << prntest::join(log);
        }
    }
    // Several of a list: the texts of the codes each ended by ','.
    for (const auto &c : std::vector<std::pair<const char *, std::vector<const char *>>>{
             {"Opts=1,3,$", {"A", "C"}}, {"Opts=1,3$", {"A"}}}) {
        auto r = record_s(c.first);
        clear();
        EXPECT_EQ(pay(r), 0);
        const std::string all = prntest::join(receipt());
        EXPECT_NE(all.find("\"Options :\""), std::string::npos) << all;
        EXPECT_EQ(count(receipt(), "LINE [R s20 B \"A\"]"), 1u) << c.first << "\n" << all;
        EXPECT_EQ(count(receipt(), "[R s20 B \"C\"]"), c.second.size() == 2 ? 1u : 0u) << c.first << "\n" << all;
    }
    // After a fault the copy numbers its unnamed parameters from 1 again.
    auto r = record_s("X=1$Y=2$");
    clear();
    term.ctl("printer fail-at 2 -3702");
    EXPECT_EQ(pay(r), 0);
    term.ctl("printer fail-at off");
    const auto log = receipt();
    EXPECT_EQ(count(log, "\"Item 1 :\""), 2u) << prntest::join(log);
    EXPECT_EQ(count(log, "\"Item 3 :\""), 0u) << prntest::join(log);
}

// The payment receipt's amounts, campaign, special mode, settlement and its other paths.
TEST_F(PaymentReceipts, AmountsAndPaths) {
    _TerminalLanguage = 1;
    struct Case {
        const char *name;
        std::function<int(PaymentReceipts &)> run;
        std::vector<std::pair<std::string, size_t>> expect;
    };
    const std::vector<Case> cases = {
        {"subsidy and discount", [](PaymentReceipts &t) { auto r = record_s("Plate=1$"); strcpy(r.f.f6Amount, "1000000");
                                                          return t.pay(r, "Customer Receipt", 0, nullptr, "300000", "100000"); },
         {{"600,000", 1}, {"Withdrawal:", 1}}},
        {"subsidy of the whole amount", [](PaymentReceipts &t) { auto r = record_s("Plate=1$");
                                                                 return t.pay(r, "Customer Receipt", 0, nullptr, "1000000", nullptr); },
         {{"Withdrawal:", 0}, {"Subsidies :", 1}}},
        {"foreign currency", [](PaymentReceipts &t) { set_config16(608, 978); prnCurrency = 978;
                                                      auto r = record_s("Plate=1$"); strcpy(r.f.f6Amount, "900000");
                                                      const int res = t.pay(r); set_config16(608, 364); prnCurrency = 364; return res; },
         {{"Currency:", 1}, {"RULE solid", 2}}},
        {"quillet without discount", [](PaymentReceipts &t) { auto r = record_s("");
                                                              strcpy(r.f.procCode, "600272");
                                                              r.raw[1002 + 32] = 4; memcpy(r.raw + 1002 + 33, "Camp", 4);
                                                              return t.pay(r, nullptr); },
         {{"\"Discountless Campaign\"", 1}, {"\"Camp\"", 1}, {"Parking Fine", 0}, {"LOGO quillet", 1}, {"Quillet", 0}}},
        {"quillet discount in dollars", [](PaymentReceipts &t) { auto r = record_s("");
                                                                 strcpy(r.f.procCode, "600272");
                                                                 r.raw[1002 + 4] = 1; r.raw[1002 + 24] = 5000 & 0xFF; r.raw[1002 + 25] = 5000 >> 8;
                                                                 return t.pay(r, "Customer Receipt"); },
         {{"\"5,000Dollar\"", 1}, {"\"Successful Buy/Customer\"", 1}}},
        {"special mode", [](PaymentReceipts &t) { SelectedParam = 54; auto r = record_s("Plate=1$");
                                                  const int res = t.pay(r); SelectedParam = 0; return res; },
         {{"Plate No", 0}, {"Amount:", 0}, {"Parking Fine", 0}}},
        {"short settlement", [](PaymentReceipts &t) { auto r = record_s("Plate=1$"); strcpy(r.f.settleAccount, "IR1");
                                                      return t.pay(r, "Merchant Receipt", 1); },
         {{"Settlement:", 0}, {"\"Parking Fine\"", 1}}},
        {"settlement", [](PaymentReceipts &t) { auto r = record_s("Plate=1$"); strcpy(r.f.settleAccount, "IR1234");
                                                return t.pay(r, "Merchant Receipt", 1); },
         {{"[R s20 B \"IR1234\"] [L s20 B \"Settlement:\"]", 1}}},
        {"card credit", [](PaymentReceipts &t) { auto r = record_s("Plate=1$"); strcpy(r.f.procCode, "120000"); return t.pay(r); },
         {{"Card Number", 0}, {"Trace/RRN", 0}, {"\"Successful Buy/Customer\"", 1}}},
        {"host items of each copy", [](PaymentReceipts &t) {
             auto r = record_s("*!#2" "00005Cust:0011" "01005Merc:0012");
             return t.pay(r, "Customer Receipt", 0) + t.pay(r, "Merchant Receipt", 1); },
         {{"\"Cust:\"", 1}, {"\"Merc:\"", 1}}},
    };
    for (const auto &c : cases) {
        clear();
        EXPECT_EQ(c.run(*this), 0) << c.name;
        const auto log = receipt();
        for (const auto &e : c.expect)
            EXPECT_EQ(count(log, e.first), e.second) << c.name << ": " << e.first << "\n" << prntest::join(log);
    }
}

// The judiciary service's items come after the date behind a rule; a fuel service paid with a
// fuel card goes to the fuel receipt; a kind-28 parameter puts the transaction QR code on the
// merchant copy.
TEST_F(PaymentReceipts, JudiciaryFuelAndQr) {
    _TerminalLanguage = 1;
    auto r = record_s("*!#1" "02005Case:003123", 2123);
    EXPECT_EQ(pay(r), 0);
    auto log = receipt();
    const auto date = std::find_if(log.begin(), log.end(), [](const std::string &l) { return l.find("\"Date:\"") != std::string::npos; });
    const auto item = std::find_if(log.begin(), log.end(), [](const std::string &l) { return l.find("\"Case:\"") != std::string::npos; });
    ASSERT_NE(item, log.end()) << prntest::join(log);
    EXPECT_LT(date, item) << prntest::join(log);
    EXPECT_EQ(*(item - 1), "RULE solid x3") << prntest::join(log);

    service(0, 501, "Parking Fine", 11);
    strcpy(inf_fuel.f.pan, "6037991111111111");
    r = record_s("");
    clear();
    EXPECT_EQ(pay(r), 0);
    EXPECT_EQ(count(receipt(), "Parking Fine"), 0u) << "the fuel payment receipt: " << prntest::join(receipt());
    memset(&inf_fuel, 0, sizeof inf_fuel);
    service(0, 501, "Parking Fine", 0);

    _PaymentParam[0].inputType = 28;
    r = record_s("Plate=1$");
    clear();
    EXPECT_EQ(pay(r, "Merchant Receipt", 1), 0);
    EXPECT_EQ(count(receipt(), "QR KIB,12345678"), 1u) << prntest::join(receipt());
    clear();
    EXPECT_EQ(pay(r, "Customer Receipt", 0), 0);
    EXPECT_EQ(count(receipt(), "QR "), 0u) << prntest::join(receipt());
}

// The failure receipt by response code; the host's error text; parameters by the error rules.
TEST_F(PaymentReceipts, ErrorReceipt) {
    _TerminalLanguage = 1;
    struct {
        int code;
        const char *text;
        const char *codeLine;  // "" for none
        int result;
    } cases[] = {
        {51, "Insufficient Fund", "51", 0}, {43, "Operation Failure.", "", 0}, {1, "Operation Failure.", "01", 0},
        {99, "", "", -1},
    };
    for (const auto &c : cases) {
        auto r = record_s("Plate=1$");
        clear();
        EXPECT_EQ(Rep_PrintPaymentErrorReport("Customer Receipt", nullptr, nullptr, &r, 0, c.code), c.result) << c.code;
        const auto log = receipt();
        if (c.result == -1) {
            EXPECT_TRUE(log.empty()) << prntest::join(log);
            continue;
        }
        EXPECT_EQ(count(log, "\"" + std::string(c.text) + "\""), 1u) << c.code << prntest::join(log);
        EXPECT_EQ(count(log, "Response Code:"), *c.codeLine ? 1u : 0u) << prntest::join(log);
        if (*c.codeLine) {
            EXPECT_EQ(count(log, line("Response Code:", c.codeLine)), 1u) << prntest::join(log);
        }
        EXPECT_EQ(count(log, "Error Message"), 0u) << prntest::join(log);
    }
    // The host's text; a hidden (kind 4) parameter and an unknown name left out; long lines split.
    auto r = record_s("Hidden=9$Nobody=8$Plate=ABCDEFGHIJKLMN$Zone=1$");
    clear();
    EXPECT_EQ(Rep_PrintPaymentErrorReport("Customer Receipt", std::string(24, '*').c_str(), "Limit reached", &r, 0, 51), 0);
    const auto log = receipt();
    const std::string all = prntest::join(log);
    EXPECT_EQ(count(log, "\"Error Message\""), 1u) << all;
    EXPECT_EQ(count(log, "\"Limit reached\""), 1u) << all;
    EXPECT_EQ(count(log, "Hidden") + count(log, "\"9\"") + count(log, "\"8\""), 0u) << all;
    EXPECT_EQ(count(log, "LINE [L s20 B \"Plate No :\"]"), 1u) << "23 characters at most on a line: " << all;
    EXPECT_EQ(count(log, line("Zone :", "North")), 1u) << all;
}

// The QR printout of a payment answer: its code, the provider name by the configuration file, the
// support number, and its state.
TEST_F(PaymentReceipts, QrPrintout) {
    _TerminalLanguage = 1;
    EXPECT_EQ(servicePaymentAdditional_printQr("Scan me", "PAYQR-0001"), 1);
    auto log = receipt();
    EXPECT_EQ(count(log, "QR PAYQR-0001"), 1u) << prntest::join(log);
    EXPECT_EQ(count(log, "\"Test PSP 02188888888\""), 1u) << prntest::join(log);
    write_psp_config(false);
    strcpy(EMCTXT, "02177777777");
    clear();
    EXPECT_EQ(servicePaymentAdditional_printQr("Scan me", "PAYQR-0002"), 1);
    EXPECT_EQ(count(receipt(), "\"Tolva Electronic Payment 02177777777\""), 1u) << prntest::join(receipt());
    _PosAuth.bytes[236] = '1';
    CL_Flag = 0;
    clear();
    EXPECT_EQ(servicePaymentAdditional_printQr("Scan me", "PAYQR-0003"), 1);
    EXPECT_EQ(count(receipt(), "\"Tolva Electronic Payment 02188888888\""), 1u) << prntest::join(receipt());
    // A printer out of paper after the printout: 0.
    term.ctl("printer status -3702");
    clear();
    EXPECT_EQ(servicePaymentAdditional_printQr("Scan me", "PAYQR-0004"), 0);
    term.ctl("printer status 0");
}

// The payment receipts in both languages: a customer copy with parameters and withdrawal, a
// reprint whose last list value is of kind 7 (the message line), the failure receipt.
TEST_F(PaymentReceipts, Golden) {
    std::string got;
    for (int lang : {0, 1}) {
        _TerminalLanguage = lang;
        const std::string l = " (language " + std::to_string(lang) + ")\n";
        auto r = record_s("Plate=12A345$Zone=3$X=1$");
        strcpy(r.f.f6Amount, "1000000");
        clear();
        EXPECT_EQ(pay(r, t("رسيد مشتري", "Customer Receipt").c_str(), 0, nullptr, "300000", "100000"), 0);
        got += "# customer copy" + l + prntest::join(receipt());
        r = record_s("Opts=1,3,$");
        strcpy(r.f.printText, "Paid at the desk");
        clear();
        EXPECT_EQ(pay(r, t("چاپ مجدد", "Print Again").c_str(), 0, nullptr, nullptr, nullptr, 0), 0);
        got += "# reprint with a message" + l + prntest::join(receipt());
        r = record_s("Plate=12A345$");
        clear();
        EXPECT_EQ(Rep_PrintPaymentErrorReport(t("رسيد مشتري", "Customer Receipt").c_str(), std::string(24, '*').c_str(),
                                              "Limit reached", &r, 0, 51),
                  0);
        got += "# failure 51" + l + prntest::join(receipt());
    }
    expect_golden("payment.log", got);
}

}  // namespace
