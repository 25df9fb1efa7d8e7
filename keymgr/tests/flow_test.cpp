// The flows over the caller's link callbacks against an in-process key-management server (it
// checks each request frame and answers from a script per code and occurrence) and the simulated
// libkinja (call log with lengths and SHA-256 of every byte string handed to the PED).
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <signal.h>
#include <string.h>
#include <zlib.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "keymgr/kmscomm.h"
#include "keymgr/kmsflow.h"
#include "keymgr/pedrki.h"
#include "kinja_ped.h"
#include "simtest/terminal.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Strings = std::vector<std::string>;

Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }
Bytes fill(size_t n, uint8_t v) { return Bytes(n, v); }
// Three tag bytes, high byte first, then the length and the value. A 65-byte value has the length
// 41, one of 200 bytes has 81 C8, and one of 420 bytes has 82 01 A4.
Bytes item(uint32_t tag, const Bytes &v) {
    Bytes out = {static_cast<uint8_t>(tag >> 16), static_cast<uint8_t>(tag >> 8), static_cast<uint8_t>(tag)};
    size_t n = v.size();
    if (n <= 128) out.push_back(static_cast<uint8_t>(n));
    else if (n <= 255) out.insert(out.end(), {0x81, static_cast<uint8_t>(n)});
    else out.insert(out.end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
    out.insert(out.end(), v.begin(), v.end());
    return out;
}
// Wraps a body in eight bytes: 0x02, the code, a two-byte length and a four-byte CRC-32. The
// server uses it both to build replies and to check requests, by rebuilding a frame from its parts
// and comparing.
Bytes frame(int code, const Bytes &body) {
    Bytes f = {0x02, static_cast<uint8_t>(code), static_cast<uint8_t>(body.size() >> 8),
               static_cast<uint8_t>(body.size())};
    f.insert(f.end(), body.begin(), body.end());
    // The checksum starts after the leading 0x02, so it covers the code, the length and the body;
    // it is appended high byte first.
    uLong c = crc32(0L, f.data() + 1, static_cast<uInt>(f.size() - 1));
    for (int s = 24; s >= 0; s -= 8) f.push_back(static_cast<uint8_t>(c >> s));
    return f;
}
// Gives "length:sha256" in lower case, the form in which the call log shows a byte string, so
// expected log lines can be built from the server's items.
std::string digest(const Bytes &b) {
    unsigned char md[SHA256_DIGEST_LENGTH];
    SHA256(b.data(), b.size(), md);
    static const char d[] = "0123456789abcdef";
    std::string s = std::to_string(b.size()) + ":";
    for (unsigned char x : md) {
        s += d[x >> 4];
        s += d[x & 15];
    }
    return s;
}
// The hash alone, for RkiInjectKey, whose log line shows the length as an argument of its own.
std::string sha(const Bytes &b) {
    std::string s = digest(b);
    return s.substr(s.find(':') + 1);
}

// The server's items.
const Bytes kPukSig = fill(200, 0xB1), kCrl = fill(300, 0xC2), kAtHc = fill(32, 0xA3),
            kToken = fill(64, 0x70), kKmsId = text("KMS-0007"), kKeyFile = fill(420, 0x4B),
            kEccMac = fill(65, 0xEC), kDcPukSig = fill(256, 0xD5), kCsr = fill(300, 0xC5),
 kHq = fill(97, 0x51), kEcdhDev = fill(65, 0xDE);

// The scripted peer. on_send() checks a request, notes its code and queues the reply, which
// s_recv() later hands out. Assigning Server{} resets it in place, so g_srv stays valid.
struct Server {
    std::map<int, std::vector<std::string>> codes_by_occurrence;  // code -> return codes in order
    // Codes in the order they were sent, including 240, which gets no reply. Tests read the path
    // of a flow from this.
    Strings ledger;
    std::deque<Bytes> out;
    std::vector<std::string> problems;
    // Requests so far for each code; it selects the entry of codes_by_occurrence.
    std::map<int, int> seen;
    int send_result_240 = 0;
    int starts = 0, closes = 0;
    Strings displays;

    // The data items of a successful reply. A code without a case gives an empty body, so its
    // reply holds just the echoed items and the return code.
    Bytes items_of(int code) {
        auto i = [](uint32_t t, const Bytes &v) { return item(t, v); };
        Bytes b;
        auto add = [&](const Bytes &x) { b.insert(b.end(), x.begin(), x.end()); };
        switch (code) {
        case 131: add(i(0xFFA40B, kPukSig)); add(i(0xFFA402, kCrl)); add(i(0xFFA40A, kAtHc)); break;
        case 132: add(i(0xFFA403, kToken)); add(i(0xFFA21C, kKmsId)); break;
        case 133: case 135: case 137: add(i(0xFFA40A, kAtHc)); break;
        case 134: add(i(0xFFA403, kToken)); add(i(0xFFA40B, kPukSig)); add(i(0xFFA402, kCrl)); break;
        case 136: add(i(0xFFA403, kToken)); add(i(0xFFA402, kCrl)); add(i(0xFFA40D, kKeyFile)); break;
        case 144: add(i(0xFFA403, kToken)); add(i(0xFFA40D, kKeyFile)); break;
        case 147: add(i(0xFFA40A, kAtHc)); add(i(0xFFA422, kEccMac)); break;
        case 145: add(i(0xFFA40A, kAtHc)); break;
        case 146: add(i(0xFFA403, kToken)); add(i(0xFFA421, kDcPukSig)); break;
        case 148: add(i(0xFFA403, kToken)); add(i(0xFFA424, kHq)); add(i(0xFFA40D, kKeyFile)); break;
        }
        return b;
    }
    int on_send(const uint8_t *d, int n) {
        Bytes f(d, d + n);
        // The size test comes first so that the header bytes are read only when they exist. Header
        // and checksum take 8 bytes, hence body length + 8 == n; rebuilding the frame then checks
        // the checksum too.
        if (n < 8 || f[0] != 2 || (f[2] << 8 | f[3]) + 8 != n || frame(f[1], Bytes(f.begin() + 4, f.end() - 4)) != f)
            problems.push_back("bad frame");
        int code = f[1];
        ledger.push_back(std::to_string(code));
        // The end message is not answered: the flow sees just the result of its send, which a test
        // can script to fail.
        if (code == 240) return send_result_240;
        // Counts from 0, and past the end of the script the answer is "00". With {136, {"49"}} the
        // first 136 gets "49" and the second succeeds.
        int occ = seen[code]++;
        std::string rc = "00";
        auto it = codes_by_occurrence.find(code);
        if (it != codes_by_occurrence.end() && occ < static_cast<int>(it->second.size())) rc = it->second[occ];
        Bytes body(f.begin() + 4, f.begin() + 4 + 15);  // type and sequence items back
        Bytes r = item(0xFF9010, text(rc));
        body.insert(body.end(), r.begin(), r.end());
        // A refusal carries its return code and no data items.
        if (rc == "00") {
            Bytes x = items_of(code);
            body.insert(body.end(), x.begin(), x.end());
        }
        out.push_back(frame(code, body));
        return 0;
    }
};
// The link callbacks are plain functions with no context argument, so they reach the current
// test's server through this pointer, which SetUp() sets.
Server *g_srv;

int s_start(KmsCommPara *, int *h) {
    // The handle 42 is checked again in s_close(), which shows that the flow passes on the handle
    // it was given.
    g_srv->starts++;
    *h = 42;
    return g_srv->problems.empty() ? 0 : 1;
}
// Fails without setting a handle, so the flow has nothing to close afterwards.
int s_start_fail(KmsCommPara *, int *) { return 9; }
// The block as the start sees it, after the flow's type check.
KmsCommPara g_seen;
// Copies the block, then fails, so a flow ends with 1409 just after its type check. The copy is
// shallow: its pointers still lead to the same data as the flow's block.
int s_start_seen(KmsCommPara *p, int *) {
    g_seen = *p;
    return 9;
}
int s_reset(int) { return 0; }
int s_send(int, const unsigned char *d, int n) { return g_srv->on_send(d, n); }
int s_close(int h) {
    if (h != 42) g_srv->problems.push_back("close with another handle");
    g_srv->closes++;
    return 0;
}
// Hands out one whole frame per call. An empty queue gives -1 at once, without waiting for the
// time-out.
int s_recv(int, unsigned char *buf, int cap, int) {
    if (g_srv->out.empty()) return -1;
    Bytes f = g_srv->out.front();
    g_srv->out.pop_front();
    if (static_cast<int>(f.size()) > cap) return -1;
    memcpy(buf, f.data(), f.size());
    return static_cast<int>(f.size());
}
void s_display(const char *t) { g_srv->displays.push_back(t); }

// The null is the fourth callback; the flows in these tests complete without it.
const KmsLinkOps kOps = {s_start, s_reset, s_send, nullptr, s_close, s_recv};

// Joins the three sides of a flow: the link callbacks backed by srv, the scripted PED calls of
// term, and the caller's block in para. Tests choose the PED state with bound(), run a flow, then
// compare the ledger, the PED log and the error pair.
class KmsFlow : public ::testing::Test {
  protected:
    // Some tests also call this by hand after "kinja clear", to put the basic PED script and the
    // block back for another run.
    void SetUp() override {
        term.use_here();
        term.ctl("time freeze");
        g_srv = &srv;
        para = KmsCommPara{};
        // Type 2 passes the flow's type check, and its settings can stay zero here.
        para.ucCommType = 2;
        para.DisplayString = s_display;
        kmstest::script_ped(term, false);
        term.ctl("kinja out RkiGenEcdhDevKey all " + hexs(kEcdhDev));
    }
    static std::string hexs(const Bytes &b) {
        static const char d[] = "0123456789ABCDEF";
        std::string s;
        for (uint8_t x : b) {
            s += d[x >> 4];
            s += d[x & 15];
        }
        return s;
    }
    // RkiReadInfo answers 2 and delivers two bytes: 03 01 makes the flow go straight to the
    // download, 01 03 makes it bind first.
    void bound(bool yes) {
        term.ctl("kinja answer RkiReadInfo all 2");
        term.ctl(std::string("kinja out RkiReadInfo all ") + (yes ? "0301" : "0103"));
    }
    // Keeps the calls that carry a flow's work and leaves out three reading calls, so the expected
    // lists need not follow how often a flow looks something up. rfind with position 0 tests for a
    // prefix.
    Strings ped_calls() {
        Strings out;
        for (const auto &l : term.call_sequence())
            if (l.rfind("Rki", 0) == 0 && l.rfind("RkiGetDevId", 0) != 0 && l.rfind("RkiReadPuk", 0) != 0 &&
                l.rfind("RkiReadInfo", 0) != 0)
                out.push_back(l);
        return out;
    }
    // The last error as code and detail, so both can be compared at once.
    std::pair<int, int> pair() {
        int c = 0, d = 0;
        KmsGetLastErr(&c, &d);
        return {c, d};
    }
    // Mode 0 selects the terminal's own PED, whose calls land in the log. KmsInit has to come
    // before KmsDownload, since it installs the callbacks.
    int download() {
        SetRkiDownloadMode(0);
        EXPECT_EQ(KmsInit(&para, &kOps), 0);
        return KmsDownload(&para);
    }
    simtest::Terminal term;
    Server srv;
    KmsCommPara para;
};

const std::string kAuth = "RkiGenDevAuthData(64, 24) = 0";
std::string get_auth() { return "RkiGetDevAuthData(6, 32, " + digest(kAtHc) + ", 2048, out 2) = 0"; }

TEST_F(KmsFlow, UnboundDevicesBindThenDownload) {
    bound(false);
    EXPECT_EQ(download(), 0);
    // 131 and 132 are the bind, 135 and 136 the download, and 240 ends the exchange.
    EXPECT_EQ(srv.ledger, Strings({"131", "132", "135", "136", "240"}));
    // Traces each server item into the PED: 131 supplies the host key, the list and the first
    // authentication data, 132 the token and the ID. 135 supplies authentication data again, and
    // 136 the token, the list and the key file that is injected last.
    EXPECT_EQ(ped_calls(),
              Strings({"RkiWritePuk(6, " + digest(kPukSig) + ", " + digest(kCrl) + ") = 0", kAuth, get_auth(),
                       "RkiVerifyDevAuthToken(" + digest(kToken) + ") = 0",
                       "RkiWriteInfo(2, " + digest(kKmsId) + ") = 0", kAuth, get_auth(),
                       "RkiVerifyDevAuthToken(" + digest(kToken) + ") = 0",
                       "RkiVerifyPuk(6, " + digest(kCrl) + ") = 0",
                       "RkiInjectKey(420, " + sha(kKeyFile) + ", 0) = 0"}));
    // Bind and download share one connection.
    EXPECT_EQ(srv.starts, 1);
    EXPECT_EQ(srv.closes, 1);
    EXPECT_TRUE(srv.problems.empty());
    EXPECT_EQ(srv.displays, Strings({"Comm Init...", "Processing...", "Processing...", "Downloading..."}));
}

TEST_F(KmsFlow, OutcomesOfTheDownloadFlow) {
    // A "49" to 136 leads to a new bind through 133 and 134 and another download; three such
    // rounds are allowed and the fourth "49" ends the flow with 1417. The same code to 135 is a
    // plain refusal. For refusals the pair holds the two characters of the return code: "05" gives
    // 48 and 53, "49" gives 52 and 57. A PED or send failure puts that call's result, such as -7
    // or -3, in the detail.
    struct Case {
        const char *what;
        std::vector<std::string> kinja;
        std::map<int, std::vector<std::string>> replies;
        int result;
        std::pair<int, int> pair;
        Strings ledger;
        int send_240 = 0;
    } cases[] = {
        {"bound", {}, {}, 0, {0, 0}, {"135", "136", "240"}},
        {"rebind once", {}, {{136, {"49"}}}, 0, {0, 0}, {"135", "136", "133", "134", "135", "136", "240"}},
        {"four rebind requests",
         {},
         {{136, {"49", "49", "49", "49"}}},
         1406,
         {1417, 1417},
         {"135", "136", "133", "134", "135", "136", "133", "134", "135", "136", "133", "134", "135", "136"}},
        {"token refused", {"kinja answer RkiVerifyDevAuthToken all -7"}, {}, 1406, {1423, -7}, {"135", "136"}},
        {"server refuses 135", {}, {{135, {"05"}}}, 1416, {48, 53}, {"135"}},
        {"49 to 135", {}, {{135, {"49"}}}, 1416, {52, 57}, {"135"}},
        {"end message not sent", {}, {}, 1418, {1418, -3}, {"135", "136", "240"}, -3},
    };
    for (const auto &c : cases) {
        // The order matters: clearing drops the last case's script, SetUp() restores the basic
        // one, and the case's own lines come last so that they override it.
        term.ctl("kinja clear");
        SetUp();
        srv = Server{};
        srv.codes_by_occurrence = c.replies;
        srv.send_result_240 = c.send_240;
        bound(true);
        for (const auto &k : c.kinja) term.ctl(k);
        EXPECT_EQ(download(), c.result) << c.what;
        EXPECT_EQ(pair(), c.pair) << c.what;
        EXPECT_EQ(srv.ledger, c.ledger) << c.what;
        // Failed flows have to close the connection as well.
        EXPECT_EQ(srv.closes, 1) << c.what;
    }
}

TEST_F(KmsFlow, FailuresBeforeAndAtTheStart) {
    // A failing host-key write in the first bind step.
    bound(false);
    // The first PED write of the bind fails: the flow returns 1401, and the pair names the cause,
    // 1422, with the PED's own -9.
    term.ctl("kinja answer RkiWritePuk all -9");
    EXPECT_EQ(download(), 1401);
    EXPECT_EQ(pair(), std::make_pair(1422, -9));
    EXPECT_EQ(srv.closes, 1);

    // Types outside the accepted set are refused before the link is used, so the start callback is
    // not reached.
    for (int type : {0, 1, 7, 12}) {
        srv = Server{};
        para.ucCommType = static_cast<unsigned char>(type);
        EXPECT_EQ(download(), 1408) << type;
        EXPECT_EQ(pair(), std::make_pair(602, 602)) << type;
        EXPECT_EQ(srv.starts, 0) << type;
    }
    para.ucCommType = 2;
    KmsLinkOps failing = kOps;
    failing.start = s_start_fail;
    srv = Server{};
    ASSERT_EQ(KmsInit(&para, &failing), 0);
    EXPECT_EQ(KmsDownload(&para), 1409);
    // No connection came up, so there is none to close.
    EXPECT_EQ(srv.closes, 0);

    // An answer of 0 means no PED state was read. The flow finds out after connecting but before
    // its first request: one close and an empty ledger.
    term.ctl("kinja answer RkiReadInfo all 0");
    srv = Server{};
    EXPECT_EQ(download(), 1414);
    EXPECT_EQ(pair(), std::make_pair(1414, 0));
    EXPECT_EQ(srv.closes, 1);
    EXPECT_TRUE(srv.ledger.empty());
}

TEST_F(KmsFlow, UnbindAndKeyV2) {
    // Takes the callbacks directly, so no KmsInit comes first; the null stands for no separate
    // pad.
    EXPECT_EQ(KmsUnbind(&para, &kOps, nullptr), 0);
    EXPECT_EQ(srv.ledger, Strings({"137", "144", "240"}));
    Strings calls = ped_calls();
    ASSERT_FALSE(calls.empty());
    // One more PED call follows the unbind, which is therefore second from the end.
    EXPECT_EQ(calls[calls.size() - 2], "RkiUnBindWithKeyList(420, " + digest(kKeyFile) + ") = 0");
    EXPECT_EQ(srv.displays.back(), "Unbind Success");

    srv = Server{};
    term.ctl("kinja clear");
    SetUp();
    bound(true);
    EXPECT_EQ(KmsRemoteLoadKeyEx(&para, &kOps), 0);
#ifdef KMS_ZQ_CUSTOMIZE
    // The variant downloads with the bind/download flow, opening the PED directly.
    EXPECT_EQ(srv.ledger, Strings({"135", "136", "240"}));
    calls = ped_calls();
    EXPECT_EQ(calls.front(), "RkiOpen() = 0");
    EXPECT_EQ(calls.back(), "RkiClose() = 0");
    para.ucCommType = 9;
    EXPECT_EQ(KmsRemoteLoadKeyEx(&para, &kOps), 1408);
#else
    EXPECT_EQ(srv.ledger, Strings({"147", "148", "240"}));
    calls = ped_calls();
    // The end of the log fixes the order: the token is verified, the shared key made from the
    // server's item, the key file injected under it, and the PED closed.
    Strings tail(calls.end() - 4, calls.end());
    EXPECT_EQ(tail, Strings({"RkiVerifyDevAuthToken(" + digest(kToken) + ") = 0",
                             "RkiMakeEcdhKey(" + digest(kHq) + ") = 0",
                             "RkiInjectKey(420, " + sha(kKeyFile) + ", 0) = 0", "RkiClose() = 0"}));
    // The call is looked up by its first argument, as the rest of its log line is not under test
    // here.
    bool ecdh = false;
    for (const auto &l : calls)
        if (l.rfind("RkiGenEcdhDevKey(" + digest(kEccMac), 0) == 0) ecdh = true;
    EXPECT_TRUE(ecdh);
#endif
}

#ifndef KMS_ZQ_CUSTOMIZE
TEST_F(KmsFlow, ApplicationCertificate) {
    bound(true);
    term.ctl("kinja out RkiGenDevCsr all " + hexs(kCsr));
    // The simulated call writes the scripted bytes as the request and leaves the blob's 1,024
    // bytes of room as they are (zeros): the write gets them.
    KmsAppCertReq req{105, "TERM-CID-1", nullptr, 24};
    EXPECT_EQ(KmsRemoteLoadAppCert(&para, &kOps, &req), 0);
    // The request asks for 105, and the flow works with PED key index 12; the CSR and the key
    // write below carry the 12 too.
    EXPECT_EQ(gKmsCustCertCN.key_index, 12);
    EXPECT_EQ(srv.ledger, Strings({"145", "146", "240"}));
    Strings calls = ped_calls();
    bool csr = false;
    for (const auto &l : calls)
        if (l.rfind("RkiGenDevCsr(12, ", 0) == 0) csr = true;
    EXPECT_TRUE(csr);
    // The server's signed item and the blob from the CSR call are written together, so the blob
    // has to be kept across the exchange with the server.
    EXPECT_EQ(calls[calls.size() - 2], "RkiWriteDevAuthKey(12, " + digest(kDcPukSig) + ", " + digest(fill(1024, 0)) + ") = 0");
    EXPECT_EQ(srv.displays, Strings({"Comm Init...", "Downloading...", "Generating CSR...", "Signing Cert..."}));

    // A CID longer than 32 characters or no validity: refused before anything starts.
    srv = Server{};
    // One character over the limit of 32.
    std::string long_cid(33, 'c');
    KmsAppCertReq bad{1, long_cid.c_str(), nullptr, 24};
    EXPECT_EQ(KmsRemoteLoadAppCert(&para, &kOps, &bad), 1407);
    bad = {1, "ok", nullptr, 0};
    EXPECT_EQ(KmsRemoteLoadAppCert(&para, &kOps, &bad), 1407);
    EXPECT_EQ(pair(), std::make_pair(1407, 1407));
    EXPECT_EQ(srv.starts, 0);
    // A CSR the PED cannot make.
    term.ctl("kinja answer RkiGenDevCsr all -2");
    // The request that succeeded above now fails in the PED: 1435 is the flow's result, 1432 with
    // the PED's -2 the recorded cause.
    EXPECT_EQ(KmsRemoteLoadAppCert(&para, &kOps, &req), 1435);
    EXPECT_EQ(pair(), std::make_pair(1432, -2));
}
#endif

TEST_F(KmsFlow, ABrokenConnectionDoesNotEndTheProcess) {
    ASSERT_EQ(KmsInit(&para, &kOps), 0);
    ASSERT_EQ(raise(SIGPIPE), 0);  // would end the process without the flow's handler
    bound(true);
    EXPECT_EQ(KmsDownload(&para), 0);
    // Signal handlers belong to the whole process, so the default is put back for the tests that
    // follow.
    signal(SIGPIPE, SIG_DFL);
}

TEST_F(KmsFlow, SetTimeSetsTheTerminalClock) {
    EXPECT_EQ(KmsSetTime(nullptr, 14), -1);
    // Fourteen digits from year to second: 2026 01 02 03 04 05.
    EXPECT_EQ(KmsSetTime("20260102030405", 14), 0);
    EXPECT_NE(term.ctl("time get").find("2026-01-02T03:04:05"), std::string::npos) << term.ctl("time get");
}

TEST_F(KmsFlow, ArgumentsVersionAndDisplay) {
    // A marker pair: the calls with a null argument return 1407 but must leave it alone, while the
    // missing display callback below does replace it.
    Kms_SetErrorCode(5, 6);
    EXPECT_EQ(KmsRemoteLoadKeyEx(&para, nullptr), 1407);
    EXPECT_EQ(KmsRemoteLoadKeyEx(nullptr, &kOps), 1407);
    EXPECT_EQ(pair(), std::make_pair(5, 6));
    para.DisplayString = nullptr;
    EXPECT_EQ(KmsRemoteLoadKeyEx(&para, &kOps), 1407);
    EXPECT_EQ(pair(), std::make_pair(1407, 1407));
    para.DisplayString = s_display;
    KmsPinpadPara pad{3, 1, "9600,8,n,1"};
    // A pad block that starts with 3 is refused with 1427, as both result and recorded error.
    EXPECT_EQ(KmsUnbind(&para, &kOps, &pad), 1427);
    EXPECT_EQ(pair(), std::make_pair(1427, 1427));

    // A pad port that cannot be set up (no such channel): 1408, the cause under 1428.
    KmsPinpadPara no_port{1, 99, "9600,8,n,1"};
    EXPECT_EQ(PinPadKmsRemoteLoadKey(&para, &kOps, &no_port), 1408);
    int code = 0, detail = 0;
    KmsGetLastErr(&code, &detail);
    EXPECT_EQ(code, 1428);
    // The detail is the port's own error, so the test asks just that it is not zero.
    EXPECT_NE(detail, 0);
    EXPECT_EQ(srv.starts, 0);
    SetRkiDownloadMode(0);

    char v[40];
    // The fill shows how far the version call writes: byte 31 must be zero and byte 32 still 'x',
    // so callers need room for 32 bytes.
    memset(v, 'x', sizeof v);
    EXPECT_EQ(KmsGetVersion(v), 0);
#ifdef KMS_ZQ_CUSTOMIZE
    EXPECT_STREQ(v, "1.00.07_ZQ");
#else
    EXPECT_STREQ(v, "1.00.08");
#endif
    EXPECT_EQ(v[31], 0);
    EXPECT_EQ(v[32], 'x');

    ASSERT_EQ(KmsInit(&para, &kOps), 0);
    char out[80];
    // The 'z' marks the last character. At 64 it sits at index 63 and is shown; at 70 it sits at
    // index 69 and is cut off with the rest past 64.
    for (size_t n : {64u, 70u}) {
        std::string t(n, 'q');
        t[n - 1] = 'z';
        srv.displays.clear();
        EXPECT_EQ(KmsDisplayString(t.c_str()), 0);
        ASSERT_EQ(srv.displays.size(), 1u);
        EXPECT_EQ(srv.displays[0], t.substr(0, 64)) << n;
        EXPECT_EQ(KmsGetDisplayString(out), 64) << n;
    }
}

// The type check: the refused types, and the settings it completes before the start sees them
// (bytes by their offset on the terminal).
TEST_F(KmsFlow, TypeCheckCompletesTheBlock) {
    // On the terminal, para starts at offset 24 and its pointers take 4 bytes. Offset 48 is thus
    // para[6], byte 0, offset 44 is para[5] and offset 28 is para[1]. Going through the index
    // keeps this right where pointers are wider.
    auto byte = [](KmsCommPara &p, int offset) -> uint8_t & {
        return reinterpret_cast<uint8_t *>(&p.para[(offset - 24) / 4])[(offset - 24) % 4];
    };
    static const unsigned char kDefaultModem[10] = {0, 0, 5, 5, 100, 6, 231, 1, 0, 208};
    unsigned char own_modem[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    char pin[] = "1234";
    struct Case {
        int type;
        void *pin;           // offset 44 (types 3, 4, 11)
        uint8_t slot;        // offset 48
        void *modem;         // offset 28 (type 5)
        const char *want_pin;  // "" for the empty text put in, nullptr for a null left alone
        uint8_t want_slot;
        const unsigned char *want_modem;
    } cases[] = {
        {3, nullptr, 2, nullptr, "", 0, nullptr},
        {4, nullptr, 1, nullptr, "", 1, nullptr},
        {4, pin, 7, nullptr, "1234", 0, nullptr},
        {3, pin, 1, nullptr, "1234", 1, nullptr},
        {5, nullptr, 0, nullptr, nullptr, 0, kDefaultModem},
        {5, nullptr, 0, own_modem, nullptr, 0, own_modem},
#ifndef KMS_ZQ_CUSTOMIZE
        {11, nullptr, 2, nullptr, nullptr, 2, nullptr},  // the base's module: left as given
#endif
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        KmsCommPara p{};
        p.ucCommType = static_cast<unsigned char>(c.type);
        p.DisplayString = s_display;
        // Type 5 keeps its modem block in para[1], the others their pin in para[5].
        if (c.type == 5) p.para[1] = c.modem;
        else p.para[5] = c.pin;
        byte(p, 48) = c.slot;
        KmsLinkOps ops = kOps;
        ops.start = s_start_seen;
        ASSERT_EQ(KmsInit(&p, &ops), 0);
        // Emptied so that a block left by the previous case cannot pass the checks.
        g_seen = KmsCommPara{};
        // 1409 is the failed start, which shows that the type passed the check and the block was
        // captured.
        EXPECT_EQ(KmsDownload(&p), 1409);
        if (c.type == 5) {
            ASSERT_NE(g_seen.para[1], nullptr);
            // Compared by content, since the default block lives at an address of the library's
            // own.
            EXPECT_EQ(memcmp(g_seen.para[1], c.want_modem, 10), 0);
            continue;
        }
        if (c.want_pin) {
            ASSERT_NE(g_seen.para[5], nullptr);
            EXPECT_STREQ(static_cast<const char *>(g_seen.para[5]), c.want_pin);
        } else {
            EXPECT_EQ(g_seen.para[5], nullptr);
        }
        EXPECT_EQ(byte(g_seen, 48), c.want_slot);
    }
#ifdef KMS_ZQ_CUSTOMIZE
    // The variant refuses these with the same 1408 and 602 as an unknown type.
    for (int type : {9, 10, 11}) {
        KmsCommPara p{};
        p.ucCommType = static_cast<unsigned char>(type);
        p.DisplayString = s_display;
        ASSERT_EQ(KmsInit(&p, &kOps), 0);
        EXPECT_EQ(KmsDownload(&p), 1408) << type;
        EXPECT_EQ(pair(), std::make_pair(602, 602)) << type;
    }
#endif
}

// Without callbacks libkeymgr installs its own link; the variant has none.
TEST_F(KmsFlow, InitWithoutCallbacks) {
#ifdef KMS_ZQ_CUSTOMIZE
    // Nulled first, because an earlier test may have left its callback installed and hidden a
    // change.
    pcKMSStart = nullptr;
    EXPECT_EQ(KmsInit(&para, nullptr), 1407);
    EXPECT_EQ(pcKMSStart, nullptr);
#else
    EXPECT_EQ(KmsInit(&para, nullptr), 0);
    EXPECT_EQ(pcKMSStart, KestrumSSLStart);
    EXPECT_EQ(pcKMSReset, KmsCommReset);
    EXPECT_EQ(pcKMSSendPack, KmsCommSendPack);
    EXPECT_EQ(pcKMSExitClose, KmsCommExitClose);
    EXPECT_EQ(pcKMSNetRecv, KmsCommRecvPack);
    // The display function comes from the caller's block even when the link is the library's own.
    EXPECT_EQ(pcKMSDisplayString, s_display);
    // As above: a null block leaves the marker pair, while a block without a display function
    // records 1407.
    Kms_SetErrorCode(5, 6);
    KmsCommPara no_display = para;
    no_display.DisplayString = nullptr;
    EXPECT_EQ(KmsRemoteLoadKey(nullptr), 1407);
    EXPECT_EQ(pair(), std::make_pair(5, 6));
    EXPECT_EQ(KmsRemoteLoadKey(&no_display), 1407);
    EXPECT_EQ(pair(), std::make_pair(1407, 1407));
#endif
}

}  // namespace
