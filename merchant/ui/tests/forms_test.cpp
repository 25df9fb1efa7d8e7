// The text and choice forms driven key by key through their event-0 handler: what row 4 shows
// after each key and what the callback receives.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devfixture.h"
#include "mcore/trntype.h"
#include "mdevice/vqdisplay.h"
#include "mstandin/ecr.h"
#include "mui/idle.h"
#include "mui/events.h"
#include "mui/forms.h"
#include "mui/menu.h"
#include "uitest/boxes.h"

namespace {

using Strings = std::vector<std::string>;

std::vector<std::string> g_texts;
std::vector<int> g_values;
// Stores its own std::string copy, so the typed text can still be compared after the form has
// emptied its buffers.
int text_cb(char *t) {
    g_texts.push_back(t);
    return 0;
}
int type_cb(int v) {
    g_values.push_back(v);
    return 0;
}

// Fixture for the form tests. Keys go in as events and the tests read the form's global state
// right after, so they rely on an event being handled before RaiseEvent returns.
class Forms : public devtest::DeviceTerminal {
  protected:
    void SetUp() override {
        DeviceTerminal::SetUp();
        // The callback logs are file globals shared by the tests; without clearing them, one
        // test's answers would count in the next.
        g_texts.clear();
        g_values.clear();
        _TermConfig->language = 1;
        // Cancel takes another path while this flag is set, so each test starts with it down.
        cancelByCoustomerMenu = 0;
    }
    // Sends one application key code to whatever holds event 0.
    void key(int code) {
        int32_t k = code;
        RaiseEvent(EVT_KEY, &k);
    }
};

// What row 4 shows after a key: the text handed to the printer, "-" when the key drew nothing.
struct TextCase {
    // type picks the form's editing rules; min and max bound the length of the text Enter accepts.
    int type, min, max;
    // Text the form opens with; nullptr starts it empty.
    const char *initial;
    std::vector<int> keys;
    Strings shown;
    // Texts expected in the callback; left empty for a case that never presses Enter, whose form
    // stays open until the next case replaces it.
    Strings callback;
};

// Key codes: 13 enters, 8 deletes backwards, 7 steps the last typed character through the other
// characters of its key, as in 2, a, b, c, A, B, C and back to 2.
constexpr int E = 13, C = 8, A = 7;

TEST_F(Forms, TextFormsShowAndHandBackTheirText) {
    const std::string pin = std::string("Card PIN:    ");
    // One such byte stands for each PIN digit typed, a dash for each still missing.
    const std::string b = "\x95";
    // Separators come and go with their digit: deleting from "12:" leaves "1", and typing 5 then
    // gives "15:". Enter on "15:99", on month 13 or on a three-digit PIN is refused and the form
    // stays open for correction. Amounts are grouped on screen, "1,250,000", but handed back as
    // "1250000".
    const TextCase cases[] = {
        {3, 5, 5, "12:30", {C, C, C, '5', '9', '9', E, C, C, '4', '5', E},
         {"12:3", "12:", "1", "15:", "15:9", "15:99", "-", "15:9", "15:", "15:4", "15:45", "-"}, {"15:45"}},
        {4, 10, 10, "2024/13/01", {E, C, C, C, C, '0', '2', '2', '9', E},
         {"-", "2024/13/0", "2024/13/", "2024/1", "2024/", "2024/0", "2024/02/", "2024/02/2", "2024/02/29", "-"},
         {"2024/02/29"}},
        {8, 7, 15, nullptr, {'1', '9', '2', C, '1'}, {"1", "19", "192.", "19", "191."}, {}},
        {6, 1, 10, nullptr, {'2', A, A, A, A, A, A, A, '0', A, '1', A, A, A, E},
         {"2", "a", "b", "c", "A", "B", "C", "2", "20", "2!", "2!1", "2!q", "2!z", "2!.", "-"}, {"2!."}},
        {2, 1, 12, nullptr, {'1', '2', '5', '0', '0', '0', '0', E},
         {"1", "12", "125", "1,250", "12,500", "125,000", "1,250,000", "-"}, {"1250000"}},
        {12, 4, 4, nullptr, {'1', '2', '3', E, C, '3', '4', E},
         {pin + b + "---", pin + b + b + "--", pin + b + b + b + "-", "-", pin + b + b + "--",
          pin + b + b + b + "-", pin + b + b + b + b, "-"},
         {"1234"}},
        {1, 4, 8, nullptr, {'1', '2', '3', '4', E}, {"*", "**", "***", "****", "-"}, {"1234"}},
    };
    for (const TextCase &c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type));
        g_texts.clear();
        Frm_GetTxt("T", "P", nullptr, text_cb, c.min, c.max, c.type, c.initial);
        Strings shown;
        for (int k : c.keys) {
            // What the form prints on row 4 is its display text: __temp for text forms, output
            // (the PIN line) for PIN forms; a key that leaves both alone drew nothing.
            std::string before = c.type == 12 ? std::string(output) : std::string(__temp);
            // The length is compared as well as the text, so a key that alters only the length
            // still counts as drawing.
            int len_before = _datalen;
            key(k);
            std::string after = c.type == 12 ? std::string(output) : std::string(__temp);
            // Enter is recorded as "-" whether accepted or refused, since a form that ends can
            // change these buffers without drawing a row; the callback texts tell the two apart.
            // Key 7 counts as drawing even if the text came out equal.
            bool drew = (k != E) && (after != before || _datalen != len_before || k == A);
            shown.push_back(drew ? after : "-");
        }
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(g_texts, c.callback);
        // Only a case that reached its callback has ended its form; the type 8 case is still open
        // here.
        if (!c.callback.empty()) {
            EXPECT_EQ(_formType.load(), 0) << "ended before the callback";
        }
    }
}

