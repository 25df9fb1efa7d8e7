// receiptdrv: runs receipt calls in one process on the simulated terminal and prints their
// results, for the receipt tests. It opens the printer in its working directory (the receipt font
// at "./res/font/kibtahoma.ttf"; without it it says so and goes on) with the configuration of the print tests (terminal "12345678",
// merchant "Test Shop" / "Branch 2", model 0), changed by the options:
//
//   --lang fa|en                  the terminal language
//   --set Record.OFFSET=VALUE     a byte (decimal) or, quoted with ', a text at OFFSET of
//                                 TerminalConfig, PosAuth or TerminalFacility; "--set
//                                 TerminalConfig.608=978" writes 978 as a byte when it fits,
//                                 else as a little-endian 16-bit number
//   --global NAME=VALUE           prnCurrency, printTaxInfo, PaymentServiceID
//   --journal FILE                a TransactionRecord from "name = value" lines (field names of
//                                 the record; dateTime as 12 digits, originKind and category as
//                                 numbers; unnamed bytes zero)
//
// Commands (one argument each, fields separated by '|'): header:TITLE|CODE|BOLD, line:LABEL|VALUE|
// STYLE|REVERSE, amount:LABEL|AMOUNT, pan:PAN|ISSUER, footer (with the journal's reference number
// when one was loaded), barcode:NUMBER|DATETIME|AMOUNT, items:DATA|COPY, tax:ID|RRN, status; the
// card-purchase receipts of the journal record: purchase:MERCHANT|MESSAGE|DEBT|SUBSIDY|DISCOUNT
// (the flows' copy titles), noanswer:NAME, failure:CODE|ALERT|CUSTOMER|EXTRA,
// subsidy:TITLE|MESSAGE|SETTLEMENT; currency:EXCHANGE|RATE|WAGE|MAXIMUM|PERCENT, qrcode:TEXT|AMOUNT;
// report:MODE|FROM|TO|FROMTIME|TOTIME|FILTER|ACCOUNT builds the transaction report of the journal
// ring print only (no screen) and prints its result, count, STAN order, the 15 category sums and
// the 3 coupon sums; ACCOUNT "ACC-A" or "ACC-B" selects that one of the two terminal accounts.
// The charge tables: chargegroup:SLOT|CODE|OPERATOR|TITLE, chargeservice:INDEX|NAME|GROUPCODE|CODE;
// the charge and bill receipts of the journal record: charge:MARK|WITHPIN|INDEX (INDEX empty: the
// record's service index), topup:CELL|OPERATOR|TYPE|ONLINE, stored:KIND|CAPTION|GROUPCODE|CODE|
// CREDIT, pinreprint:GROUPCODE|INDEX|PIECE|COUNT, multi:CAPTION|INDEX|COUNT, batch:OPERATOR|WITHPIN,
// bill:TITLE|LABEL (the journal also takes field48, billType and chargeIndex); reprint:TITLE
// (the journal record printed again as the receipt of its kind). The charge-wallet receipts of
// the journal record's fields laid out as a wallet record: walletpin:INDEX|WITHPIN,
// wallettopup:CELL|OPERATOR|TYPE|SALE, walletfailure:CODE|ALERT|RESPONSE, walletreprint:CAPTION;
// and walletgift:PINRATE|TOPUPRATE. The top-up groups: topupgroup:SLOT|OPERATOR|NAMEFA|NAMEEN.
// Texts are UTF-8 and turned into Windows-1256. Each command prints one result line.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/filemng.h"
#include "core/termconfig.h"
#include "mcore/appstate.h"
#include "mcore/language.h"
#include "mdevice/vqprinter.h"
#include "mdevice/vqsys.h"
#include "mhost/agent.h"
#include "mstandin/payment.h"
#include "print/receipts.h"
#include "print/reportbuilder.h"
#include "prntest/receiptlog.h"

