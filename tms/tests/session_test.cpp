// Whole sessions against the management server over loopback: the login frames, the task
// table in parts, downloads (plain, LZARI, resumed), the apply order and the reports.
#include "session_fixture.h"

#include <openssl/sha.h>

#include <cjson/cJSON.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>

#include <map>
#include <sstream>
#include <thread>

#include "korva.h"
#include "korva_install.h"
#include "qel/qel.h"

namespace {

using tmstest::bytes;
using tmstest::SessionTest;

std::string hex(const std::vector<uint8_t> &v, size_t from = 0, size_t n = std::string::npos) {
    std::string s;
    char b[4];
    for (size_t i = from; i < v.size() && i - from < n; i++) {
        snprintf(b, sizeof b, "%02X ", v[i]);
        s += b;
    }
    if (!s.empty()) s.pop_back();
    return s;
}

std::string sha(const std::vector<uint8_t> &v) {
    unsigned char md[32];
    SHA256(v.data(), v.size(), md);
    std::string s;
    char b[3];
    for (auto c : md) {
        snprintf(b, sizeof b, "%02x", c);
        s += b;
    }
    return s;
}

std::string text_hex(const std::string &t) { return hex(std::vector<uint8_t>(t.begin(), t.end())); }

TEST_F(SessionTest, LoginFramesAndEndFrame) {
    mgmtsrv::Script s;
    s.tasks.push_back(task(12, 1, "pay", "1.1", tmstest::random_bytes(100, 1)));
    start(s);
    ASSERT_EQ(load(), 0);
    auto ready = frames(0xF0);
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(hex(ready[0].raw), "02 F0 00 07 52 45 41 44 59 08 07 56 E9 3A B0");
    auto auth = frames(0x37);
    ASSERT_EQ(auth.size(), 1u);
    ASSERT_EQ(auth[0].raw.size(), 78u);
    std::string want =
        "54 4D 53 4E 30 30 30 30 30 31 01 04 76 35 39 32 00 00 00 00 1F 40 00 31 32 33 34 35 36 "
        "37 38 00 00 86 32 2E 31 2E 34 35 00 00 00 00 00 00 31 00 00 00 00 00 31 00 00 00 31 00 "
        "00 00 02 00";
    EXPECT_EQ(hex(auth[0].raw, 4, 62), want);
    // The time stamp deciphers under key 1 (the openssl tool, not this code) to the request's
    // simulated local time.
    std::string enc;
    for (size_t i = 66; i < 74; i++) {
        char b[8];
        snprintf(b, sizeof b, "\\%03o", auth[0].raw[i]);
        enc += b;
    }
    std::string plain = tmstest::sh("printf '" + enc +
                                    "' | openssl enc -d -des-ecb -provider legacy -provider default "
                                    "-K 1A2B3C4D5E6F7081 -nopad");
    ASSERT_EQ(plain.size(), 8u);
    EXPECT_EQ(plain[0], 125);
    EXPECT_EQ(plain[1], 3);
    EXPECT_EQ(plain[2], 12);
    EXPECT_EQ(plain[3], 10);
    int secs = plain[4] * 60 + plain[5];
    EXPECT_GE(secs, 30 * 60);
    EXPECT_LE(secs, 30 * 60 + 5 * 50);  // rate 50: a few real seconds at most
    EXPECT_EQ(plain[6], 0);
    auto table = frames(0x3C);
    ASSERT_GE(table.size(), 1u);
    EXPECT_EQ(hex(table[0].raw), "02 3C 00 0C 00 27 5F 26 CE 44 74 26 12 00 00 00 29 22 00 99");
    auto end = frames(0x3A);
    ASSERT_EQ(end.size(), 1u);
    EXPECT_EQ(hex(end[0].raw), text_hex("\x02\x3A") + " 00 17 " + text_hex("TMSN000001") +
                                   " 00 00 00 00 00 00 00 00 00 00 00 00 00 24 B7 C2 44");
    for (auto &f : peer->frames()) EXPECT_TRUE(f.crc_ok) << hex(f.raw);
}

TEST_F(SessionTest, WrongProofEndsWithAuthFailure) {
    mgmtsrv::Script s;
    s.wrong_proof = true;
    s.tasks.push_back(task(12, 1, "pay", "1.1", tmstest::random_bytes(100, 1)));
    start(s);
    EXPECT_EQ(load(), -960);
    EXPECT_TRUE(frames(0x3C).empty());
}

// The library holds no keys of its own: without a usable keys file the session ends with -960
// before any link, and the server never sees the terminal.
TEST_F(SessionTest, NoUsableKeysFileEndsBeforeTheLink) {
    struct Case {
        const char *what;
        const char *text;  // null: no file
    } cases[] = {
        {"no file", nullptr},
        {"empty file", ""},
        {"second key missing", "auth_key1=1A2B3C4D5E6F7081\n"},
        {"first key malformed", "auth_key1=1A2B3C4D5E6F708\nauth_key2=8192A3B4C5D6E7F0\n"},
        {"not hex", "auth_key1=1A2B3C4D5E6F7081\nauth_key2=8192A3B4C5D6E7FG\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        mgmtsrv::Script s;
        s.tasks.push_back(task(12, 1, "pay", "1.1", tmstest::random_bytes(100, 1)));
        // The peer reads the keys file when it starts: the test keys.
        start(s);
        std::filesystem::remove(term.path("/data/KestrumKeys.cfg"));
        if (c.text) write_keys(c.text);
        EXPECT_EQ(load(), -960);
        peer->stop();
        EXPECT_EQ(peer->connections(), 0);
        EXPECT_TRUE(peer->frames().empty());
        write_keys(kTestKeys);
    }
    // With the file the same session runs.
    mgmtsrv::Script s;
    s.tasks.push_back(task(12, 1, "pay", "1.1", tmstest::random_bytes(100, 1)));
    start(s);
    EXPECT_EQ(load(), 0);
}

// Neither test key is in the shipped library (a terminal without its keys file must not fall
// back to keys anyone can read in this source).
TEST(SessionLibrary, HoldsNoTestKeys) {
    std::ifstream f(KESTRUM_SO, std::ios::binary);
    ASSERT_TRUE(f) << KESTRUM_SO;
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 10000u);
    for (const char *key : {"1A2B3C4D5E6F7081", "8192A3B4C5D6E7F0"}) {
        std::string k(key), lower;
        for (char ch : k) lower.push_back(static_cast<char>(tolower(ch)));
        EXPECT_EQ(bytes.find(k), std::string::npos) << key;
        EXPECT_EQ(bytes.find(lower), std::string::npos) << key;
        // Nor as the eight bytes the text stands for.
        std::string raw;
        for (size_t i = 0; i < 16; i += 2) raw.push_back(static_cast<char>(std::stoi(k.substr(i, 2), nullptr, 16)));
        EXPECT_EQ(bytes.find(raw), std::string::npos) << key << " (bytes)";
    }
}

TEST_F(SessionTest, AnswerFaultsGiveTheirCodes) {
    struct Case {
        const char *what;
        void (*fault)(mgmtsrv::Script *);
        int code;
    } cases[] = {
        {"status 5", [](mgmtsrv::Script *s) { s->status[0x37] = 5; }, 606},
        {"3 extra bytes", [](mgmtsrv::Script *s) { s->extra_bytes[0x37] = 3; }, 603},
        {"bad CRC", [](mgmtsrv::Script *s) { s->bad_crc[0x37] = true; }, 604},
        {"length 24,577", [](mgmtsrv::Script *s) { s->long_length[0x37] = true; }, 603},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        mgmtsrv::Script s;
        s.tasks.push_back(task(12, 1, "pay", "1.1", tmstest::random_bytes(100, 1)));
        c.fault(&s);
        start(s);
        EXPECT_EQ(load(), -960);
        EXPECT_EQ(pair(), std::make_pair(c.code, c.code));
        // A network link does not try again after a failed receive.
        EXPECT_EQ(frames(0x37).size(), 1u);
        peer->stop();
    }
}

TEST_F(SessionTest, ReadyAnsweredLateAndNever) {
    mgmtsrv::Script s;
    // Answered during the third wait: waits of 5 s (the link's receive time-out) with 800 ms
    // between them put it at 11.6 s to 16.6 s after the READY. Both sides count on the terminal's
    // clock (rate 50 here), so the case takes a fraction of a second.
    s.ready_delay_ms = 14000;
    s.tasks.push_back(task(12, 1, "pay", "1.1", tmstest::random_bytes(100, 1)));
    start(s);
    EXPECT_EQ(load(), 0);
    EXPECT_EQ(frames(0xF0).size(), 1u);  // one READY on the wire, answered on the third wait
    peer->stop();
    s.ready_delay_ms = 0;
    s.silent_ready = 5;
    start(s);
    EXPECT_EQ(load(), -974);
    auto f = frames(0xF0);
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(hex(f[1].raw, 4, 3), "45 4F 54");  // EOT
}

TEST_F(SessionTest, ReadyBytesDecideTheInformationUpload) {
    struct Case {
        uint8_t b5, b6;
        size_t uploads;
    } cases[] = {{0x98, 0x04, 2}, {0x98, 0x00, 0}, {0x00, 0x04, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.b5) * 256 + c.b6);
        mgmtsrv::Script s;
        s.ready5 = c.b5;
        s.ready6 = c.b6;
        s.tasks.push_back(task(12, 1, "pay", "1.1", tmstest::random_bytes(100, 1)));
        start(s);
        EXPECT_EQ(load(), 0);
        EXPECT_EQ(peer->uploads(0x3D).size(), c.uploads);
        peer->stop();
    }
}

