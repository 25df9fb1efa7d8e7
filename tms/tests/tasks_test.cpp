// The pieces of a session on their own: the frame receivers on scripted link reads, the task
// table parser and filter, the upgrade-path search, the optional-package names, LZARI against
// the server's encoder, and the installed-file log.
#include <gtest/gtest.h>

#include <string.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "korva.h"
#include "mgmtsrv.h"
#include "session.h"
#include "simtest/terminal.h"
#include "syscore/logger.h"
#include "syscore/properties.h"
#include "tms/kestrum.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---- scripted link ----
std::deque<Bytes> g_reads;
// Counters and the scripted send result are shared by the fakes; SetUp zeroes them, and a test
// that checks a second phase zeroes the counter it reads again.
int g_recv_calls = 0, g_resets = 0, g_sends = 0, g_send_result = 0;

// Each call consumes one whole queued read, so the split of g_reads into elements is the split the
// receiver sees. If size is smaller than the element, the remainder is dropped rather than kept
// for the next call. An empty queue gives 0, which stands for a read that brought nothing.
int fake_recv(int, void *buf, int size, int) {
    g_recv_calls++;
    if (g_reads.empty()) return 0;
    Bytes b = g_reads.front();
    g_reads.pop_front();
    int n = std::min<int>(size, static_cast<int>(b.size()));
    memcpy(buf, b.data(), static_cast<size_t>(n));
    return n;
}
// Unlike fake_recv, this ignores where one queued read ends and the next starts: it removes one
// byte at a time and discards elements once they are used up. When the script runs out it records
// 602 as the library's error and also returns it.
int fake_byte(int, uint8_t *out, int) {
    while (!g_reads.empty() && g_reads.front().empty()) g_reads.pop_front();
    if (g_reads.empty()) return tms::set_error(602, 602), 602;
    *out = g_reads.front().front();
    g_reads.front().erase(g_reads.front().begin());
    return 0;
}
// The data is not looked at; only the number of attempts counts, and g_send_result decides whether
// each of them succeeds.
int fake_send(int, const void *, int) {
    g_sends++;
    return g_send_result;
}
void fake_reset(int) { g_resets++; }
void fake_close(int) {}
int fake_connect(TmsConnectParams *, int *h) {
    *h = 3;
    return 0;
}

// Builds a frame as 02, command, two length bytes, payload and four CRC bytes, high byte first.
// The CRC starts at the command and leaves out the leading 02, hence the data() + 1 and the size +
// 3. For example, frame(0x36, {0, 1, 2, 3}) is 02 36 00 04 00 01 02 03 and the CRC, 12 bytes in
// all.
Bytes frame(uint8_t cmd, Bytes payload) {
    Bytes f{0x02, cmd, static_cast<uint8_t>(payload.size() >> 8), static_cast<uint8_t>(payload.size())};
    f.insert(f.end(), payload.begin(), payload.end());
    uint32_t c = tms::frame_crc(f.data() + 1, payload.size() + 3);
    for (int i = 3; i >= 0; i--) f.push_back(static_cast<uint8_t>(c >> (8 * i)));
    return f;
}

class Pieces : public ::testing::Test {
  protected:
    void SetUp() override {
        // The terminal has to be made current first, because the property client is torn down and
        // built again after it, and the paths and fakes that follow belong to this test's
        // terminal.
        term.use_here();
        property_client_dtor();
        property_client_ctor();
        std::filesystem::create_directories(term.path("/data/public"));
        // The initialiser is positional: connect, send, receive, receive byte, close, reset.
        // Swapping entries of the same signature would compile and send calls to the wrong fake.
        tms::g_ops = {fake_connect, fake_send, fake_recv, fake_byte, fake_close, fake_reset};
        g_reads.clear();
        g_recv_calls = g_resets = g_sends = g_send_result = 0;
        tms::clear_error();
    }
    // Returns both numbers of the library's last error, so that a test can compare them in one
    // expectation.
    std::pair<int, int> pair() {
        int p[2];
        KestrumGetLastErr(p);
        return {p[0], p[1]};
    }
    simtest::Terminal term;
};