namespace {

// The receipt code reaches this object through _terminal_Facility, which main points here, and
// "--set TerminalFacility.OFFSET=..." writes to it through record(). It starts as zeros, so an
// option changes only the bytes it names.
TerminalFacility g_facility{};
// One record is shared by the commands that print from a journal. load_journal writes it through
// two views of the same bytes, raw offsets for texts and f members for numbers. It is not cleared
// between loads, so a second --journal is laid over the first.
TransactionRecord g_journal{};
// Only the footer command tests this. The other journal commands pass g_journal as it stands,
// which means a zeroed record when nothing was loaded.
bool g_have_journal = false;

// The result starts with one empty field, so it never comes back empty: "" gives one field, "a||b"
// gives three with the middle one empty, and "a|" gives two. There is no escape, so a text cannot
// contain the separator.
std::vector<std::string> split(const std::string &s, char sep) {
    std::vector<std::string> out(1);
    for (char c : s) {
        if (c == sep) out.emplace_back();
        else out.back().push_back(c);
    }
    return out;
}

// Missing trailing fields read as "", which atoi turns into 0, so a command may leave them out.
// The string is returned by value: a c_str() taken straight from the call is valid only until the
// end of that full expression, so texts needed longer are kept in named locals.
std::string arg(const std::vector<std::string> &a, size_t i) { return i < a.size() ? a[i] : ""; }
std::string cp(const std::string &utf8) { return prntest::to_cp1256(utf8); }

// Gives the start of the named record and its size, which set_bytes uses as the write limit. For
// an unknown name it returns nullptr and leaves *size untouched.
unsigned char *record(const std::string &name, size_t *size) {
    if (name == "TerminalConfig") {
        *size = sizeof *_TermConfig;
        return reinterpret_cast<unsigned char *>(_TermConfig);
    }
    if (name == "PosAuth") {
        *size = sizeof _PosAuth;
        return _PosAuth.bytes;
    }
    if (name == "TerminalFacility") {
        *size = sizeof g_facility;
        return reinterpret_cast<unsigned char *>(&g_facility);
    }
    return nullptr;
}

// Cuts the setting at its first '.' and first '=', so later ones may appear in the value, while a
// dot found only after the '=' is refused. False means nothing was written, and main then stops
// with exit code 2.
bool set_bytes(const std::string &setting) {
    size_t dot = setting.find('.'), eq = setting.find('=');
    if (dot == std::string::npos || eq == std::string::npos || eq < dot) return false;
    size_t size = 0;
    unsigned char *r = record(setting.substr(0, dot), &size);
    const size_t at = strtoul(setting.substr(dot + 1, eq - dot - 1).c_str(), nullptr, 10);
    const std::string value = setting.substr(eq + 1);
    if (!r) return false;
    // The length test keeps a single quote mark from counting as both the opening and the closing
    // one. Two quote marks with nothing between them are an empty text and write no bytes.
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
        const std::string t = cp(value.substr(1, value.size() - 2));
        // The limit is checked on the converted text, since a Persian letter takes two bytes in
        // UTF-8 but one in Windows-1256. No terminator is added: after a shorter text the old
        // bytes of the record still follow.
        if (at + t.size() > size) return false;
        memcpy(r + at, t.data(), t.size());
        return true;
    }
    const unsigned long v = strtoul(value.c_str(), nullptr, 10);
    // 978 is 0x3D2, so offset 608 gets 0xD2 and 609 gets 0x03. A value up to 255 writes one byte
    // and leaves its neighbour alone: with the starting 364 (108 and 1), "608=200" gives 200 and
    // 1, which read as 16 bits is 456. To set a small 16-bit number, set both bytes.
    if (v > 0xFF) {
        if (at + 2 > size) return false;
        r[at] = static_cast<unsigned char>(v);
        r[at + 1] = static_cast<unsigned char>(v >> 8);
        return true;
    }
    if (at >= size) return false;
    r[at] = static_cast<unsigned char>(v);
    return true;
}

// Sets one of three globals by exact name. The value is read as a decimal number, and text that is
// no number counts as 0. An unknown name returns false, so a misspelt option ends the run instead
// of being passed over.
bool set_global(const std::string &setting) {
    size_t eq = setting.find('=');
    if (eq == std::string::npos) return false;
    const std::string name = setting.substr(0, eq);
    const long v = strtol(setting.c_str() + eq + 1, nullptr, 10);
    if (name == "prnCurrency") prnCurrency = static_cast<uint16_t>(v);
    else if (name == "printTaxInfo") printTaxInfo = static_cast<int>(v);
    else if (name == "PaymentServiceID") _PaymentServiceID = static_cast<int>(v);
    else return false;
    return true;
}

