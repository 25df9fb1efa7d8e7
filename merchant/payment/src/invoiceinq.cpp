// The invoice inquiry of an invoice service: the host's open invoices of the customer, the list in
// which the cashier marks the ones to pay, the selection inquiry for their total and token, the
// PIN and the payment with the token; and the twin that shows a multi-step service's invoices.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "core/termconfig.h"
#include "host/hostcrypto.h"
#include "host/iso8583.h"
#include "host/respcode.h"
#include "mcore/amount.h"
#include "mcore/calendar.h"
#include "mcore/language.h"
#include "mcore/trnrecord.h"
#include "mcore/trntype.h"
#include "mdevice/vqdisplay.h"
#include "mdevice/vqnotify.h"
#include "mhost/advice.h"
#include "mhost/comms.h"
#include "mhost/journal_log.h"
#include "mhost/reversal.h"
#include "mhost/settle.h"
#include "mhost/trninfo.h"
#include "mhost/trnmng.h"
#include "mhost/trnresult.h"
#include "mpinpad/link.h"
#include "mpinpad/notify.h"
#include "mpinpad/pairing.h"
#include "mpinpad/pinentry.h"
#include "mstandin/payment.h"
#include "mdevice/vqprinter.h"
#include "mcore/appstate.h"
#include "mhost/purchasevars.h"
#include "mui/cardtrack.h"
#include "payment/dynamic.h"
#include "payment/invoiceinq.h"
#include "payment/screens.h"
#include "payment/walk.h"
#include "print/receipts.h"
#include "purchase/sendverify.h"
#include "paytext.h"

// Takes an invoice service from the customer's list to a paid receipt by screens and callbacks
// that pass control on through globals. fnPayment_Inquiry clears that state and must run first:
// the second answer is accepted only for the customer number the first one stored. The list and
// detail callbacks mark invoices by table position, send_selected turns the marks into the second
// inquiry, and its total and token feed the PIN step and then the 0200 payment. The plain and the
// twin variant run the same list, detail, selection and PIN code on different tables, but share
// one selection array and one open-detail identifier, so only one of them can be in progress at a
// time.
char _PInvoiceCustId[10];
char _OriginalInvoiceBatchId[11];
// Ten decimal digits and a NUL, made from the two binary token bytes of the selection answer. It
// stays empty until that answer passes its layout checks.
char _InvoiceBatchTokenId[11];
DynInvoice _PaymentInvoice[PAY_DYN_INVOICES];
int _PaymentInvoiceCount = 0;
// One entry more than there can be invoices, so a zeroed entry follows the last invoice even when
// the table is full.
OptionItem i_invoiceList[PAY_DYN_INVOICES + 1];
// Runs parallel to the invoice table in use: entry i belongs to invoice i, and its mark is 0 or
// 255. Both variants write here, so list_initial has to reset it whenever a new table is shown.
InvoiceSelect _Select_List[PAY_DYN_INVOICES];
char f48SelectedInvoices[999];
OptionItem i_SelectInvoice[2], i_SelectInvoice_Selected[2];
// Set by fnPayment_ConvertIdToIndex as a second result beside the row it returns, and read when a
// list is redrawn.
int _fnPayment_pageNo = 0;

using namespace pay;

/* ---- answers ---- */

int payment_invoice_list_answer(const char *data, size_t n, char cust[10], char batch[11], DynInvoice *out, int cap) {
    // The customer number is 8 characters: with a NUL among them the list belongs to no customer
    // (the selection inquiry could never match it), so none is taken.
    if (!data || n < 8 || strnlen(data, 8) != 8) return 0;
    // The parser gets the answer from its first byte, customer number included. When it finds no
    // invoice, the customer number is left as it was, so the caller sees a number only together
    // with a list.
    const int count = payment_parse_invoices(data, n, out, cap, batch);
    if (count <= 0) return 0;
    memcpy(cust, data, 8);
    cust[8] = '\0';
    return count;
}

// The answer is exactly 30 bytes: customer number at 0, due date at 8, token at 16, total at 18.
// The due date and token are written before the total is checked, so after a false result their
// contents must not be used.
bool payment_invoice_selection_answer(const char *data, size_t n, const char *cust, char due[9], char token[11],
                                      char total[13]) {
    // The length check comes first because memcmp reads 8 bytes of data. The stored number must be
    // a full 8 characters, so an answer cannot match while no list has been taken.
    if (!data || n != 30 || memcmp(data, cust, 8) != 0 || strnlen(cust, 9) != 8) return false;
    // The token bytes are read as unsigned, since a plain char of 0x80 or more could be negative
    // and spoil the shift and the OR.
    const unsigned char *d = reinterpret_cast<const unsigned char *>(data);
    memcpy(due, data + 8, 8);
    due[8] = '\0';
    // The high byte comes first: bytes 0x01 and 0x2C give 300, stored as "0000000300". The largest
    // value, 65535, fits the ten digits easily.
    snprintf(token, 11, "%010u", static_cast<unsigned>(d[16] << 8 | d[17]));
    std::string amount(data + 18, 12);
    for (char c : amount)
        if (c < '0' || c > '9') return false;
    // "000000150000" becomes "150000". Twelve zeros become "0" rather than an empty text, and
    // pin_step tests for exactly that "0".
    const size_t z = amount.find_first_not_of('0');
    put(total, 13, z == std::string::npos ? "0" : amount.substr(z).c_str());
    return true;
}