TEST_F(Pieces, CrcOfTheEmptyTableRequest) {
    // zlib's crc32 of 3C 00 00, as Python's binascii.crc32 gives it.
    const uint8_t b[3] = {0x3C, 0, 0};
    EXPECT_EQ(tms::frame_crc(b, 3), 0xD230C5E6u);
}

TEST_F(Pieces, BlockReceiverCodes) {
    tms::g_link.type = TMS_LINK_LAN;
    // The first payload byte is the status and is not handed on: four payload bytes give a length
    // of 3, and g_answer starts at the 01.
    Bytes good = frame(0x36, {0, 1, 2, 3});
    Bytes bad_crc = good;
    // Flipping one bit of the last byte damages only the CRC; the length still fits, so the
    // receiver gets as far as the CRC comparison.
    bad_crc.back() ^= 1;
    Bytes extra = good;
    extra.insert(extra.end(), {9, 9, 9});
    // The expected number of reads matters as much as the code. The three-read case first cuts
    // between the two length bytes. The status case announces 16 bytes but delivers only the
    // status 5, and must end with 606 after one read instead of waiting for the rest. 0x6001 is
    // 24,577 and is refused from the header, though few bytes arrived. With no data at all, the
    // receiver reads six times before it gives 508.
    struct Case {
        const char *what;
        std::vector<Bytes> reads;
        int code;
        int recv_calls;
    } cases[] = {
        {"whole frame", {good}, 0, 1},
        {"in three reads", {Bytes(good.begin(), good.begin() + 3), Bytes(good.begin() + 3, good.begin() + 6), Bytes(good.begin() + 6, good.end())}, 0, 3},
        {"status 5 before the rest", {{0x02, 0x36, 0x00, 0x10, 0x05}}, 606, 1},
        {"3 bytes after the CRC", {extra}, 603, 1},
        {"bad CRC", {bad_crc}, 604, 1},
        {"announced 24,577", {{0x02, 0x36, 0x60, 0x01, 0x00, 1, 2}}, 603, 1},
        {"another command", {frame(0x3C, {0})}, 603, 1},
        {"silence", {}, 508, 6},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The script is replaced, not extended, so reads left over from a case that ended early
        // can't leak into the next one.
        g_reads.assign(c.reads.begin(), c.reads.end());
        g_recv_calls = 0;
        // Starting at -1 makes a success that forgets to set the length visible.
        int len = -1;
        EXPECT_EQ(tms::KesTRUMRecvPack(3, 0x36, &len), c.code);
        EXPECT_EQ(g_recv_calls, c.recv_calls);
        if (c.code == 0) {
            EXPECT_EQ(len, 3);
            EXPECT_EQ(memcmp(tms::g_answer, "\x01\x02\x03", 3), 0);
        } else {
            EXPECT_EQ(pair(), std::make_pair(c.code, c.code));
        }
    }
}

TEST_F(Pieces, ByteReceiverHuntsForTheFrame) {
    tms::g_link.type = TMS_LINK_MODEM;
    // Status 0 and one data byte, so the good frame is 10 bytes long and yields a length of 1.
    Bytes good = frame(0x36, {0, 7});
    Bytes bad = good;
    bad.back() ^= 1;
    {
        SCOPED_TRACE("100 noise bytes, then a frame");
        // 0x55 is not the 02 that starts a frame, so these bytes are pure noise. One hundred of
        // them are still tolerated; the next block shows that one more gives 605 and a single
        // reset of the link.
        Bytes in(100, 0x55);
        in.insert(in.end(), good.begin(), good.end());
        g_reads = {in};
        int len = 0;
        EXPECT_EQ(tms::KesTRUMRecvPack(3, 0x36, &len), 0);
        EXPECT_EQ(len, 1);
    }
    {
        SCOPED_TRACE("101 noise bytes");
        g_reads = {Bytes(101, 0x55)};
        // Zeroed here because the count is checked for this block alone.
        g_resets = 0;
        int len = 0;
        EXPECT_EQ(tms::KesTRUMRecvPack(3, 0x36, &len), 605);
        EXPECT_EQ(g_resets, 1);
    }
    {
        SCOPED_TRACE("two CRC mismatches then a good frame; three mismatches");
        // The frames can lie in one queued element because fake_byte hands them out byte by byte.
        // The receiver must carry on after a CRC mismatch within the same call, and find the good
        // frame as the third.
        Bytes two = bad;
        two.insert(two.end(), bad.begin(), bad.end());
        two.insert(two.end(), good.begin(), good.end());
        g_reads = {two};
        int len = 0;
        EXPECT_EQ(tms::KesTRUMRecvPack(3, 0x36, &len), 0);
        Bytes three = two;
        // Cutting to twice the frame size, 20 bytes, removes the good frame and leaves the two bad
        // ones; the third bad one then uses up the last attempt.
        three.resize(bad.size() * 2);
        three.insert(three.end(), bad.begin(), bad.end());
        g_reads = {three};
        EXPECT_EQ(tms::KesTRUMRecvPack(3, 0x36, &len), 605);
    }
}

