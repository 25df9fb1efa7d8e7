// The decoding of every configuration step, on its files, with the switch's answers scripted in
// process (Agent_TestAnswer): refusals, malformed fields, capacities, orders and the overrides.
#include <string.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/filemng.h"
#include "core/termconfig.h"
#include "device/testdir.h"
#include "host/iso8583.h"
#include "mdevice/vqsys.h"
#include "mhost/agent.h"
#include "mhost/trnmng.h"
#include "mstandin/ecr.h"
#include "mcore/appstate.h"
#include "mcore/language.h"
#include "mui/menu.h"
#include "mui/menutree.h"

namespace {

using Fields = std::map<int, std::string>;

// One request as the code under test sent it. A null field 48 is kept as "", so the tests cannot
// tell it from an empty one.
struct Sent {
    std::string proc, f48;
};
// Answers are used up front to back, one per exchange. An exchange beyond the last one fails, so a
// test has to queue as many as the step will ask for.
std::deque<Fields> g_answers;
// Grows through a whole test and is cleared in SetUp, so indexes count from the start of the test;
// later checks use back().
std::vector<Sent> g_sent;

// Stands in for the exchange with the switch. The request is recorded before anything can fail, so
// refused and unanswered steps can be checked for what they sent.
int answer(const char *proc, const char *f48, IsoMessage *m) {
    g_sent.push_back({proc, f48 ? f48 : ""});
    if (g_answers.empty()) return -1;
    Fields f = g_answers.front();
    g_answers.pop_front();
    if (f.count(0)) return -1;  // the exchange fails
    CreateMessage("0710", m);
    // Keys 0 and -1 are signals to this function, not message fields; the range test keeps them
    // out of the message.
    for (auto &[n, v] : f)
        if (n > 0 && n < 129) SetField(m, n, v.data(), static_cast<int>(v.size()));
    m->macVerified = f.count(-1) ? 0 : 1;  // -1: the MAC did not match
    return 0;
}

// Approves by default: code "00" goes into field 39 unless the test gave its own, as the refusal
// cases do.
Fields ok(Fields f = {}) {
    if (!f.count(39)) f[39] = "00";
    return f;
}

// High byte first: 7 becomes the bytes 00 07, and 300 becomes 01 2C. The braces build the string
// from two characters, so a zero byte does not end it.
std::string be16(int v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }
// Brings a value to a fixed field width with NULs; a longer value is cut to n without a
// terminator.
std::string pad(std::string s, size_t n) {
    s.resize(n, '\0');
    return s;
}

// The switch's TLV written as hexadecimal text.
std::string tlv(int tag, const std::string &v) {
    // Tag and length take one byte each, with 0x81 put before a length of 128 or more: 200 bytes
    // start with tag, 81, C8. Values have to stay below 256 bytes, because a single length byte is
    // written.
    std::string o(1, static_cast<char>(tag));
    if (v.size() >= 128) o += static_cast<char>(0x81);
    o += static_cast<char>(v.size());
    return o + v;
}
std::string hex(const std::string &b) {
    static const char *d = "0123456789ABCDEF";
    std::string o;
    // The loop variable is unsigned so that bytes from 0x80 up give an index of 8 to 15 for the
    // high digit, not a negative one.
    for (unsigned char c : b) {
        o += d[c >> 4];
        o += d[c & 15];
    }
    return o;
}

// Every test starts from the same link settings, in memory and on file, with answer() installed as
// the switch. The globals touched here outlive a test, so what one test leaves in them must be
// reset before the next.
class Agent : public merchtest::DataDir {
  protected:
    // A template rather than the live record: a test changes it and then copies it to *_TermConfig
    // or writes it to the file.
    TerminalConfig conf{};
    void SetUp() override {
        // The base class goes first here and last in TearDown, so that its directory is in place
        // for the file written below.
        DataDir::SetUp();
        Agent_TestAnswer = answer;
        g_answers.clear();
        g_sent.clear();
        memset(&conf, 0, sizeof conf);
        conf.connectionType = 1;
        conf.switchProfile = 1;
        // A recognisable old value: a step that must leave the acquirer alone is checked by
        // finding these seven characters again.
        memcpy(conf.acquirerId, "OLD-ACQ", 7);
        conf.PcPosProtocol = 4;  // with a register operation running no box waits for a key
        SSP1126DuringCurrentProcess = 1;
        *_TermConfig = conf;
        fileMng_UpdateTerminalConfig(_TermConfig);
        memset(&_PosAuth, 0, sizeof _PosAuth);
        KeyState = 0;
        // The service steps ask the switch once per known group, so counts left from an earlier
        // test would change the number of requests.
        ChargeGroupCount = TopupGroupCount = PaySrvcGroupCount = PaymentServiceCount = 0;
    }
    void TearDown() override {
        Agent_TestAnswer = nullptr;
        SSP1126DuringCurrentProcess = 0;
        DataDir::TearDown();
    }
    // Keeps NUL bytes, so the checks can address a record by offset and compare its padding.
    static std::string file(const std::string &name) {
        auto b = slurp(name);
        return std::string(b.begin(), b.end());
    }
    // A step 1 answer: field 60 of 448 bytes with the given bytes set.
    static Fields auth(const std::map<int, std::string> &at, size_t len = 448) {
        std::string f(448, '\0');
        // The value most cases start with. Bytes 207 to 252 of the answer land 20 higher in
        // F5.DAT, so this one is checked at 272; a zero sent here is stored as 10.
        f[252] = 3;
        for (auto &[off, v] : at) f.replace(static_cast<size_t>(off), v.size(), v);
        // Cutting comes last, so that the values above can be placed at any offset even when a
        // short answer is wanted.
        f.resize(len);
        return ok({{60, f}});
    }
};

TEST_F(Agent, AuthorizationStoresBothKeysOrNothing) {
    // Both keys travel as 48 hexadecimal digits and are stored as 24 bytes: 'A' repeated gives 24
    // bytes of AA, the second 23 zeros and 1F. The lower case "1f" shows that both letter cases
    // are accepted.
    const std::string k1(48, 'A'), k2 = std::string(46, '0') + "1f";
    // The codes map differently from step 1 below: here 03 gives 2 and 02 gives 255, while there
    // 02 gives 2.
    struct Case {
        Fields answer;
        int result;
        bool stored;
    } cases[] = {
        {ok({{39, "01"}}), 1, false},
        {ok({{39, "03"}}), 2, false},
        {ok({{39, "02"}}), 255, false},
        {ok({{60, k1}}), 255, false},                       // no field 61
        {ok({{60, k1}, {61, k2.substr(1)}}), 255, false},   // 47 characters
        {ok({{60, k1}, {61, k2.substr(0, 47) + "g"}}), 255, false},
        {ok({{60, k1}, {61, k2}, {-1, ""}}), 255, false},   // MAC not matched
        {{{0, ""}}, 255, false},                            // no answer
        {ok({{60, k1}, {61, k2}}), 0, true},
    };
    for (const Case &c : cases) {
        // Known old contents, so that a failed exchange can be shown to leave the whole file as it
        // was, not just to avoid storing the new keys.
        put("F1.DAT", std::vector<uint8_t>(48, 0x77));
        KeyState = 0;
        g_answers = {c.answer};
        EXPECT_EQ(Agent_Authorize(), c.result);
        std::string f1 = file("F1.DAT");
        if (c.stored) {
            EXPECT_EQ(f1.substr(0, 24), std::string(24, '\xAA'));
            EXPECT_EQ(f1.substr(24, 24), std::string(23, '\0') + "\x1f");
            EXPECT_EQ(KeyState, 1);
        } else {
            EXPECT_EQ(f1, std::string(48, '\x77'));
            EXPECT_EQ(KeyState, 0);
        }
        EXPECT_EQ(g_sent.back().f48, "");
    }
}

TEST_F(Agent, AuthorizationRecordDecodesWithItsOverrides) {
    // check is called for result 0 and may be null otherwise; refused cases are compared against
    // the untouched files instead.
    struct Case {
        const char *name;
        Fields answer;
        uint8_t profile, model;
        int result;
        std::function<void(const std::string &f5, const TerminalConfig &c)> check;
    };
    std::vector<Case> cases = {
        {"refused 01", ok({{39, "01"}}), 1, 0, 1, nullptr},
        {"refused 02", ok({{39, "02"}}), 1, 0, 2, nullptr},
        {"276 bytes", auth({}, 276), 1, 0, 255, nullptr},
        {"no field 60", ok(), 1, 0, 255, nullptr},
        {"byte 272 of 0 and 3", auth({{252, std::string(1, '\0')}}), 1, 0, 0,
         [](const std::string &f5, const TerminalConfig &) { EXPECT_EQ(f5[272], 10); }},
        {"profile 2", auth({{207, std::string(45, '1')}}), 2, 0, 0,
         [](const std::string &f5, const TerminalConfig &) {
             // The answer set all of these to '1' (offsets 207 to 251, stored at 227 to 271), so a
             // '0' here comes from the override for this profile. Byte 227, checked next, shows
             // that its neighbours are kept.
             for (int off : {236, 268, 269, 229, 238, 237, 270}) EXPECT_EQ(f5[off], '0') << off;
             EXPECT_EQ(f5[227], '1');
             EXPECT_EQ(f5[272], 3);
         }},
        {"V590", auth({{207, std::string(45, '1')}}), 1, 1, 0,
         [](const std::string &f5, const TerminalConfig &) {
             // Model 1 forces three of the seven bytes that profile 2 does; 237 is among those it
             // leaves as sent.
             for (int off : {236, 268, 269}) EXPECT_EQ(f5[off], '0') << off;
             EXPECT_EQ(f5[237], '1');
         }},
        {"option A 0x08", auth({{254, "\x08"}}), 1, 0, 0,
         [](const std::string &f5, const TerminalConfig &c) {
             // The single bit 0x08 sets this byte and qrPayment. The four bytes after it must stay
             // 0, and the three globals must drop from 7 to 0, which shows that each option
             // follows its own bit.
             EXPECT_EQ(f5[344], 1);
             EXPECT_EQ(c.qrPayment, 1);
             for (int off : {345, 346, 347, 348}) EXPECT_EQ(f5[off], 0) << off;
             EXPECT_EQ(printTaxInfo + inqueryMenu + scalesMenu, 0);
             EXPECT_EQ(f5[476], 2);
         }},
        {"labels off", auth({{323, "0"}, {324, "LabelText"}}), 1, 0, 0,
         [](const std::string &f5, const TerminalConfig &) { EXPECT_EQ(f5.substr(350, 124), std::string(124, '\0')); }},
        {"labels on", auth({{323, "1"}, {324, std::string(30, 'L')}, {414, "W"}}), 1, 0, 0,
         [](const std::string &f5, const TerminalConfig &) {
             // Labels are 30 bytes wide in the answer and 31 in the file, which leaves room for a
             // NUL even when one is full.
             EXPECT_EQ(f5.substr(350, 31), std::string(30, 'L') + '\0');
             // The fourth label starts 90 bytes into the answer's labels (414 - 324), that is 3
             // times 30, and so 93 bytes into the stored ones: 350 + 93 = 443.
             EXPECT_EQ(f5.substr(443, 2), std::string("W\0", 2));
         }},
        {"second acquirer only", auth({{277, "621986"}, {289, "FIELD63KEY"}}), 1, 0, 0,
         [](const std::string &, const TerminalConfig &c) {
             EXPECT_EQ(std::string(c.acquiringInstId, 6), "621986");
             EXPECT_EQ(std::string(c.field63Selector, 10), "FIELD63KEY");
             // The answer's bytes from 176 on are zero in this case, and an empty acquirer must
             // not replace the configured one.
             EXPECT_EQ(std::string(c.acquirerId, 7), "OLD-ACQ");
         }},
        {"acquirer", auth({{176, "581672041"}}), 1, 0, 0,
         [](const std::string &, const TerminalConfig &c) { EXPECT_EQ(std::string(c.acquirerId, 9), "581672041"); }},
    };
    TerminalFacility fac{};
    for (const Case &c : cases) {
        // Removed for each case; otherwise the file of an earlier success would hide that a
        // refused one wrote nothing.
        std::filesystem::remove("F5.DAT");
        conf.switchProfile = c.profile;
        *_TermConfig = conf;
        fileMng_UpdateTerminalConfig(&conf);
        const std::string f2_before = file("F2.DAT");
        memset(&_PosAuth, 0, sizeof _PosAuth);
        fac.modelCode = c.model;
        _terminal_Facility = &fac;
        // 7 is neither on nor off, so the zeros expected by the option case can only come from the
        // step itself.
        printTaxInfo = inqueryMenu = scalesMenu = 7;
        g_answers = {c.answer};
        EXPECT_EQ(Agent_FetchPosAuthorizations(), c.result) << c.name;
        // fac lives on this function's stack. The pointer is cleared right after the call, because
        // an ASSERT further down leaves the test early and would otherwise keep it pointing at a
        // dead object.
        _terminal_Facility = nullptr;
        EXPECT_EQ(g_sent.back().proc, "100008");
        if (c.result != 0) {
            EXPECT_FALSE(exists("F5.DAT")) << c.name;
            EXPECT_EQ(file("F2.DAT"), f2_before) << c.name;
            continue;
        }
        std::string f5 = file("F5.DAT");
        // An ASSERT, since the checks below index the string up to byte 476.
        ASSERT_EQ(f5.size(), 477u) << c.name;
        TerminalConfig saved;
        // Read back from the file rather than taken from *_TermConfig, so the checks cover what
        // the step saved.
        ASSERT_EQ(fileMng_ReadTerminalConfig(&saved), 1);
        c.check(f5, saved);
    }
}

TEST_F(Agent, FixedEntryTablesAndTheirLimits) {
    // Charge groups 0 and 7: the group 0 request carries an empty field 48.
    g_answers = {ok({{60, be16(0) + pad("Op0", 50) + be16(7) + pad("Op7", 50)}}),
                 ok({{60, pad(be16(5) + "Card", 32)}}), ok({{60, ""}})};
    EXPECT_EQ(Agent_FetchChargeGroups(), 0);
    // Takes one answer for each group fetched above: one service for group 0, an empty list for
    // group 7, so F7.DAT holds a single 52-byte record.
    EXPECT_EQ(Agent_FetchChargeServices(), 0);
    ASSERT_EQ(g_sent.size(), 3u);
    EXPECT_EQ(g_sent[1].f48, "");
    EXPECT_EQ(g_sent[2].f48, "7");
    EXPECT_EQ(file("F7.DAT").size(), 52u);

    // Top-up: 44 bytes is malformed (2, silently); two services of one answer carry 2 at byte 72;
    // the group 0 request sends "0".
    put("F12.DAT", std::vector<uint8_t>(83, 'k'));
    // Top-up groups are 43 bytes each (two of code and 41 more), so 44 is not a whole number of
    // entries.
    g_answers = {ok({{60, std::string(44, 'x')}})};
    EXPECT_EQ(Agent_FetchTopupGroups(), 2);
    EXPECT_EQ(file("F12.DAT"), std::string(83, 'k'));
    // 104 bytes are two services of 52 each. They are stored at 73 bytes apiece, which gives the
    // 146 below, and both records carry the count at their own byte 72.
    g_answers = {ok({{60, be16(0) + pad("", 41)}}), ok({{60, std::string(104, 's')}})};
    EXPECT_EQ(Agent_FetchTopupGroups(), 0);
    EXPECT_EQ(Agent_FetchTopupServices(), 0);
    EXPECT_EQ(g_sent.back().f48, "0");
    std::string f13 = file("F13.DAT");
    ASSERT_EQ(f13.size(), 146u);
    EXPECT_EQ(f13[72], 2);
    EXPECT_EQ(f13[73 + 72], 2);

    // Purchase types: 31 entries are refused, the old file stays.
    put("F17.DAT", std::vector<uint8_t>(64, 'b'));
    g_answers = {ok({{60, std::string(31 * 44, 'b')}})};
    EXPECT_EQ(Agent_FetchBuyServices(), 255);
    EXPECT_EQ(file("F17.DAT"), std::string(64, 'b'));

    // Purchase ids: 40 good entries keep 30; a bad one in between is dropped.
    std::string id = pad("3" + std::string(29, '7'), 31) + pad("", 16) + pad("T1", 15) + pad("T2", 15);
    std::string bad = pad("short", 31) + pad("", 16) + pad("T1", 15) + pad("T2", 15);
    std::string ids = bad;
    for (int i = 0; i < 40; ++i) ids += id;
    g_answers = {ok({{60, ids}})};
    EXPECT_EQ(Agent_FetchPurchaseIdsInfo(), 0);
    EXPECT_EQ(file("F20.DAT").size(), 30 * 97u);

    // Accounts: 250 bytes give two, the rest ignored; none stores nothing.
    std::string acc = pad("IR01", 34) + "1" + pad("Fa", 20) + pad("En", 20) + pad("1.2.3", 25);
    g_answers = {ok({{60, acc + acc + std::string(50, 'z')}}), ok({{60, ""}})};
    EXPECT_EQ(Agent_FetchTerminalAccountsInfo(), 0);
    std::string f18 = file("F18.DAT");
    ASSERT_EQ(f18.size(), 240u);
    // The dots of "1.2.3" are stored as dashes.
    EXPECT_EQ(f18.substr(95, 6), std::string("1-2-3\0", 6));
    EXPECT_EQ(g_sGlVars.accountCount, 2);
    // This takes the second queued answer, whose field 60 is empty: the step still gives 0 and the
    // stored accounts stay.
    EXPECT_EQ(Agent_FetchTerminalAccountsInfo(), 0);
    EXPECT_EQ(file("F18.DAT"), f18);

    // Management-server data under 180 bytes is refused.
    g_answers = {ok({{60, std::string(179, 't')}})};
    EXPECT_EQ(Agent_FetchTmsInfo(), 255);
    EXPECT_FALSE(exists("F14.DAT"));
}

// An answer with more entries than a table holds is cut at the table size, in arrival order, and
// the step goes on (result 0); only the purchase types (above) refuse what is over 30.
TEST_F(Agent, TablesCutAtTheirSize) {
    // Builds n entries numbered from first, each a two-byte code and a name padded to width. A
    // second answer can continue the numbering, which lets the tests see which entries were kept.
    auto groups = [](int n, size_t width, int first = 1) {
        std::string f;
        for (int i = 0; i < n; ++i) f += pad(be16(first + i) + "G" + std::to_string(first + i), width);
        return f;
    };
    g_answers = {ok({{60, groups(11, 52)}})};
    EXPECT_EQ(Agent_FetchChargeGroups(), 0);
    EXPECT_EQ(ChargeGroupCount, 10);
    EXPECT_EQ(file("F6.DAT").size(), 10 * sizeof(ChargeGroupRecord));
    EXPECT_EQ(_ChargeGroups[9].groupCode[1], 10);  // the first ten as they came

    // Two groups bring 40 services for 30 places. The limit counts across answers: all of the
    // first 20 are kept and then 10 of the second, so index 29 holds code 30.
    g_answers = {ok({{60, groups(2, 52)}}), ok({{60, groups(20, 32)}}), ok({{60, groups(20, 32, 21)}})};
    // An ASSERT, because the service step takes its groups from this result.
    ASSERT_EQ(Agent_FetchChargeGroups(), 0);
    EXPECT_EQ(Agent_FetchChargeServices(), 0);
    EXPECT_EQ(ChargeServiceCount, 30);
    EXPECT_EQ(file("F7.DAT").size(), 30 * sizeof(ChargeServiceRecord));
    EXPECT_EQ(_ChargeServices[29].serviceCode[1], 30);

    g_answers = {ok({{60, groups(11, 43)}})};
    EXPECT_EQ(Agent_FetchTopupGroups(), 0);
    EXPECT_EQ(TopupGroupCount, 10);
    EXPECT_EQ(file("F12.DAT").size(), 10 * sizeof(TopupGroupRecord));

    // 20 and 11 make 31, one above the limit, so the cut falls at the last entry of the second
    // answer.
    g_answers = {ok({{60, groups(2, 43)}}), ok({{60, groups(20, 52)}}), ok({{60, groups(11, 52, 21)}})};
    ASSERT_EQ(Agent_FetchTopupGroups(), 0);
    EXPECT_EQ(Agent_FetchTopupServices(), 0);
    EXPECT_EQ(TopupServiceCount, 30);
    EXPECT_EQ(file("F13.DAT").size(), 30 * sizeof(TopupServiceRecord));

    g_answers = {ok({{60, groups(11, 54)}})};
    EXPECT_EQ(Agent_FetchPaymentGroups(), 0);
    EXPECT_EQ(PaySrvcGroupCount, 10);
    EXPECT_EQ(file("F8.DAT").size(), 10 * sizeof(PaymentGroupRecord));

    // 21 '&' items: the text is split into at most 20, the last unused, so 19 wallets.
    std::string qr;
    for (int i = 0; i < 21; ++i) qr += "W" + std::to_string(i) + ";QR;1;2;3;4;5;6;7;19&";
    g_answers = {ok({{48, qr}})};
    EXPECT_EQ(Agent_FetchTerminalQRInfo(), 0);
    std::string f26 = file("F26.DAT");
    ASSERT_EQ(f26.size(), 19 * sizeof(WalletRecord));
    // Byte 88 is the number of wallets, not the closing 19 of each item: the same item text gives
    // 1 there when it is sent alone.
    EXPECT_EQ(f26[88], 19);
    // The last record is W18, at index 18 with its name at byte 20; W19 and W20 are the ones lost.
    EXPECT_EQ(f26.substr(18 * sizeof(WalletRecord) + 20, 4), std::string("W18\0", 4));
}

// A list without one complete item leaves no wallet: the old F26.DAT goes, the step gives 0.
// A list without a complete item withdraws the stored one, and the menus rebuilt afterwards (as
// the idle loop does after a download) no longer offer QR payment.
TEST_F(Agent, EmptyWalletListRemovesTheOldOne) {
    // These three settings, together with a stored wallet, make the QR entries visible. Without
    // them the entries would be hidden from the start and the zeros at the end would prove
    // nothing.
    _TermConfig->qrPayment = 1;
    reinterpret_cast<uint8_t *>(_TermConfig)[709] = 1;
    _PosAuth.bytes[227] = '1';
    const unsigned char language = _TerminalLanguage;
    _TerminalLanguage = 1;  // English titles
    // "title" of a menu: 1 shown, 0 hidden, -1 not built.
    auto offered = [](int menu, const char *title) {
        const MenuHeader &m = _menus[menu];
        for (int i = 0; m.items && i < m.count; ++i)
            if (strcmp(m.items[i].title, title) == 0) return m.items[i].visible ? 1 : 0;
        return -1;
    };
    g_answers = {ok({{48, "W1;QR;1;1;3;4;5;6;7;19&"}})};  // one provider of the kind every model offers
    ASSERT_EQ(Agent_FetchTerminalQRInfo(), 0);
    ASSERT_TRUE(exists("F26.DAT"));
    Menu_Init();
    // Confirms the starting point: both entries are visible before the list is withdrawn.
    ASSERT_EQ(offered(0, "QR Payment"), 1);
    ASSERT_EQ(offered(40, "QR Inquiry"), 1);

    // The closing '&' is missing, so this item is not complete although all of its parts are
    // there.
    g_answers = {ok({{48, "W2;QR;1;1;3;4;5;6;7;19"}})};
    EXPECT_EQ(Agent_FetchTerminalQRInfo(), 0);
    EXPECT_FALSE(exists("F26.DAT"));
    // Visibility is checked after a second build, which has to work from the configuration the
    // step left behind.
    Menu_Init();
    EXPECT_EQ(offered(0, "QR Payment"), 0);
    EXPECT_EQ(offered(40, "QR Inquiry"), 0);
    // Frees the menus built here and gives back the language, since both are globals that later
    // tests would see.
    ReleaseMenue(_menus);
    _TerminalLanguage = language;
}

TEST_F(Agent, WalletsNeedTheClosingItem) {
    // The same text with and without '&': the piece after the last separator is not used, so the
    // bare item yields nothing. 92 bytes are one wallet record.
    const std::string item = "W1;QR;1;2;3;4;5;6;7;19";
    struct Case {
        Fields answer;
        size_t size;
    } cases[] = {{ok({{48, item + "&"}}), 92}, {ok({{48, item}}), 0}};
    for (const Case &c : cases) {
        std::filesystem::remove("F26.DAT");
        g_answers = {c.answer};
        EXPECT_EQ(Agent_FetchTerminalQRInfo(), 0);
        EXPECT_EQ(file("F26.DAT").size(), c.size);
        if (c.size) {
            EXPECT_EQ(file("F26.DAT")[88], 1);
            EXPECT_EQ(file("F26.DAT")[60], 2);
        }
    }
    // Without field 48 QR payment is switched off in both records, saved.
    _PosAuth.bytes[344] = 1;
    g_answers = {ok()};
    EXPECT_EQ(Agent_FetchTerminalQRInfo(), 0);
    EXPECT_EQ(file("F5.DAT")[344], 2);
    TerminalConfig saved;
    ASSERT_EQ(fileMng_ReadTerminalConfig(&saved), 1);
    EXPECT_EQ(saved.qrPayment, 2);
}

// One service node: id, title, type and group in tags 83, 82, 84 and 86, with already encoded
// parameters appended inside the same node.
std::string service(const std::string &id, const std::string &title, int type, int group,
                    const std::string &params = "") {
    return tlv(0x69, tlv(0x83, id) + tlv(0x82, title) + tlv(0x84, std::string(1, static_cast<char>(type))) +
                         tlv(0x86, std::string(1, static_cast<char>(group))) + params);
}
// The marker tag 92 is left out entirely when empty, not sent with length 0. Selection items go
// inside the parameter's node.
std::string param(int id, const std::string &name, const std::string &items = "", const std::string &marker = "") {
    return tlv(0xB1, tlv(0x81, std::string(1, static_cast<char>(id))) + tlv(0x82, name) +
                         (marker.empty() ? "" : tlv(0x92, marker)) + items);
}
// Uses the same tags as a parameter, so it is the nesting depth that makes it an item.
std::string item(int code, const std::string &text) {
    return tlv(0xB1, tlv(0x81, std::string(1, static_cast<char>(code))) + tlv(0x82, text));
}

TEST_F(Agent, PaymentServicesKeepTheSwitchOrder) {
    PaymentGroupRecord groups[3];
    memset(groups, 0, sizeof groups);
    // The id's low byte comes first, so setting byte 0 gives the groups 1, 2 and 3.
    for (int i = 0; i < 3; ++i) groups[i].groupId[0] = static_cast<uint8_t>(i + 1);
    ASSERT_EQ(fileMng_UpdatePaymentGroup(groups, 3), 1);
    PaySrvcGroupCount = 3;
    const std::string items = tlv(0xB1, item(1, "I1") + item(2, "I2") + item(3, "I3"));
    const std::string a = service("11", "A", 13, 1, param(1, "P1", items, "x,400000") + param(2, "P2"));
    // Encoded this is 104 bytes, or 208 hexadecimal digits.
    const std::string tree = hex(tlv(0x71, a + service("12", "B", 1, 1) + service("13", "C", 1, 1)));
    const std::string three = hex(tlv(0x71, service("31", "D", 1, 3)));
    // Group 1's text comes split over fields 60 and 61; group 2 is refused; group 3 is stored.
    g_answers = {ok({{54, "60,61"}, {60, tree.substr(0, 21)}, {61, tree.substr(21)}}), ok({{39, "02"}}),
                 ok({{54, "60"}, {60, three}})};
    // Group 2 is refused, yet the result is 0: a refusal in the middle is passed over and group 3
    // is still fetched.
    EXPECT_EQ(Agent_FetchPaymentSevice(), 0);
    EXPECT_EQ(g_sent[0].f48, "1");
    std::string f9 = file("F9V2.DAT");
    ASSERT_EQ(f9.size(), 4 * 76u);
    // Records are 76 bytes with the title at 24. A, B and C come from group 1 and D from group 3,
    // in order of arrival.
    EXPECT_EQ(std::string() + f9[24] + f9[76 + 24] + f9[152 + 24] + f9[228 + 24], "ABCD");
    EXPECT_EQ(f9.substr(44, 7), std::string("600000\0", 7));
    EXPECT_EQ(f9.substr(72, 2), std::string("2\0", 2));
    std::string f10 = file("F10.DAT");
    ASSERT_EQ(f10.size(), 2 * 132u);
    EXPECT_EQ(f10.substr(21, 2) + f10.substr(132 + 21, 2), "P2P1");
    // Parameters do not keep the order in which they were sent: the last one comes first in the
    // file.
    std::string f11 = file("F11.DAT");
    ASSERT_EQ(f11.size(), 3 * 48u);
    // Items have an order of their own: the first stays in front and the rest follow backwards.
    EXPECT_EQ(f11.substr(22, 2) + f11.substr(48 + 22, 2) + f11.substr(96 + 22, 2), "I1I3I2");
    EXPECT_EQ(BrindleParentID, 1);
    std::string f29 = file("F29.DAT");
    ASSERT_EQ(f29.size(), 1320u);
    // Rows are 44 bytes with the service id as a number at 40, three rows each for services 11, 12
    // and 13.
    for (int r = 0; r < 9; ++r) EXPECT_EQ(f29[44 * r + 40], r < 3 ? 11 : r < 6 ? 12 : 13) << r;
    EXPECT_EQ(f29.substr(0, 7), std::string("SVER_1\0", 7));

    // The last group refused: its result, and nothing replaced.
    g_answers = {ok({{54, "60"}, {60, three}}), ok({{54, "60"}, {60, three}}), ok({{39, "01"}})};
    EXPECT_EQ(Agent_FetchPaymentSevice(), 1);
    EXPECT_EQ(file("F9V2.DAT"), f9);

    // A tree that does not parse, a field list over 29 characters, a listed field missing: 255.
    for (Fields bad : {ok({{54, "60"}, {60, "71FF"}}), ok({{54, std::string(30, '6')}, {60, three}}),
                       ok({{54, "60,62"}, {60, three}})}) {
        // "71FF" announces 255 bytes that do not follow. The other two are a field list of 30
        // characters and a list naming field 62, which the answer lacks. Each comes last, after
        // two good groups.
        g_answers = {ok({{54, "60"}, {60, three}}), ok({{54, "60"}, {60, three}}), bad};
        EXPECT_EQ(Agent_FetchPaymentSevice(), 255);
        EXPECT_EQ(file("F9V2.DAT"), f9);
    }
}

TEST_F(Agent, ConnectionBlockFollowsTheLinkType) {
    // Reads a fixed-width field up to its first NUL or its full width, so a completely filled
    // field needs no terminator.
    auto text = [](const unsigned char *b, int at, int n) {
        return std::string(reinterpret_cast<const char *>(b) + at, strnlen(reinterpret_cast<const char *>(b) + at, n));
    };
    memcpy(conf.lan.hostAddr, "10.1.1.1", 8);
    memcpy(conf.lan.hostPort, "8000", 4);
    // Set for the LAN alone. That is why types 1 and 3 expect '1' in the second byte and the WiFi
    // types '0'.
    conf.lan.addrMode[0] = 1;
    memcpy(conf.lan.ip, "10.1.1.9", 8);
    memcpy(conf.lan.gateway, "10.1.1.254", 10);
    memcpy(conf.dialPhone1, "0211234", 7);
    memcpy(conf.dialPhone2, "0215678", 7);
    memcpy(conf.networkCode, "0003", 4);
    memcpy(conf.networkCode2, "0004", 4);
    memcpy(conf.gprsHostAddr, "172.16.0.1", 10);
    memcpy(conf.gprsHostPort, "9000", 4);
    memcpy(conf.apnInUse, "mcinet", 6);
    memcpy(conf.wifi.hostAddr, "192.168.1.5", 11);
    memcpy(conf.wifi.hostPort, "7000", 4);
    memcpy(conf.wifi.ip, "192.168.1.9", 11);
    memcpy(conf.wifi.gateway, "192.168.1.1", 11);
    // Differs from the WiFi host on purpose: type 7 must send the active host, while its own
    // address and gateway still come from the WiFi settings.
    memcpy(conf.activeHostAddr, "192.168.9.9", 11);
    memcpy(conf.activeHostPort, "7100", 4);
    struct Case {
        uint8_t type;
        // second and third are the terminal's own address and its gateway; addr and port are the
        // host's.
        const char *name, *addr, *port, *second, *third, *dial1, *apn;
        char dhcp;
    } cases[] = {
        {1, "Network", "10.1.1.1", "8000", "10.1.1.9", "10.1.1.254", "", "", '1'},
        {2, "HDLC", "0.0.0.0", "0", "0.0.0.0", "0.0.0.0", "0211234", "", '0'},
        {3, "Net-HDLC", "10.1.1.1", "8000", "10.1.1.9", "10.1.1.254", "0211234", "", '1'},
        {5, "GPRS", "172.16.0.1", "9000", "", "", "", "mcinet", '\0'},
        {6, "WiFi", "192.168.1.5", "7000", "192.168.1.9", "192.168.1.1", "", "", '0'},
        {7, "WiFi-GPRS", "192.168.9.9", "7100", "192.168.1.9", "192.168.1.1", "", "mcinet", '0'},
    };
    for (const Case &c : cases) {
        conf.connectionType = c.type;
        *_TermConfig = conf;
        unsigned char b[120];
        // Filled with a value that is no valid content, so that a field the builder leaves
        // unwritten fails its check instead of passing as empty.
        memset(b, 0xEE, sizeof b);
        Agent_BuildConnectionBlock(b);
        EXPECT_EQ(b[0], '0' + c.type);
        EXPECT_EQ(b[1], static_cast<unsigned char>(c.dhcp)) << c.name;
        EXPECT_EQ(text(b, 2, 10), c.name);
        EXPECT_EQ(text(b, 12, 15), c.addr) << c.name;
        EXPECT_EQ(text(b, 27, 6), c.port) << c.name;
        EXPECT_EQ(text(b, 33, 15), c.second) << c.name;
        EXPECT_EQ(text(b, 48, 15), c.third) << c.name;
        EXPECT_EQ(text(b, 63, 16), c.dial1) << c.name;
        EXPECT_EQ(text(b, 105, 15), c.apn) << c.name;
        // Both phone numbers and both network codes belong to the types with a dial link; for the
        // others these fields must be zeroed.
        const bool dial = c.type == 2 || c.type == 3;
        EXPECT_EQ(text(b, 79, 16), dial ? "0215678" : "") << c.name;
        // Two codes of four digits, each with its NUL. The literal is in two pieces because "\0"
        // followed directly by digits would be read as a longer octal escape.
        EXPECT_EQ(std::string(reinterpret_cast<char *>(b) + 95, 10),
                  dial ? std::string("0003\0" "0004\0", 10) : std::string(10, '\0'))
            << c.name;
    }
}

}  // namespace