/* ---- dates ---- */

namespace {

// Reads the first 8 characters as a Gregorian YYYYMMDD and ignores what follows. The outputs are
// set only on true. The day is checked against 31 and not against the length of its month.
bool solar(const char *yyyymmdd, unsigned *y, unsigned *m, unsigned *d) {
    if (!yyyymmdd || strnlen(yyyymmdd, 9) < 8) return false;
    for (int i = 0; i < 8; ++i)
        if (yyyymmdd[i] < '0' || yyyymmdd[i] > '9') return false;
    const int gy = atoi(std::string(yyyymmdd, 4).c_str()), gm = atoi(std::string(yyyymmdd + 4, 2).c_str()),
              gd = atoi(std::string(yyyymmdd + 6, 2).c_str());
    if (gm < 1 || gm > 12 || gd < 1 || gd > 31) return false;
    PackedDate s = 0;
    // The invoices' dates are shown in the Solar Hijri calendar in either language.
    utlMiladi2Shamsi(utlSetDate(static_cast<uint16_t>(gy), static_cast<uint8_t>(gm), static_cast<uint8_t>(gd)), &s);
    *y = utlGetYear(s);
    *m = utlGetMonth(s);
    *d = utlGetDay(s);
    return true;
}

}  // namespace

// Needs 6 bytes at out: "20240320" gives "01/01". A date that cannot be read gives an empty text,
// so the list row still appears, without its date.
void fnPayment_Inquiry_MiladiDueDateToShamsi(const char *yyyymmdd, char *out) {
    unsigned y, m, d;
    if (!solar(yyyymmdd, &y, &m, &d)) {
        out[0] = '\0';
        return;
    }
    // The remainders hold each number to two digits, so the text always fits its 5 characters and
    // the NUL.
    snprintf(out, 6, "%02u/%02u", m % 100, d % 100);
}

// The same conversion with the year, for the detail, the PIN screen and the receipt: "20240320"
// gives "1403/01/01". It needs 11 bytes at out.
void fnPayment_Inquiry_MiladiDueDateToShamsi_Long(const char *yyyymmdd, char *out) {
    unsigned y, m, d;
    if (!solar(yyyymmdd, &y, &m, &d)) {
        out[0] = '\0';
        return;
    }
    snprintf(out, 11, "%04u/%02u/%02u", y % 10000, m % 100, d % 100);
}

/* ---- the list, detail and selection, shared by both variants ---- */