TEST_F(Pieces, ExchangeTries) {
    const uint8_t req[2] = {1, 2};
    int len = 0;
    tms::g_link.type = TMS_LINK_SERIAL;
    // With every send failing, no answer is ever awaited. The three attempts end in -949, which
    // differs from the -950 given further down, when the sends worked but the answers did not.
    g_send_result = 202;
    EXPECT_EQ(tms::KesTRUMSendRecv(3, 0x3C, req, 2, &len), -949);
    EXPECT_EQ(g_sends, 3);
    // A network link's failed receive ends the exchange with its own code.
    tms::g_link.type = TMS_LINK_LAN;
    g_send_result = 0;
    g_sends = 0;
    // A valid frame whose status is 5 makes the receiver fail with 606, and the single send shows
    // that this link does not repeat the request.
    g_reads = {frame(0x3C, {5})};
    EXPECT_EQ(tms::KesTRUMSendRecv(3, 0x3C, req, 2, &len), 606);
    EXPECT_EQ(g_sends, 1);
    // The serial link tries three times: -950 when answers were awaited.
    tms::g_link.type = TMS_LINK_SERIAL;
    g_sends = 0;
    // One refused answer is queued for each of the three attempts; with fewer, a later attempt
    // would meet an empty queue instead of the status.
    g_reads = {frame(0x3C, {5}), frame(0x3C, {5}), frame(0x3C, {5})};
    EXPECT_EQ(tms::KesTRUMSendRecv(3, 0x3C, req, 2, &len), -950);
    EXPECT_EQ(g_sends, 3);
}

