// The lists a multi-step service's answer carries: the bills of a bill inquiry (with their list and
// detail screens), the invoices of an invoice inquiry, and the parsers of those answers.
#include <string.h>

#include <string>
#include <vector>

#include "mdevice/vqnotify.h"
#include "mdevice/vqsys.h"
#include "mui/forms.h"
#include "payment/dynamic.h"
#include "mstandin/payment.h"
#include "payment/screens.h"
#include "payment/walk.h"
#include "print/receipts.h"
#include "paytext.h"

using namespace pay;

namespace {

// Cuts the delimited and fixed-width text of inquiry answers into bill and invoice records, and
// runs the screens on which one bill is chosen. The parsers work on their arguments alone, while
// the screens read BillPayment_New and ListCount, which must be filled before the list opens.
// Control goes from the list through its callback to a bill's detail screen. Confirming there puts
// the bill's IDs into Payment_BillId and Payment_PayId, checks them and advances the walk to the
// main form; an unusable bill or list ends in to_idle.
std::vector<std::string> split(const std::string &text, char sep) {
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t at; (at = text.find(sep, from)) != std::string::npos; from = at + 1) out.push_back(text.substr(from, at - from));
    out.push_back(text.substr(from));
    return out;
}

// One bill item: bill ID '&' payment ID ';' title ';' four lines separated by ';'.
bool parse_bill(const std::string &item, DynBill *b) {
    // split keeps empty pieces and returns at least one, so parts[0] exists even for an empty
    // item.
    const std::vector<std::string> parts = split(item, ';');
    const size_t amp = parts[0].find('&');
    if (parts.size() < 2 || amp == std::string::npos) return false;
    const std::string bill = parts[0].substr(0, amp), payId = parts[0].substr(amp + 1);
    // Over-long IDs reject the item, so a shortened ID cannot pass for a real one.
    if (bill.size() > PAY_DYN_BILL_ID_MAX || payId.size() > PAY_DYN_BILL_ID_MAX) return false;
    memset(b, 0, sizeof *b);
    put(b->billId, bill.c_str());
    put(b->payId, payId.c_str());
    put(b->title, parts[1].c_str());
    // Missing lines stay empty from the memset, and pieces after the fourth line are ignored.
    for (size_t i = 0; i < 4 && i + 2 < parts.size(); ++i) put(b->lines[i], parts[i + 2].c_str());
    return true;
}

}  // namespace

// Returns the number of bills, or -1 for none, too many or a malformed one. After a malformed bill
// the entries before it are already written, so out is usable only on success.
int payment_parse_bills(const char *text, DynBill *out, int cap) {
    const std::vector<std::string> items = split(text ? text : "", '@');
    std::vector<std::string> bills;
    // The piece before the first '@' is not a bill, and from three pieces up neither is the last:
    // "h@b1@b2@t" gives b1 and b2, "h@b1@" gives b1. With two pieces, "h@b1", the last one is the
    // bill.
    if (items.size() > 3)
        bills.assign(items.begin() + 1, items.end() - 1);
    else if (items.size() >= 2)
        bills.push_back(items[1]);
    if (bills.empty() || static_cast<int>(bills.size()) > cap || bills.size() > PAY_DYN_BILLS) return -1;
    for (size_t i = 0; i < bills.size(); ++i)
        if (!parse_bill(bills[i], &out[i])) return -1;
    return static_cast<int>(bills.size());
}