// "name = value" lines of the journal record's text fields.
bool load_journal(const std::string &path) {
    std::ifstream f(path);
    if (!f) return false;
    struct Field {
        const char *name;
        size_t at, size;
    };
    // Each entry is a name, a byte offset into the raw record and the size of the field including
    // its terminator. A new text field needs only a line here, while a number goes into the lambda
    // below.
    static const Field kFields[] = {
        {"stan", TRN_OFF_STAN, 7},           {"rrn", TRN_OFF_REFERENCE, 13},   {"procCode", TRN_OFF_PROC_CODE, 7},
        {"amount", TRN_OFF_AMOUNT, 13},      {"pan", TRN_OFF_PAN, 20},         {"terminalId", 32, 9},
        {"approval", 41, 7},                 {"f6Amount", 81, 13},             {"settledAmount", 94, 13},
        {"printText", 107, 1000},            {"cardLabel", 2198, 20},          {"settleAccount", 2218, 30},
        {"subtitle", 2286, 51},              {"amountBeforeSubsidy", 4429, 13}, {"subsidyAmount", 4442, 13},
        {"subsidyRef", 4455, 21},            {"field48", 1107, 1000},          {"billType", 2268, 17},
    };
    // Numbers: the date-time as 12 digits (YYMMDDhhmmss, stored in BCD) and the one-byte codes.
    auto number = [](const std::string &name, const std::string &value) {
        // Two digits are packed into each byte, high digit first: "250312103045" becomes 0x25 0x03
        // 0x12 0x10 0x30 0x45. Only the length is tested, so the value has to consist of digits.
        if (name == "dateTime") {
            if (value.size() != 12) return false;
            for (size_t i = 0; i < 6; ++i)
                g_journal.f.dateTime[i] = static_cast<uint8_t>((value[2 * i] - '0') << 4 | (value[2 * i + 1] - '0'));
            return true;
        }
        const unsigned long v = strtoul(value.c_str(), nullptr, 10);
        if (name == "originKind") g_journal.f.originKind = static_cast<uint8_t>(v);
        else if (name == "category") g_journal.f.receiptVariant = static_cast<uint8_t>(v);
        else if (name == "chargeIndex") {
            // The index is split low byte first, the order in which the charge command puts it
            // together again: 300 is stored as 44 and 1.
            g_journal.f.chargeIndex[0] = static_cast<uint8_t>(v);
            g_journal.f.chargeIndex[1] = static_cast<uint8_t>(v >> 8);
        }
        else return false;
        return true;
    };
    for (std::string l; std::getline(f, l);) {
        size_t eq = l.find('=');
        // Empty lines, lines with '#' in the first column and lines without '=' are skipped. Only
        // the first '=' separates, so a value may contain others.
        if (l.empty() || l[0] == '#' || eq == std::string::npos) continue;
        auto trim = [](std::string s) {
            // Only spaces are removed; tabs and carriage returns stay in the text. For a blank
            // string both searches return npos: the first erase then removes everything, and npos
            // + 1 wraps to 0, which is a valid position for the second.
            s.erase(0, s.find_first_not_of(' '));
            s.erase(s.find_last_not_of(' ') + 1);
            return s;
        };
        const std::string name = trim(l.substr(0, eq)), value = trim(l.substr(eq + 1));
        bool known = false;
        for (const auto &fd : kFields)
            if (name == fd.name) {
                // At most size - 1 bytes are copied and the rest of that span is filled with
                // zeros, so a repeated name replaces the earlier value fully. The field's last
                // byte is not written and keeps the zero it started with as terminator: stan, with
                // size 7, holds six characters. The file's bytes go in unchanged, without cp().
                strncpy(reinterpret_cast<char *>(g_journal.raw + fd.at), value.c_str(), fd.size - 1);
                known = true;
            }
        // A name known to neither the table nor the lambda ends the load with false. Fields from
        // earlier lines are already in the record by then, but main exits before a command can use
        // them.
        if (!known && !number(name, value)) return false;
    }
    g_have_journal = true;
    return true;
}