namespace {

const char *kMessage() { return tx("پيغام", "Message"); }
const char *kError() { return tx("خطا", "Error"); }

void receiving_error() {
    g_PaymentScreens.box(tx("خطا در دريافت اطلاعات", "Error Receiving Data"), nullptr, nullptr, kError(), nullptr, 1);
}
void txn_error() {
    g_PaymentScreens.box(tx("خطا در دريافت اطلاعات", "TXN Received Error"), nullptr, nullptr, kError(), nullptr, 1);
}
void storage_error() {
    g_PaymentScreens.box(tx(SETTLE_STORAGE_FA, SETTLE_STORAGE_EN), nullptr, nullptr, kError(), nullptr, 1);
}

// Two bytes of the record, high byte first: 1 and 44 give 300. This number, not the table
// position, is what the menu hands back to the callbacks.
int invoice_id(const DynInvoice &v) { return v.head[0] << 8 | v.head[1]; }
// "000000045000" gives "45000", and a text with nothing but zeros, or with no characters, gives
// "0", so the result is never empty.
std::string digits_no_zeros(const char *p, size_t n) {
    const std::string t = field(p, n);
    const size_t z = t.find_first_not_of('0');
    return z == std::string::npos ? "0" : t.substr(z);
}

// The table a variant reads.
struct Invoices {
    bool twin;
    DynInvoice *table;
    int count() const {
        // The stored count is held to 0 up to the table's size, so the loops over the table and
        // the selection array stay within both whatever the global contains.
        const int n = twin ? InvoiceCount_New : _PaymentInvoiceCount;
        return n < 0 ? 0 : n > PAY_DYN_INVOICES ? +PAY_DYN_INVOICES : n;
    }
    // Returns the first match, or -1 when no invoice in the table has that identifier. Callers
    // must check for -1 before indexing.
    int index_of(int id) const {
        for (int i = 0; i < count(); ++i)
            if (invoice_id(table[i]) == id) return i;
        return -1;
    }
};
Invoices plain() { return Invoices{false, _PaymentInvoice}; }
Invoices twin() { return Invoices{true, _PaymentInvoice_New}; }

// Owns the row texts: the menu entries hold only pointers into these strings, so they must outlive
// show_list and may change only when the list is rebuilt.
std::string item_texts[PAY_DYN_INVOICES];
// The detail callback receives nothing but the choice, so the invoice it applies to is remembered
// here.
int detail_id = 0;

// The bounds check makes -1 from index_of simply count as not selected.
bool selected(int i) { return i >= 0 && i < PAY_DYN_INVOICES && _Select_List[i].selected == 255; }

// The two menus differ only in row order, so that the invoice's present state is the first row.
// The values keep their meaning in both: 1 selects, 2 removes the selection.
void fill_choices() {
    i_SelectInvoice[0] = OptionItem{"Not Selected", 2, 2, 0};
    i_SelectInvoice[1] = OptionItem{"Selected", 1, 2, 0};
    i_SelectInvoice_Selected[0] = OptionItem{"Selected", 1, 2, 0};
    i_SelectInvoice_Selected[1] = OptionItem{"Not Selected", 2, 2, 0};
}

int list_callback(bool twin_list, int value);
// A menu callback takes one int and has no room for the variant, so each variant has its own
// function that supplies it.
int list_callback_plain(int value) { return list_callback(false, value); }
int list_callback_twin(int value) { return list_callback(true, value); }

// The list: each invoice's Solar Hijri due date (MM/DD), a blank and its number; "* " before a
// selected one. A redraw puts the cursor on the invoice with that identifier.
int show_list(const Invoices &inv, bool redraw, int id) {
    const int n = inv.count();
    if (n <= 0) return card_end();
    // Clears entries of an earlier, longer list, which would otherwise remain behind the new last
    // row.
    memset(i_invoiceList, 0, sizeof i_invoiceList);
    for (int i = 0; i < n; ++i) {
        char date[8] = {0};
        fnPayment_Inquiry_MiladiDueDateToShamsi(inv.table[i].due, date);
        item_texts[i] = std::string(selected(i) ? "* " : "") + date + " " + field(inv.table[i].number, 8);
        i_invoiceList[i] = OptionItem{item_texts[i].c_str(), invoice_id(inv.table[i]), n, 0};
    }
    const char *title = "     Confrim List";
    FrmTypeCallback cb = inv.twin ? list_callback_twin : list_callback_plain;
    if (!redraw) return g_PaymentScreens.editMenu(nullptr, title, cb, i_invoiceList, 18, 0, 0, 0, 0);
    // This must be its own statement before the menu call: it also sets _fnPayment_pageNo, and C++
    // does not fix the order in which the arguments of one call are evaluated.
    const int row = fnPayment_ConvertIdToIndex(id, n, inv.table);
    return g_PaymentScreens.editMenu(nullptr, title, cb, i_invoiceList, 18, 0, 1, row, _fnPayment_pageNo);
}

int list_initial(const Invoices &inv) {
    // A new list starts with nothing selected. Redraws go straight to show_list instead, which
    // keeps the marks the cashier has made.
    memset(_Select_List, 0, sizeof _Select_List);
    for (int i = 0; i < inv.count(); ++i) _Select_List[i] = InvoiceSelect{invoice_id(inv.table[i]), 0};
    return show_list(inv, false, 0);
}

int detail_callback(bool twin_list, int choice);
int detail_callback_plain(int choice) { return detail_callback(false, choice); }
int detail_callback_twin(int choice) { return detail_callback(true, choice); }

int detail(const Invoices &inv, int id) {
    const int i = inv.index_of(id);
    // An identifier that is not in the table opens no detail. The redraw then falls back to the
    // first row of the first page.
    if (i < 0) return show_list(inv, true, id);
    detail_id = id;
    fill_choices();
    // Static because the screen gets only pointers and the answer comes later through the
    // callback, when locals of this call would be gone.
    static std::string title, amount, due;
    title = std::string("Invoice No: ") + field(inv.table[i].number, 8);
    amount = formatted(digits_no_zeros(inv.table[i].amount, 12).c_str()) + " " + tx("ريال", "IRR");
    char date[12] = {0};
    fnPayment_Inquiry_MiladiDueDateToShamsi_Long(inv.table[i].due, date);
    due = std::string("DueDate: ") + date;
    FrmTypeCallback cb = inv.twin ? detail_callback_twin : detail_callback_plain;
    return g_PaymentScreens.getType2(title.c_str(), amount.c_str(), due.c_str(), reinterpret_cast<void *>(cb),
                                     selected(i) ? i_SelectInvoice_Selected : i_SelectInvoice, 5);
}

// Any choice other than 1 or 2 leaves the mark as it was. Either way the list is redrawn with the
// cursor on the same invoice.
int detail_callback(bool twin_list, int choice) {
    const Invoices inv = twin_list ? twin() : plain();
    const int i = inv.index_of(detail_id);
    if (i >= 0 && choice == 1) _Select_List[i].selected = 255;
    if (i >= 0 && choice == 2) _Select_List[i].selected = 0;
    return show_list(inv, true, detail_id);
}

int first_id(const Invoices &inv) { return inv.count() > 0 ? invoice_id(inv.table[0]) : 0; }

// The selected identifiers, each as at least two digits and ";" (100 and above in full).
std::string selected_ids(const Invoices &inv, int *count) {
    std::string out;
    *count = 0;
    for (int i = 0; i < inv.count(); ++i) {
        if (!selected(i)) continue;
        char id[12];
        // Identifiers 5 and 120 give "05;120;" in all. The largest, 65535, needs 7 bytes with its
        // semicolon and NUL.
        snprintf(id, sizeof id, "%02d;", invoice_id(inv.table[i]));
        out += id;
        ++*count;
    }
    return out;
}

// The confirmation of a selection: 13 Enter, 27 Cancel, -1 time-out.
int confirm_selection(int count) {
    char title[32];
    snprintf(title, sizeof title, "Send %02dInvoice(s) ", count % 100);
    g_PaymentScreens.box("For inquiry", "Total Amount", tx("تاييد مي کنيد؟", "Confirm Please"),
                         title, nullptr, 2);
    // Other keys are ignored and the wait starts again, so the time-out counts from the last key
    // pressed.
    for (;;) {
        const int key = g_PaymentScreens.waitKey(200);
        if (key == 13 || key == 27 || key < 0) return key;
    }
}

// Builds the selection text before the confirmation is shown, so a cancel leaves it in the global.
// The next send from the list writes it again from the current marks.
int send_selected(bool twin_list) {
    const Invoices inv = twin_list ? twin() : plain();
    int count = 0;
    const std::string ids = selected_ids(inv, &count);
    if (count == 0) return show_list(inv, true, first_id(inv));  // nothing selected: back to the list
    std::string text;
    if (twin_list) {
        memset(f55SelectedInvoices, 0, sizeof f55SelectedInvoices);
        // The twin's text carries just the identifiers, for example "Selected=05;120;". It is sent
        // by a later step of the dynamic form, not from here.
        text = "Selected=" + ids;
        put(f55SelectedInvoices, text.c_str());
    } else {
        // Appends to what the global already holds, which after the date entry is the service and
        // the due date. Calling this twice without resetting that text would repeat the Id, OrgId
        // and Selected parts.
        text = field(f48SelectedInvoices, sizeof f48SelectedInvoices) + "@Id=" + field(_PInvoiceCustId, 8) +
               "@OrgId=" + field(_OriginalInvoiceBatchId, 10) + "@Selected=" + ids;
        put(f48SelectedInvoices, text.c_str());
    }
    const int key = confirm_selection(count);
    // Cancel returns to the list with the marks kept, while a time-out ends the whole service at
    // card_end.
    if (key == 27) return show_list(inv, true, first_id(inv));
    if (key != 13) return card_end();
    if (twin_list) {
        // The step counter moves only after Enter, so a cancelled or timed-out confirmation leaves
        // the multi-step service on its current step.
        ++_pK;
        return fnPayment_MainForm_Dynamic();
    }
    return fnPayment_Inquiry_InitForm(f48SelectedInvoices, 2);
}

// 200 returns without doing anything and 220 sends the selection. Any other value is taken as an
// invoice identifier and opens its detail.
int list_callback(bool twin_list, int value) {
    const Invoices inv = twin_list ? twin() : plain();
    if (value == 200) return 0;
    if (value != 220) return detail(inv, value);
    if (twin_list) return send_selected(true);
    // Needed because send_selected appends: without it, sending again after a cancelled
    // confirmation would add a second selection behind the first.
    memset(f48SelectedInvoices, 0, sizeof f48SelectedInvoices);
    // With parameters configured, the due date is asked for first. The 0 returned here is not an
    // end: fn_GetDateParam receives the date and carries on with the selection.
    if (iParamCount > 0) {
        char today[16] = {0};
        today_for_date_form(today, sizeof today);
        g_PaymentScreens.getTxt("         Message", "Enter Invoice Date",
                                "", fn_GetDateParam, 10, 10, 4, today);
        return 0;
    }
    return send_selected(false);
}

/* ---- the PIN ---- */

int pin_step(bool twin_pin) {
    const std::string amount = digits_no_zeros(_CurrentValue.amount, sizeof _CurrentValue.amount);
    // A selection whose total is 0 ends here, at the idle screen.
    if (amount == "0") return card_end();
    // Both texts are static because the entry screen keeps running through its callback after this
    // function has returned.
    static std::string line, due;
    line = formatted(amount.c_str()) + " " + currency_title();
    char date[12] = {0};
    fnPayment_Inquiry_MiladiDueDateToShamsi_Long(_totalDueDate, date);
    due = std::string("DueDate: ") + date;
    _IsPinPadPinEntry = 0;
    // Only the callback differs between the variants, and it decides which payment request the PIN
    // block goes into.
    g_PaymentScreens.getTxt(tx("مبلغ پرداختي:", "Paid Amount:"), line.c_str(), due.c_str(),
                            twin_pin ? fnPayment_Inquiry_GetPin_Callback_Dynamic : fnPayment_Inquiry_GetPin_Callback, 4,
                            4, 12, nullptr);
    return 0;
}

// The PIN block of the card's PAN into the transaction input; false when it cannot be made.
bool take_pin(char *pin) {
    unsigned char block[8] = {0};
    const int ok = pin ? GenPinBlock(pin, PANlen, block, static_cast<int>(strlen(pin)), static_cast<int>(strlen(PANlen)))
                       : -1;
    // The caller's PIN buffer is wiped whether or not a block was made, so it cannot be read again
    // afterwards. explicit_bzero is used because a plain memset of data no longer read may be
    // optimised away.
    if (pin) explicit_bzero(pin, strlen(pin));
    if (ok != 0) return false;
    memcpy(_CurrentValue.pinBlock, block, sizeof block);
    explicit_bzero(block, sizeof block);
    return true;
}

/* ---- the receipt text ---- */

void print_message(const Invoices &inv, char *out, size_t cap) {
    const bool en = _TerminalLanguage.load() != 0;
    const char *nl = "\n";
    std::string s = nl;
    s += std::string(en ? "Customer number: " : fa("شماره مشتري: ")) + field(_PInvoiceCustId, 8) + nl;
    s += std::string(en ? "Paid invoice(s)" : fa("فاکتور يا فاکتورهاي پرداختي")) + nl;
    int n = 0;
    // The running number counts selected invoices only: with the second and fourth of five marked,
    // the receipt lists them as .1 and .2.
    for (int i = 0; i < inv.count(); ++i) {
        if (!selected(i)) continue;
        s += "." + std::to_string(++n) + " " + (en ? "Invoice " : fa("فاکتور شماره ")) +
             digits_no_zeros(inv.table[i].number, 8) + (en ? "with amount: " : fa(" به مبلغ:")) + nl;
        s += std::string(9, ' ') + formatted(digits_no_zeros(inv.table[i].amount, 12).c_str()) +
             (en ? " IRR" : fa(" ريال")) + nl;
    }
    char date[12] = {0};
    fnPayment_Inquiry_MiladiDueDateToShamsi_Long(_totalDueDate, date);
    s += std::string(en ? "DueDate: " : fa("سررسيد: ")) + " " + date + nl;
    s += en ? "Take care of this receipt." : fa("در نگهداري اين رسيد کوشا باشيد.");
    put(out, cap, s.c_str());
}

/* ---- the payment ---- */

const unsigned char *cfg() { return reinterpret_cast<const unsigned char *>(_TermConfig); }
// In ISO 8583 use these stand for too little money, a wrong PIN, an exceeded limit and too many
// PIN tries: refusals caused by the customer's side, not by the terminal or host.
bool customer_fault(int code) { return code == 51 || code == 55 || code == 61 || code == 75; }

void free_both(IsoMessage *req) {
    ISO_FreeMem(req);
    ISO_FreeMem(&msg1);
}

std::string service_title() {
    const PaymentServiceRecord *s = service();
    return s ? field(s->name, sizeof s->name) : "";
}

// The request journalled as unanswered with the no-answer receipt under that title.
void unanswered(IsoMessage *req, const char *title, const char *subtitle) {
    static TransactionRecord bad;
    memset(&bad, 0, sizeof bad);
    ISO_CreateTransReqInf(req, &bad);
    Rep_Print_BadPurchase(nullptr, title, subtitle, " ", &bad);
}

int paid(IsoMessage *req) {
    static TransactionRecord rec;
    memset(&rec, 0, sizeof rec);
    ISO_CreateTransInf(1, &msg1, &rec);
    // The invoice text goes into the record before the settlement, because the record is what gets
    // journalled and what the receipts print from.
    fnPayment_Inquiry_CreatePrintMessage(rec.f.printText, sizeof rec.f.printText);
    NotificationAction(2);
    // The settlement (mhost/settle.h): the advice (this payment stores one with or without the
    // advice flag), the journal record (the commit point), the removal of the reversal; not
    // kept, the reversal undoes the payment.
    SettleInput settle;
    settle.request = req;
    settle.answer = &msg1;
    settle.journal = &rec;
    settle.advise = 1;
    settle.wipeCard = CardData_Wipe;  // the receipts print from the journal record
    // Everything that tells the customer the payment succeeded comes after this point. Otherwise a
    // success could be shown for a payment that its reversal is about to undo.
    if (const int settled = Settle_Approval(settle); settled != SETTLE_KEPT) {
        PrintLog_OnlyForRelease("paymentinquiryFile 10 = %d", settled);
        NotificationAction(3);
        NotifyPinPad(1);
        // Reads the request, so it has to run before free_both.
        unanswered(req, tx("خريد", "Purchase"), nullptr);
        if (settled == SETTLE_STORAGE)
            storage_error();
        else
            txn_error();
        COMMS_Disconnect();
        free_both(req);
        return card_end();
    }
    g_PaymentScreens.box(tx("عمليات موفق", "Successful"), tx("رسيد مشتري", "Customer Receipt"), nullptr, kMessage(), nullptr, 2);

    char a41[13] = {0}, a43[13] = {0}, a44[13] = {0};
    const std::string f54 = msg_field(msg1, 54);
    if (!f54.empty()) CreditBalance(f54.c_str(), a41, a43, a44);
    // A balance that stayed empty is passed as nullptr instead of an empty text.
    auto bal = [](const char *t) { return t[0] ? t : nullptr; };
    const bool has55 = HasField(&msg1, 55);
    // Copied out of the answer into strings of their own, as both receipts may need the text.
    const std::string f55 = msg_field(msg1, 55), stars(29, '*');
    const int printed = Rep_PrintPaymentReport(tx("رسيد مشتري", "Customer Receipt"), nullptr, has55 ? stars.c_str() : nullptr,
                                               has55 ? f55.c_str() : nullptr, &rec, 1, 0, bal(a41), bal(a43), bal(a44));
    // The merchant copy is offered only when the customer's receipt printed and the configuration
    // byte is 1. Cancel or a time-out skips it, and the payment stands either way.
    if (printed == 0 && cfg()[664] == 1) {
        g_PaymentScreens.box(tx("عمليات موفق", "Successful"), tx("رسيد پذيرنده چاپ شود؟", "Prn Merchant Rcpt?"), nullptr,
                             kMessage(), nullptr, 2);
        if (g_PaymentScreens.waitKey(200) == 13)
            Rep_PrintPaymentReport(tx("رسيد پذيرنده", "Merchant Receipt"), tx("امضاء مشتري", "Customer Signature"),
                                   has55 ? stars.c_str() : nullptr, has55 ? f55.c_str() : nullptr, &rec, 1, 1, nullptr,
                                   nullptr, nullptr);
    }
    // Depends on the customer's receipt alone: a failed merchant copy does not hold the
    // verification back. The disconnect follows it, not the other way round.
    if (printed == 0) fn_SendVerify();
    COMMS_Disconnect();
    free_both(req);
    return card_end();
}

// A request of the running service: 2 the PAN, 3 its processing code, 4, (22 and 23), 35, 48 and
// 52 the transaction input's PIN block. False without a service.
bool build_request(IsoMessage *req, const char *mti, const std::string &amount, const std::string &f48, bool txnType) {
    VQPPScrCls();
    NotifyPinPad_OtherPayScreen(5);
    const PaymentServiceRecord *s = service();
    // Leaves before the request is touched, so on false the caller has nothing to free.
    if (!s) return false;
    // Clears both messages without freeing them. The request is static in its callers, so every
    // path that ends an exchange must have called free_both, or the earlier contents would leak.
    memset(req, 0, sizeof *req);
    memset(&msg1, 0, sizeof msg1);
    CreateMessage(mti, req);
    set_field(req, 2, field(PANlen, sizeof PANlen));
    set_field(req, 3, field(s->procCode, 6));
    set_field(req, 4, amount);
    if (txnType) SetTxnTypeField(req, &vq_TransactionType);
    set_field(req, 35, field(Track2, sizeof Track2));
    set_field(req, 48, f48);
    req->keepField48 = 1;
    // The length is given explicitly because the block is binary and may contain zero bytes.
    SetField(req, 52, _CurrentValue.pinBlock, 8);
    return true;
}

// For a payment the host answered and declined. There is nothing left to undo, so the reversal
// stored for the request is removed, found by the request's own date, time and trace number.
int refused(IsoMessage *req, const char *message) {
    static TransactionRecord rec;
    COMMS_Disconnect();
    REV_Remove(msg_field(*req, 13).c_str(), msg_field(*req, 12).c_str(), msg_field(*req, 11).c_str());
    memset(&rec, 0, sizeof rec);
    ISO_CreateTransInf(0, &msg1, &rec);
    const std::string f39 = msg_field(msg1, 39);
    // The low four bits of an ASCII digit are its value: "55" gives 5 * 10 + 5 = 55. An answer
    // code shorter than two characters counts as 0, which is not a customer fault and so prints
    // the report.
    const int code = f39.size() >= 2 ? (f39[0] & 0x0F) * 10 + (f39[1] & 0x0F) : 0;
    NotificationAction(3);
    // A customer's fault is printed only if the configuration asks for it, while other refusals
    // always print. The message box appears in both cases.
    if (!customer_fault(code) || cfg()[769] == 1)
        Rep_PrintPurchaseErrorReport(std::string(26, '*').c_str(), service_title().c_str(), nullptr, nullptr, &rec, 0,
                                     code, 1);
    g_PaymentScreens.box(message, nullptr, nullptr, kError(), nullptr, 1);
    free_both(req);
    return card_end();
}

}  // namespace