TEST_F(Forms, SecretsAreWipedAfterTheCallback) {
    Frm_GetTxt("T", "P", nullptr, text_cb, 4, 4, 12, nullptr);
    for (int k : {int('9'), int('8'), int('7'), int('6'), E}) key(k);
    EXPECT_EQ(g_texts, Strings{"9876"});
    EXPECT_EQ(std::string(_data), "");
    EXPECT_EQ(std::string(__temp), "");
    EXPECT_EQ(_datalen, 0);
}

// The two halves differ in the flag: the first Cancel uses it up, so the second, on a fresh form,
// takes the ordinary way out.
TEST_F(Forms, CancelGoesToTheCustomerMenuOrTheIdleScreen) {
    Frm_GetTxt("T", "P", nullptr, text_cb, 1, 5, 19, nullptr);
    cancelByCoustomerMenu = 1;
    key(27);
    EXPECT_EQ(cancelByCoustomerMenu.load(), 0);
    // The purchase main menu took the keys; the idle screen was not shown.
    EXPECT_EQ(EventHandler->slot[EVT_KEY].load(), &Menu_KeyPressHandler);
    EXPECT_EQ(IsInMenu, 1);

    Frm_GetTxt("T", "P", nullptr, text_cb, 1, 5, 19, nullptr);
    _TermConfig->PcPosProtocol = 2;
    _TermConfig->PcPosMedium = 3;
    // Marks an answer as still owed to the register; Cancel has to send it and put this back to 0.
    PcPosResp = 1;
    // Emptied after the form is opened, so the log holds just what Cancel caused.
    clear_calls();
    key(27);
    // The "98" answer, then the idle screen (in the call log).
    Strings order;
    // Comparing rfind(prefix, 0) with 0 tests for a leading prefix. Filtering the whole log keeps
    // the relative order of the two calls, which separate queries by name would lose.
    for (auto &c : calls(""))
        if (c.rfind("fn_Send_Auth_Response(", 0) == 0 || c.rfind("FN_Show_App_Idle(", 0) == 0) order.push_back(c);
    // Must be an ASSERT: the lines below index both entries.
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order[0].rfind("fn_Send_Auth_Response(\"98\"", 0), 0u) << order[0];
    EXPECT_EQ(order[1], "FN_Show_App_Idle() = 0");
    EXPECT_EQ(calls("fn_Send_Auth_Response").size(), 1u);
    EXPECT_EQ(calls("FN_Show_App_Idle"), Strings{"FN_Show_App_Idle() = 0"});
    EXPECT_EQ(PcPosResp.load(), 0);
    EXPECT_TRUE(g_texts.empty());
}

