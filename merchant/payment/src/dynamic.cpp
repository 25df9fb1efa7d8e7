// The multi-step walk: the parameters of one step level are asked, then that step's message is
// sent; the approved answer raises the level and the walk goes on with the next step.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/le.h"
#include "core/termconfig.h"
#include "ecr/ssp1126.h"
#include "mcore/appstate.h"
#include "mcore/services.h"
#include "mcore/trntype.h"
#include "mdevice/vqnotify.h"
#include "mdevice/vqsys.h"
#include "mhost/agent.h"
#include "mhost/callcenter.h"
#include "mhost/purchasevars.h"
#include "mstandin/payment.h"
#include "mui/cardtrack.h"
#include "mui/events.h"
#include "purchase/buy.h"
#include "payment/bill.h"
#include "payment/dynamic.h"
#include "payment/invoiceinq.h"
#include "payment/screens.h"
#include "paytext.h"

// Walks through a service's parameters, one per call of fnPayment_MainForm_Dynamic. A form or
// event callback writes the answer into the slot at _pK, then next() raises _pK and enters the
// main form again. stepControl counts the parameters begun in the current level; when it reaches
// iParamCount, the level's message is sent. Lists kept in InvoiceBuff and BillBuff feed the
// invoice and bill parameters, and a register order can supply values in place of forms. The
// answer must be in the slot before next() runs, or it lands in the following one.
char MTI_Msg[5];
// Six characters and the end mark; filled again from the step plan on every entry to the main
// form, like MTI_Msg.
char PrCode_Msg[7];
// Both flags describe the whole parameter table, not only the current level, and are worked out
// again on every entry to the main form.
uint8_t InvoiceFlag = 0, Bill_ListFlag = 0;
int InvoiceLevel = 0, plen = 0;
// The PK_Fixed parameter takes its name and value from the first piece of this text.
char buff48[PAY_DYN_ANSWER_MAX + 1];
char InvoiceBuff[PAY_DYN_ANSWER_MAX + 1];
int InvoiceBuffLen = 0;
char BillBuff[PAY_DYN_ANSWER_MAX + 1];
char field63_buf[PAY_DYN_ANSWER_MAX + 1];
char _totalDueDate[9];
char f55SelectedInvoices[999];
char Payment_BillId[PAY_DYN_BILL_ID_MAX + 1], Payment_PayId[PAY_DYN_BILL_ID_MAX + 1];
char MobileType[50];
// The last accepted text of a service in the BrindleParentID group; BrindleType holds the service
// it was entered for, so the two are set together.
char BrindleID[PAY_SAVED_ID_MAX + 1];
int32_t BrindleType = 0;
DynBill BillPayment_New[PAY_DYN_BILLS];
// Two more than the number of parsed bills, or 0 when bill_kind found none.
int ListCount = 0;
DynInvoice _PaymentInvoice_New[PAY_DYN_INVOICES];
int InvoiceCount_New = 0;

using namespace pay;

// Works out the number of steps in the table and, for one level, its parameter count and message
// codes. It touches no shared state, so the main form can call it again for each parameter.
StepPlan payment_step_plan(const PaymentParameterRecord *rows, int count, int level) {
    StepPlan plan{};
    int text = 0;  // the levels read as a text: up to the first level 0
    while (text < count && rows[text].value85 != 0) ++text;
    // A step ends where the level differs from the next row's, with 0 taken as the level after the
    // last. Levels 1, 1, 2, 0 give two ends, at the second and third row, so stepCount is 2.
    if (text > 1)
        for (int i = 0; i < text; ++i)
            if (rows[i].value85 != (i + 1 < text ? rows[i + 1].value85 : 0)) ++plan.stepCount;
    // A table with no levels, or with just one row before the first level 0, still has one step to
    // send.
    if (plan.stepCount == 0) plan.stepCount = 1;
    // This pass covers all rows, also those after the first level 0, and rows of one level need
    // not stand together.
    for (int i = 0; i < count; ++i) {
        if (rows[i].value85 != level) continue;
        ++plan.paramCount;
        // The first four characters are the message type, the fifth is passed over and the next
        // six are the processing code: "ABCD-123456" gives "ABCD" and "123456". If rows of a level
        // differ, the last one wins.
        const std::string m = field(rows[i].procCodes, sizeof rows[i].procCodes);
        put(plan.mti, m.substr(0, 4).c_str());
        put(plan.proc, m.size() > 5 ? m.substr(5, 6).c_str() : "");
    }
    return plan;
}

