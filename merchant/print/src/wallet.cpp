// The charge-wallet receipts: charge PINs and top-ups paid from the merchant's wallet, the wallet's
// balance, summary and gift table, its failure and no-answer receipts, and the reprint of a record
// of the wallet's journal.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "chargeint.h"
#include "core/filemng.h"
#include "core/termconfig.h"
#include "mcore/amount.h"
#include "mcore/conv.h"
#include "mcore/textops.h"
#include "mdevice/vqprinter.h"
#include "mdevice/vqsys.h"
#include "mpinpad/link.h"
#include "core/topupop.h"
#include "mstandin/payment.h"
#include "mui/idle.h"
#include "mui/msgbox.h"
#include "prnint.h"
#include "prnlabels.h"
#include "prnreprint.h"
#include "wallettext.h"

namespace {

using prn::Label;
using namespace prn::labels;
using namespace prn::chg;
using namespace prn::wallet_texts;

// Taken from the struct member, so the buffers of kWalletText + 1 bytes follow its size. The
// assert guards the places that hold the numbers as literals: wallet_as_journal moves 800 bytes
// from 607, and the service index is read at 1408, just past the text, which ends at byte 1406.
constexpr size_t kWalletText = sizeof(ChargeWalletFields::field48);  // the charge text at 607
static_assert(kWalletText == 800, "the wallet's charge text is 800 bytes");

// A text of the wallet record of at most width bytes.
template <size_t N>
void wfield(char (&out)[N], const ChargeWalletRecord *rec, size_t at, size_t width) {
    // The limit counts the terminator: width + 1, or the whole buffer when that is smaller. A
    // width of 12 into char[14] gives 13; a width of 6 into char[7] gives 7. The field's own width
    // is thus the bound even when the buffer is larger, which keeps the neighbouring field out of
    // the text.
    prn::copy(out, width + 1 < N ? width + 1 : N, reinterpret_cast<const char *>(rec->raw + at));
}

// Built byte by byte, so neither the alignment of the record nor the byte order of the processor
// matters: 2C 01 gives 0x012C, that is 300.
uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// Low byte first, like le16. Each byte is widened to unsigned before its shift, because a top byte
// of 80 or more would otherwise be shifted into the sign bit of an int. FF FF FF FF comes out as
// -1.
int32_t le32(const uint8_t *p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// Terminal ID (33), and trace (42) with reference (49).
void wallet_tid(const ChargeWalletRecord *record) {
    char tid[9];
    wfield(tid, record, 33, 8);
    Rep_PrintTerminalID(tid);
}
void wallet_trace(const ChargeWalletRecord *record) {
    char trace[7], rrn[13];
    wfield(trace, record, 42, 6);
    wfield(rrn, record, 49, 12);
    Rep_Print_TraceNo_RRN(trace, rrn);
}

// The amount (69), and the charge profit (82) when it is given and differs from the amount.
void wallet_amount(const ChargeWalletRecord *record, bool profit) {
    // The buffer g serves both amounts in turn, so the first must be printed before the second is
    // grouped. Callers that need a currency other than the one in force set prnCurrency before
    // they call this.
    char amount[14], second[14], g[40];
    wfield(amount, record, 69, 12);
    wfield(second, record, 82, 12);
    grouped(amount, g);
    Rep_PrintAmount(kAmount.get(), g);
    // The stored texts are compared, not their values: 000000100000 against 000000095000 prints
    // the profit line, equal texts print one line, and the same value with different zero padding
    // would count as different.
    if (profit && second[0] && strcmp(second, amount) != 0) {
        grouped(second, g);
        Rep_PrintAmount(kProfit.get(), g);
    }
}

// Serial and PIN of a single charge: the charge text from its second character, split at '='.
ChargePieces single_pieces(const ChargeWalletRecord *record) {
    char text[kWalletText + 1];
    wfield(text, record, 607, kWalletText);
    // An empty text is passed as it is, since one step further would go past its terminator.
    return charge_pieces(text[0] ? text + 1 : text);
}

// The charge service by index, with its group.
struct ServiceTexts {
    const ChargeGroupRecord *group;
    ChargeTexts texts;
};
// An unknown index gives no service and so no group; texts_of is still called, with null for both.
// The group pointer is handed on as found, so a caller must test it before use.
ServiceTexts service_texts(int index) {
    const ChargeServiceRecord *s = service_at(index);
    const ChargeGroupRecord *g = s ? group_by_code(s->operatorCode) : nullptr;
    return {g, texts_of(s, g)};
}

void title_logo(const char *groupTitle, const Label &kind) {
    char title[kExtra];
    prn::copy(title, groupTitle);
    append(title, sizeof title, " - ");
    append(title, sizeof title, kind.get());
    Rep_PrintLogo(title, nullptr, nullptr, 0, 0);
}

// Fills entries 1 to 3 only. Entry 0 is left to the receipts that take a first footer text, which
// set it themselves. Receipts with no footer texts skip this helper and set the logo number
// directly.
void footer_texts(RecFooterInfo &footer, const char *t2, const char *t3, const char *t4) {
    prn::copy(footer.texts[1], t2);
    prn::copy(footer.texts[2], t3);
    prn::copy(footer.texts[3], t4);
    footer.footerLogo = 16;
}

// The top-up title: "Topup Charge" with the special or normal form of the operator, or " - ".
void topup_title(const char *operatorTitle, int chargeType) {
    // Charge type 1 decides first, whatever the operator. The normal form is given only to an
    // operator whose name equals the text of kIrancell in the language now in use, so
    // operatorTitle has to be in that same language; topup_data takes care of this by refreshing
    // the name before it copies it.
    char title[kExtra];
    prn::copy(title, kTopup.get());
    const char *op = operatorTitle ? operatorTitle : "";
    if (chargeType == 1) {
        append(title, sizeof title, "-");
        append(title, sizeof title, kAmazing.get());
        append(title, sizeof title, " ");
    } else if (strcmp(op, kIrancell.get()) == 0) {
        append(title, sizeof title, "-");
        append(title, sizeof title, kNormal.get());
        append(title, sizeof title, " ");
    } else {
        append(title, sizeof title, " - ");
    }
    append(title, sizeof title, op);
    Rep_PrintLogo(title, nullptr, nullptr, 0, 0);
}

// Reads the six characters at 62 and wants an exact match, so a shorter stored code does not
// match.
bool code_is(const ChargeWalletRecord *record, const char *code) {
    char c[7];
    wfield(c, record, 62, 6);
    return strcmp(c, code) == 0;
}

}  // namespace

namespace prn {

// Writes the number with a leading 0 of its own, so cell is expected without one. For 9121234567
// the plain form is 09121234567 and the masked one 0912-**-567. At most 15 characters of cell are
// used, which with the 0 and the terminator stay within the 24 bytes of out.
void cell_text(const char *cell, bool masked, char (&out)[24]) {
    char digits[16];
    prn::copy(digits, cell);
    prn::copy(out, "0");
    if (!masked) {
        append(out, sizeof out, digits);
        return;
    }
    const size_t n = strlen(digits);
    char head[4] = {}, tail[4] = {};
    // Both copies are cut to what the number holds, and the zeroed arrays supply the terminators.
    // The tail starts at the eighth digit, so a number of seven digits or fewer ends after the
    // mask: 912123 gives 0912-**-.
    memcpy(head, digits, n < 3 ? n : 3);
    if (n > 7) memcpy(tail, digits + 7, n - 7 < 3 ? n - 7 : 3);
    append(out, sizeof out, head);
    append(out, sizeof out, "-**-");
    append(out, sizeof out, tail);
}

// Reads a top-up text of the form cell=type: 9121234567=1 gives that cell and charge type 1. The
// result is false, with out cleared, when the text is null or under five characters, or when '='
// is absent, comes first or follows more than 19 characters. Besides filling out, it rewrites
// nameLang in the shared group table.
bool topup_data(const char *text, TopupData &out) {
    out = TopupData{};
    if (!text || strnlen(text, 5) < 5) return false;
    const char *eq = strchr(text, '=');
    if (!eq || eq == text || eq - text > 19) return false;
    // No terminator is copied; the one after the cell comes from the reset of out at the top.
    memcpy(out.cell, text, static_cast<size_t>(eq - text));
    // Reading stops at the first character that is not a digit, and a type without digits becomes
    // 0.
    out.chargeType = atoi(eq + 1);
    const int op = GetOperator(out.cell);
    // The clamp keeps the loop inside the table even if the stored count is negative or too large.
    const int groups = std::clamp(TopupGroupCount, 0, static_cast<int>(TOPUPGROUP_CAP));
    // The first group is the fallback: it stays chosen when no operator type matches, and also
    // when the count is 0. Among several matches the first one wins.
    TopupGroupRecord *group = &_TopupGroups[0];
    for (int i = 0; i < groups; ++i) {
        if (_TopupGroups[i].operatorType == op) {
            group = &_TopupGroups[i];
            break;
        }
    }
    memset(group->nameLang, 0, sizeof group->nameLang);
    // The name is chosen anew at each call, so a change of language since the last one shows up in
    // the operator name and still agrees with the labels that topup_title compares it with.
    memcpy(group->nameLang, prn::persian() ? group->nameFa : group->nameEn, sizeof group->nameLang);
    table_text(out.operatorName, group->nameLang, sizeof group->nameLang);
    return true;
}

// Makes a journal record from a wallet record, so that receipts written for the journal can print
// it. The wallet record is only read; out belongs to the caller and is overwritten whole.
void wallet_as_journal(const ChargeWalletRecord *wallet, TransactionRecord *out) {
    struct Move {
        uint16_t from, to, width;
    };
    // Each row is source offset, target offset and width. The early fields sit one byte lower in
    // the journal, and their widths take in the byte after the text: the 12-character amount at 69
    // moves to 68 as 13 bytes. The binary numbers, such as the index at 1408 and the count at
    // 1412, move as raw bytes and keep their byte order.
    static constexpr Move kMoves[] = {
        {26, 25, 7},     {33, 32, 9},       {42, 41, 7},      {49, 48, 13},    {62, 61, 7},    {69, 68, 13},
        {82, 81, 13},    {95, 2168, 6},     {105, 2363, 20},  {125, 2218, 30}, {607, 1107, 800}, {1408, 2256, 2},
        {1412, 2260, 4}, {1420, 2252, 4},   {1428, 4424, 4},  {1436, 2178, 20}, {1456, 2198, 20},
    };
    // The clearing has to come before the moves. A journal field with no row in the table is left
    // as zero bytes instead of stack remains.
    memset(out, 0, sizeof *out);
    for (const Move &m : kMoves) memcpy(out->raw + m.to, wallet->raw + m.from, m.width);
}

}  // namespace prn


// Prints the prepaid charge receipt paid from the merchant's credit. The work is in the function
// given to receipt_cycle, which prints the body and fills in the footer; a missing record is
// refused with 255 before anything is printed.
int Rep_PrintChargeReport_ChargeWallet(const char *mark, const char *footerText2, const char *footerText3,
                                       const char *footerText4, const ChargeWalletRecord *record, int serviceIndex,
                                       int withPin) {
    if (!record) return 255;
    return prn::receipt_cycle(record, [&](RecFooterInfo &footer) {
        const ChargeTexts texts = charge_texts(serviceIndex);
        char title[kExtra], extra[kExtra];
        prn::copy(title, kPrepaid.get());
        append(title, sizeof title, " - ");
        // Without a mark the group and service names finish the title itself. With one, the title
        // stops after the dash, and group, mark and service go together into the extra line.
        if (prn::empty(mark)) {
            append(title, sizeof title, texts.title);
            append(title, sizeof title, " ");
            append(title, sizeof title, texts.service);
            Rep_PrintLogo(title, nullptr, nullptr, 0, 0);
        } else {
            prn::copy(extra, texts.title);
            append(extra, sizeof extra, " - ");
            append(extra, sizeof extra, mark);
            append(extra, sizeof extra, " ");
            append(extra, sizeof extra, texts.service);
            Rep_PrintLogo(title, nullptr, extra, 0, 0);
        }
        Rep_PrintCenter(kMerchantCredit.get());
        Rep_PrintBold(kCustomerRcp.get(), 1);
        // When withPin is 0 the operator's charge command, the serial and the PIN are left out
        // together, and the charge text is not read at all.
        if (withPin) {
            Rep_PrintCharge_CMD(texts.operatorName, 0);
            const ChargePieces pieces = single_pieces(record);
            Rep_Print(kSerial.get(), pieces.serial, 0, 0);
            Rep_PrintChargePin(kPin.get(), pieces.pin);
        }
        wallet_tid(record);
        // A non-zero check ends the body here with 1, so trace, date, amount and footer texts are
        // not reached.
        if (prn::middle_check() != 0) return 1;
        wallet_trace(record);
        date_line(kDate, record->raw + 95);
        prnCurrency = terminal_currency();
        wallet_amount(record, false);
        footer_texts(footer, footerText2, footerText3, footerText4);
        return 0;
    });
}

namespace {

// The summary of a wallet multiple charge or the merchant copy of a single PIN.
int wallet_summary(const char *caption, const char *footerText2, const char *footerText3, const char *footerText4,
                   const ChargeWalletRecord *record, const ChargeTexts &texts, int pinCount, int mode) {
    // The caption serves only as a flag here: its text is not printed, but its presence makes the
    // receipt a reprint.
    const bool reprint = !prn::empty(caption);
    return prn::receipt_cycle(record, [&](RecFooterInfo &footer) {
        title_logo(texts.title, mode == 50 ? kSinglePin : kMultiple);
        Rep_PrintCenter(kMerchantCredit.get());
        // Three headings from two conditions: no caption gives kMerchantRcp in both modes; with a
        // caption, mode 50 gives kMerchantAgain and another mode kSuccessAgain.
        Rep_PrintBold((!reprint ? kMerchantRcp : mode == 50 ? kMerchantAgain : kSuccessAgain).get(), 1);
        wallet_tid(record);
        Rep_Print(kChargeType.get(), texts.service, 0, 0);
        // Mode 50 is the merchant copy of a single PIN, so the number of PINs is left out. In the
        // other case 3 prints as 3, followed by kPieces in Persian.
        if (mode != 50) {
            char count[24];
            Int2Asc(pinCount, count);
            if (prn::persian()) append(count, sizeof count, kPieces);
            Rep_Print(kPurchaseCount.get(), count, 0, 0);
        }
        wallet_trace(record);
        date_line(kDate, record->raw + 95);
        wallet_amount(record, true);
        // A reprinted single-PIN copy ends here with the logo number alone, without the reprint
        // notice and without the caller's footer texts.
        if (reprint && mode == 50) {
            footer.footerLogo = 16;
            return 0;
        }
        if (reprint) Rep_PrintCenter(kReprintNotice.get());
        footer_texts(footer, footerText2, footerText3, footerText4);
        return 0;
    });
}

}  // namespace

// Prints the merchant's summary and, for the reprint of a multiple charge, the PINs after it. A
// first print, and mode 50 with or without a caption, needs the summary alone. The summary itself
// shows no PIN.
int Rep_PrintMultiChargeReport_ChargeWallet(const char *caption, const char *footerText2, const char *footerText3,
                                            const char *footerText4, const ChargeWalletRecord *record, int serviceIndex,
                                            int, int pinCount, int mode) {
    if (!record) return 255;
    // Lives until the function returns, so it spans the summary and all the PIN receipts, not one
    // cycle.
    PrnReceiptScope whole;
    const ServiceTexts st = service_texts(serviceIndex);
    if (prn::empty(caption) || mode == 50)
        return wallet_summary(caption, footerText2, footerText3, footerText4, record, st.texts, pinCount, mode);
    // The reprint of a multiple charge: the summary in its own cycle, then every PIN on a receipt
    // of its own (however many the text holds); a fault left after the last one prints it all again.
    char charge[kWalletText + 1];
    wfield(charge, record, 607, kWalletText);
    // One more than the number of separators is the most pieces the text can give, so the vector
    // is sized from the text and not from pinCount. With two ';' there is room for three pieces.
    const int capacity = 1 + static_cast<int>(std::count(charge, charge + strlen(charge), ';'));
    std::vector<SplitItem> pieces(static_cast<size_t>(capacity));
    const int n = Str_Split(pieces.data(), capacity, charge, ';');
    for (;;) {
        // A failed summary or PIN receipt ends the whole print with 255; the receipts after it are
        // not tried.
        if (wallet_summary(caption, footerText2, footerText3, footerText4, record, st.texts, pinCount, mode) != 0)
            return 255;
        // Starts at 1 because piece 0 is what stands before the first ';' and is not a charge. A
        // text like x;1=2;3=4 therefore gives two receipts, for 1=2 and 3=4.
        for (int i = 1; i < n; ++i) {
            const SplitItem &item = pieces[static_cast<size_t>(i)];
            // The length is bounded by the item's array, so a piece that fills it without a
            // terminator is still read correctly; the string then supplies the terminator that the
            // receipt needs.
            const std::string piece(item.text, strnlen(item.text, SPLIT_ITEM_TEXT));
            // A service without a group passes -1 as the group code.
            if (Rep_PrintOfflineChargeReport_RePrint_Wallet(record, st.group ? st.group->groupCode[1] : -1,
                                                            serviceIndex, piece.c_str()) != 0)
                return 255;
        }
        if (VqPrnStatus() == 0) return 0;
        // Zero from CheckPrinter goes round again from the summary, so PINs already on paper are
        // printed a second time; another answer gives up with 255.
        if (CheckPrinter(1) != 0) return 255;
    }
}

// Prints the customer's receipt of a single charge, PIN included. The caption is again only a
// flag: it changes the heading and leaves out the profit line. The merchant's copy of the same
// sale comes from Rep_PrintMultiChargeReport_ChargeWallet with mode 50.
int Rep_PrintSingleChargeReport_ChargeWallet(const char *caption, const char *footerText2, const char *footerText3,
                                             const char *footerText4, const ChargeWalletRecord *record,
                                             int serviceIndex, int, int) {
    if (!record) return 255;
    const bool reprint = !prn::empty(caption);
    return prn::receipt_cycle(record, [&](RecFooterInfo &footer) {
        const ChargeTexts texts = charge_texts(serviceIndex);
        title_logo(texts.title, kSinglePin);
        Rep_PrintCenter(kMerchantCredit.get());
        Rep_PrintBold((reprint ? kCustomerAgain : kSuccess).get(), 1);
        Rep_PrintCharge_CMD(texts.operatorName, 0);
        Rep_Print(kChargeType.get(), texts.service, 0, 0);
        const ChargePieces pieces = single_pieces(record);
        Rep_Print(kSerial.get(), pieces.serial, 0, 0);
        Rep_PrintChargePin(kPin.get(), pieces.pin);
        wallet_tid(record);
        wallet_trace(record);
        date_line(kDate, record->raw + 95);
        wallet_amount(record, !reprint);
        footer_texts(footer, footerText2, footerText3, footerText4);
        return 0;
    });
}

// Prints the customer's top-up receipt. The sale flag sets two things together: non-zero gives the
// customer heading and the full cell number, zero gives the reprint heading and the masked number.
int Rep_Print_ChargeWallet_TopupChargeReport(const char *footerText1, const char *footerText2, const char *footerText3,
                                             const char *footerText4, const ChargeWalletRecord *record,
                                             const char *cellNumber, const char *operatorTitle, int chargeType,
                                             unsigned char sale) {
    if (!record) return 255;
    return prn::receipt_cycle(record, [&](RecFooterInfo &footer) {
        topup_title(operatorTitle, chargeType);
        Rep_PrintCenter(kMerchantCredit.get());
        Rep_PrintBold((sale ? kCustomerRcp : kSuccessAgain).get(), 1);
        wallet_tid(record);
        VqDelayMs(300);
        if (prn::middle_check() != 0) return 1;
        wallet_trace(record);
        date_line(kDate, record->raw + 95);
        char cell[24];
        prn::cell_text(cellNumber, sale == 0, cell);
        Rep_Print(kCellphone.get(), cell, 0, 0);
        // The amount is printed under currency 364 and the terminal's own currency is put back at
        // once, since prnCurrency is shared by the receipts. The early return above comes before
        // the change, so it cannot leave 364 behind.
        prnCurrency = 364;
        wallet_amount(record, false);
        prnCurrency = terminal_currency();
        // footer_texts begins at entry 1, so the first text is set here.
        prn::copy(footer.texts[0], footerText1);
        footer_texts(footer, footerText2, footerText3, footerText4);
        return 0;
    });
}

// One body for two slips of a top-up. In a reprint (sale 0) a caption makes it the customer's
// slip, with the masked cell number and no profit line; without a caption it is the merchant's,
// with the profit and no number. Rep_PrintTxn_ChargeWallet relies on this by calling it first with
// its caption and then with null.
int Rep_Print_ChargeWallet_TopupChargeReport_Merchant(const char *caption, const char *footerText2,
                                                      const char *footerText3, const char *footerText4,
                                                      const ChargeWalletRecord *record, const char *cellNumber,
                                                      const char *operatorTitle, int chargeType, unsigned char sale) {
    if (!record) return 255;
    const bool captioned = !prn::empty(caption);
    return prn::receipt_cycle(record, [&](RecFooterInfo &footer) {
        topup_title(operatorTitle, chargeType);
        Rep_PrintCenter(kMerchantCredit.get());
        // A sale takes the merchant heading whether or not there is a caption; the caption counts
        // only in a reprint.
        Rep_PrintBold((sale ? kMerchantRcp : captioned ? kCustomerAgain : kMerchantAgain).get(), 1);
        wallet_tid(record);
        VqDelayMs(300);
        if (prn::middle_check() != 0) return 1;
        wallet_trace(record);
        date_line(kDate, record->raw + 95);
        if (sale == 0 && captioned) {
            char cell[24];
            prn::cell_text(cellNumber, true, cell);
            Rep_Print(kCellphone.get(), cell, 0, 0);
            if (!prn::persian()) VqPrnStep(5);
        }
        prnCurrency = 364;
        wallet_amount(record, !captioned);
        prnCurrency = terminal_currency();
        footer_texts(footer, footerText2, footerText3, footerText4);
        return 0;
    });
}

// Prints one of two receipts, chosen by the code in the record: 860000 is a purchase of credit,
// with card, bank and paid amount; another code is a plain balance. The card record may be null;
// its reference number and paid amount are then left empty.
int Rep_PrintChargeWalletBalance(const ChargeWalletRecord *record, const TransactionRecord *card) {
    if (!record) return 255;
    const bool credit = code_is(record, "860000");
    return prn::receipt_cycle(record, [&](RecFooterInfo &footer) {
        char title[kExtra];
        prn::copy(title, (credit ? kBuyCredit : kWalletBalance).get());
        Rep_PrintLogo(title, nullptr, nullptr, 0, 0);
        if (credit) Rep_PrintBold(kSuccess.get(), 1);
        else Rep_PrintLine();
        char tid[9];
        // The terminal ID comes from the terminal's configuration here, not from offset 33 of the
        // record as in wallet_tid.
        table_text(tid, reinterpret_cast<const char *>(_TermConfig) + 585, 8);
        Rep_PrintTerminalID(tid);
        char trace[7], rrn[13] = {};
        wfield(trace, record, 42, 6);
        if (credit) {
            char pan[21], bank[21];
            wfield(pan, record, 1436, 20);
            wfield(bank, record, 1456, 20);
            Rep_PrintPan(pan, static_cast<int>(strlen(pan)), bank, 0);
            // For a credit purchase the reference number is that of the card payment. Without a
            // card record rrn keeps the zero bytes it started with.
            if (card) field(rrn, card, 48, 12);
        } else {
            wfield(rrn, record, 49, 12);
        }
        Rep_Print_TraceNo_RRN(trace, rrn);
        date_line(kDate, record->raw + 95);
        char amount[14];
        wfield(amount, record, 69, 12);
        prnCurrency = 364;
        if (credit) {
            Rep_PrintAmount(kCreditAmount.get(), amount);
            char paid[14] = {}, g[40];
            if (card) field(paid, card, 81, 12);
            grouped(paid, g);
            // The record's amount is used as stored, while the card's is grouped first. The paid
            // line is left out when the card has no amount or when its grouped text equals the
            // stored one.
            if (paid[0] && strcmp(g, amount) != 0) Rep_PrintAmount(kPaidAmount.get(), g);
        } else {
            Rep_PrintAmount(kBalance.get(), amount);
        }
        prnCurrency = terminal_currency();
        footer.footerLogo = 16;
        return 0;
    });
}

// Prints the wallet's totals for a period. The dates are printed as the caller gives them; nothing
// here checks them or adds up records, as both totals are already in the record.
int Rep_PrintChargeWalletBalance_Summery(const ChargeWalletRecord *record, const char *startDate,
                                         const char *endDate) {
    if (!record) return 255;
    return prn::receipt_cycle(record, [&](RecFooterInfo &footer) {
        char title[kExtra];
        prn::copy(title, kSummary.get());
        Rep_PrintLogo(title, record->raw + 95, nullptr, 0, 0);
        char start[32], end[32];
        prn::copy(start, startDate);
        prn::copy(end, endDate);
        Rep_Print(kStartDate.get(), start, 0, 0);
        Rep_Print(kEndDate.get(), end, 0, 0);
        Rep_PrintLine();
        char tid[21], charged[14], payed[14];
        // This record uses the common offsets in its own way: 69 holds the charged total and 82
        // the paid one, which wallet_amount would print as amount and profit. They are printed as
        // stored, without grouping.
        wfield(tid, record, 105, 20);
        wfield(charged, record, 69, 12);
        wfield(payed, record, 82, 12);
        Rep_Print(kChargeTid.get(), tid, 0, 0);
        prnCurrency = 364;
        Rep_PrintAmount(kCharged.get(), charged);
        Rep_PrintAmount(kPayed.get(), payed);
        prnCurrency = terminal_currency();
        footer.footerLogo = 16;
        return 0;
    });
}

int Rep_PrintChargeWalletGift(const float *pinRate, const float *topupRate) {
    // The gift per 1,000 toman: the rate times 1000 in single precision, truncated, then divided by 100.
    auto gift = [](const float *rate, char (&out)[48]) {
        // A missing rate counts as 0. A rate of 2.5 becomes 2500 and prints as 25; the division by
        // 100 drops the remainder.
        const float scaled = (rate ? *rate : 0.0f) * 1000.0f;
        // Converting a float beyond the range of int32_t is undefined in C++, so large values are
        // replaced by the limits before the cast.
        const int32_t whole = scaled > 2.0e9f ? INT32_MAX : scaled < -2.0e9f ? INT32_MIN : static_cast<int32_t>(scaled);
        snprintf(out, sizeof out, "%d%s", static_cast<int>(whole / 100), kGiftUnit.get());
    };
    char pin[48], topup[48];
    gift(pinRate, pin);
    gift(topupRate, topup);
    const int r = prn::receipt_cycle([&](RecFooterInfo &) {
        Rep_PrintBold(kGiftTitle.get(), 1);
        Rep_PrintCenter(kGift1.get());
        Rep_PrintCenter(kGift2.get());
        Rep_PrintCenter(kGift3.get());
        // The empty value makes this line a heading for the rate printed below it; the top-up part
        // is built the same way.
        Rep_Print(kPinGift.get(), "", 0, 0);
        Rep_Print(kPer1000.get(), pin, 0, 0);
        Rep_Print(kTopupGift.get(), "", 0, 0);
        Rep_Print(kPer1000.get(), topup, 0, 0);
        Rep_PrintLine();
        return 0;
    });
    // The idle screen is restored whatever the print gave, and the result kept in r is returned
    // afterwards.
    VQPP_Idle();
    FN_Show_App_Idle();
    return r;
}

// Prints the merchant's copy of a failed wallet operation. The reason and the title are worked out
// before the cycle starts, so a missing record or a response code without a reason gives 255 with
// nothing printed.
int Rep_PrintChargeWalletPurchaseErrorReport(const char *titleCode, const char *footerText2, const char *footerText3,
                                             const char *footerText4, const ChargeWalletRecord *record, int alert,
                                             int responseCode) {
    prn::Response reason{};
    if (!record || !prn::response(responseCode, alert != 0 ? 1 : 0, reason)) return 255;
    char codeText[16] = {};
    // When the reason asks for no code, codeText stays empty and the reason is printed without a
    // number.
    if (reason.code) int_to_asc(responseCode, codeText, 2);
    char title[100] = {};
    if (!prn::empty(titleCode)) {
        // At most six characters are compared. A code that is not in the list still gets a title,
        // made of kMerchantCopy alone, while an empty titleCode leaves the title empty.
        const std::string code(titleCode, strnlen(titleCode, 6));
        const char *name = nullptr;
        char report[60];
        if (code == "850000") {
            name = kCreditBalance.get();
        } else if (code == "880000") {
            // "گزارش " stands in both languages.
            snprintf(report, sizeof report, "%s%s", "\x90\xd2\xc7\xd1\xd4\x20", kIncreaseCredit.get());
            name = report;
        } else if (code == "390000" || code == "340000") {
            name = kPrepaid.get();
        } else if (code == "890000") {
            name = kChargeGift.get();
        } else if (code == "860000") {
            name = kBuyCredit.get();
        }
        if (name) {
            prn::copy(title, name);
            append(title, sizeof title, " - ");
        }
        append(title, sizeof title, kMerchantCopy.get());
    }
    return prn::receipt_cycle(record, [&](RecFooterInfo &footer) {
        logoDone = 0;
        Rep_PrintLogo(title, nullptr, nullptr, 0, 0);
        Rep_PrintLine();
        VqPrnStep(5);
        wallet_tid(record);
        char trace[7], rrn[13];
        wfield(trace, record, 42, 6);
        wfield(rrn, record, 49, 12);
        // The trace and the reference number are printed only when the record holds them, since a
        // failed operation may lack either.
        if (trace[0]) Rep_Print(kTraceNumber.get(), trace, 0, 0);
        date_line(kDate, record->raw + 95);
        if (rrn[0]) {
            if (prn::persian()) {
                Rep_Print(kReference.get(), rrn, 0, 0);
            } else {
                // Outside Persian the label and the number take a line each.
                Rep_Print(kReference.get(), "", 0, 0);
                Rep_Print("", rrn, 0, 0);
            }
        }
        Rep_Print(reason.text->get(), codeText, 0, 0);
        VqPrnStep(10);
        Rep_PrintLine();
        footer_texts(footer, footerText2, footerText3, footerText4);
        return 0;
    });
}

// Prints the receipt of an operation that did not succeed and tells the customer how the money
// comes back. The second parameter is the transaction type, not a footer text, so footer entry 1
// is left alone and the other entries are set one by one instead of through footer_texts.
int Rep_Print_BadPurchase_WalletCharge(const char *footerText1, const char *transactionType, const char *footerText3,
                                       const char *footerText4, const ChargeWalletRecord *record) {
    if (!record) return 255;
    // These three charge codes get the two-line wallet refund notice; the other codes get the
    // longer one with the support number.
    const bool charge = code_is(record, "340000") || code_is(record, "390000") || code_is(record, "371000");
    return prn::receipt_cycle(record, [&](RecFooterInfo &footer) {
        char title[kExtra];
        prn::copy(title, kUnsuccessful.get());
        Rep_PrintLogo(title, record->raw + 95, nullptr, 0, 1);
        Rep_PrintLine();
        wallet_tid(record);
        char type[kExtra], serial[7];
        prn::copy(type, transactionType);
        wfield(serial, record, 26, 6);
        Rep_Print(kTxnType.get(), type, 0, 0);
        Rep_Print(kTxnSerial.get(), serial, 0, 0);
        // The amount line is left out while SelectedParam is 54. Otherwise it is printed as plain
        // text with the currency word attached, so prnCurrency plays no part.
        if (SelectedParam != 54) {
            if (!prn::persian()) VqPrnStep(5);
            char amount[14], g[40], value[60];
            wfield(amount, record, 69, 12);
            grouped(amount, g);
            snprintf(value, sizeof value, "%s%s", g, kRialWord.get());
            Rep_Print(kAmount.get(), value, 0, 0);
        }
        Rep_PrintLine();
        if (charge) {
            Rep_PrintCenter(kWalletRefund1.get());
            Rep_PrintCenter(kWalletRefund2.get());
        } else {
            char support[21], line[80];
            // The support number is taken from _PosAuth, at most 20 characters with the terminator
            // in the last byte.
            prn::copy(support, sizeof support, reinterpret_cast<const char *>(_PosAuth.bytes + 161));
            for (const Label *l : {&kRefund1, &kRefund2, &kRefund3, &kRefund4}) Rep_PrintCenter(l->get());
            snprintf(line, sizeof line, "%s %s", kRefundCall.get(), support);
            Rep_PrintCenter(line);
            Rep_PrintCenter(kRefund6.get());
        }
        prn::copy(footer.texts[0], footerText1);
        prn::copy(footer.texts[2], footerText3);
        prn::copy(footer.texts[3], footerText4);
        footer.footerLogo = 16;
        return 0;
    });
}

namespace {

// The merchant-copy question of a wallet reprint (only when the option of byte 664 is 1): true
// on Enter, after the "In printing" box.
bool merchant_copy_wanted() {
    // With the option off no question is shown, and the answer is no.
    if (prn::termconfig(664) != 1) return false;
    // Enter: 0 as the box documents it, 13 as the keypad reports it.
    const int answer = MSG_Generator(nullptr, kMerchantQuestion.get(), nullptr, kMessageTitle.get(), nullptr, 0);
    if (answer != 0 && answer != 13) return false;
    MSG_Generator(nullptr, kInPrinting.get(), nullptr, kMessageTitle.get(), nullptr, 2);
    return true;
}

}  // namespace

// Reprints a wallet record by its six-character code. 390000, 340000 and 371000 have receipts that
// read the wallet record directly; the others are first turned into a journal record. The footer
// texts are null throughout, as a reprint has none of its own.
int Rep_PrintTxn_ChargeWallet(const char *caption, const ChargeWalletRecord *record, int flag) {
    if (!record) return 255;
    char code[7];
    wfield(code, record, 62, 6);
    // Index and count are binary, low byte first, unlike the text fields around them. The count
    // matters only to the multiple charge.
    const int index = le16(record->raw + 1408);
    const int count = le32(record->raw + 1412);
    if (strcmp(code, "390000") == 0)
        return Rep_PrintMultiChargeReport_ChargeWallet(caption, nullptr, nullptr, nullptr, record, index, flag, count, 0);
    if (strcmp(code, "340000") == 0) {
        int r = Rep_PrintSingleChargeReport_ChargeWallet(caption, nullptr, nullptr, nullptr, record, index, flag, count);
        // The merchant's copy is a separate receipt, asked for after the customer's: count 1 and
        // mode 50 turn the summary into the single-PIN form. If it is printed, its result replaces
        // that of the first receipt.
        if (merchant_copy_wanted())
            r = Rep_PrintMultiChargeReport_ChargeWallet(caption, nullptr, nullptr, nullptr, record, index, flag, 1, 50);
        return r;
    }
    if (strcmp(code, "371000") == 0 || strcmp(code, "370000") == 0) {
        char text[kWalletText + 1];
        wfield(text, record, 607, kWalletText);
        prn::TopupData top;
        // A charge text that cannot be split into cell and type ends the reprint with 0 and
        // nothing printed.
        if (!prn::topup_data(text, top)) return 0;
        // The third character tells the two codes apart: 370000 goes through the journal form,
        // 371000 to the wallet's own receipt.
        if (code[2] == '0') {
            TransactionRecord journal;
            prn::wallet_as_journal(record, &journal);
            return Rep_PrintTopupChargeReport(nullptr, nullptr, nullptr, nullptr, &journal, top.cell, top.operatorName,
                                              top.chargeType, 0);
        }
        int r = Rep_Print_ChargeWallet_TopupChargeReport_Merchant(caption, nullptr, nullptr, nullptr, record, top.cell,
                                                                  top.operatorName, top.chargeType, 0);
        // The null caption turns the second slip into the merchant's form.
        if (merchant_copy_wanted())
            r = Rep_Print_ChargeWallet_TopupChargeReport_Merchant(nullptr, nullptr, nullptr, nullptr, record, top.cell,
                                                                  top.operatorName, top.chargeType, 0);
        return r;
    }
    // The card receipts read a journal record: they get one made from the wallet record.
    TransactionRecord journal;
    prn::wallet_as_journal(record, &journal);
    if (strcmp(code, "300000") == 0)
        return Rep_PrintChargeReport(caption, nullptr, nullptr, nullptr, &journal, index, flag);
    // The last resort: a code not matched above is printed as a payment.
    return Rep_PrintPaymentReport(caption, nullptr, nullptr, nullptr, &journal, 0, 0, nullptr, nullptr, nullptr);
}