// The charge-wallet record of the journal record's fields: each at its wallet position.
ChargeWalletRecord wallet_of_journal() {
    // Each entry gives the offset in the journal record, the offset in the wallet record and the
    // number of bytes. The seven entries from 25 to 81 move up by one byte; the others go to
    // unrelated places. The offsets on the left must stay in step with kFields: 1107, for one, is
    // field48, of which 800 of the 1000 bytes are taken.
    static const struct {
        size_t journal, wallet, size;
    } kMap[] = {
        {25, 26, 7},     {32, 33, 9},      {41, 42, 7},      {48, 49, 13},     {61, 62, 7},  {68, 69, 13},
        {81, 82, 13},    {2168, 95, 6},    {1107, 607, 800}, {2178, 1436, 20}, {2198, 1456, 20},
        {2256, 1408, 2},
    };
    // Starting from zeros means that wallet fields without an entry in kMap are empty instead of
    // undefined.
    ChargeWalletRecord w{};
    for (const auto &m : kMap) memcpy(w.raw + m.wallet, g_journal.raw + m.journal, m.size);
    // The bytes copied to 607 end at 607 + 800 - 1 = 1406. Clearing that last one ends the text
    // after at most 799 characters, which is needed because the source field may be longer than
    // the part taken.
    w.raw[606 + 800] = 0;
    return w;
}