TEST_F(SessionTest, TableInThreePartsAndDownloadOffsets) {
    mgmtsrv::Script s;
    s.parts = 3;
    auto content = tmstest::random_bytes(20000, 7);
    s.tasks.push_back(task(12, 1, "pay", "1.1", content));
    s.tasks.push_back(task(22, 2, "netutils-1.2.3.tar.gz", "1.2.3", tmstest::random_bytes(10, 2)));
    s.tasks.push_back(task(16, 3, "puk", "1", tmstest::random_bytes(300, 3)));
    start(s);
    ASSERT_EQ(load(), 0);
    auto t = frames(0x3C);
    ASSERT_EQ(t.size(), 3u);
    int want[3][2] = {{0, 0}, {3, 1}, {3, 2}};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(t[i].raw[4 + 10], want[i][0]);
        EXPECT_EQ(t[i].raw[4 + 11], want[i][1]);
    }
    std::vector<uint32_t> offsets;
    for (auto &f : frames(0x36))
        if (f.raw[4 + 32] == 1)
            offsets.push_back(static_cast<uint32_t>(f.raw[4 + 34]) << 24 | f.raw[4 + 35] << 16 |
                              f.raw[4 + 36] << 8 | f.raw[4 + 37]);
    EXPECT_EQ(offsets, (std::vector<uint32_t>{0, 8000, 16000}));
    bool seen = false;
    for (auto &c : installs())
        if (c.find("\"pay\"") != std::string::npos) {
            seen = true;
            EXPECT_NE(c.find("size=20000 sha256=" + sha(content)), std::string::npos) << c;
        }
    EXPECT_TRUE(seen);
    EXPECT_EQ(GetLoadedTaskNum(), 3);
    EXPECT_FALSE(exists("/data/public/KESTRUMLOG.TMP"));
    EXPECT_FALSE(exists("/data/public/KESTRUM_1.TMP"));
}