/* ---- the plain inquiry ---- */

void fnPayment_Inquiry_GetValue(char *out, int flag) {
    std::string s = "Service=" + std::to_string(service_id()) + "@";
    if (flag == 0) s += "Service2=" + std::to_string(service_id());
    memcpy(out, s.c_str(), s.size() + 1);
}

int fnPayment_Inquiry(void) {
    fill_choices();
    // Also zeroes the PIN block, which build_request puts into field 52 of every request, so the
    // inquiries go out without one from an earlier payment.
    memset(&_CurrentValue, 0, sizeof _CurrentValue);
    memset(_PInvoiceCustId, 0, sizeof _PInvoiceCustId);
    memset(_PaymentInvoice, 0, sizeof _PaymentInvoice);
    memset(i_invoiceList, 0, sizeof i_invoiceList);
    memset(_Select_List, 0, sizeof _Select_List);
    memset(_OriginalInvoiceBatchId, 0, sizeof _OriginalInvoiceBatchId);
    memset(_InvoiceBatchTokenId, 0, sizeof _InvoiceBatchTokenId);
    memset(_totalDueDate, 0, sizeof _totalDueDate);
    _PaymentInvoiceCount = 0;
    if (g_PaymentScreens.checkPrinter(0) != 0) return card_end();
    cut_pan();
    char text[64] = {0};
    fnPayment_Inquiry_GetValue(text, 1);
    return fnPayment_Inquiry_InitForm(text, 1);
}