// Finds name=value in the register's list: 1 when taken, 0 when the name is not there, -1 when the
// value is refused. Only a return of 1 writes to value. The first item with the name decides, so a
// later duplicate is not read.
int payment_register_value(const char *const *items, int count, const char *name, int minLen, int maxLen,
                           std::string *value) {
    const std::string want = name ? name : "";
    for (int i = 1; i < count; ++i) {  // the service ID comes first
        const std::string item = items[i] ? items[i] : "";
        // The split is at the first "=", so a value may hold more of them: "Tel=1=2" has the value
        // "1=2". A null item becomes an empty text and is passed over for want of an "=".
        const size_t eq = item.find('=');
        if (eq == std::string::npos || item.substr(0, eq) != want) continue;
        const std::string v = item.substr(eq + 1);
        const int n = static_cast<int>(v.size());
        // Both limits are inclusive: with a minimum of 2 and a maximum of 6, "123" is taken and
        // "1" gives -1.
        if (n < minLen || n > maxLen || unsafe_value(v.c_str())) return -1;
        *value = v;
        return 1;
    }
    return 0;
}

namespace {

const char *kMessage() { return tx("پيغام", "Message"); }
const char *kError() { return tx("خطا", "Error"); }

// The index is held inside the table so that a bad _pK cannot read past it. This does not end the
// walk; the main form tests the range itself before it handles a parameter.
PaymentParameterRecord &row() { return _VQParam[std::min(std::max(_pK, 0), PAY_WALK_ROWS - 1)]; }
// Slots and rows have separate limits, so the index is clamped again with the slot count.
PaymentValueSlot &slot() { return _tmp_value[std::min(std::max(_pK, 0), PAY_WALK_SLOTS - 1)]; }
// Lengths are stored as two digit characters: "04" gives 4.
int len2(const char *p) { return static_cast<int>(digits_value(field(p, 2).c_str())); }
void name_slot() { put(slot().name, field(row().name, sizeof row().name).c_str()); }

// Moves to the following parameter by entering the main form again, which may show a screen, send
// the message or end the walk. Nothing that concerns the current slot may come after it.
int next() {
    ++_pK;
    return fnPayment_MainForm_Dynamic();
}

// Writes value and source but not the name, which the caller or name_slot must have set already.
int store_next(const char *value, uint8_t source) {
    put(slot().value, value);
    slot().source = source;
    return next();
}

// A BrindleParentID of 0 means there is no such group, so services with group 0 do not match by
// accident.
bool brindle_service() {
    const PaymentServiceRecord *s = service();
    return s && BrindleParentID != 0 && rd_les32(s->groupId) == BrindleParentID;
}

// The register's list of this order: the service ID, then name=value pairs.
struct RegisterList {
    // The strings own the text and items only points into them, so both must be emptied and filled
    // together.
    std::vector<std::string> texts;
    std::vector<const char *> items;
};
RegisterList &register_list() {
    static RegisterList l;
    return l;
}
// Empties the list first, so values of an earlier order cannot answer a walk that runs without the
// register's flag.
void fetch_register_list() {
    RegisterList &l = register_list();
    l.texts.clear();
    l.items.clear();
    if (g_ucSspNewPaymentServiceFlag != 1) return;
    char items[PAY_DYN_REGISTER_ITEMS][PAY_DYN_REGISTER_ITEM_MAX + 1];
    memset(items, 0, sizeof items);
    // The count is limited to the array's size; a zero or negative count leaves the list empty.
    const int n = std::min(SSP1126_Get_NewPaymentServiceList(items, PAY_DYN_REGISTER_ITEMS), +PAY_DYN_REGISTER_ITEMS);
    for (int i = 0; i < n; ++i) l.texts.push_back(field(items[i], sizeof items[i]));
    // Pointers are taken only after the last string is stored, because a growing vector moves its
    // strings and would leave earlier pointers dangling.
    for (const std::string &t : l.texts) l.items.push_back(t.c_str());
}

// The end of a text form of the walk by its result (0 the text was taken).
int text_form_left(int r) {
    if (r == -2 && order_kind() != 3 && byBackToCustomerMenu) {
        byBackToCustomerMenu = 0;
        VqTimerSet(0, 400);
        return g_PaymentScreens.drawMenu(0);
    }
    byBackToCustomerMenu = 0;
    cancelByCoustomerMenu = 0;
    if (order_kind() == 3) SSP1126_CancelOp(152);
    return to_idle();
}

// The register's value of the current parameter: 1 taken, else the walk has ended.
int register_value(std::string *value) {
    const PaymentParameterRecord &p = row();
    const RegisterList &l = register_list();
    const int r = payment_register_value(l.items.data(), static_cast<int>(l.items.size()),
                                         field(p.name, sizeof p.name).c_str(), len2(p.minLength), len2(p.maxLength),
                                         value);
    if (r == 1) return 1;
    if (r < 0) {
        // A value of the wrong length, or one that would add pieces to field 48, is refused.
        NotificationAction(3);
        g_PaymentScreens.box(tx("فرمت نامعتبر", "Invalid Format"), nullptr, nullptr, kMessage(), nullptr, 2);
        SSP1126_ResultReceivedWithRespCode(16, nullptr, "04", nullptr, nullptr, nullptr, 0);
        // Puts the level past the last step, for example to 3 in a walk of 2, so that another
        // entry to the main form would end the payment.
        ServiceStepLevel = stepCount + 1;
    }
    return to_idle();  // a list without the parameter's name ends the walk
}

// Kind 1: the saved IDs of a bill service, the register's value, or the text forms.
int text_kind() {
    const PaymentParameterRecord &p = row();
    const std::string prompt = field(p.prompt, sizeof p.prompt), hint = field(p.paramCode, sizeof p.paramCode);
    // A code starting with 99 puts "09" in the form beforehand, one starting with 10 puts "0";
    // rfind from position 0 tests only the beginning.
    const char *initial = hint.rfind("99", 0) == 0 ? "09" : hint.rfind("10", 0) == 0 ? "0" : nullptr;
    const int minLen = len2(p.minLength), maxLen = len2(p.maxLength);
    if (brindle_service() && payment_save_id_on()) {
        std::string saved[PAY_SAVED_ID_GROUP];
        const int n = payment_saved_ids(service_id(), saved);
        if (n > 0) {
            // Entry 0 is the "new" choice and saved IDs follow from 1, so the menu's result is an
            // index into texts: with three saved IDs, result 2 is saved[1].
            std::vector<std::string> texts{hint.rfind("99", 0) == 0 || hint.rfind("10", 0) == 0
                                               ? tx("شماره جديد", "New Number ")
                                               : tx("مورد جديد", "New Item ")};
            for (int i = 0; i < n; ++i) texts.push_back(saved[i]);
            std::vector<OptionItem> items;
            // The option items point into texts, so they are built only once it is complete, and
            // both vectors live until the menu has returned.
            for (size_t i = 0; i < texts.size(); ++i)
                items.push_back(OptionItem{texts[i].c_str(), static_cast<int32_t>(i), static_cast<int32_t>(texts.size()), 0});
            OptionList list{};
            put(list.title, prompt.c_str());
            list.count = static_cast<uint8_t>(items.size());
            list.items = items.data();
            const int r = g_PaymentScreens.syncMenu(&list, 1, 30);
            if (r > 0 && r < static_cast<int>(texts.size())) {
                char chosen[PAY_SAVED_ID_MAX + 1];
                put(chosen, texts[static_cast<size_t>(r)].c_str());
                return fnPayment_MainForm_Callback_txt_Dynamic(chosen);
            }
            // Result 0 chose a new entry and falls through to the form below; other results leave
            // the walk, to the customer menu or to idle.
            if (r != 0) {
                if (r == -2 && byBackToCustomerMenu) {
                    byBackToCustomerMenu = 0;
                    return g_PaymentScreens.drawMenu(0);
                }
                return to_idle();
            }
        }
        // This form answers through its callback, so 0 is returned at once. The getTxtNew form
        // further down instead fills the local text and is answered here.
        g_PaymentScreens.getTxt(kMessage(), prompt.c_str(), "...", fnPayment_MainForm_Callback_txt_Dynamic, minLen,
                                maxLen, 6, initial);
        return 0;
    }
    if (!brindle_service() && g_ucSspNewPaymentServiceFlag == 1) {
        if (service_id() == JudiciaryPaymentSrv) CalltoCenter();
        std::string v;
        // register_value has already gone to idle here, so 0 only tells the caller there is
        // nothing more to do.
        if (register_value(&v) != 1) return 0;
        char text[PAY_DYN_REGISTER_ITEM_MAX + 1];
        put(text, v.c_str());
        return fnPayment_MainForm_Callback_txt_Dynamic(text);
    }
    char text[100] = {0};
    if (brindle_service() && initial) put(text, initial);
    const int r = g_PaymentScreens.getTxtNew(kMessage(), prompt.c_str(), "", "", minLen, maxLen, 6, 60, 0, text, nullptr);
    if (r == 0) return fnPayment_MainForm_Callback_txt_Dynamic(text);
    // Only -1 and -2 mean that the form was left and need the menu flags and register handled;
    // other codes go back unchanged.
    return r == -1 || r == -2 ? text_form_left(r) : r;
}

// Kind 11 and 31: the register's amount, or the amount form.
int amount_kind() {
    if (g_ucSspNewPaymentServiceFlag == 1) {
        std::string v;
        if (register_value(&v) != 1) return 0;
        char digits[PAY_DYN_REGISTER_ITEM_MAX + 1];
        put(digits, v.c_str());
        return fnPayment_GetParamAmount_Callback_Dynamic(digits);
    }
    cut_pan();
    return fnPayment_GetParamAmount_Dynamic(0);
}

// The card swiped for a kind-12 parameter: its track 2 is the value.
int track2_swiped(void *) {
    // The event is taken off first, so a second swipe cannot run this step again for the next
    // parameter.
    UnRegisterEvent(1);
    NotificationAction(1);
    cut_pan();
    // Here the slot's name comes from the parameter's prompt, not from its name as in name_slot.
    put(slot().name, field(row().prompt, sizeof row().prompt).c_str());
    return store_next(field(Track2, sizeof Track2).c_str(), VS_Track2);
}

// Kind 21: the invoices the previous answer kept.
int invoice_kind() {
    char batch[11] = {0};
    const int n = payment_parse_invoices(InvoiceBuff, static_cast<size_t>(InvoiceBuffLen), _PaymentInvoice_New,
                                         PAY_DYN_INVOICES, batch);
    InvoiceCount_New = n < 0 ? 0 : n;
    if (n <= 0) {
        g_PaymentScreens.box(tx("صورتحساب", "Invoice(s) "), tx("يافت نشد", "Not Found"), nullptr, kMessage(), nullptr, 1);
        return to_idle();
    }
    return fnPayment_Inquiry_DisplayListInitial_Dynamic();
}

// Kind 25: the bills the previous answer kept.
int bill_kind() {
    // The IDs of an earlier bill are cleared first, so they cannot pass for the choice made from
    // this list.
    memset(Payment_BillId, 0, sizeof Payment_BillId);
    memset(Payment_PayId, 0, sizeof Payment_PayId);
    const int n = payment_parse_bills(BillBuff, BillPayment_New, PAY_DYN_BILLS);
    if (n <= 0) {
        ListCount = 0;
        g_PaymentScreens.box(tx("خطا در دريافت اطلاعات", "Error Receiving Data"), nullptr, nullptr, kError(), nullptr, 1);
        return to_idle();
    }
    ListCount = n + 2;
    // Counts the pieces as the "@" signs plus one: "a@b@c" has 3 and opens the detail of bill 0
    // directly, while a fourth piece brings up the list.
    int items = 1;
    for (const char *c = BillBuff; *c; ++c) items += *c == '@';
    if (items > 3) return fnPayment_Bill_DisplayListInitial_Dynamic();
    return fnPayment_Bill_Detail_Dynamic(0);
}

// Kind 27 while a register order runs: the amount and the swipe, the register's keys.
int swipe_kind() {
    // Unless the register's flag is set and a register order runs, no swipe is waited for here:
    // the slot is just marked and the walk goes on.
    if (g_ucSspNewPaymentServiceFlag != 1 || order_kind() != 3) {
        slot().source = VS_SwipeMark;
        return next();
    }
    VqTimerSet(0, 200);
    if (!amount_is_zero(_CurrentValue.amount)) {
        MessagePage page{};
        put(page.title, fnPayment_Check_InputType(service_id(), PK_RegisterId) ? tx("مبلغ کل فاکتور", "Factor Total Amt")
                                                                               : tx("مبلغ پرداختي:", "Paid Amount:"));
        put(page.lines[0], formatted(_CurrentValue.amount).c_str());
        put(page.lines[1], " ");
        put(page.lines[2], currency_title().c_str());
        put(page.lines[3], tx("کارت را بکشيد", "Swipe Card"));
        g_PaymentScreens.page(&page, 2, 0);
    } else {
        const PaymentServiceRecord *s = service();
        g_PaymentScreens.box(tx("کارت را بکشيد", "Swipe Card"), nullptr, nullptr,
                             s ? field(s->name, sizeof s->name).c_str() : "", nullptr, 2);
    }
    // Keys and card are both live after this return: event 0 goes to the register's key handler,
    // and the swipe resumes the walk in fnPayment_MagSwiped2_Dynamic.
    RegisterEvent(0, SSP1126_KeyPress, 0);
    RegisterEvent(1, fnPayment_MagSwiped2_Dynamic, 0);
    return 0;
}

// Starts the step for the current parameter's kind. Some kinds open a form and return, others
// store a mark and enter the main form again before this call returns, so nothing may rely on _pK
// afterwards.
int handle_parameter() {
    PaymentParameterRecord &p = row();
    const std::string prompt = field(p.prompt, sizeof p.prompt);
    const int minLen = len2(p.minLength), maxLen = len2(p.maxLength);
    switch (p.inputType) {
        case PK_Text: name_slot(); return text_kind();
        case PK_Password:
            name_slot();
            g_PaymentScreens.getTxt(kMessage(), prompt.c_str(), "...", fnPayment_MainForm_Callback_txt_Pass_Dynamic,
                                    minLen, maxLen, 1, nullptr);
            return 0;
        case PK_Choice:
        case PK_MultiChoice:
        case PK_SingleValue: {
            Options &o = options_for(p, p.inputType == PK_SingleValue);
            name_slot();
            // An empty option list is passed as null, not as a pointer into an empty vector.
            OptionItem *items = o.items.empty() ? nullptr : o.items.data();
            // The single choice callback takes an int, the other two take text. All go through a
            // void pointer, so the compiler cannot catch a callback given to the wrong kind of
            // form.
            if (p.inputType == PK_Choice)
                return g_PaymentScreens.getType(kMessage(), prompt.c_str(),
                                                reinterpret_cast<void *>(fnPayment_MainForm_Callback_Value_Dynamic), items, 5);
            if (p.inputType == PK_MultiChoice)
                return g_PaymentScreens.getType(kMessage(), prompt.c_str(),
                                                reinterpret_cast<void *>(fnPayment_MainForm_Callback_MultiValue_Dynamic),
                                                items, 7);
            return g_PaymentScreens.getType(kMessage(), prompt.c_str(),
                                            reinterpret_cast<void *>(fnPayment_MainForm_Callback_singleValue_Dynamic),
                                            items, 20);
        }
        case PK_FromSwitch: return fnPayment_MainForm_Callback_GetFromSW_Dynamic();
        case PK_TotalAmount:
        case PK_PartialAmount:
            name_slot();
            // The name is already in the slot when the parameter is skipped, so its piece can
            // still appear in the value text, without a value from this step.
            if (!dependency_allows(p)) return fnPayment_SkipParameter_Dynamic();
            if (p.inputType == PK_TotalAmount) {
                // Set before the form opens, to tell the total amount (1) from the partial one
                // (2).
                _fromType = 1;
                return fnPayment_GetTotalAmount_Dynamic();
            }
            _fromType = 2;
            return fnPayment_GetPartialAmount_Dynamic(first_multi_slot());
        case PK_ParamAmount:
        case PK_ParamAmountZero: name_slot(); return amount_kind();
        case PK_Track2:
            // Any earlier card handler is removed before the prompt appears; the new one is
            // registered once the prompt is up.
            UnRegisterEvent(1);
            g_PaymentScreens.box(tx("لطفا", "Please"), prompt.c_str(), tx("کارت را بکشيد", "Swipe Card"),
                                 tx("پرداخت خدمات", "Payment Service"), nullptr, 2);
            RegisterEvent(1, track2_swiped, 0);
            return 0;
        case PK_Fixed: name_slot(); return fnPayment_MainForm_Callback_NoChange_New_Dynamic();
        case PK_Date: {
            name_slot();
            char today[16] = {0};
            today_for_date_form(today, sizeof today);
            // Minimum and maximum are both 10, so only a full date is taken; the form starts with
            // today's, and the callback converts what was entered.
            g_PaymentScreens.getTxt(kMessage(), prompt.c_str(), "...", fnPayment_Services_GetDate_Callback_dynamic, 10,
                                    10, 4, today);
            return 0;
        }
        case PK_InvoiceList: return invoice_kind();
        case PK_Pin: cut_pan(); return fnPayment_GetPin_Dynamic();
        case PK_InquiryPin: cut_pan(); return fnPayment_Inquiry_GetPin_Dynamic();
        case PK_NoStep:
            // The value is the parameter's text; the walk has no screen after it: the idle screen.
            name_slot();
            put(slot().value, prompt.c_str());
            return to_idle();
        case PK_BillList: return bill_kind();
        case PK_SwipeAmount: return swipe_kind();
        // This kind and the two after it need no input: only the source is set, and the slot's
        // name and value are left as they are.
        case PK_Marker: slot().source = VS_Marker; return next();
        case PK_RegisterId: slot().source = VS_RegisterId; return next();
        case PK_ReversalData: slot().source = VS_ReversalData; return next();
        default: return to_idle();  // kinds without a step here
    }
}

}  // namespace