// ---- task table ----
void text(Bytes *v, const std::string &s, size_t n) {
    // Writes exactly n bytes, padding with zeros or cutting. A text of n characters or more
    // therefore ends up without a terminator, which the file name in a type 23 record relies on.
    for (size_t i = 0; i < n; i++) v->push_back(i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
}
// High byte first, as in the frame's length and CRC: 500 becomes 00 00 01 F4.
void be32(Bytes *v, uint32_t x) {
    for (int i = 3; i >= 0; i--) v->push_back(static_cast<uint8_t>(x >> (8 * i)));
}
// A full-package record of 59 bytes: two id bytes, the type, 20 for the version, 4 for the size
// and 32 for the application name. The type can be changed because other package types share this
// layout.
Bytes aip(uint8_t id, const std::string &app, const std::string &ver, uint32_t size = 10,
          uint8_t type = 12) {
    Bytes v{0, id, type};
    text(&v, ver, 20);
    be32(&v, size);
    text(&v, app, 32);
    return v;
}
// An upgrade record holds two versions, the one it starts from and the one it leads to, which
// makes it 20 bytes longer than a full package: 79 in all.
Bytes aup(uint8_t id, const std::string &app, const std::string &from, const std::string &to,
          uint32_t size) {
    Bytes v{0, id, 13};
    text(&v, from, 20);
    text(&v, to, 20);
    be32(&v, size);
    text(&v, app, 32);
    return v;
}
// Puts the table header before the records: command, length, status 0, six BCD clock bytes and two
// more bytes. There is no leading 02 and no CRC. The length counts what follows it, 9 header bytes
// plus the records, which is why it is total + 1: one 59-byte record gives a total of 67, a length
// of 68 and a table of 71 bytes.
Bytes collected(const Bytes &records) {
    Bytes t{0x3C, 0, 0, 0, 0x25, 0x03, 0x12, 0x10, 0x30, 0x00, 1, 0};
    size_t total = 8 + records.size();
    t[1] = static_cast<uint8_t>((total + 1) >> 8);
    t[2] = static_cast<uint8_t>(total + 1);
    t.insert(t.end(), records.begin(), records.end());
    return t;
}

// Returns the parser's own result: the number of tasks kept, or -1 for a table it refuses. The
// kept tasks can then be read from g_tasks.parsed.
int parse(const Bytes &records, uint8_t flags = 0x24) {
    TmsConnectParams p;
    memset(&p, 0, sizeof p);
    p.ucLoadFlag = flags;
    Bytes t = collected(records);
    return tms::KestrumParseRemoteTaskTable(&p, t.data(), static_cast<int>(t.size()));
}

TEST_F(Pieces, ParserCountsAndRejects) {
    Bytes r255, r256;
    // Type 7 records consist of the 3-byte header alone, so they fill the table up to 256 tasks
    // cheaply. Both 255 and 256 must be counted in full, which a count held in one byte could not
    // do.
    for (int i = 0; i < 256; i++) {
        Bytes one{0, static_cast<uint8_t>(i), 7};
        if (i < 255) r255.insert(r255.end(), one.begin(), one.end());
        r256.insert(r256.end(), one.begin(), one.end());
    }
    EXPECT_EQ(parse(r255), 255);
    EXPECT_EQ(parse(r256), 256);
    EXPECT_EQ(parse({0, 1, 2}), -1);  // type 2 is unknown
    Bytes cut = aip(1, "pay", "1.0");
    // The name field starts at byte 27, so a cut at 40 leaves 13 of its 32 bytes: the header and
    // size can be read, but the record runs past the table.
    cut.resize(40);
    EXPECT_EQ(parse(cut), -1);  // a record cut by the table's end
    EXPECT_EQ(parse(aip(1, "", "1.0")), -1);
    EXPECT_EQ(parse(aip(1, "../x", "1.0")), -1);
}

TEST_F(Pieces, ParameterRecordsSkippedByTheirLength) {
    // The byte after the application name gives the length of the file name, so this record has no
    // fixed size: 3 + 4 + 32 + 1 + 10 + 20 is 70 bytes.
    Bytes t23{0, 1, 23};
    be32(&t23, 100);
    text(&t23, "pay", 32);
    t23.push_back(10);
    text(&t23, "param.file", 10);
    text(&t23, "2", 20);
    ASSERT_EQ(t23.size(), 70u);
    Bytes both = t23;
    Bytes a = aip(2, "pay", "1.1", 500);
    both.insert(both.end(), a.begin(), a.end());
    // Without bit 0x04 the parameter task is dropped, but the parser must still step over its 70
    // bytes to find the package behind it. A wrong step would misread the second record's type.
    ASSERT_EQ(parse(both, 0x20), 1);
    EXPECT_EQ(tms::g_tasks.parsed[0].type, 12);
    EXPECT_STREQ(tms::g_tasks.parsed[0].app_name, "pay");
    EXPECT_EQ(tms::task_size(tms::g_tasks.parsed[0]), 500u);
    ASSERT_EQ(parse(both, 0x24), 2);
    // In the record the file name is followed directly by the version, with no zero between them.
    // The comparison fails if the parser does not end the copied name itself.
    EXPECT_STREQ(tms::g_tasks.parsed[0].file_name, "param.file");
    EXPECT_STREQ(tms::g_tasks.parsed[0].version, "2");
}

// The parser names each record's type in the library's log as it reads it, whether the load
// flags keep the task or not; type 16 (the user public key package) has no line.
TEST_F(Pieces, ParserLogsEachTaskType) {
    // Builds one record of the given type. Types with a known text layout are filled field by
    // field, the others are zeros with names written at their offsets: byte 23 for type 3, bytes 7
    // and 39 for type 5.
    auto rec = [](uint8_t id, uint8_t type, size_t size) {
        Bytes v{0, id, type};
        if (type == 23) {
            be32(&v, 10);
            text(&v, "pay", 32);
            v.push_back(4);
            text(&v, "p.db", 4);
            text(&v, "1", 20);
        } else if (type == 12 || type == 14 || type == 15 || type == 16 || type == 22) {
            text(&v, "1.0", 20);
            be32(&v, 10);
            text(&v, "pay", 32);
        } else if (type == 13) {
            text(&v, "1.0", 20);
            text(&v, "1.1", 20);
            be32(&v, 10);
            text(&v, "pay", 32);
        } else if (type == 24) {
            text(&v, "1.0", 20);
            be32(&v, 10);
            text(&v, "uboot.bin", 128);
        } else {
            v.resize(size, 0);
            if (type == 3 || type == 5) memcpy(&v[type == 3 ? 23 : 7], "pay", 3);
            if (type == 5) memcpy(&v[39], "p.db", 4);
        }
        // Checks the built record against the size in the table below; a record of the wrong
        // length would shift every one after it.
        EXPECT_EQ(v.size(), size) << int(type);
        return v;
    };
    const struct {
        uint8_t type;
        size_t size;
        const char *name;
    } rows[] = {{1, 3, "KESTRUM_CREATE_FILE_SYSTEM"},
                {3, 55, "KESTRUM_DELETE_APPLICATION"},
                {5, 89, "KESTRUM_DOWNLOAD_PARA_FILE"},
                {7, 3, "KESTRUM_DELETE_ALL_APPLICATION"},
                {12, 59, "KESTRUM_DOWNLOAD_AIP"},
                {13, 79, "KESTRUM_DOWNLOAD_AUP"},
                {14, 59, "KESTRUM_DOWNLOAD_OPK"},
                {15, 59, "KESTRUM_DOWNLOAD_FIRMWARE_PACKAGE"},
                {16, 59, nullptr},
                {22, 59, "KESTRUM_DOWNLOAD_DROVAK_SYS_LIB"},
                {23, 64, "KESTRUM_DOWNLOAD_DROVAK_PARA"},
                {24, 155, "KESTRUM_DOWNLOAD_UBOOT"}};
    Bytes all;
    // Only types with a name add an expected line, so a line logged for type 16 would break the
    // comparison at the end.
    std::vector<std::string> expected;
    uint8_t id = 1;
    for (const auto &r : rows) {
        Bytes one = rec(id++, r.type, r.size);
        all.insert(all.end(), one.begin(), one.end());
        if (r.name) expected.push_back(r.name);
    }
    log_close_all();  // the log device of this test's terminal, not an earlier one's
    OsLogSetTag("libkestrumapi");
    // Load flags 0: the parameter and deletion tasks are dropped, yet still logged.
    ASSERT_EQ(parse(all, 0), 7);
    // The log file is read directly, so the lines must be flushed to it first.
    term.ctl("log flush");
    std::ifstream in(term.path("/sim/log/main.log"));
    std::vector<std::string> logged;
    const std::string tag = " libkestrumapi: ";
    for (std::string line; std::getline(in, line);) {
        size_t at = line.find(tag);
        // Only messages that start with KESTRUM_ straight after the tag are collected; other lines
        // of the library are passed over.
        if (at != std::string::npos && line.find("KESTRUM_", at) == at + tag.size())
            logged.push_back(line.substr(at + tag.size()));
    }
    EXPECT_EQ(logged, expected);
}

TEST_F(Pieces, FilterChoosesPackagesAndChains) {
    // Fills the installed list directly in g_tasks, without appinfo files, so each step below can
    // set its own starting versions.
    auto installed = [&](std::vector<std::pair<const char *, const char *>> apps) {
        tms::g_tasks.app_num = 0;
        for (auto &[id, ver] : apps) {
            auto &a = tms::g_tasks.apps[tms::g_tasks.app_num++];
            memset(&a, 0, sizeof a);
            strcpy(a.id, id);
            strcpy(a.name, id);
            strcpy(a.version, ver);
        }
    };
    // Runs both stages in their required order: the parser fills g_tasks, then the filter gets
    // only the parser's count and leaves its choice in g_tasks.table. The ids are returned in
    // table order.
    auto ids = [&](const Bytes &records) {
        int n = parse(records);
        int m = tms::KestrumParseRemoteTaskTable2(n);
        std::vector<int> out;
        for (int i = 0; i < m; i++) out.push_back(tms::g_tasks.table[i].id);
        return out;
    };
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes v;
        for (auto &p : parts) v.insert(v.end(), p.begin(), p.end());
        return v;
    };
    Bytes a13 = aip(1, "pay", "1.3", 1000);
    // The two steps from 1.0 to 1.3 cost 200 together, the direct upgrade 500 and the full package
    // 1000. The same records in a different order give different choices, because a direct upgrade
    // met first wins over a cheaper chain.
    Bytes u01 = aup(2, "pay", "1.0", "1.1", 100), u13 = aup(3, "pay", "1.1", "1.3", 100),
          ud = aup(4, "pay", "1.0", "1.3", 500);
    installed({{"pay", "1.0"}});
    EXPECT_EQ(ids(cat({a13, u01, u13, ud})), (std::vector<int>{2, 3}));  // cheaper chain
    EXPECT_EQ(ids(cat({a13, ud, u01, u13})), (std::vector<int>{4}));     // direct hit first
    installed({});
    EXPECT_EQ(ids(cat({a13, u01, u13})), (std::vector<int>{1}));  // not installed: the AIP
    installed({{"pay", "1.3"}});
    EXPECT_EQ(ids(cat({a13, u01})), (std::vector<int>{}));  // at the AIP's version, no chain
    // shop is already at the offered version 2.0, so its package would normally not be needed; the
    // delete-all task makes it necessary again.
    installed({{"pay", "1.0"}, {"shop", "2.0"}});
    Bytes del_all{0, 9, 7};
    EXPECT_EQ(ids(cat({del_all, a13, u01, u13, aip(5, "shop", "2.0")})),
              (std::vector<int>{9, 1, 5}));  // a type-7 task: every AIP in full
    // An upgrade of an application offered without an AIP is kept.
    EXPECT_EQ(ids(cat({aup(6, "shop", "2.0", "2.1", 10)})), (std::vector<int>{6}));
}