// The task log of a table fetched in three parts, read with Python's struct (217-byte records,
// sizes little-endian): the records of all parts, none of the later parts' headers.
TEST_F(SessionTest, TaskLogHoldsEveryPartsRecords) {
    mgmtsrv::Script s;
    s.parts = 3;
    s.close_after_block = 1;  // the session breaks: the task log stays
    s.tasks.push_back(task(12, 1, "pay", "1.1", tmstest::random_bytes(20000, 7)));
    s.tasks.push_back(task(22, 2, "netutils-1.2.3.tar.gz", "1.2.3", tmstest::random_bytes(10, 2)));
    s.tasks.push_back(task(16, 3, "puk", "1", tmstest::random_bytes(300, 3)));
    start(s);
    EXPECT_NE(load(), 0);
    EXPECT_EQ(frames(0x3C).size(), 3u);
    std::string py =
        "import struct,sys\n"
        "d=open(sys.argv[1],'rb').read()\n"
        "print(len(d))\n"
        "for i in range(len(d)//217):\n"
        "  size,i_,t,f,a,v,dv,z,done=struct.unpack_from('<IBB129s33s21s21s6sB',d,i*217)\n"
        "  if size or t: print(t,i_,size,a.split(b'\\0')[0].decode(),v.split(b'\\0')[0].decode())\n";
    std::ofstream(term.root() + "/sim/tasklog.py") << py;
    auto r = term.run({"/usr/bin/python3", term.root() + "/sim/tasklog.py",
                       term.path("/data/public/KESTRUMLOG.TMP")});
    EXPECT_EQ(r.status, 0) << r.err;
    // In the filter's order: the other tasks first, then the chosen install packages.
    EXPECT_EQ(r.out, "55552\n22 2 10 netutils-1.2.3.tar.gz 1.2.3\n16 3 300 puk 1\n12 1 20000 pay 1.1\n");
}

TEST_F(SessionTest, CompressedBlocksGiveIdenticalFiles) {
    std::string text;
    while (text.size() < 30000) text += "The quick brown fox jumps over the lazy dog. 0123456789\n";
    std::vector<uint8_t> content(text.begin(), text.end());
    auto noise = tmstest::random_bytes(17000, 9);
    content.insert(content.end(), noise.begin(), noise.end());
    for (const char *mode : {"lzari", "alternate"}) {
        SCOPED_TRACE(mode);
        term.ctl("calllog clear");
        mgmtsrv::Script s;
        s.blocks = mode;
        s.tasks.push_back(task(12, 1, "pay", "1.1", content));
        start(s);
        ASSERT_EQ(load(), 0);
        auto c = installs();
        ASSERT_FALSE(c.empty());
        EXPECT_NE(c.back().find("sha256=" + sha(content)), std::string::npos) << c.back();
        peer->stop();
    }
}

TEST_F(SessionTest, InconsistentBlockAndWrongEchoes) {
    mgmtsrv::Script s;
    s.blocks = "lzari";
    s.length_mismatch = true;
    s.tasks.push_back(task(12, 1, "pay", "1.1", tmstest::random_bytes(8000, 4)));
    start(s);
    EXPECT_EQ(load(), -984);
    EXPECT_EQ(pair(), std::make_pair(-984, -981));
    peer->stop();
    for (int wrong : {3, 4}) {
        SCOPED_TRACE(wrong);
        mgmtsrv::Script w;
        w.wrong_echo = wrong;
        w.tasks.push_back(task(12, 1, "pay", "1.1", tmstest::random_bytes(8000, 4)));
        start(w);
        int r = load();
        if (wrong == 3) {
            EXPECT_EQ(r, 0);
        } else {
            EXPECT_EQ(r, -984);
            EXPECT_EQ(pair(), std::make_pair(-984, -952));
        }
        peer->stop();
        KestrumDelTmp();
    }
}

TEST_F(SessionTest, BrokenDownloadResumesAndCountsResumedBytesOnce) {
    mgmtsrv::Script s;
    s.close_after_block = 1;
    auto content = tmstest::random_bytes(20000, 5);
    s.tasks.push_back(task(12, 1, "pay", "1.1", content));
    start(s);
    EXPECT_EQ(load(), -984);
    EXPECT_EQ(std::filesystem::file_size(term.path("/data/public/KESTRUM_1.TMP")), 8000u);
    peer->stop();
    s.close_after_block = -1;
    start(s);
    ASSERT_EQ(load(), 0);
    auto d = frames(0x36);
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].raw[4 + 37], 8000 & 0xFF);
    EXPECT_EQ(d[0].raw[4 + 36], 8000 >> 8);
    for (auto &f : d) EXPECT_EQ(f.raw[4 + 33], 40);
    EXPECT_NE(installs().back().find("sha256=" + sha(content)), std::string::npos);
}

TEST_F(SessionTest, FullTemporaryFileNeedsNoFrame) {
    mgmtsrv::Script s;
    auto content = tmstest::random_bytes(5000, 6);
    s.tasks.push_back(task(12, 1, "pay", "1.1", content));
    start(s);
    term.ctl("osscript set OsInstallFile -2204");
    EXPECT_EQ(load(), -985);
    peer->stop();
    // A session broken after the last block was written but before its state was: the task
    // log says "download started", the temporary file is complete.
    {
        std::fstream log(term.path("/data/public/KESTRUMLOG.TMP"),
                         std::ios::in | std::ios::out | std::ios::binary);
        log.seekp(216);
        log.put(1);
    }
    start(s);
    EXPECT_EQ(load(), 0);
    EXPECT_TRUE(frames(0x36).empty());
    EXPECT_NE(installs().back().find("sha256=" + sha(content)), std::string::npos);
}

