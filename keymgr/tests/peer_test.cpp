// The flows over plain TCP against the key-management server peer: the frames the library sends
// pass the peer's own checks (zlib CRC, its TLV decoder, the items of each code), and the peer's
// answers drive the flow.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "keymgr/kmsflow.h"
#include "keymgr/pedrki.h"
#include "kinja_ped.h"
#include "kmssrv.h"
#include "simtest/terminal.h"
#include "simtest/until.h"

namespace {

// The link callbacks get no port from the test, so run() leaves the peer's port here before the
// library connects.
int g_port;

// The handle is written only after the connection stands. On failure the socket is closed here,
// since the caller never learns of it.
int t_start(KmsCommPara *, int *h) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(g_port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    *h = fd;
    return 0;
}
int t_reset(int) { return 0; }
// A partial send counts as a failure. MSG_NOSIGNAL turns a connection closed by the peer into an
// error return, where SIGPIPE would end the test process.
int t_send(int h, const unsigned char *d, int n) {
    return send(h, d, static_cast<size_t>(n), MSG_NOSIGNAL) == n ? 0 : -1;
}
int t_close(int h) { return close(h); }
// Waits up to five real seconds, whatever timeout the library passes, because the simulated clock
// is frozen. A connection closed by the peer shows up as 0 from recv.
int t_recv(int h, unsigned char *buf, int cap, int) {
    pollfd p{h, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) return -1;
    return static_cast<int>(recv(h, buf, static_cast<size_t>(cap), 0));
}
void t_display(const char *) {}
// Filled by position, so the order must match KmsLinkOps. The fourth entry stays null, and t_recv
// is the only receive function offered.
const KmsLinkOps kOps = {t_start, t_reset, t_send, nullptr, t_close, t_recv};

class KmsPeer : public ::testing::Test {
  protected:
    void SetUp() override {
        term.use_here();
        term.ctl("time freeze");
        kmstest::script_ped(term, true);
        para.ucCommType = 2;
        para.DisplayString = t_display;
    }
    // The server must already be listening, as its port is read first. The download mode is set
    // back on every run because it is global and a test may run several downloads.
    int run(kmssrv::Server &srv) {
        g_port = srv.port();
        SetRkiDownloadMode(0);
        EXPECT_EQ(KmsInit(&para, &kOps), 0);
        return KmsDownload(&para);
    }
    simtest::Terminal term;
    KmsCommPara para{};
};

TEST_F(KmsPeer, BindAndDownloadPassThePeersChecks) {
    kmssrv::Server srv(term.root(), kmssrv::default_script());
    ASSERT_GT(srv.port(), 0);
    EXPECT_EQ(run(srv), 0);
    // The last message (240) needs no answer: the download can end before the peer has read it.
    simtest::until([&] { return srv.codes().size() >= 5; }, std::chrono::seconds(20), std::chrono::milliseconds(10));
    srv.stop();
    // 131 and 132 bind, 135 and 136 download, and 240 ends the session.
    EXPECT_EQ(srv.codes(), std::vector<int>({131, 132, 135, 136, 240}));
    // The streamed text is evaluated only when the check fails, so problems[0] is never read from
    // an empty list.
    for (const auto &d : srv.ledger()) EXPECT_TRUE(d.problems.empty()) << d.code << " " << d.problems[0];
    std::ifstream led(term.root() + "/sim/kmssrv/ledger.jsonl");
    std::string line;
    int lines = 0;
    while (std::getline(led, line)) lines++;
    EXPECT_EQ(lines, 5);
}

// Each case changes one answer and checks both the result and where the flow stops. With "49" to
// 136 the flow goes through 133 and 134, then repeats 135 and 136; the list holds one answer, so
// the second 136 gets the normal one. The unknown tag gives 1405 as the result, while the pair
// keeps the parser's 1415.
TEST_F(KmsPeer, ScriptedAnswers) {
    struct Case {
        const char *what;
        std::map<int, std::vector<kmssrv::Answer>> answers;
        int result;
        std::pair<int, int> pair;
        std::vector<int> codes;
    };
    kmssrv::Answer rebind;
    rebind.rc = "49";
    rebind.desc = "rebind";
    kmssrv::Answer unknown;
    unknown.extra = {{0xFFA499, {1}}};
    kmssrv::Answer refused;
    refused.rc = "05";
    refused.desc = std::string(60, 'd');
    const Case cases[] = {
        {"rebind", {{136, {rebind}}}, 0, {0, 0}, {131, 132, 135, 136, 133, 134, 135, 136, 240}},
        {"unknown tag", {{135, {unknown}}}, 1405, {1415, 1415}, {131, 132, 135}},
        {"refused", {{132, {refused}}}, 1416, {48, 53}, {131, 132}},
    };
    for (const auto &c : cases) {
        kmssrv::Script s = kmssrv::default_script();
        s.answers = c.answers;
        kmssrv::Server srv("", s);
        EXPECT_EQ(run(srv), c.result) << c.what;
        srv.stop();
        int code = 0, detail = 0;
        KmsGetLastErr(&code, &detail);
        EXPECT_EQ(std::make_pair(code, detail), c.pair) << c.what;
        EXPECT_EQ(srv.codes(), c.codes) << c.what;
    }
}

TEST_F(KmsPeer, JsonScript) {
    kmssrv::Script s = kmssrv::default_script();
    std::string err;
    // Answers for a code are used in order. The empty first entry for 135 leaves that reply as it
    // is, and the extra item goes into the second 135, which is sent only because 136 was answered
    // with "49".
    ASSERT_TRUE(kmssrv::parse_script(R"({"answers": {"136": [{"rc": "49", "desc": "again"}],
                                                    "135": [{}, {"extra": [{"tag": "FFA40D", "hex": "0102"}]}]},
                                         "items": {"132": [{"tag": "FFA403", "hex": "AA"},
                                                           {"tag": "FFA21C", "hex": "4B4D53"}]}})",
                                     &s, &err))
        << err;
    kmssrv::Server srv("", s);
    EXPECT_EQ(run(srv), 0);
    srv.stop();
    EXPECT_EQ(srv.codes(), std::vector<int>({131, 132, 135, 136, 133, 134, 135, 136, 240}));
    // Keeps the last matching call, or stays empty and fails the checks below if there was none.
    // The "3:" after the 16-character prefix agrees with the three bytes 4B4D53 scripted for
    // FFA21C.
    std::string ped;
    for (const auto &l : term.call_sequence())
        if (l.rfind("RkiWriteInfo", 0) == 0) ped = l;
    EXPECT_EQ(ped.substr(0, 16), "RkiWriteInfo(2, ");
    EXPECT_EQ(ped.substr(16, 2), "3:");
    // A code that is not a number must be rejected, and so must a tag of one byte where the others
    // have three.
    EXPECT_FALSE(kmssrv::parse_script(R"({"answers": {"x": 1}})", &s, &err));
    EXPECT_FALSE(kmssrv::parse_script(R"({"items": {"131": [{"tag": "FF", "hex": "00"}]}})", &s, &err));
}

}  // namespace
