// The shared option lists after InitializeItems, in Persian and English, against a golden written
// from the lists' table; the scanner list by model; the preselection and the rebuilders' order.
#include "settings/maintenance.h"
#include "settings/options.h"

#include <iconv.h>

#include <fstream>
#include <sstream>

#include "settingsfixture.h"

namespace settingstest {
namespace {

// A Windows-1256 text as UTF-8.
std::string utf8(const char *cp1256) {
    // Four output bytes per input byte is more than any Windows-1256 character needs in UTF-8, and
    // the extra 4 keep the buffer usable for an empty title.
    std::string in(cp1256), out(in.size() * 4 + 4, '\0');
    iconv_t cd = iconv_open("UTF-8", "CP1256");
    char *ip = in.data(), *op = out.data();
    size_t il = in.size(), ol = out.size();
    iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    // iconv lowers ol by the bytes it writes, so the difference is the text's length: 3 letters
    // give a 16-byte buffer, and 6 bytes written leave ol at 10.
    out.resize(out.size() - ol);
    return out;
}

std::string dump() {
    std::ostringstream s;
    int n = 0;
    const OptionListRef *all = OptionLists_All(&n);
    for (int i = 0; i < n; ++i) {
        const OptionItem *items = all[i].items;
        s << all[i].name << " " << items[0].count << "\n";
        for (int k = 0; k < items[0].count; ++k) {
            // The loop's bound comes from the first item alone, so an item that carries another
            // count is caught here.
            EXPECT_EQ(items[k].count, items[0].count) << all[i].name;
            EXPECT_EQ(items[k].reserved, 0) << all[i].name;
            s << "  " << items[k].value << " \"" << utf8(items[k].title) << "\"\n";
        }
    }
    return s.str();
}

using Options = Settings;

TEST_F(Options, EveryListInBothLanguagesMatchesTheTable) {
    std::ifstream in(SETTINGS_TEST_DIR "/golden/optionlists.txt");
    // The empty braces are the end-of-stream iterator, so the whole file is read; a file that did
    // not open gives an empty string.
    std::string golden((std::istreambuf_iterator<char>(in)), {});
    ASSERT_FALSE(golden.empty());
    // The language is set before InitializeItems because the titles are built for the language
    // current at that call.
    _TerminalLanguage = 0;
    InitializeItems();
    std::string got = "# Persian (v480)\n" + dump();
    EXPECT_EQ(utf8(i_Support_Type[1].title), "پشتيباني اضطراري") << "the services rebuilt in the language";
    _TerminalLanguage = 1;
    InitializeItems();
    got += "# English (v480)\n" + dump();
    EXPECT_EQ(got, golden);
    EXPECT_STREQ(i_Support_Type[1].title, "EM");
    EXPECT_EQ(i_Support_Type[5].value, 5);
    // The rebuilders after the lists, in their order, each time.
    std::vector<std::string> rebuilt;
    // rfind at position 0 is a prefix test. The two InitializeItems calls above must leave the
    // pair twice, in the same order.
    for (auto &l : term.call_sequence(""))
        for (const char *name : {"ReportBuilderMessageInit(", "InitialBillTypes("})
            if (l.rfind(name, 0) == 0) rebuilt.push_back(name);
    EXPECT_EQ(rebuilt, (std::vector<std::string>{"ReportBuilderMessageInit(", "InitialBillTypes(",
                                                 "ReportBuilderMessageInit(", "InitialBillTypes("}));
}

TEST_F(Options, TheScannerPortListFollowsTheModel) {
    for (uint8_t model = 0; model <= 5; ++model) {
        facility.modelCode = model;
        InitializeItems();
        // Models 1, 2 and 5 expect the single value 13; models 0, 3 and 4 expect 3, 0, 13 in that
        // order.
        const bool usb_only = model == 1 || model == 2 || model == 5;
        std::vector<int> values;
        for (int k = 0; k < i_BarcodeScannerPort[0].count; ++k)
            values.push_back(i_BarcodeScannerPort[k].value);
        EXPECT_EQ(values, usb_only ? std::vector<int>{13} : (std::vector<int>{3, 0, 13}))
            << int(model);
        EXPECT_STREQ(i_BarcodeScannerPort[0].title, usb_only ? "USB " : "PinPad");
    }
}

TEST_F(Options, PagesPreselectTheStoredValueOrTheFirstItem) {
    InitializeItems();
    // 9 is not among the seven values, so the index falls back to 0, while 8 is found in the last
    // place, 6.
    EXPECT_EQ(OptionItems_IndexOf(i_PCToPOSStatus, 7, 9), 0);
    EXPECT_EQ(OptionItems_IndexOf(i_PCToPOSStatus, 7, 8), 6);
    EXPECT_EQ(OptionItems_IndexOf(i_PCToPOSStatus, 6, 8), 0);  // a page showing six of the seven
    // Value 0 sits second here, so the 1 proves a real match and not the fallback.
    EXPECT_EQ(OptionItems_IndexOf(i_ReciptNumberLanguages, 2, 0), 1);
    // The caller owns the copy and releases it with free; a count of zero gives null.
    OptionItem *copy = OptionItems_Copy(i_PCToPOSStatus, 6);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy[5].value, 5);
    EXPECT_STREQ(copy[3].title, "SSP1126 Protocol");
    free(copy);
    EXPECT_EQ(OptionItems_Copy(i_PCToPOSStatus, 0), nullptr);
}

}  // namespace
}  // namespace settingstest