// One exchange serves both inquiries, and kind decides how the answer is read: 1 as the invoice
// list, anything else as the selection's total and token.
int fnPayment_Inquiry_InitForm(const char *text, int kind) {
    static IsoMessage req;
    // Field 52 is the transaction input's: no PIN taken yet.
    if (!build_request(&req, "0100", "0", text ? text : "", false)) return card_end();
    if (trnMng_doTransaction(&req, &msg1, nullptr) != 0) {
        COMMS_Disconnect();
        txn_error();
        free_both(&req);
        return card_end();
    }
    char message[128] = {0};
    if (Txn_TransResponse(msg_field(msg1, 39).c_str(), message) != 0) {
        COMMS_Disconnect();
        receiving_error();
        free_both(&req);
        return card_end();
    }
    // Taken as a string before the messages are freed. It is passed on with its size, because the
    // token bytes of a selection answer may be zero and would cut a C string short.
    const std::string f48 = msg_field(msg1, 48);
    free_both(&req);
    if (kind == 1) {
        _PaymentInvoiceCount = payment_invoice_list_answer(f48.data(), f48.size(), _PInvoiceCustId,
                                                           _OriginalInvoiceBatchId, _PaymentInvoice, PAY_DYN_INVOICES);
        if (_PaymentInvoiceCount <= 0) {
            _PaymentInvoiceCount = 0;
            g_PaymentScreens.box(tx("صورتحساب", "Invoice(s) "), tx("يافت نشد", "Not Found"), nullptr, kMessage(), nullptr, 1);
            return card_end();
        }
        return fnPayment_Inquiry_DisplayListInitial();
    }
    char total[13] = {0};
    if (!payment_invoice_selection_answer(f48.data(), f48.size(), _PInvoiceCustId, _totalDueDate, _InvoiceBatchTokenId,
                                          total)) {
        COMMS_Disconnect();
        receiving_error();
        return card_end();
    }
    // From here on the amount is the host's total for the selection, not a sum worked out on the
    // terminal. The PIN screen shows it and the payment request sends it.
    put(_CurrentValue.amount, total);
    return fnPayment_Inquiry_GetPin();
}

