// The register's LAN listener against real TCP connections on the simulated terminal's port 1197:
// the first request raises event 5 and is answered; another host connecting during the session is
// refused (closed at once, logged) while the session keeps its connection; connect-request-close
// cycles leave no descriptor behind; a first message later than the event's receive is still read;
// where the configuration names the register's address, other addresses are refused.
// (A binary of its own: the listener thread lives as long as the process.)
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>

#include <chrono>
#include <thread>

#include "devfixture.h"
#include "ecr/ssp1126.h"
#include "mcore/appstate.h"
#include "mdevice/vqport.h"
#include "simtest/until.h"
#include "ssp1126_register.h"

namespace {

using Clock = std::chrono::steady_clock;

int open_fds() {
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    if (!d) return -1;
    while (readdir(d)) ++n;
    closedir(d);
    return n;
}

// Waits (at most 10 s of real time) until the condition holds.
template <typename F>
bool eventually(F f) {
    return simtest::until(f, std::chrono::seconds(10));
}

// The terminal's answer on a register connection: whole messages read within 10 s.
std::string next_code(int fd) {
    std::vector<unsigned char> got;
    auto end = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < end) {
        if (got.size() >= 2 && got.size() >= 2u + ((got[0] << 8) | got[1])) break;
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        unsigned char buf[2048];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return got.empty() ? "<closed>" : "<cut>";
        got.insert(got.end(), buf, buf + n);
    }
    if (got.size() < 9) return "<nothing>";
    IsoMessage m;
    memset(&m, 0, sizeof m);
    std::string code = "<bad>";
    if (ISO_Unpack_SSP1126(&m, got.data() + 7, static_cast<int>(got.size() - 7)) > 0 && m.fields[39])
        code.assign(reinterpret_cast<const char *>(m.fields[39]->data), static_cast<size_t>(m.fields[39]->len));
    ISO_FreeMem(&m);
    return code;
}

class Listener : public devtest::DeviceTerminal {
  protected:
    void SetUp() override {
        DeviceTerminal::SetUp();
        term.ctl("time rate 100");
        _TermConfig->PcPosProtocol = 4;
        _TermConfig->PcPosMedium = 1;
        _TermConfig->connectionType = 2;
        memcpy(_TermConfig->pcposIp, "192.168.001.020", 15);
        memcpy(_TermConfig->terminalId, "12345678", 8);
        g_ucPosInitializeComplete = 1;
        is_block_RS232 = 1;
        RegisterEvent(EVT_SSP1126, FN_App_Idle_SSP1126NetworkShock, 0);
    }
    // The loopback port of the listening socket, once it is another than the last one used: every
    // accept is followed by a reopen of the listening socket, bound anew.
    int port() {
        std::string body;
        int p = -1;
        eventually([&] {
            if (term.try_ctl({"net", "port", "1197"}, &body) != 0) return false;
            p = atoi(body.c_str());
            return p > 0 && p != last_port_;
        });
        return p;
    }
    // A connection to the listening socket bound after the last one used, from the loopback
    // address from (127.0.0.1 unless given).
    int connect_register(const char *from = nullptr) {
        int p = port();
        if (p <= 0) return -1;
        last_port_ = p;
        return connect_port([p] { return p; }, from);
    }
    // A connection to the socket listening now (during a session: the one the session came
    // through).
    int connect_now() {
        return connect_port([this] {
            std::string body;
            return term.try_ctl({"net", "port", "1197"}, &body) == 0 ? atoi(body.c_str()) : -1;
        });
    }
    template <typename P>
    int connect_port(P port_of, const char *from = nullptr) {
        int fd = -1;
        eventually([&] {  // refused until the socket listens
            const int p = port_of();
            if (p <= 0) return false;
            fd = socket(AF_INET, SOCK_STREAM, 0);
            struct sockaddr_in a = {};
            a.sin_family = AF_INET;
            if (from) {
                inet_pton(AF_INET, from, &a.sin_addr);
                if (bind(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0) {
                    close(fd);
                    fd = -1;
                    return false;
                }
            }
            a.sin_port = htons(static_cast<uint16_t>(p));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) == 0) return true;
            close(fd);
            fd = -1;
            return false;
        });
        return fd;
    }
    // The refusals the listener logged since the call log was cleared.
    std::vector<std::string> refusals() { return calls("SSP1126LanRefuse"); }
    int last_port_ = -1;
    void send_request(int fd, const ssp1126test::Fields &f) {
        auto m = ssp1126test::register_message(f);
        ASSERT_EQ(send(fd, m.data(), m.size(), MSG_NOSIGNAL), static_cast<ssize_t>(m.size()));
    }
    // What the end of a session does for the listener: it listens again for a new session.
    // (The listener dispatches under the UI lock: taking it waits for the request's handler to
    // finish, whose acknowledgement marks the session open after it went out.)
    void session_over() {
        std::lock_guard<std::recursive_mutex> hold(UiLock());
        IsInIdle = 1;
        is_block_RS232 = 1;
        g_ucSspNetLoopFlag = 1;
    }
};