// The length must be the head plus whole items; a head alone is valid and returns 0. Size and
// capacity are checked before anything is written to out or batch.
int payment_parse_invoices(const char *data, size_t n, DynInvoice *out, int cap, char batch[11]) {
    if (!data || n < PAY_DYN_INVOICE_HEAD || (n - PAY_DYN_INVOICE_HEAD) % PAY_DYN_INVOICE_ITEM != 0) return -1;
    const size_t count = (n - PAY_DYN_INVOICE_HEAD) / PAY_DYN_INVOICE_ITEM;
    if (count > static_cast<size_t>(cap)) return -1;
    const unsigned char *d = reinterpret_cast<const unsigned char *>(data);
    // Bytes 8 and 9 are a big-endian number, printed as ten digits plus the NUL: 0x01 0x2C is 300,
    // giving "0000000300".
    snprintf(batch, 11, "%010u", static_cast<unsigned>(d[8] << 8 | d[9]));
    for (size_t i = 0; i < count; ++i) {
        const unsigned char *it = d + PAY_DYN_INVOICE_HEAD + i * PAY_DYN_INVOICE_ITEM;
        DynInvoice &v = out[i];
        memset(&v, 0, sizeof v);
        v.batch[0] = d[8];
        v.batch[1] = d[9];
        // Each item is raw bytes without terminators: 2 of head, 8 of number, 8 of due and 12 of
        // amount, at offsets 0, 2, 10 and 18.
        memcpy(v.head, it, 2);
        memcpy(v.number, it + 2, 8);
        memcpy(v.due, it + 10, 8);
        memcpy(v.amount, it + 18, 12);
    }
    return static_cast<int>(count);
}

// Returns -1 when "selected=" does not follow the first '@', 0 when nothing comes after it, else 1
// with the text less its final character. For "x@selected=AB#" the offset is 11 and the invoices
// are "AB".
int payment_invoice_answer(const std::string &f48, std::string *invoices, int *offset) {
    const size_t at = f48.find('@');
    const std::string second = at == std::string::npos ? "" : f48.substr(at + 1);
    if (second.rfind("selected=", 0) != 0) return -1;
    const size_t from = at + 10;  // "@selected="
    if (offset) *offset = static_cast<int>(from);
    if (second.size() == 9) {
        invoices->clear();
        return 0;
    }
    *invoices = f48.size() > from + 1 ? f48.substr(from, f48.size() - from - 1) : "";
    return 1;
}

/* ---- the bill list ---- */

namespace {

// Kept outside the function because the menu is given a pointer to its data; each opening of the
// list rebuilds it.
std::vector<OptionItem> bill_items;

const char *kMessage() { return tx("پيغام", "Message"); }

// ListCount is two more than the number of bills, so 5 means 3; the result stays between 0 and
// PAY_DYN_BILLS.
int bills() { return ListCount - 2 > 0 ? std::min(ListCount - 2, +PAY_DYN_BILLS) : 0; }

// The IDs of the chosen bill checked; 0 handed on, else the walk ended.
int check_and_select(const DynBill &b) {
    if (!b.billId[0] || !b.payId[0]) return to_idle();
    // The IDs are stored before the checks, which are not passed the bill.
    put(Payment_BillId, b.billId);
    put(Payment_PayId, b.payId);
    // The bill's first line is kept for bill_hand_over, which can copy it into the receipt text
    // field56_buf3.
    put(MobileType, b.lines[0]);
    // The payment ID is checked only once the bill ID has passed, so a bill with two bad IDs
    // reports the bill ID.
    const char *why = IsValidBillId_Dynamic() != 0   ? tx("شناسه قبض نامعتبر", "Invalid Bill ID")
                      : IsValidPayId_Dynamic(0) != 0 ? tx("شناسه پرداخت نامعتبر", "Invalid PaymentID")
                                                     : nullptr;
    if (why) {
        NotificationAction(4);
        g_PaymentScreens.box(why, nullptr, nullptr, tx("خطا", "Error"), nullptr, 1);
        return to_idle();
    }
    return fnPayment_Bill_Selected_Dynamic();
}

}  // namespace