// A session broken before the apply leaves a downloaded task (done 2) and its temporary file; a
// power cut may then cut the file. The next session checks the file's length against the task's
// size: a shorter file is resumed from its length, a longer one fetched afresh, and the installed
// file is the server's.
TEST_F(SessionTest, ResumedSessionFetchesACutOrLongFileAgain) {
    install_app("pay", "1.0");
    auto content = tmstest::random_bytes(12000, 51);
    struct Case {
        const char *what;
        const char *version;    // a new one each: the file installed before is not this task's
        size_t cut;             // the temporary file's length when the second session starts
        uint32_t first_offset;  // of its first download request
    } cases[] = {
        {"cut to 4,096", "1", 4096, 4096},
        {"grown to 12,500", "2", 12500, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        KestrumDelTmp();
        term.ctl("calllog clear");
        mgmtsrv::Script s;
        s.tasks.push_back(task(5, 1, "pay", c.version, content, "para.dat"));
        start(s);
        term.ctl("osscript set OsInstallFile -2204");
        EXPECT_EQ(load(0x24), -985);
        peer->stop();
        const std::string tmp = term.path("/data/public/KESTRUM_1.TMP");
        ASSERT_EQ(std::filesystem::file_size(tmp), 12000u);
        if (c.cut < 12000) {
            std::filesystem::resize_file(tmp, c.cut);
        } else {
            std::ofstream(tmp, std::ios::binary | std::ios::app) << std::string(c.cut - 12000, 'x');
        }
        term.ctl("calllog clear");
        start(s);
        EXPECT_EQ(load(0x24), 0);
        auto d = frames(0x36);
        ASSERT_FALSE(d.empty());
        uint32_t offset = static_cast<uint32_t>(d[0].raw[4 + 34]) << 24 | d[0].raw[4 + 35] << 16 |
                          d[0].raw[4 + 36] << 8 | d[0].raw[4 + 37];
        EXPECT_EQ(offset, c.first_offset);
        auto i = installs();
        ASSERT_FALSE(i.empty());
        EXPECT_EQ(i.back().rfind("OsInstallFile(\"pay\", \"/data/public/para.dat\", 2", 0), 0u) << i.back();
        EXPECT_NE(i.back().find("size=12000 sha256=" + sha(content)), std::string::npos) << i.back();
        peer->stop();
    }
}

// What reaches the disk (strace): a task's temporary file is synced before the task log that
// marks it downloaded (done 2) replaces the old log, and every task log is written beside the
// old one, synced and renamed over it.
TEST_F(SessionTest, DownloadedFileIsSyncedBeforeTheTaskLogSaysSo) {
    std::string strace;
    for (const char *d : {"/usr/bin/strace", "/bin/strace", "/usr/local/bin/strace"})
        if (access(d, X_OK) == 0) strace = d;
    ASSERT_FALSE(strace.empty()) << "strace is in scripts/packages/host2.list";
    install_app("pay", "1.0");
    mgmtsrv::Script s;
    s.tasks.push_back(task(5, 1, "pay", "1", tmstest::random_bytes(12000, 52), "para.dat"));
    start(s);
    const std::string trace = term.root() + "/strace.txt";
    const char *old = getenv("ASAN_OPTIONS");  // the leak checker cannot run under ptrace
    std::map<std::string, std::string> env = {
        {"ASAN_OPTIONS", std::string(old && *old ? old : "") + (old && *old ? ":" : "") + "detect_leaks=0"}};
    auto r = term.run({strace, "-f", "-o", trace, "-e", "trace=openat,fsync,fdatasync,rename,renameat,renameat2",
                       simtest::bin("tmsload"), "--no-ui", "--flags", "36", "load", "127.0.0.1",
                       std::to_string(peer->port())},
                      env, 60000);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_NE(r.out.find("\"result\":0"), std::string::npos) << r.out;
    // The calls in order: "sync PATH" and "rename NEWPATH" (one process: no split lines).
    std::vector<std::pair<std::string, std::string>> calls;
    std::map<std::string, std::string> fds;
    std::ifstream in(trace);
    for (std::string l; std::getline(in, l);) {
        size_t open = l.find('('), eq = l.rfind(" = ");
        if (open == std::string::npos || eq == std::string::npos) continue;
        size_t name_at = l.find_last_of(' ', open);
        std::string name = l.substr(name_at == std::string::npos ? 0 : name_at + 1, open - (name_at == std::string::npos ? 0 : name_at + 1));
        std::string args = l.substr(open + 1), ret = l.substr(eq + 3);
        std::vector<std::string> q;
        for (size_t a = args.find('"'); a != std::string::npos; a = args.find('"', args.find('"', a + 1) + 1)) {
            size_t b = args.find('"', a + 1);
            if (b == std::string::npos) break;
            q.push_back(args.substr(a + 1, b - a - 1));
        }
        if (name == "openat" && !q.empty() && ret.rfind("-1", 0) != 0) fds[ret.substr(0, ret.find(' '))] = q[0];
        else if (name == "fsync" || name == "fdatasync") calls.push_back({"sync", fds[args.substr(0, args.find_first_of(",)"))]});
        else if (name.rfind("rename", 0) == 0 && q.size() >= 2) calls.push_back({"rename", q[1]});
    }
    auto ends = [](const std::string &a, const std::string &b) {
        return a.size() >= b.size() && a.compare(a.size() - b.size(), b.size(), b) == 0;
    };
    long file_sync = -1, log_renames = 0;
    for (size_t i = 0; i < calls.size(); i++) {
        if (calls[i].first == "sync" && ends(calls[i].second, "/KESTRUM_1.TMP")) file_sync = static_cast<long>(i);
        if (calls[i].first == "rename" && ends(calls[i].second, "/KESTRUMLOG.TMP")) {
            log_renames++;
            // Each log is synced under its temporary name just before.
            ASSERT_GT(i, 0u);
            EXPECT_EQ(calls[i - 1].first, "sync");
            EXPECT_TRUE(ends(calls[i - 1].second, "/KESTRUMLOG.TMP.tmp")) << calls[i - 1].second;
        }
    }
    ASSERT_GE(file_sync, 0) << "the downloaded file is never synced";
    // The log written after the file's sync: done 2 (the last log of the session).
    long later = 0;
    for (size_t i = static_cast<size_t>(file_sync); i < calls.size(); i++)
        later += calls[i].first == "rename" && ends(calls[i].second, "/KESTRUMLOG.TMP");
    EXPECT_GE(log_renames, 3);  // the table, done 1, done 2
    EXPECT_GE(later, 1);
}

// Free space comes from the hub's figure (the port's seam), not from the PC's disk: 5 MiB stay
// free beyond the task, and the terminal information reports the figure.
TEST_F(SessionTest, FreeSpaceFromTheSeam) {
    mgmtsrv::Script s;
    s.ready5 = 0x98;
    s.ready6 = 0x04;
    s.tasks.push_back(task(12, 1, "pay", "1.1", tmstest::random_bytes(1048576, 9)));
    term.ctl("fs free /data 4194304");
    start(s);
    EXPECT_EQ(load(), -984);
    EXPECT_EQ(pair(), std::make_pair(-984, -989));
    EXPECT_TRUE(frames(0x36).empty());
    peer->stop();
    s.tasks.clear();
    term.ctl("fs free /data 3145728");
    start(s);
    EXPECT_EQ(load(), -954);  // nothing to load; the information went first
    auto up = peer->uploads(0x3D);
    ASSERT_FALSE(up.empty());
    cJSON *info = cJSON_Parse(up[0].c_str());
    ASSERT_TRUE(info);
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(info, "flashFreeSz")), "3M");
    cJSON_Delete(info);
}