TEST_F(Pieces, OptionalPackageNames) {
    // The name ends at the last dash, so a-b-2 splits into a-b and 2, and without a dash the
    // version is empty. A lower-case .tar and what follows it is cut off; with .TAR only the last
    // extension goes, and the rest stays in the version.
    struct Row {
        const char *file, *name, *version;
    } rows[] = {{"netutils-1.2.3.tar.gz", "netutils", "1.2.3"},
                {"netutils-1.2.3.TAR.gz", "netutils", "1.2.3.TAR"},
                {"x-1.0.tar_Sig.gz", "x", "1.0"},
                {"tools.opt", "tools", ""},
                {"a-b-2", "a-b", "2"}};
    for (const auto &r : rows) {
        std::string n, v;
        tms::opt_split(r.file, &n, &v);
        EXPECT_EQ(n, r.name) << r.file;
        EXPECT_EQ(v, r.version) << r.file;
    }
}

TEST_F(Pieces, ClockFromTheTableHeader) {
    term.ctl("time set 2025-03-12T10:30:00");
    const uint8_t y26[6] = {0x26, 0x01, 0x02, 0x03, 0x04, 0x05};
    tms::SetClockFromBcd(y26);
    // Fourteen characters reach as far as the hour; minutes and seconds are left out because the
    // clock keeps running.
    EXPECT_EQ(term.ctl("time get").substr(0, 14), "2026-01-02T03:");
    const uint8_t y45[6] = {0x45, 0x01, 0x02, 0x03, 0x04, 0x05};
    tms::SetClockFromBcd(y45);
    EXPECT_EQ(term.ctl("time get").substr(0, 10), "2026-01-02");  // 2045: left alone
}