int fnPayment_Inquiry_DisplayListInitial(void) { return list_initial(plain()); }
int fnPayment_Inquiry_DisplayList(int id) { return show_list(plain(), true, id); }
int fnPayment_Inquiry_DisplayList_Callback(int value) { return list_callback(false, value); }

// Returns the row within the page and sets the page as a side effect. With 4 rows per page,
// position 6 gives page 1 and row 2, both counted from 0. An unknown identifier or a null table
// gives the first row of page 0.
int fnPayment_ConvertIdToIndex(int id, int count, const DynInvoice *table) {
    int at = 0;
    for (int i = 0; table && i < count && i < PAY_DYN_INVOICES; ++i)
        if (invoice_id(table[i]) == id) {
            at = i;
            break;
        }
    // The fallback of 4 also keeps the division below from dividing by zero.
    const int per = Display_Size_Types.menuRowsPerPage > 0 ? Display_Size_Types.menuRowsPerPage : 4;
    _fnPayment_pageNo = at / per;
    return at % per;
}

int fnPayment_Inquiry_Detail(int id) { return detail(plain(), id); }
int fnPayment_Inquiry_Detail_Callback(int choice) { return detail_callback(false, choice); }

int fn_GetDateParam(char *date) {
    char text[64] = {0};
    fnPayment_Inquiry_GetValue(text, 0);
    // Replaces the selection text rather than adding to it. send_selected then appends the
    // customer, batch and identifiers behind the date.
    const std::string s = std::string(text) + "@TotalDueDate=" + date_form_solar(date);
    put(f48SelectedInvoices, s.c_str());
    return fnPayment_Inquiry_Send_Selected();
}