namespace {

// The list's title: with a parameter entered so far whose numeric limit is "11" and the last
// answer's field 56 beginning "*!", the first print item of the text after its first three
// characters (cut to 19 characters); otherwise "Bill Inquery". False when those print items
// cannot be read.
bool bill_list_title(std::string &title) {
    title = tx("استعلام قبض", "Bill Inquery");
    bool limit11 = false;
    for (int i = 0; i <= _pK && i < PAY_WALK_ROWS && !limit11; ++i)
        limit11 = field(_VQParam[i].paramCode, sizeof _VQParam[i].paramCode) == "11";
    const std::string f56 = field(field56_buf, sizeof field56_buf);
    if (!limit11 || f56.size() < 2 || f56[0] != '*' || f56[1] != '!') return true;
    // An answer of just "*!" or one character more gives an empty text instead of a substr past
    // the end.
    const std::string items = f56.size() > 3 ? f56.substr(3, 47) : "";
    PrintItem table[PRN_ITEMS_MAX];
    if (fn_ConvertPrintItems(items.c_str(), table) != 0) return false;
    const char *first = table[0].count > 0 ? (table[0].first ? table[0].first : table[0].second) : nullptr;
    const bool read = first != nullptr;
    // The title is copied before fn_FreePrintItems, since first points at an item of the table. An
    // empty item keeps the default title and still counts as read.
    if (read && first[0]) title = std::string(first).substr(0, 19);
    fn_FreePrintItems(table);
    return read;
}

}  // namespace

int fnPayment_Bill_DisplayListInitial_Dynamic(void) {
    bill_items.clear();
    const int n = bills();
    for (int i = 0; i < n; ++i) bill_items.push_back(OptionItem{BillPayment_New[i].title, i, n, 0});
    if (bill_items.empty()) return to_idle();
    // Static, so the pointer handed to getMenu stays valid after this function returns.
    static std::string title;
    if (!bill_list_title(title)) {
        // Print items that cannot be read: the walk ends rather than leaving no screen.
        g_PaymentScreens.box(tx("خطا در دريافت اطلاعات", "Error Receiving Data"), nullptr, nullptr, tx("خطا", "Error"),
                             nullptr, 1);
        return to_idle();
    }
    return g_PaymentScreens.getMenu(title.c_str(), nullptr, nullptr, fnPayment_Bill_DisplayList_Callback_Dynamic,
                                    bill_items.data(), 17);
}

int fnPayment_Bill_DisplayList_Dynamic(int) { return fnPayment_Bill_DisplayListInitial_Dynamic(); }

// 220 leaves without opening a bill; other values are taken as a bill index, whose range the
// detail screen checks.
int fnPayment_Bill_DisplayList_Callback_Dynamic(int value) {
    if (value == 220) return 0;
    return fnPayment_Bill_Detail_Dynamic(value);
}

int fnPayment_Bill_Detail_Dynamic(int index) {
    if (index < 0 || index >= bills()) return to_idle();
    // Clears the line of a bill viewed earlier; check_and_select fills it again only on
    // confirmation.
    memset(MobileType, 0, sizeof MobileType);
    const DynBill &b = BillPayment_New[index];
    g_PaymentScreens.box4(b.lines[0], b.lines[1], b.lines[2], b.lines[3], nullptr, nullptr,
                          tx("تاييد مي کنيد؟", "Confirm Please"), kMessage(), nullptr, 2);
    const int key = g_PaymentScreens.waitKey(200);
    // Only key 13 confirms; any other result of the wait goes back to the list or ends the walk.
    if (key == 13) return check_and_select(b);
    // A single bill has no list to go back to.
    return bills() > 1 ? fnPayment_Bill_DisplayList_Dynamic(index) : to_idle();
}

int fnPayment_Bill_Selected_Dynamic(void) {
    // inquiry_step sends a non-empty selection as field 55, so an old invoice choice must not
    // remain when a bill is taken.
    memset(f55SelectedInvoices, 0, sizeof f55SelectedInvoices);
    // Moves past the current parameter row before the main form resumes the walk.
    ++_pK;
    return fnPayment_MainForm_Dynamic();
}