// Runs one command: the part before the first colon selects the branch, the rest is cut into
// fields at '|'. Commands share the globals and the journal, so what one of them sets (charge
// tables, account selection, the tax bytes of _PosAuth) is still there for the next; their order
// on the command line matters.
void run(const std::string &command) {
    const size_t colon = command.find(':');
    // Without a colon this is substr(0, npos), the whole command, which is how "footer" and
    // "status" match. Only the first colon separates, so a field may contain more of them.
    const std::string name = command.substr(0, colon);
    const auto a = colon == std::string::npos ? std::vector<std::string>{} : split(command.substr(colon + 1), '|');
    // A fixed date and time for the header, in the same packed form as the journal's dateTime, so
    // the printed header does not depend on when the test runs.
    static const unsigned char kWhen[6] = {0x25, 0x03, 0x12, 0x10, 0x30, 0x45};
    if (name == "header") {
        const std::string title = cp(arg(a, 0));
        Rep_PrintLogo(title.empty() ? nullptr : title.c_str(), kWhen, nullptr, atoi(arg(a, 1).c_str()),
                      static_cast<unsigned char>(atoi(arg(a, 2).c_str())));
        printf("header logoDone=%d\n", logoDone.load());
    } else if (name == "line") {
        Rep_Print(cp(arg(a, 0)).c_str(), cp(arg(a, 1)).c_str(), static_cast<unsigned char>(atoi(arg(a, 2).c_str())),
                  static_cast<unsigned char>(atoi(arg(a, 3).c_str())));
        printf("line\n");
    } else if (name == "amount") {
        Rep_PrintAmount(cp(arg(a, 0)).c_str(), arg(a, 1).c_str());
        printf("amount\n");
    } else if (name == "pan") {
        Rep_PrintPan(arg(a, 0).c_str(), static_cast<int>(arg(a, 0).size()), cp(arg(a, 1)).c_str(), 0);
        printf("pan\n");
    } else if (name == "footer") {
        // Zeroed first, so without a journal the footer is printed from an empty structure and the
        // result line ends in "rrn=".
        RecFooterInfo footer{};
        if (g_have_journal) Rep_SetRecFooterInfoByTransInf(&g_journal, &footer);
        printf("footer %d rrn=%s\n", Rep_PrintFooter(&footer), footer.rrn);
    } else if (name == "barcode") {
        Rep_Barcode(arg(a, 0).c_str(), arg(a, 1).c_str(), nullptr, arg(a, 2).c_str());
        printf("barcode\n");
    } else if (name == "items") {
        PrintItem table[PRN_ITEMS_MAX];
        // The parse is tried on its own table for its result, and the table is released at once.
        // Rep_PrintAdditionalData is given the raw text again, not this table.
        const int r = fn_ConvertPrintItems(arg(a, 0).c_str(), table);
        fn_FreePrintItems(table);
        Rep_PrintAdditionalData(arg(a, 0).c_str(), atoi(arg(a, 1).c_str()));
        printf("items %d\n", r);
    } else if (name == "tax") {
        char area[50] = {};
        // The ID goes both into _PosAuth and to the start of the work area, at most 5 bytes each.
        // An ID shorter than 5 overwrites only its own length in _PosAuth, so bytes of an earlier
        // one can remain behind it.
        memcpy(_PosAuth.bytes + 277, arg(a, 0).c_str(), arg(a, 0).size() < 5 ? arg(a, 0).size() : 5);
        strncpy(area, arg(a, 0).c_str(), 5);
        convertTaxCode(area);
        // The RRN is put at offset 11 only after convertTaxCode has worked on the area, and takes
        // at most 12 bytes, up to offset 22. The zeros behind it end the string.
        strncpy(area + 11, arg(a, 1).c_str(), 12);
        iso_createTaxString(area);
        printf("tax %s\n", area);
    } else if (name == "purchase") {
        // purchase:MERCHANT|MESSAGE|DEBT|SUBSIDY|DISCOUNT, with the flows' copy titles
        const bool merchant = atoi(arg(a, 0).c_str()) != 0;
        const std::string title = cp(_TerminalLanguage == 0 ? (merchant ? "رسيد پذيرنده" : "رسيد مشتري")
                                                            : (merchant ? "Merchant Receipt" : "Customer Receipt"));
        const std::string msg = cp(arg(a, 1)), debt = arg(a, 2), subsidy = arg(a, 3), discount = arg(a, 4);
        // Turns an empty field into nullptr, so a command can leave an optional text out. The
        // pointer leads into the string passed in, which is why the texts are held in locals that
        // outlive the print call.
        auto opt = [](const std::string &t) { return t.empty() ? nullptr : t.c_str(); };
        printf("purchase %d\n", Rep_PrintPurchaseReport(title.c_str(), opt(msg), nullptr, nullptr, &g_journal,
                                                        merchant, opt(debt), opt(subsidy), opt(discount)));
    } else if (name == "noanswer") {
        printf("noanswer %d\n", Rep_Print_BadPurchase(nullptr, cp(arg(a, 0)).c_str(), nullptr, nullptr, &g_journal));
    } else if (name == "failure") {
        // failure:CODE|ALERT|CUSTOMER|EXTRA
        const std::string extra = cp(arg(a, 3));
        // The call takes the alert flag before the code, while the command has CODE first, so
        // fields 1 and 0 are swapped here on purpose. EXTRA is passed as an empty string when
        // missing, not as nullptr.
        printf("failure %d\n",
               Rep_PrintPurchaseErrorReport(extra.c_str(), nullptr, nullptr, nullptr, &g_journal,
                                            atoi(arg(a, 1).c_str()), atoi(arg(a, 0).c_str()), atoi(arg(a, 2).c_str())));
    } else if (name == "subsidy") {
        // subsidy:TITLE|MESSAGE|SETTLEMENT
        const std::string title = cp(arg(a, 0)), msg = cp(arg(a, 1));
        printf("subsidy %d\n", Rep_PrintSubsidePurchaseReport(title.c_str(), msg.empty() ? nullptr : msg.c_str(),
                                                              nullptr, nullptr, &g_journal, atoi(arg(a, 2).c_str())));
    } else if (name == "currency") {
        // currency:EXCHANGE|RATE|WAGE|MAXIMUM|PERCENT
        printf("currency %d\n",
               Rep_PrintCurrencyInfo(cp(arg(a, 0)).c_str(), arg(a, 1).c_str(), arg(a, 2).c_str(), arg(a, 3).c_str(),
                                     static_cast<unsigned char>(atoi(arg(a, 4).c_str()))));
    } else if (name == "qrcode") {
        printf("qrcode %d\n", Rep_PrintQR_Payment(arg(a, 0).c_str(), arg(a, 1).c_str()));
    } else if (name == "report") {
        // Static because g_sGlVars.accounts keeps pointing at the array after this command has
        // ended.
        static TerminalAccountRecord accounts[2];
        strcpy(accounts[0].accountNumber, "ACC-A");
        strcpy(accounts[1].accountNumber, "ACC-B");
        g_sGlVars.accounts = accounts;
        g_sGlVars.accountCount = 2;
        const std::string account = arg(a, 6);
        // The switch is the character '1', not the number 1. An empty ACCOUNT turns it off and
        // sets the index to -1; "ACC-B" selects index 1, and any other text selects index 0.
        _PosAuth.bytes[270] = account.empty() ? 0 : '1';
        i_reportBuilder_SelectedAccountIndex = account.empty() ? -1 : account == "ACC-B" ? 1 : 0;
        // The period, the filter and the account reach FnReportBuilder through globals, so they
        // must all be set before the call; only the mode is a parameter. Each report command sets
        // them anew, and nothing of the previous report's selection remains.
        From_Date = atoi(arg(a, 1).c_str());
        To_Date = atoi(arg(a, 2).c_str());
        snprintf(billFrom_DateTime, sizeof billFrom_DateTime, "%s", arg(a, 3).c_str());
        snprintf(billTo_DateTime, sizeof billTo_DateTime, "%s", arg(a, 4).c_str());
        ReportFilters = static_cast<uint16_t>(atoi(arg(a, 5).c_str()));
        ReportPresenter = 15;
        FormName = 12;
        const int r = FnReportBuilder(atoi(arg(a, 0).c_str()));
        std::string order;
        // Joins the STANs in list order, which shows how the builder sorted the transactions. An
        // empty list gives an empty "order=".
        for (const ReportNode *n = HeadOfReportList; n; n = n->next) order += std::string(order.empty() ? "" : ",") + n->data.stan;
        std::string sums;
        for (auto &s : SumTable) sums += std::string(sums.empty() ? "" : ",") + s;
        printf("report %d count=%d order=%s sums=%s coupon=%s,%s,%s\n", r, TxnCount, order.c_str(), sums.c_str(),
               SumTable_Subside[0], SumTable_Subside[1], SumTable_Subside[2]);
        // The release has to come after the list has been walked and the result line printed,
        // since both read the report's own data.
        FnReleaseReport();
    } else if (name == "chargegroup") {
        const int slot = atoi(arg(a, 0).c_str());
        // A bad slot still prints its one result line, and the run goes on with the next command.
        if (slot < 0 || slot >= CHARGEGROUP_CAP) {
            printf("chargegroup bad slot\n");
            return;
        }
        ChargeGroupRecord &g = _ChargeGroups[slot];
        memset(&g, 0, sizeof g);
        // Only the second byte of the code is written and the first stays 0 from the memset, so
        // the code has to fit in 0 to 255.
        g.groupCode[1] = static_cast<uint8_t>(atoi(arg(a, 1).c_str()));
        strncpy(g.name, cp(arg(a, 2)).c_str(), sizeof g.name);
        strncpy(g.name2, cp(arg(a, 3)).c_str(), sizeof g.name2);
        // Raises the count just far enough to take in this slot and never lowers it: slot 4 in an
        // empty table makes the count 5, and slots 0 to 3 count too, with whatever they hold.
        if (ChargeGroupCount <= slot) ChargeGroupCount = slot + 1;
        printf("chargegroup\n");
    } else if (name == "chargeservice") {
        const int index = atoi(arg(a, 0).c_str());
        if (index < 0 || index >= CHARGESERVICE_CAP) {
            printf("chargeservice bad index\n");
            return;
        }
        // The index is the position in the table itself, and no count is kept here as there is for
        // the groups. Clearing the entry first means that defining it again leaves nothing of the
        // old one.
        ChargeServiceRecord &s = _ChargeServices[index];
        memset(&s, 0, sizeof s);
        strncpy(s.title, cp(arg(a, 1)).c_str(), sizeof s.title);
        s.operatorCode = static_cast<uint8_t>(atoi(arg(a, 2).c_str()));
        s.serviceCode[1] = static_cast<uint8_t>(atoi(arg(a, 3).c_str()));
        printf("chargeservice\n");
    } else if (name == "charge") {
        const std::string mark = cp(arg(a, 0));
        // An empty INDEX takes the number from the record, low byte first: 44 and 1 give 44 + 256
        // = 300. An explicit 0 is not empty and does mean index 0.
        const int index = arg(a, 2).empty() ? (g_journal.f.chargeIndex[0] | g_journal.f.chargeIndex[1] << 8)
                                            : atoi(arg(a, 2).c_str());
        printf("charge %d\n", Rep_PrintChargeReport(mark.empty() ? nullptr : mark.c_str(), nullptr, nullptr, nullptr,
                                                    &g_journal, index, atoi(arg(a, 1).c_str())));
    } else if (name == "topup") {
        printf("topup %d\n", Rep_PrintTopupChargeReport(nullptr, nullptr, nullptr, nullptr, &g_journal, arg(a, 0).c_str(),
                                                        cp(arg(a, 1)).c_str(), atoi(arg(a, 2).c_str()),
                                                        static_cast<unsigned char>(atoi(arg(a, 3).c_str()))));
    } else if (name == "stored") {
        const std::string caption = cp(arg(a, 1));
        // The call's order differs from the command's: GROUPCODE and CODE come first, then KIND,
        // then CREDIT, which are fields 2, 3, 0 and 4.
        printf("stored %d\n", Rep_PrintOfflineChargeReport(caption.empty() ? nullptr : caption.c_str(), nullptr, nullptr,
                                                           nullptr, &g_journal, atoi(arg(a, 2).c_str()),
                                                           atoi(arg(a, 3).c_str()), atoi(arg(a, 0).c_str()),
                                                           atoi(arg(a, 4).c_str())));
    } else if (name == "pinreprint") {
        printf("pinreprint %d\n", Rep_PrintOfflineChargeReport_RePrint(&g_journal, atoi(arg(a, 0).c_str()),
                                                                       atoi(arg(a, 1).c_str()), arg(a, 2).c_str(),
                                                                       atoi(arg(a, 3).c_str())));
    } else if (name == "multi") {
        printf("multi %d\n", Rep_PrintMultiChargeReport(cp(arg(a, 0)).c_str(), nullptr, nullptr, nullptr, &g_journal,
                                                        atoi(arg(a, 1).c_str()), 0, atoi(arg(a, 2).c_str())));
    } else if (name == "batch") {
        printf("batch %d\n", Rep_PrintBatchChargeReport(nullptr, nullptr, nullptr, nullptr, &g_journal,
                                                        atoi(arg(a, 0).c_str()), atoi(arg(a, 1).c_str())));
    } else if (name == "bill") {
        const std::string title = cp(arg(a, 0)), label = cp(arg(a, 1));
        printf("bill %d\n", Rep_BillPrint(title.c_str(), label.empty() ? nullptr : label.c_str(), nullptr, nullptr,
                                          &g_journal));
    } else if (name == "topupgroup") {
        const int slot = atoi(arg(a, 0).c_str());
        if (slot < 0 || slot >= TOPUPGROUP_CAP) {
            printf("topupgroup bad slot\n");
            return;
        }
        TopupGroupRecord &g = _TopupGroups[slot];
        memset(&g, 0, sizeof g);
        g.operatorType = static_cast<uint8_t>(atoi(arg(a, 1).c_str()));
        strncpy(g.nameFa, cp(arg(a, 2)).c_str(), sizeof g.nameFa);
        // Unlike nameFa, the English name is stored without conversion, so it should be plain
        // ASCII.
        strncpy(g.nameEn, arg(a, 3).c_str(), sizeof g.nameEn);
        if (TopupGroupCount <= slot) TopupGroupCount = slot + 1;
        printf("topupgroup\n");
    } else if (name == "reprint") {
        Rep_PrintTxn(cp(arg(a, 0)).c_str(), &g_journal, 1);
        printf("reprint\n");
    } else if (name == "walletpin") {
        // The wallet record is built afresh from the journal for each wallet command, so what a
        // print call may do with it cannot carry over to the next.
        const ChargeWalletRecord w = wallet_of_journal();
        printf("walletpin %d\n", Rep_PrintChargeReport_ChargeWallet(nullptr, nullptr, nullptr, nullptr, &w,
                                                                   atoi(arg(a, 0).c_str()), atoi(arg(a, 1).c_str())));
    } else if (name == "wallettopup") {
        const ChargeWalletRecord w = wallet_of_journal();
        printf("wallettopup %d\n",
               Rep_Print_ChargeWallet_TopupChargeReport(nullptr, nullptr, nullptr, nullptr, &w, arg(a, 0).c_str(),
                                                        cp(arg(a, 1)).c_str(), atoi(arg(a, 2).c_str()),
                                                        static_cast<unsigned char>(atoi(arg(a, 3).c_str()))));
    } else if (name == "walletfailure") {
        const ChargeWalletRecord w = wallet_of_journal();
        // The code stays a text here, and an empty one becomes nullptr; the failure command, by
        // contrast, passes its code as a number.
        const std::string code = arg(a, 0);
        printf("walletfailure %d\n",
               Rep_PrintChargeWalletPurchaseErrorReport(code.empty() ? nullptr : code.c_str(), nullptr, nullptr, nullptr,
                                                        &w, atoi(arg(a, 1).c_str()), atoi(arg(a, 2).c_str())));
    } else if (name == "walletgift") {
        // The rates are passed by address, so they need variables of their own. An empty field
        // gives 0.0, not a missing rate.
        const float pin = strtof(arg(a, 0).c_str(), nullptr), topup = strtof(arg(a, 1).c_str(), nullptr);
        printf("walletgift %d\n", Rep_PrintChargeWalletGift(&pin, &topup));
    } else if (name == "walletreprint") {
        const ChargeWalletRecord w = wallet_of_journal();
        printf("walletreprint %d\n", Rep_PrintTxn_ChargeWallet(cp(arg(a, 0)).c_str(), &w, 1));
    } else if (name == "status") {
        printf("status %d\n", VqPrnStatus());
    } else {
        // An unknown command only prints this line, and the exit code is still 0; a test notices
        // it in the output, whereas a bad option ends the run with 2.
        printf("unknown %s\n", name.c_str());
    }
}

}  // namespace