TEST_F(Listener, RequestsRefusedConnectionsAndDescriptors) {
    ASSERT_EQ(SSP1126LanInitialization(), 255);
    EXPECT_EQ(g_ucSspLanThreadExist.load(), 1);
    EXPECT_EQ(SSP1126LanInitialization(), 255) << "started once";

    // The first request: event 5 on the listener thread, acknowledged on the same connection.
    int a = connect_register();
    ASSERT_GE(a, 0);
    send_request(a, {{3, "000004"}});
    EXPECT_EQ(next_code(a), "15");
    EXPECT_TRUE(eventually([] { return is_block_RS232.load() == 0; })) << "a session runs";
    const int first = iClientSocket.load();

    // Another host connecting during the session (the loop flag set again, as a link set-up during
    // the session leaves it) is accepted and closed at once, and the refusal logged; the session
    // keeps its connection: the register's next message is read from it and answered on it.
    clear_calls();
    g_ucSspNetLoopFlag = 1;
    int b = connect_now();
    ASSERT_GE(b, 0);
    EXPECT_EQ(next_code(b), "<closed>") << "the other host was not refused";
    close(b);
    EXPECT_EQ(iClientSocket.load(), first);
    std::vector<std::string> refused;
    EXPECT_TRUE(eventually([&] { return !(refused = refusals()).empty(); })) << "no refusal logged";
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_NE(refused[0].find("a session is open"), std::string::npos) << refused[0];
    send_request(a, {{3, "000004"}});
    {
        std::lock_guard<std::recursive_mutex> hold(UiLock());  // as the main loop polls
        ASSERT_EQ(SSP1126LanReceiveEvent(nullptr), 0) << "the main loop reads the session's connection";
        EXPECT_EQ(SSP1126IdentifyMsgType(1), 4);
    }
    EXPECT_EQ(next_code(a), "15") << "the answer reaches the register";
    close(a);

    // Connect, request, close, again and again: no descriptor is left behind.
    session_over();
    const int before = open_fds();
    for (int i = 0; i < 200; ++i) {
        SCOPED_TRACE(i);
        int c = connect_register();
        ASSERT_GE(c, 0);
        send_request(c, {{3, "000004"}});
        ASSERT_EQ(next_code(c), "15");
        close(c);
        session_over();
    }
    // The last connection stays open until the next replaces it, as the one before the loop did.
    EXPECT_TRUE(eventually([&] { return open_fds() <= before; })) << open_fds() << " against " << before;

    // A register whose first message comes after the event's 200 ms receive: the new session is
    // opened for the main loop's poll, which reads and answers the message when it comes.
    session_over();
    int late = connect_register();
    ASSERT_GE(late, 0);
    // The session is opened once the event's receive has given up, under the UI lock: the message
    // sent after that (the lock taken once, the event over) comes late by construction.
    EXPECT_TRUE(eventually([] { return is_block_RS232.load() == 0; })) << "the session open for the poll";
    { std::lock_guard<std::recursive_mutex> hold(UiLock()); }
    EXPECT_EQ(IsInIdle.load(), 0);
    send_request(late, {{3, "000004"}});
    {
        std::lock_guard<std::recursive_mutex> hold(UiLock());  // as the main loop polls
        ASSERT_EQ(SSP1126LanReceiveEvent(nullptr), 0);
        SSP1126IdentifyMsgType(1);
    }
    EXPECT_EQ(next_code(late), "15");
    close(late);

    // One that connects and hangs up without a word opens nothing.
    session_over();
    int mute = connect_register();
    ASSERT_GE(mute, 0);
    close(mute);
    EXPECT_TRUE(eventually([] { return IsInIdle.load() == 0; })) << "accepted";
    { std::lock_guard<std::recursive_mutex> hold(UiLock()); }  // its event is over
    EXPECT_EQ(is_block_RS232.load(), 1) << "a closed connection is not polled";

    // Where the configuration names the register's address, another address is refused between
    // sessions too, and opens nothing; the register's own opens a session.
    session_over();
    clear_calls();
    memcpy(_TermConfig->pcposAddr, "127.000.000.001", 15);
    int other = connect_register("127.0.0.2");
    ASSERT_GE(other, 0);
    EXPECT_EQ(next_code(other), "<closed>") << "another address was not refused";
    close(other);
    ASSERT_EQ(refusals().size(), 1u);
    EXPECT_NE(refusals()[0].find("127.0.0.2"), std::string::npos) << refusals()[0];
    EXPECT_NE(refusals()[0].find("not the register's address"), std::string::npos) << refusals()[0];
    EXPECT_EQ(is_block_RS232.load(), 1) << "no session";
    int own = connect_register("127.0.0.1");
    ASSERT_GE(own, 0);
    send_request(own, {{3, "000004"}});
    EXPECT_EQ(next_code(own), "15");
    close(own);
    memset(_TermConfig->pcposAddr, 0, sizeof _TermConfig->pcposAddr);
}

}  // namespace