// The running server is driven through the hub: a new script between sessions, the ledger's
// place, and waiting for frames.
TEST_F(SessionTest, ServerDrivenThroughTheHub) {
    mgmtsrv::Script s;
    start(s);
    EXPECT_EQ(load(), -954);
    auto content = tmstest::random_bytes(3000, 21);
    s.tasks.push_back(task(12, 1, "pay", "1.1", content));
    std::string file = term.root() + "/sim/next.json", bin = term.root() + "/sim/next.bin";
    std::ofstream(bin, std::ios::binary)
        .write(reinterpret_cast<const char *>(content.data()), static_cast<std::streamsize>(content.size()));
    std::ofstream(file) << mgmtsrv::script_json(s, {bin});
    EXPECT_EQ(term.ctl("mgmtsrv load " + file), "ok\n");
    EXPECT_EQ(load(), 0);
    EXPECT_NE(installs().back().find("sha256=" + sha(content)), std::string::npos);
    // Only the session that loaded something ended with an end frame.
    EXPECT_EQ(term.ctl("mgmtsrv wait 3a"), "ok 1\n");
    std::string body;
    EXPECT_EQ(term.try_ctl({"mgmtsrv", "wait", "3a", "2"}, &body), 1);  // bounded: 10 s
    EXPECT_EQ(body.rfind("timeout 1", 0), 0u) << body;
    EXPECT_EQ(term.ctl("mgmtsrv ledger"), term.root() + "/sim/mgmtsrv/ledger.jsonl\n");
    // The ledger decodes what the requests name.
    std::string ledger = tmstest::sh("cat " + term.root() + "/sim/mgmtsrv/ledger.jsonl");
    EXPECT_NE(ledger.find("\"serial\": \"TMSN000001\", \"terminal\": \"12345678\""), std::string::npos);
    EXPECT_NE(ledger.find("\"part\": [0, 0]"), std::string::npos);
    EXPECT_NE(ledger.find("\"task\": 1, \"percent\": 0, \"offset\": 0}"), std::string::npos);
    EXPECT_EQ(peer->connections(), 2);
    peer->stop();
    EXPECT_EQ(term.try_ctl({"mgmtsrv", "ledger"}, &body), 1);  // no server running
}

// The test driver runs each export as a program of the terminal against the server process.
TEST_F(SessionTest, DriverRunsEachExport) {
    term.ctl("screen model keypad320 32");
    mgmtsrv::Script s;
    auto content = tmstest::random_bytes(9000, 41);
    s.tasks.push_back(task(12, 1, "pay", "1.1", content));
    start(s);
    auto drive = [&](std::vector<std::string> args) {
        args.insert(args.begin(), simtest::bin("tmsload"));
        auto r = term.run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        // The JSON is its own line (the UI libraries print their own notes around it).
        size_t at = r.out.rfind("{\"result\"");
        cJSON *o = at == std::string::npos ? nullptr : cJSON_Parse(r.out.c_str() + at);
        EXPECT_TRUE(o) << r.out;
        return o;
    };
    auto num = [](cJSON *o, const char *k) { return cJSON_GetNumberValue(cJSON_GetObjectItem(o, k)); };
    std::string port = std::to_string(peer->port());
    struct Case {
        std::vector<std::string> args;
        bool points;  // progress reaches the recording callback
    } cases[] = {
        {{"--no-ui", "load", "127.0.0.1", port}, true},
        {{"--no-ui", "ui", "127.0.0.1", port}, true},
        {{"--no-ui", "ex", "127.0.0.1", port}, true},
        {{"load", "127.0.0.1", port}, false},  // drawn on libqel's root canvas instead
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[c.args.size() - 3]);
        KestrumDelTmp();
        size_t before = installs().size();
        cJSON *o = drive(c.args);
        EXPECT_EQ(num(o, "result"), 0);
        EXPECT_EQ(num(o, "loaded"), 1);
        EXPECT_EQ(num(o, "restart"), 1);
        cJSON *d = cJSON_GetObjectItem(o, "display");
        EXPECT_EQ(cJSON_GetArraySize(d) > 0, c.points);
        bool download = false;
        cJSON *e;
        cJSON_ArrayForEach(e, d) download |= num(e, "step") == 6;
        EXPECT_EQ(download, c.points);
        if (cJSON *calls = cJSON_GetObjectItem(o, "calls")) {
            EXPECT_EQ(num(calls, "connects"), 1);
            EXPECT_EQ(num(calls, "closes"), 1);
        }
        cJSON_Delete(o);
        auto now = installs();
        ASSERT_EQ(now.size(), before + 1);
        EXPECT_NE(now.back().find("sha256=" + sha(content)), std::string::npos);
    }
    cJSON *o = drive({"--no-ui", "heartbeat", "127.0.0.1", port});
    EXPECT_EQ(num(o, "result"), 0);
    cJSON_Delete(o);
    EXPECT_EQ(peer->uploads(0xF1).size(), 1u);
    o = drive({"--no-ui", "deltmp"});
    EXPECT_EQ(num(o, "result"), 0);
    cJSON_Delete(o);
    EXPECT_EQ(term.run({simtest::bin("tmsload"), "frobnicate"}).status, 2);
}

TEST_F(SessionTest, ProgressPointsPerBlock) {
    mgmtsrv::Script s;
    s.tasks.push_back(task(12, 1, "pay", "1.1", tmstest::random_bytes(20000, 8)));
    start(s);
    ASSERT_EQ(load(), 0);
    std::vector<std::string> lines;
    for (auto &i : tmstest::g_shown)
        if (i.ucStep == 6 && (i.ucLine == 0 || i.ucLine == 3)) lines.push_back(i.szText);
    // Each block is written after the next request went out: the overall figure follows one
    // request behind the file's.
    EXPECT_EQ(lines, (std::vector<std::string>{"Download    0%", "Cur File   -    0%",
                                                "Download    0%", "Cur File   -   40%",
                                                "Download   40%", "Cur File   -   80%"}));
}