// One call handles one parameter or sends one message. The plan is worked out again each time, so
// a level raised between calls is picked up without further setup.
int fnPayment_MainForm_Dynamic(void) {
    // Must come before handle_parameter, which reads the register's values from this list.
    fetch_register_list();
    const int rows = bounded_param_count();
    InvoiceFlag = 0;
    Bill_ListFlag = 0;
    for (int i = 0; i < rows; ++i) {
        if (_VQParam[i].inputType == PK_InvoiceList) InvoiceFlag = 1;
        if (_VQParam[i].inputType == PK_BillList) Bill_ListFlag = 1;
    }
    memset(PrCode_Msg, 0, sizeof PrCode_Msg);
    StepPlan plan = payment_step_plan(_VQParam, rows, ServiceStepLevel);
    stepCount = plan.stepCount;
    // Past the last step (a payment that left a remainder was the last): the walk ends.
    if (ServiceStepLevel > stepCount) return card_end();
    iParamCount = plan.paramCount;
    put(MTI_Msg, plan.mti);
    put(PrCode_Msg, plan.proc);
    // With two parameters in the level, the entries with stepControl 0 and 1 ask, and the third
    // finds 2 and sends the message.
    if (stepControl < iParamCount) {
        if (_pK < 0 || _pK >= rows) return card_end();
        // Raised before the parameter is handled, because handle_parameter can enter this function
        // again through next(); raised afterwards, the nested call would count the same parameter
        // twice.
        ++stepControl;
        return handle_parameter();
    }
    // The next level counts its parameters from 0 again. _pK is left alone, so the walk goes on
    // from the following row.
    stepControl = 0;
    if (g_ucSspNewPaymentServiceFlag != 1) cut_pan();
    if (order_kind() == 3 || order_kind() == 4) return fnPayment_SSP1126_GenerateISOMsg_Dynamic();
    return fnPayment_GenerateISOMsg_Dynamic();
}