int fnPayment_Inquiry_Send_Selected(void) { return send_selected(false); }
int fnPayment_Inquiry_GetPin(void) { return pin_step(false); }

int fnPayment_Inquiry_GetPin_Callback(char *pin) {
    if (!take_pin(pin)) return card_end();
    const int r = fnPayment_Inquiry_GenerateISOMsg();
    // The block is wiped after the exchange whatever its outcome, so it does not stay in the
    // transaction input for a later request.
    explicit_bzero(_CurrentValue.pinBlock, sizeof _CurrentValue.pinBlock);
    return r;
}

int fnPayment_Inquiry_GenerateISOMsg(void) {
    static IsoMessage req;
    // The payment names no invoices, only the token the host gave for the selection. Its leading
    // zeros are dropped: "0000000300" is sent as "TokenId=300".
    const std::string f48 = "Service=" + std::to_string(service_id()) + "@TokenId=" +
                            digits_no_zeros(_InvoiceBatchTokenId, sizeof _InvoiceBatchTokenId);
    if (!build_request(&req, "0200", field(_CurrentValue.amount, sizeof _CurrentValue.amount), f48, true))
        return card_end();
    const int r = trnMng_doTransaction(&req, &msg1, nullptr);
    // A non-zero result means no usable answer, so none of the answer's fields are read here.
    // Result codes other than those named below get just the error screen, without a journal entry
    // or receipt.
    if (r != 0) {
        COMMS_Disconnect();
        NotifyPinPad(1);
        NotificationAction(3);
        if (r == TRN_NO_REVERSAL)
            storage_error();  // the reversal could not be stored: nothing was sent
        else
            txn_error();
        // The request may have reached the host: journalled as unanswered, its reversal pending.
        if (r == TRN_NO_ANSWER || r == TRN_UNPACK || r == TRN_MISMATCH)
            unanswered(&req, tx("پرداخت خدمات", "Payment Service"), service_title().c_str());
        free_both(&req);
        return card_end();
    }
    char message[128] = {0};
    if (Txn_TransResponse(msg_field(msg1, 39).c_str(), message) != 0) return refused(&req, message);
    return paid(&req);
}