// Works in a fixed order: default configuration, options, printer, commands. Returns 2 for a bad
// option, 1 when the printer does not open or initialise, and otherwise 0, whatever the print
// calls returned.
int main(int argc, char **argv) {
    // The defaults are written before the options are read, so that --set can override them.
    memset(_TermConfig, 0, sizeof *_TermConfig);
    memcpy(reinterpret_cast<unsigned char *>(_TermConfig) + 585, "12345678", 8);
    // 364 is 0x16C, stored low byte first as 108 and 1, the same layout that set_bytes uses for a
    // value above 255.
    reinterpret_cast<unsigned char *>(_TermConfig)[608] = 364 & 0xFF;  // the rial
    reinterpret_cast<unsigned char *>(_TermConfig)[609] = 364 >> 8;
    memcpy(_PosAuth.bytes + 20, "Test Shop", 9);
    memcpy(_PosAuth.bytes + 66, "Branch 2", 8);
    _terminal_Facility = &g_facility;
    _TerminalLanguage = 0;
    strcpy(g_sGlVars.pspConfig.pspNameEn, "Test PSP");
    strcpy(g_sGlVars.pspConfig.pspNameFa, cp("پرداخت آزمون").c_str());
    strcpy(EMCTXT, "02188888888");
    // Commands are only collected while the arguments are read and run afterwards, so an option
    // applies to all of them, even to those standing before it on the command line.
    std::vector<std::string> commands;
    for (int i = 1; i < argc; ++i) {
        const std::string o = argv[i];
        // For the last argument this is empty. An option missing its value then fails in its own
        // check: "" is no language, has no '=' and opens no file.
        const std::string v = i + 1 < argc ? argv[i + 1] : "";
        bool ok = true;
        // Skips the value so that it is not taken for a command. o and v are already copied, so
        // moving i here does not affect the tests below.
        if (o.rfind("--", 0) == 0) ++i;
        if (o == "--lang") {
            ok = v == "fa" || v == "en";
            _TerminalLanguage = v == "en" ? 1 : 0;
        } else if (o == "--set") {
            ok = set_bytes(v);
        } else if (o == "--global") {
            ok = set_global(v);
        } else if (o == "--journal") {
            ok = load_journal(v);
        } else if (o.rfind("--", 0) == 0) {
            ok = false;
        } else {
            commands.push_back(o);
        }
        if (!ok) {
            fprintf(stderr, "receiptdrv: bad option %s %s\n", o.c_str(), v.c_str());
            return 2;
        }
    }
    // The || stops at the first failure, so VqPrnInit is not called on a printer that did not
    // open.
    if (DevPrinter_Open() != 0 || VqPrnInit() != 0) {
        fprintf(stderr, "receiptdrv: no printer\n");
        return 1;
    }
    // Without the receipt font the receipts are laid out all the same (and fail as printed).
    if (DevPrinter_OpenFont("kibtahoma.ttf") != 0) fprintf(stderr, "receiptdrv: the receipt font did not load\n");
    VqPrnInit();
    {
        // One scope spans all commands, so their output belongs to the same receipt. The inner
        // braces make it end before VqPrnClose, while the printer is still open.
        PrnReceiptScope whole;
        for (auto &c : commands) run(c);
    }
    VqPrnClose();
    return 0;
}