TEST_F(Pieces, LzariRoundTripThroughTheServersEncoder) {
    // The fixed seed gives the same data in each run, so a failure can be repeated.
    std::mt19937 g(3);
    Bytes random(65536), prose;
    for (auto &b : random) b = static_cast<uint8_t>(g());
    while (prose.size() < 65536) {
        const char *w[] = {"terminal ", "update ", "block ", "server ", "table\n", "task "};
        const char *s = w[g() % 6];
        prose.insert(prose.end(), s, s + strlen(s));
    }
    // The last word may run past 64 KiB, so the text is trimmed to the exact size.
    prose.resize(65536);
    Bytes runs;
    for (int i = 0; i < 100; i++) runs.insert(runs.end(), 60, static_cast<uint8_t>('a' + i % 26));
    struct Case {
        const char *what;
        Bytes data;
    } cases[] = {{"one byte", {'x'}},
                 {"4,096 spaces", Bytes(4096, ' ')},
                 {"60-byte runs", runs},
                 {"64 KiB random", random},
                 {"64 KiB text", prose}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes z = mgmtsrv::lzari_encode(c.data.data(), c.data.size());
        // The 16 spare bytes filled with 0xEE show whether the decoder writes beyond the length it
        // was told.
        Bytes out(c.data.size() + 16, 0xEE);
        ASSERT_EQ(tms::lzari_decode(z.data(), z.size(), out.data(), c.data.size()), 0);
        EXPECT_TRUE(std::equal(c.data.begin(), c.data.end(), out.begin()));
        EXPECT_EQ(out[c.data.size()], 0xEE);  // nothing past the announced length
        // Announced one byte short of a match: refused, nothing written past it.
        if (c.data.size() == 4096) {
            // The stream holds 4,096 bytes but the decoder is told 50. It must give -1, and the
            // byte at index 50 must keep its 0xEE.
            Bytes small(100, 0xEE);
            EXPECT_EQ(tms::lzari_decode(z.data(), z.size(), small.data(), 50), -1);
            EXPECT_EQ(small[50], 0xEE);
        }
    }
}