// Takes typed, saved and register texts alike. A refused text shows an error and asks again; an
// accepted one is also kept as BrindleID for a bill group service, then stored.
int fnPayment_MainForm_Callback_txt_Dynamic(char *text) {
    if (unsafe_value(text)) {
        g_PaymentScreens.box(tx("فرمت نامعتبر", "Invalid Format"), nullptr, nullptr, kError(), nullptr, 2);
        g_PaymentScreens.waitKey(30);
        // Undoes the count made by the main form. As _pK was not raised either, the next entry
        // shows the same row.
        --stepControl;  // the same parameter again
        return fnPayment_MainForm_Dynamic();
    }
    if (brindle_service()) {
        put(BrindleID, text);
        BrindleType = service_id();
    }
    return store_next(text, VS_Text);
}
int fnPayment_MainForm_Callback_txt_Pass_Dynamic(char *text) {
    if (unsafe_value(text)) {
        g_PaymentScreens.box(tx("فرمت نامعتبر", "Invalid Format"), nullptr, nullptr, kError(), nullptr, 2);
        g_PaymentScreens.waitKey(30);
        --stepControl;
        return fnPayment_MainForm_Dynamic();
    }
    return store_next(text, VS_Password);
}
// Only the code is stored; the slot's value text is not written, as the value text is made from
// the code for this source.
int fnPayment_MainForm_Callback_Value_Dynamic(int code) {
    slot().choiceCode = code;
    slot().source = VS_Choice;
    return next();
}
int fnPayment_MainForm_Callback_MultiValue_Dynamic(char *text) {
    cancelByCoustomerMenu = 0;
    return store_next(text, VS_MultiChoice);
}
int fnPayment_MainForm_Callback_singleValue_Dynamic(char *text) {
    std::string v = text ? text : "";
    // The last character of the form's text is dropped, so "abc," is stored as "abc"; an empty
    // text stays empty.
    if (!v.empty()) v.pop_back();
    return store_next(v.c_str(), VS_SingleValue);
}
// Code 0 stands for no value: the value text then holds just "name=@" for this slot.
int fnPayment_MainForm_Callback_GetFromSW_Dynamic(void) { return fnPayment_MainForm_Callback_Value_Dynamic(0); }
int fnPayment_MainForm_Callback_NoChange_New_Dynamic(void) {
    // Replaces the name that name_slot has just set with the one found in buff48, so it must run
    // after it.
    fnPayment_Parss_New_Dynamic(buff48);
    slot().source = VS_Fixed;
    return next();
}
int fnPayment_Services_GetDate_Callback_dynamic(char *text) {
    return store_next(date_form_solar(text).c_str(), VS_Date);
}
// Moves on without setting the slot's source or value.
int fnPayment_SkipParameter_Dynamic(void) { return next(); }