TEST_F(Forms, CardPinInACentralRegisterTransactionKeepsTheHandler) {
    _TermConfig->PcPosProtocol = 5;
    vq_TransactionType.origin = 4;
    Frm_GetTxt("T", "P", nullptr, text_cb, 4, 4, 12, nullptr);
    for (int k : {int('1'), int('2'), int('3'), int('4'), E}) key(k);
    // Put back before the checks, so this global does not carry the register origin into later
    // tests.
    vq_TransactionType.origin = 0;
    EXPECT_EQ(g_texts, Strings{"1234"});
    EXPECT_EQ(_formType.load(), 0);
    // The form has ended, yet its key handler still holds the event.
    EXPECT_EQ(EventHandler->slot[EVT_KEY].load(), &Frm_KeyPressHandler);
}

// Builds n items titled I1, I2 and so on, with values counting up from first_value. The titles
// live in one static vector that the next call clears, so only the latest list may be used. n must
// be at least 1, because v[0] is returned.
OptionItem items(std::vector<OptionItem> &v, int n, int first_value) {
    static std::vector<std::string> titles;
    titles.clear();
    for (int i = 0; i < n; ++i) titles.push_back("I" + std::to_string(i + 1));
    v.clear();
    // A second loop, because growing titles can move its strings and leave earlier c_str()
    // pointers dangling. The third field carries n, as the forms are given only a pointer to the
    // first item.
    for (int i = 0; i < n; ++i) v.push_back({titles[i].c_str(), first_value + i, n, 0});
    return v[0];
}

TEST_F(Forms, MultipleSelectionHandsTheChosenValues) {
    Display_Size_Types.listItemsPerPage = 4;
    std::vector<OptionItem> v;
    items(v, 5, 3);
    // The callback goes in as void *, so the compiler cannot check its signature: type 7 hands
    // back text and needs text_cb, while type 5 further down hands an int and needs type_cb.
    ASSERT_EQ(Frm_GetType("T", "Pick", reinterpret_cast<void *>(&text_cb), v.data(), 7), 0);
    uitest::reset_boxes();
    // Values are 3 to 7, four to a page. Key 6 turns to page two, where 1 marks I5 (7) and 2 has
    // no row to mark; key 5 goes back and 1 marks I1 (3). The result follows list order, not
    // marking order.
    for (int k : {6, int('1'), int('2'), 5, int('1'), E}) key(k);
    EXPECT_EQ(g_texts, Strings{"3,7,"});
    bool paged = false;
    for (auto &t : uitest::trace())
        if (t == "MSG_ListShow 1 Pick  2 of 2") paged = true;
    EXPECT_TRUE(paged);
}