TEST_F(SessionTest, ApplyOrderReportsAndFlags) {
    term.ctl("prop set persist.sys.drovak 2.1.46");
    install_app("pay", "1.0");
    mgmtsrv::Script s;
    s.ready5 = 0x98;
    s.ready6 = 0x04;
    s.tasks.push_back(task(14, 1, "os-2.1.46", "2.1.46", tmstest::random_bytes(3000, 11)));
    s.tasks.push_back(task(12, 2, "pay", "1.1", tmstest::random_bytes(3000, 12)));
    s.tasks.push_back(task(5, 3, "pay", "1", tmstest::random_bytes(200, 13), "para.dat"));
    s.tasks.push_back(task(16, 4, "userpuk", "1", tmstest::random_bytes(300, 14)));
    s.tasks.push_back(task(15, 5, "base_fw", "1.0", tmstest::random_bytes(400, 15)));
    start(s);
    ASSERT_EQ(load(), 0);
    auto c = installs();
    ASSERT_EQ(c.size(), 5u);
    EXPECT_EQ(c[0].rfind("OsInstallFile(\"uspuk0\", \"/data/public/userpuk\", 4", 0), 0u) << c[0];
    EXPECT_EQ(c[1].rfind("OsInstallFile(\"pay\", \"/data/public/pay\", 1", 0), 0u) << c[1];
    EXPECT_EQ(c[2].rfind("OsInstallFile(\"pay\", \"/data/public/para.dat\", 2", 0), 0u) << c[2];
    EXPECT_EQ(c[3].rfind("OsInstallFile(\"base_fw\", \"/data/public/base_fw\", 9", 0), 0u) << c[3];
    EXPECT_EQ(c[4].rfind("OsFirmwareUpgrade(\"/data/public/os-2.1.46\"", 0), 0u) << c[4];
    EXPECT_EQ(GetLoadedTaskNum(), 5);
    EXPECT_EQ(KestrumGetRestartFlag(), 7);
    EXPECT_FALSE(exists("/data/public/KESTRUMLOG.TMP"));
    for (int id = 1; id <= 5; id++)
        EXPECT_FALSE(exists(("/data/public/KESTRUM_" + std::to_string(id) + ".TMP").c_str()));
    EXPECT_TRUE(exists("/data/app/pay/data/para.dat"));
    // One installed-file record each.
    std::ifstream baby(term.path("/data/public/KestrumBaby.log"), std::ios::binary);
    std::vector<std::string> names;
    char rec[183];
    while (baby.read(rec, sizeof rec)) names.push_back(rec);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Drovak", "FP", "para.dat"}));
    auto up = peer->uploads(0x3D);
    ASSERT_EQ(up.size(), 2u);
    cJSON *info = cJSON_Parse(up[0].c_str());
    ASSERT_TRUE(info);
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(info, "OS")), "2.1.46");
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(info, "TMS")), "1.00.33");
    cJSON *app = cJSON_GetArrayItem(cJSON_GetObjectItem(info, "cmpnts"), 0);
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(app, "tp")), "APPLICATION");
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(app, "id")), "pay");
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(app, "vrsn")), "1.0");
    EXPECT_TRUE(cJSON_IsNull(cJSON_GetObjectItem(info, "evts")));
    cJSON_Delete(info);
    cJSON *res = cJSON_Parse(up[1].c_str());
    ASSERT_TRUE(res);
    EXPECT_TRUE(cJSON_IsNull(cJSON_GetObjectItem(res, "cmpnts")));
    cJSON *ev = cJSON_GetArrayItem(cJSON_GetObjectItem(res, "evts"), 0);
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(ev, "rslt")), "SUCC");
    EXPECT_FALSE(cJSON_GetObjectItem(ev, "addtlErrInf"));
    EXPECT_TRUE(cJSON_IsNumber(cJSON_GetObjectItem(ev, "tmStmp")));
    cJSON_Delete(res);
}