// Continues what swipe_kind began: the slot gets its mark and the walk goes on. With origin 0,
// event 0 is given to the general key handler.
int fnPayment_MagSwiped2_Dynamic(void *) {
    NotificationAction(1);
    if (g_ucSspNewPaymentServiceFlag == 1 && fnPayment_Check_InputType(service_id(), PK_RegisterId)) CalltoCenter();
    if (vq_TransactionType.origin == 0) RegisterEvent(0, Frm_KeyPressHandler, 0);
    cut_pan();
    slot().source = VS_SwipeMark;
    return next();
}

// Uses only the piece before the first "@": "Amount=500@Tel=9" stores Amount and 500. Without an
// "=" the whole piece becomes the name and the value is empty; a null text clears both.
int fnPayment_Parss_New_Dynamic(const char *text) {
    const std::string t = text ? text : "";
    const std::string first = t.substr(0, t.find('@'));
    const size_t eq = first.find('=');
    put(slot().name, first.substr(0, eq).c_str());
    put(slot().value, eq == std::string::npos ? "" : first.substr(eq + 1).c_str());
    return 0;
}

/* ---- check digits ---- */

// The walk's IDs follow the utility bill's rule.
char CalcCheckDigit1_Dynamic(const char *digits, int count) { return CalcCheckDigit1(digits, count); }