TEST_F(Forms, MenusWrapAndTheirKeysCallBack) {
    Display_Size_Types.menuRowsPerPage = 4;
    std::vector<OptionItem> v;
    items(v, 10, 0);
    ASSERT_EQ(Frm_GetMenu("T", "M", nullptr, type_cb, v.data(), 10), 0);
    key(5);
    // Ten items in fours make pages of 4, 4 and 2, so Up from the first item lands on page 2, row
    // 1, both counted from 0: item 9.
    EXPECT_EQ(_typeCount, 2);
    EXPECT_EQ(_MenuIndex, 1);
    EXPECT_EQ(SelectionIdx[9], 1);
    key(6);
    EXPECT_EQ(_typeCount, 0);
    EXPECT_EQ(_MenuIndex, 0);
    key(E);
    EXPECT_EQ(g_values, std::vector<int>{0});

    g_values.clear();
    ASSERT_EQ(Frm_GetMenu("T", "M", nullptr, type_cb, v.data(), 17), 0);
    // In a type 17 menu this key deletes nothing; it calls back with 9.
    key(8);
    EXPECT_EQ(g_values, std::vector<int>{9});
    EXPECT_EQ(_formType.load(), 17) << "the form stays";
}

TEST_F(Forms, EditMenuOpensOnTheAddItem) {
    Display_Size_Types.menuRowsPerPage = 4;
    std::vector<OptionItem> v;
    items(v, 3, 0);
    ASSERT_EQ(Frm_GetEditMenu("Add", "Save", type_cb, v.data(), 15, 1, 0, 0, 0), 0);
    // The three items have indexes 0 to 2, so 3 is the Add row that follows them.
    EXPECT_EQ(_MenuIndex, 3);
    key(6);
    key(E);
    EXPECT_EQ(g_values, std::vector<int>{220});
    EXPECT_EQ(_formType.load(), 15);
    key(5);
    key(5);
    key(5);
    // Unlike Enter above, which left the form open, this key ends it after the callback.
    key(8);
    EXPECT_EQ(g_values, (std::vector<int>{220, 401}));
    EXPECT_EQ(_formType.load(), 0);
}

// The rows of the list, menu and edit-menu pages are numbered from 1 (on each page for the list
// and the menu, over the whole list for the edit menu), as the digit keys count them.
TEST_F(Forms, ChoiceRowsAreNumberedFromOne) {
    Display_Size_Types.listItemsPerPage = 4;
    Display_Size_Types.menuRowsPerPage = 4;
    std::vector<OptionItem> v;
    auto first_page_rows = [] {
        Strings rows;
        // Keeps the traced rows and cuts each at " = ", leaving screen row, number and title.
        // Resetting the trace before each drawing limits it to one page.
        for (auto &t : uitest::trace())
            if (t.rfind("row ", 0) == 0) rows.push_back(t.substr(0, t.find(" = ")));
        return rows;
    };
    items(v, 5, 0);
    uitest::reset_boxes();
    ASSERT_EQ(Frm_GetType("T", "Pick", reinterpret_cast<void *>(&text_cb), v.data(), 7), 0);
    EXPECT_EQ(first_page_rows(), (Strings{"row 2 1. I1", "row 4 2. I2", "row 6 3. I3", "row 8 4. I4"}));
    uitest::reset_boxes();
    key(6);  // the second page
    EXPECT_EQ(first_page_rows(), Strings{"row 2 1. I5"});

    items(v, 6, 0);
    uitest::reset_boxes();
    ASSERT_EQ(Frm_GetMenu("T", "M", nullptr, type_cb, v.data(), 10), 0);
    EXPECT_EQ(first_page_rows(), (Strings{"row 2 1. I1", "row 4 2. I2", "row 6 3. I3", "row 8 4. I4"}));

    items(v, 3, 0);
    uitest::reset_boxes();
    ASSERT_EQ(Frm_GetEditMenu("Add", "Save", type_cb, v.data(), 15, 1, 0, 0, 0), 0);
    EXPECT_EQ(first_page_rows(), (Strings{"row 2 1. I1", "row 4 2. I2", "row 6 3. I3", "row 8 4. Add"}));
    key(27);
}