TEST_F(Pieces, InstalledFileLogKeepsOneRecordEach) {
    std::filesystem::create_directories(term.path("/data/appinfo/pay"));
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // LoadLocalApps reads it.
    std::ofstream(term.path("/data/appinfo/pay/appinfo")) << "[app]\nid=pay\nname=pay\nversion=1.0\n";
    tms::g_tasks.app_num = tms::LoadLocalApps(tms::g_tasks.apps, tms::kMaxLocalApps);
    ASSERT_EQ(tms::g_tasks.app_num, 1);
    // An OS record whose application name is also an installed application's id.
    tms::RecordInstalledFile("Drovak", "pay", "1");
    // The same file is recorded twice on purpose: the second call must not add a record.
    tms::RecordInstalledFile("para.dat", "pay", "1");
    tms::RecordInstalledFile("para.dat", "pay", "1");
    for (int session = 0; session < 3; session++) tms::PruneInstalledFileLog();
    // Two records of 183 bytes each, 366 in all: the repeated one was not added, and three
    // prunings kept both the OS record and the parameter file.
    EXPECT_EQ(std::filesystem::file_size(term.path("/data/public/KestrumBaby.log")), 2u * 183);
    // The result is 1 for the same file and version, 2 when the file is recorded with another
    // version, and 0 when it is not recorded.
    EXPECT_EQ(tms::FindInstalledFile("para.dat", "pay", "1"), 1);
    EXPECT_EQ(tms::FindInstalledFile("para.dat", "pay", "2"), 2);
    EXPECT_EQ(tms::FindInstalledFile("x", "pay", "1"), 0);
}

TEST_F(Pieces, LocalApplicationsStopAtSixty) {
    // One application more than the list may take, app100 to app160.
    for (int i = 0; i < 61; i++) {
        std::string id = "app" + std::to_string(100 + i);
        std::filesystem::create_directories(term.path("/data/appinfo/" + id));
        std::ofstream(term.path("/data/appinfo/" + id + "/appinfo"))
            << "[app]\nid=" << id << "\nversion=1\n";
    }
    // The list has one entry beyond the limit passed in. It is filled with 0x5A, so a write to the
    // 61st entry would show.
    tms::LocalAppInfo list[tms::kMaxLocalApps + 1];
    memset(list, 0x5A, sizeof list);
    EXPECT_EQ(tms::LoadLocalApps(list, tms::kMaxLocalApps), 60);
    EXPECT_EQ(static_cast<uint8_t>(list[60].id[0]), 0x5A);
}

}  // namespace