namespace {
// An empty text is not a number here; without that test, all_of would accept it.
bool all_digits(const std::string &s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}
}  // namespace

// Returns 0 for a valid ID and 255 otherwise. The last digit is the check digit over those before
// it: for a seven-digit ID the first six are summed up and compared with the seventh.
int IsValidBillId_Dynamic(void) {
    const std::string id = field(Payment_BillId, sizeof Payment_BillId);
    if (id.size() < 6 || id.size() > 13 || !all_digits(id)) return 255;
    return CalcCheckDigit1_Dynamic(id.c_str(), static_cast<int>(id.size()) - 1) == id.back() ? 0 : 255;
}

// Returns 0 or 255 like IsValidBillId_Dynamic, and needs Payment_BillId set, as the second check
// digit covers both IDs. The bill ID is only tested for being digits here; its own check digit is
// left to the other function.
int IsValidPayId_Dynamic(int) {
    std::string pay = field(Payment_PayId, sizeof Payment_PayId);
    const std::string bill = field(Payment_BillId, sizeof Payment_BillId);
    if (pay.size() == 5) {
        // "12345" becomes "012345" and is written back to the global, even if a check below then
        // fails.
        pay = "0" + pay;  // kept so for the rest of the flow
        put(Payment_PayId, pay.c_str());
    }
    if (pay.size() < 6 || pay.size() > 13 || !all_digits(pay) || !all_digits(bill)) return 255;
    // The payment ID's first check digit covers its own digits; the second, the bill ID and them.
    const std::string own = pay.substr(0, pay.size() - 2);
    // For "012345" the digits "0123" must give "4".
    if (CalcCheckDigit1_Dynamic(own.c_str(), static_cast<int>(own.size())) != pay[pay.size() - 2]) return 255;
    // The second check runs over the bill ID followed by "01234" and must give "5", which ties the
    // payment ID to this bill.
    const std::string both = bill + pay.substr(0, pay.size() - 1);
    return CalcCheckDigit1_Dynamic(both.c_str(), static_cast<int>(both.size())) == pay.back() ? 0 : 255;
}