// The one-at-a-time choice with a hint: the hint is kept, Up and Down move, Enter hands the value.
TEST_F(Forms, ChoiceWithAHintHandsTheValue) {
    std::vector<OptionItem> v;
    items(v, 3, 40);
    ASSERT_EQ(Frm_GetType2("T", "P", "the hint", reinterpret_cast<void *>(&type_cb), v.data(), 5), 0);
    EXPECT_STREQ(_in_Title2, "the hint");
    // From 40, two Downs reach 42 and one Up returns to 41.
    for (int k : {6, 6, 5, E}) key(k);
    EXPECT_EQ(g_values, std::vector<int>{41});
    EXPECT_EQ(_formType.load(), 0);
}

// The count form: the count clamped to its bounds and moved by Up and Down within them; Enter hands
// the count record and the form stays; a scanned code becomes the text, cut to the maximum.
std::vector<std::pair<int, std::string>> g_counts;
int count_cb(char *rec) {
    // The form passes a count record through a char * callback; the cast recovers it, and the text
    // is copied out.
    auto *r = reinterpret_cast<FrmCountRecord *>(rec);
    g_counts.push_back({r->count, r->text});
    return 0;
}

TEST_F(Forms, CountFormKeepsItsCountWithinBounds) {
    // SetUp does not clear this log.
    g_counts.clear();
    _TermConfig->barcodeScanner[0] = 1;
    IsBarcodeReady = 0;
    // Text of 1 to 10 characters, a count from 1 to 3, and a starting count of 5 that is out of
    // range.
    ASSERT_EQ(Frm_Barcode("T", "P", "H", count_cb, 1, 10, 1, 3, 14, nullptr, 5), 0);
    EXPECT_EQ(_count, 3) << "clamped to the maximum";
    EXPECT_EQ(IsBarcodeReady.load(), 1);
    // Up at 3 changes nothing; four Downs go 2, 1, 1, 1; the digits then go to the text, not the
    // count.
    for (int k : {5, 6, 6, 6, 6, int('1'), int('2'), E}) key(k);
    EXPECT_EQ(_count, 1) << "not below the minimum";
    ASSERT_EQ(g_counts.size(), 1u);
    EXPECT_EQ(g_counts[0], (std::pair<int, std::string>{1, "12"}));
    EXPECT_EQ(_formType.load(), 14) << "the form stays";
    // Fourteen letters against a maximum of ten: the scan replaces the typed "12" and loses its
    // last four.
    char scanned[] = "ABCDEFGHIJKLMN";
    RaiseEvent(EVT_BARCODE, scanned);
    key(E);
    ASSERT_EQ(g_counts.size(), 2u);
    EXPECT_EQ(g_counts[1].second, "ABCDEFGHIJ");
    key(27);
    _TermConfig->barcodeScanner[0] = 0;
    IsBarcodeReady = 0;
}

TEST_F(Forms, ListsAboveAHundredItemsAreRefused) {
    std::vector<OptionItem> v;
    items(v, 101, 0);
    EXPECT_EQ(Frm_GetType("T", "P", reinterpret_cast<void *>(&text_cb), v.data(), 7), -1);
    items(v, 100, 0);
    // The limit is one lower here: 100 items and the Add row would make 101.
    EXPECT_EQ(Frm_GetEditMenu("Add", "Save", type_cb, v.data(), 15, 1, 0, 0, 0), -1);
}

}  // namespace

namespace {
TEST_F(Forms, TextNeverOutgrowsItsBuffer) {
    // The maximum of 200 is beyond what the form can hold, so the buffer sets the limit: of 70
    // digits, 59 are kept and the rest dropped.
    Frm_GetTxt("T", "P", nullptr, text_cb, 1, 200, 19, nullptr);
    for (int i = 0; i < 70; ++i) key('1');
    EXPECT_EQ(_datalen, 59);
    key(1);  // F1 adds nothing to a text form
    key(2);
    EXPECT_EQ(_datalen, 59);
    key(E);
    ASSERT_EQ(g_texts.size(), 1u);
    EXPECT_EQ(g_texts[0], std::string(59, '1'));
}
}  // namespace
