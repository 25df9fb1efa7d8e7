// The payment walk's own helpers: bilingual texts, the running service, amounts as digit texts.
#pragma once

#include <stdint.h>
#include <functional>
#include <string>
#include <vector>

#include "mui/forms.h"

#include "core/records.h"
#include "core/smallsvc.h"
#include "payment/walk.h"

struct IsoMessage;
union TransactionRecord;

namespace pay {

// The text in the terminal language: Persian given in UTF-8 (shown in Windows-1256), English.
const char *tx(const char *fa_utf8, const char *en);
// The same Persian text in both languages.
const char *fa(const char *fa_utf8);

// The running service's record (null when _PaymentServiceID is outside the loaded table).
const PaymentServiceRecord *service();
int service_type();
int32_t service_id();
// Rows copied into _VQParam by the last collect.
extern int rows_collected;
// The walk's parameter count: the service's count text, bounded by the rows collected and 15.
int bounded_param_count();
// A register order is running (byte 0 of vq_TransactionType).
int order_kind();

// Digits of a text as a 64-bit number (stops at the first non-digit); 0 for none.
int64_t digits_value(const char *text);
// True when the text, left-padded with '0' to 12 characters, is all zeros (empty too).
bool amount_is_zero(const char *text);
// The amount with thousands separators, leading zeros removed first.
std::string formatted(const char *digits);
// Copies at most cap-1 characters and terminates.
void put(char *dst, size_t cap, const char *src);
template <size_t N> void put(char (&dst)[N], const char *src) { put(dst, N, src); }
// A fixed-width field of a record as a string (stops at the first NUL).
std::string field(const char *p, size_t n);

// The terminal currency's title.
std::string currency_title();
// Goes to the idle screen; returns 0.
int to_idle();
// An end of a flow that read a card (a payment, a bill): the card wiped (CardData_Wipe), then the
// idle screen; returns 0.
int card_end();
// The refusal "Invalid Amount" / "Error", shown without waiting.
void invalid_amount();
// The PAN cut from track 2 into PANlen (characters before the first '=' at positions 15 to 20).
void cut_pan();
// The family's form step.
int next_step(PayFamily f);

// A field of a message as text ("" when absent), a text set as a field, bytes as upper-case hex.
std::string msg_field(const IsoMessage &m, int n);
void set_field(IsoMessage *m, int n, const std::string &v);
std::string upper_hex(const unsigned char *p, size_t n);

// Whether to print one copy of a payment by its pair of the receipt configuration (direct,
// screen), with the pages it asks: the payment's result page, or the one given (record, 1 for the
// customer's copy, bottom line, seconds).
typedef int (*ResultPage)(TransactionRecord *rec, int copy, const char *prompt, int timeout);
bool decide(uint8_t direct, uint8_t screen, bool customer, bool customer_printed, TransactionRecord *rec,
            ResultPage show = nullptr);

// The receipts of an approved payment: the receipt configuration (the defaults, or the host's from
// answer field 121 when not under profile 2) and the result block the stored advice carries (null under
// profile 2).
struct ReceiptPlan {
    ReceiptPrintConfig conf;
    bool host_conf;
    unsigned char result[56];
    unsigned char *receipt;
};
void plan_receipts(ReceiptPlan *plan);
// The balances of answer field 54 for the customer copy (null where none).
class AnswerBalances {
  public:
    AnswerBalances();
    const char *a41() const { return a41_[0] ? a41_ : nullptr; }
    const char *a43() const { return a43_[0] ? a43_ : nullptr; }
    const char *a44() const { return a44_[0] ? a44_ : nullptr; }

  private:
    char a41_[13] = {0}, a43_[13] = {0}, a44_[13] = {0};
};
// The copies of a payment that stands, by the plan: the customer copy when its pair asks for it
// (customer_copy prints it and gives 0 when printed), then, after a printed (or skipped) customer
// copy and with the host's configuration or byte 664, the merchant copy by its pair; each choice
// kept in the stored advice; the advice sent after a printed customer copy; the link closed.
void print_copies(IsoMessage *req, TransactionRecord *rec, ReceiptPlan *plan, bool has55, const std::string &f55,
                  const std::function<int()> &customer_copy);

// The options of a list parameter: its items in table order (at most the form's items); the
// single-value form's codes are the item codes less '0'. The storage is reused by the next call.
struct Options {
    std::vector<std::string> titles;
    std::vector<OptionItem> items;
};
Options &options_for(const PaymentParameterRecord &p, bool singleValue);
// The dependency test of the amount parameters: true when the parameter is asked.
bool dependency_allows(const PaymentParameterRecord &p);
// The slot of the service's first multi-select parameter, or iParamCount when none.
int first_multi_slot();
// Today by the terminal's clock, as "YYYY/MM/DD", for a date form: the form checks a date in the
// terminal language's calendar, so an English terminal shows and takes the Gregorian date, a
// Persian one the Solar Hijri date. The host always gets the Solar Hijri date: date_form_solar
// turns an English form's "YYYY/MM/DD" into it (other texts as entered).
void today_for_date_form(char *out, size_t cap);
std::string date_form_solar(const char *text);
// A cashier's text that would add or break field-48 pieces: '@', '=', ';' or a control character.
bool unsafe_value(const char *text);

}  // namespace pay