// Installer mode: the install calls run this tree's installer on the downloaded file. A signed
// application package is installed and listed; an unsigned one is refused by its signature.
TEST_F(SessionTest, InstallerModeRunsTheInstaller) {
    namespace fs = std::filesystem;
    // The installer refuses ordinary users (13); the install calls run it as their caller.
    if (getuid() >= 1000) GTEST_SKIP() << "the installer needs a system user";
    // Application users must reach the terminal's folders.
    for (fs::path p = term.root(); p != "/" && p != "/tmp"; p = p.parent_path())
        chmod(p.c_str(), 0755);
    for (const char *d : {"/data/app", "/data/tmp", "/tmp"}) fs::create_directories(term.path(d));
    chmod(term.path("/tmp").c_str(), 01777);
    std::string tree = term.path("/build/pay");
    fs::create_directories(tree + "/bin");
    std::ofstream(tree + "/appinfo") << "[app]\nid = pay\nbin = bin/demo\nversion = 1.1\n";
    auto run = [&](const std::vector<std::string> &argv) {
        auto r = term.run(argv);
        EXPECT_EQ(r.status, 0) << argv[0] << ": " << r.err;
    };
    run({simtest::bin("sim-sign"), "--class", "2", "append", "/bin/true", tree + "/bin/demo"});
    std::string zip = term.path("/build/pay.zip");
    run({"/bin/sh", "-c", "cd " + tree + " && zip -qry " + zip + " ."});
    std::string aip = term.path("/build/pay.aip");
    run({simtest::bin("sim-sign"), "--class", "2", "append", zip, aip});
    auto read = [](const std::string &f) {
        std::ifstream in(f, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    };
    term.ctl("install mode installer");

    mgmtsrv::Script s;
    s.tasks.push_back(task(12, 1, "pay", "1.1", read(zip)));  // unsigned
    start(s);
    EXPECT_EQ(load(), -985);
    EXPECT_EQ(pair(), std::make_pair(801, -2204));
    EXPECT_FALSE(exists("/data/app/pay"));
    peer->stop();

    s.tasks[0] = task(12, 2, "pay", "1.1", read(aip));
    start(s);
    EXPECT_EQ(load(), 0) << tmstest::sh("cat " + term.root() + "/sim/installer.log");
    EXPECT_TRUE(exists("/data/app/pay/bin/demo"));
    ST_APP_INFO apps[4];
    ASSERT_EQ(OsGetAppInfo(apps, 4), 1);
    EXPECT_STREQ(apps[0].szId, "pay");
    EXPECT_STREQ(apps[0].szVersion, "1.1");
}

TEST_F(SessionTest, FailedInstallReportsAndResumes) {
    mgmtsrv::Script s;
    s.ready5 = 0x98;
    s.ready6 = 0x04;
    s.tasks.push_back(task(12, 2, "pay", "1.1", tmstest::random_bytes(3000, 12)));
    start(s);
    term.ctl("install result OsInstallFile 1 -2204");
    EXPECT_EQ(load(), -985);
    EXPECT_EQ(pair(), std::make_pair(801, -2204));
    auto up = peer->uploads(0x3D);
    ASSERT_EQ(up.size(), 2u);
    cJSON *res = cJSON_Parse(up[1].c_str());
    cJSON *ev = cJSON_GetArrayItem(cJSON_GetObjectItem(res, "evts"), 0);
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(ev, "rslt")), "FAIL");
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(ev, "addtlErrInf")),
                 "errCode:[801,-2204], Desc:Update App Err[pay], Sign Err");
    cJSON_Delete(res);
    EXPECT_EQ(frames(0x3A).size(), 1u);
    EXPECT_TRUE(exists("/data/public/KESTRUMLOG.TMP"));
    peer->stop();
    start(s);
    EXPECT_EQ(load(), 0);
    EXPECT_TRUE(frames(0x36).empty());
    EXPECT_EQ(installs().back().rfind("OsInstallFile(\"pay\"", 0), 0u);
}

TEST_F(SessionTest, UnsafeNamesMakeTheTableInvalid) {
    for (const char *name : {"../evil", "a/b", "..", "."}) {
        SCOPED_TRACE(name);
        mgmtsrv::Script s;
        s.tasks.push_back(task(12, 1, name, "1.1", tmstest::random_bytes(10, 1)));
        start(s);
        EXPECT_EQ(load(), -973);
        EXPECT_TRUE(frames(0x36).empty());
        peer->stop();
    }
}

TEST_F(SessionTest, HeartBeatAndStyleEx) {
    mgmtsrv::Script s;
    start(s);
    int dummy = 0;
    EXPECT_EQ(KestrumSetStyleEx(2, &dummy), -2);
    EXPECT_EQ(KestrumSetStyleEx(1, nullptr), -1);
    KestrumWriteVar("kestrum.curTask.num", "4");
    TmsConnectParams b;
    memset(&b, 0, sizeof b);
    b.ucCommType = TMS_LINK_LAN;
    b.pszTermID = "12345678";
    snprintf(host, sizeof host, "127.0.0.1");
    b.tUnion.tTcp.psHost = host;
    b.tUnion.tTcp.usPort = static_cast<uint16_t>(peer->port());
    b.tUnion.tTcp.psLocalIP = b.tUnion.tTcp.psMask = b.tUnion.tTcp.psGateway = "";
    EXPECT_EQ(KestrumHeartBeat(&b), 0);
    auto hb = peer->uploads(0xF1);
    ASSERT_EQ(hb.size(), 1u);
    cJSON *o = cJSON_Parse(hb[0].c_str());
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(o, "SN")), "SN12345");
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(o, "SIMIP")), "");
    cJSON_Delete(o);
    EXPECT_EQ(GetLoadedTaskNum(), 0);
}

TEST_F(SessionTest, TableDataBound) {
    // 20,476 bytes of table data (8-byte header included) are fetched; 20,477 are not.
    for (size_t data : {20476u, 20477u}) {
        SCOPED_TRACE(data);
        mgmtsrv::Script s;
        s.parts = 2;
        for (size_t i = 0; i < data - 8; i += 3) s.table_override.insert(s.table_override.end(), {0, 1, 7});
        s.table_override.resize(data - 8);  // the records after the first header
        start(s);
        EXPECT_EQ(load(), data == 20476u ? -973 : -983);
        EXPECT_EQ(frames(0x3C).size(), 2u);
        peer->stop();
    }
}

TEST_F(SessionTest, ClockFromTheTableUnlessTurnedOff) {
    mgmtsrv::Script s;
    s.date[0] = 0x26;
    s.tasks.push_back(task(12, 1, "pay", "1.1", tmstest::random_bytes(10, 1)));
    start(s);
    ASSERT_EQ(load(), 0);
    EXPECT_EQ(term.ctl("time get").substr(0, 10), "2026-03-12");
    peer->stop();
    term.ctl("time set 2025-03-12T10:30:00");
    KestrumWriteVar("Para.Set.Time", "1");
    start(s);
    ASSERT_EQ(load(), 0);
    EXPECT_EQ(term.ctl("time get").substr(0, 10), "2025-03-12");
}

// A caller's own link callbacks in place of the library's.
int g_ex_port = 0, g_ex_connects = 0, g_ex_closes = 0, g_ex_sends = 0;
int ex_connect(TmsConnectParams *, int *h) {
    g_ex_connects++;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(g_ex_port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) return -1;
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    *h = fd;
    return 0;
}
int ex_send(int h, const void *d, int n) {
    g_ex_sends++;
    return send(h, d, static_cast<size_t>(n), MSG_NOSIGNAL) == n ? 0 : -997;
}
int ex_recv(int h, void *b, int n, int f) { return static_cast<int>(recv(h, b, static_cast<size_t>(n), f)); }
int ex_byte(int h, uint8_t *b, int) { return recv(h, b, 1, 0) == 1 ? 0 : 602; }
void ex_close(int h) {
    g_ex_closes++;
    close(h);
}
void ex_reset(int) {}