void fnPayment_Inquiry_CreatePrintMessage(char *out, size_t cap) { print_message(plain(), out, cap); }

/* ---- the twin ---- */

int fnPayment_Inquiry_DisplayListInitial_Dynamic(void) { return list_initial(twin()); }
int fnPayment_Inquiry_DisplayList_Dynamic(int id) { return show_list(twin(), true, id); }
int fnPayment_Inquiry_DisplayList_Callback_Dynamic(int value) { return list_callback(true, value); }
int fnPayment_Inquiry_Detail_Dynamic(int id) { return detail(twin(), id); }
int fnPayment_Inquiry_Detail_Callback_Dynamic(int choice) { return detail_callback(true, choice); }
int fnPayment_Inquiry_Send_Selected_Dynamic(void) { return send_selected(true); }
int fnPayment_Inquiry_GetPin_Dynamic(void) { return pin_step(true); }

int fnPayment_Inquiry_GetPin_Callback_Dynamic(char *pin) {
    if (!take_pin(pin)) return card_end();
    const int origin = order_kind();
    // Order kinds 3 and 4 have a payment request of their own. Both routes read the PIN block from
    // the transaction input, so it is wiped only after they return.
    const int r = origin == 3 || origin == 4 ? fnPayment_SSP1126_GenerateISOMsg_Dynamic() : fnPayment_GenerateISOMsg_Dynamic();
    explicit_bzero(_CurrentValue.pinBlock, sizeof _CurrentValue.pinBlock);
    return r;
}

void fnPayment_Inquiry_CreatePrintMessage_Dynamic(char *out, size_t cap) {
    // With no invoices in the twin's table, out is left untouched, so the caller must have set it
    // beforehand.
    if (twin().count() == 0) return;
    print_message(twin(), out, cap);
}