TEST_F(SessionTest, CallersOwnLinkCallbacks) {
    mgmtsrv::Script s;
    auto content = tmstest::random_bytes(9000, 21);
    s.tasks.push_back(task(12, 1, "pay", "1.1", content));
    start(s);
    g_ex_port = peer->port();
    KestrumCommOps ops = {ex_connect, ex_send, ex_recv, ex_byte, ex_close, ex_reset};
    TmsConnectParams b;
    memset(&b, 0, sizeof b);
    b.ucCommType = TMS_LINK_LAN;
    b.pszAppName = "";
    b.pszTermID = "12345678";
    EXPECT_EQ(KestrumExRemoteLoadApp_UiCustomized(&ops, &b, tmstest::record_display), 0);
    EXPECT_EQ(g_ex_connects, 1);
    EXPECT_EQ(g_ex_closes, 1);
    EXPECT_EQ(static_cast<size_t>(g_ex_sends), peer->frames().size());
    EXPECT_NE(installs().back().find("sha256=" + sha(content)), std::string::npos);
    EXPECT_FALSE(tmstest::g_shown.empty());
}

TEST_F(SessionTest, BaseRestartWaitsForTheCancelKey) {
    term.ctl("screen model keypad320 32");
    static char name[] = "tmstest";
    static char *argv[] = {name, nullptr};
    ASSERT_EQ(QelOpen(1, argv), 0);
    mgmtsrv::Script s;
    s.tasks.push_back(task(15, 1, "base_fw", "1.0", tmstest::random_bytes(400, 15)));
    start(s);
    KestrumSetReboot(1);
    // The key goes in once the session has sent its end frame (a key before would cancel an
    // exchange).
    std::thread presser([&] {
        for (int i = 0; i < 2000 && frames(0x3A).empty(); i++) usleep(5000);
        usleep(300000);
        term.ctl("key press 223");
    });
    EXPECT_EQ(load(), 0);
    presser.join();
    EXPECT_EQ(KestrumGetRestartFlag(), 4);
    bool shown = false;
    for (auto &i : tmstest::g_shown)
        shown |= i.ucStep == 8 && i.ucLine == 2 && std::string(i.szText) == "Reboot Base";
    EXPECT_TRUE(shown);
    KestrumSetReboot(0);
    QelClose();
}

TEST_F(SessionTest, SessionThroughTls) {
    // A test CA and a server certificate for 127.0.0.1, made in the terminal's root.
    std::string dir = term.path("/data/pki");
    std::filesystem::create_directories(dir);
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    auto run = [&](const std::string &c) {
        return system(("cd " + dir + " && " + c + " >/dev/null 2>&1").c_str());
    };
    ASSERT_EQ(run("openssl req -x509 " + ec + " -keyout ca.key -out ca.pem -subj /CN=TmsTestRoot -days 30"), 0);
    std::ofstream(dir + "/ip.ext") << "subjectAltName=IP:127.0.0.1\n";
    ASSERT_EQ(run("openssl req " + ec + " -keyout ip.key -out ip.csr -subj /CN=ipserver"), 0);
    ASSERT_EQ(run("openssl x509 -req -in ip.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 "
                  "-out ip.pem -extfile ip.ext"), 0);
    mgmtsrv::Script s;
    auto content = tmstest::random_bytes(12000, 31);
    s.tasks.push_back(task(12, 1, "pay", "1.1", content));
    start(s);
    // The front end listens on a port the system picks (0) and names it in its log.
    std::string log = term.root() + "/sim/socat.log";
    pid_t socat = term.spawn({"/bin/sh", "-c",
                              "exec /usr/bin/socat -d -d OPENSSL-LISTEN:0,bind=127.0.0.1,reuseaddr,"
                              "fork,verify=0,cert=" + dir + "/ip.pem,key=" + dir + "/ip.key "
                              "TCP:127.0.0.1:" + std::to_string(peer->port()) + " 2>" + log});
    int tls_port = 0;
    for (int i = 0; i < 1000 && tls_port == 0; i++) {
        std::ifstream in(log);
        for (std::string l; std::getline(in, l);)
            if (size_t at = l.find("listening on AF=2 127.0.0.1:"); at != std::string::npos)
                tls_port = atoi(l.c_str() + at + 28);
        if (tls_port == 0) usleep(10000);
    }
    ASSERT_GT(tls_port, 0) << tmstest::sh("cat " + log);
    ASSERT_EQ(KestrumSetSSLCAFile("/data/pki/ca.pem"), 0);
    // The handshake and the reads go through socat, a program of the PC's clock: the terminal's
    // clock runs at 5 (not 50), so that its bounds (30 s for the handshake, 5 s a read) leave a
    // loaded machine seconds of real time.
    term.ctl("time rate 5");
    KestrumWriteVar("Kestrum.SSL.Switch", "1");
    TmsConnectParams b;
    memset(&b, 0, sizeof b);
    b.ucCommType = TMS_LINK_LAN;
    b.pszAppName = "";
    b.pszTermID = "12345678";
    snprintf(host, sizeof host, "127.0.0.1");
    b.tUnion.tTcp.psHost = host;
    b.tUnion.tTcp.usPort = static_cast<uint16_t>(tls_port);
    b.tUnion.tTcp.psLocalIP = b.tUnion.tTcp.psMask = b.tUnion.tTcp.psGateway = "";
    EXPECT_EQ(KestrumRemoteLoadApp(&b), 0) << pair().first << "," << pair().second;
    KestrumWriteVar("Kestrum.SSL.Switch", "0");
    kill(socat, SIGTERM);
    term.wait(socat, 5000);
    EXPECT_EQ(frames(0x36).size(), 2u);
    auto c = installs();
    ASSERT_FALSE(c.empty());
    EXPECT_NE(c.back().find("sha256=" + sha(content)), std::string::npos);
}

TEST_F(SessionTest, TerminalIdLengthCheckedBeforeTheLink) {
    mgmtsrv::Script s;
    start(s);
    EXPECT_EQ(load(0x24, "1234567"), -979);
    EXPECT_EQ(load(0x24, "12345678901"), -979);
    EXPECT_EQ(peer->connections(), 0);
}

}  // namespace
