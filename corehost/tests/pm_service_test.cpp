// The power-event socket server in this process, with socket clients.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "corehost/pm_service.h"
#include "corehost_fixture.h"

namespace {

using corehost::pm_broadcast_event;
using corehost::pm_client_count;
using corehost::pm_query_lock;
using chtest::wait_until;

// Runs the socket server inside the test process and talks to it as ordinary Unix-socket clients.
// The server starts once for the suite and is shared by its tests, so each test has to leave it
// without clients. Commands go in through a client's socket; their effect is read back through the
// in-process query, count and broadcast calls. Because the server works on its own time, helpers
// wait for the client count to change or let a read pass go by before a result is checked.
class PmSocket : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        term_ = new simtest::Terminal;
        term_->use_here();
        chtest::prepare_root(*term_);
        ASSERT_EQ(corehost::pm_service_start(), 0);
        // Connecting fails while the socket file does not exist, and connect_raw makes a single
        // attempt, so the first test must not start earlier.
        ASSERT_TRUE(wait_until([] { return access(path().c_str(), F_OK) == 0; }));
    }
    static void TearDownTestSuite() {
        delete term_;
        term_ = nullptr;
    }
    // Waits for the count to reach zero, otherwise vetoes of this test's clients could still show
    // in the next one.
    void TearDown() override {
        for (int fd : fds_) close(fd);
        fds_.clear();
        EXPECT_TRUE(wait_until([] { return pm_client_count() == 0; }));
    }
    static std::string path() { return term_->path("/tmp/pm_socket"); }

    static int connect_raw() {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        // The address is zeroed and one byte is held back, so the path stays terminated even when
        // cut.
        strncpy(a.sun_path, path().c_str(), sizeof a.sun_path - 1);
        if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }
    // A client the server has taken.
    int client() {
        // The count is taken before connecting; taken afterwards it could already include this
        // client, and the wait would run out.
        int before = pm_client_count();
        int fd = connect_raw();
        EXPECT_GE(fd, 0);
        EXPECT_TRUE(wait_until([&] { return pm_client_count() > before; }));
        fds_.push_back(fd);
        return fd;
    }
    void drop(int fd) {
        int before = pm_client_count();
        close(fd);
        // A closed descriptor number can be reused, so it leaves the list before TearDown closes
        // what remains there.
        std::erase(fds_, fd);
        EXPECT_TRUE(wait_until([&] { return pm_client_count() < before; }));
    }
    static void say(int fd, const std::string &s) {
        ASSERT_EQ(write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size()));
    }
    // Lets the server take in what was sent (one pass is at most 100 ms).
    static void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(150)); }
    // What arrives within ms.
    static std::string receive(int fd, int ms = 200) {
        // The first poll waits up to ms, later ones at most 50 ms, so a burst is gathered until
        // the line goes quiet. End of stream also reads as ready, hence the break on zero.
        std::string got;
        pollfd p{fd, POLLIN, 0};
        while (poll(&p, 1, ms) > 0) {
            char buf[64];
            ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
            ms = ms < 50 ? ms : 50;
        }
        return got;
    }

    static simtest::Terminal *term_;
    std::vector<int> fds_;
};
simtest::Terminal *PmSocket::term_ = nullptr;

TEST_F(PmSocket, VetoLastsUntilEveryHolderLetsGo) {
    int a = client(), b = client();
    say(a, "@forbid_poweroff");
    say(b, "xx@forbid_poweroff\n");
    ASSERT_TRUE(wait_until([] { return pm_query_lock(corehost::PM_LOCK_POWEROFF) == 1; }));
    EXPECT_EQ(pm_query_lock(corehost::PM_LOCK_SLEEP), 0);
    say(a, "@allow_poweroff");
    // The veto already reads 1, so wait_until would succeed before the allow was read; only a
    // fixed pause gives the check meaning.
    settle();
    EXPECT_EQ(pm_query_lock(corehost::PM_LOCK_POWEROFF), 1);
    drop(b);  // a client that leaves drops its vetoes
    EXPECT_EQ(pm_query_lock(corehost::PM_LOCK_POWEROFF), 0);
}

TEST_F(PmSocket, ScannerRules) {
    // The three numbers are the expected locks after all writes. "@allow_sleepy" still lifts the
    // sleep veto, as a command matches by its beginning, while a command split over two writes is
    // not joined.
    struct Case {
        std::vector<std::string> writes;
        int sleep, saver, poweroff;
    } cases[] = {
        {{"forbid_poweroff"}, 0, 0, 0},
        {{"@forbid_sleep@forbid_screensaver"}, 1, 1, 0},
        {{"@forbid_sleep", "@allow_sleep"}, 0, 0, 0},
        {{"@forbid_poweroff@"}, 0, 0, 1},
        {{"@forbid_sleep", "@forbid_sleep@allow_sleepy"}, 0, 0, 0},
        {{"@forbid_scr", "eensaver"}, 0, 0, 0},
        {{"@@forbid_screensaver"}, 0, 1, 0},
    };
    for (const auto &c : cases) {
        int fd = client();
        for (const auto &w : c.writes) {
            say(fd, w);
            // Without the pause a stream socket could deliver two writes in one read, and the
            // split-command case would no longer be split.
            settle();
        }
        EXPECT_EQ(pm_query_lock(corehost::PM_LOCK_SLEEP), c.sleep) << c.writes[0];
        EXPECT_EQ(pm_query_lock(corehost::PM_LOCK_SCREENSAVER), c.saver) << c.writes[0];
        EXPECT_EQ(pm_query_lock(corehost::PM_LOCK_POWEROFF), c.poweroff) << c.writes[0];
        drop(fd);
    }
    // The scanner alone: an at sign in the last byte, and a word cut by the end of a read.
    corehost::PmClientFlags f;
    corehost::pm_scan_commands("@", 1, &f);
    // The same flags carry through all three calls: these 12 bytes stop one letter short and set
    // nothing, then the 31-byte call sets two flags.
    corehost::pm_scan_commands("@forbid_slee", 12, &f);
    EXPECT_EQ(f.forbid_sleep, 0);
    corehost::pm_scan_commands("@forbid_sleep@request_broadcast", 31, &f);
    EXPECT_EQ(f.forbid_sleep, 1);
    EXPECT_EQ(f.want_broadcast, 1);
}

TEST_F(PmSocket, BroadcastReachesOnlyListeners) {
    int both = client(), split = client(), quiet = client();
    say(both, "@forbid_sleep@request_broadcast");
    say(split, "@request_broad");
    settle();
    say(split, "cast");
    settle();
    ASSERT_EQ(pm_query_lock(corehost::PM_LOCK_SLEEP), 1);
    EXPECT_EQ(pm_broadcast_event(corehost::PM_MSG_GOING_TO_REBOOT), 0);
    // The bytes spell "@PM=8" and a closing NUL; the explicit length 6 keeps that NUL in the
    // comparison.
    EXPECT_EQ(receive(both), std::string("\x40\x50\x4D\x3D\x38\x00", 6));
    // The request came in two pieces, so this client never became a listener.
    EXPECT_EQ(receive(split, 100), "");
    EXPECT_EQ(receive(quiet, 100), "");
    EXPECT_EQ(pm_broadcast_event(1), 0);
    EXPECT_EQ(pm_broadcast_event(2), 0);
    EXPECT_EQ(receive(both), std::string("@PM=1\0@PM=2\0", 12));
    // Events run from 1 to 8, so 0 and 9 are the nearest values refused on either side.
    EXPECT_EQ(pm_broadcast_event(0), -1);
    EXPECT_EQ(pm_broadcast_event(9), -1);
    EXPECT_EQ(pm_query_lock(3), -1);
    EXPECT_EQ(pm_query_lock(-1), -1);
    // A listener that vanished without being read yet costs the server nothing.
    int gone = client();
    say(gone, "@request_broadcast");
    settle();
    // Closed without drop, so the server may not have noticed yet when the event goes out. The
    // broadcast must still return 0 and reach the other listener.
    close(gone);
    std::erase(fds_, gone);
    EXPECT_EQ(pm_broadcast_event(5), 0);
    EXPECT_EQ(receive(both), std::string("@PM=5\0", 6));
}

TEST_F(PmSocket, SocketIsOpenToEveryUid) {
    struct stat st;
    ASSERT_EQ(stat(path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // On Linux, connecting needs write permission on the socket file, which 0666 grants to every
    // uid.
    EXPECT_EQ(st.st_mode & 0777, 0666u);
}

TEST_F(PmSocket, TwoHundredFiftyFiveClients) {
    for (int i = 0; i < corehost::kPmMaxClients; ++i) {
        int fd = connect_raw();
        ASSERT_GE(fd, 0) << i;
        fds_.push_back(fd);
    }
    ASSERT_TRUE(wait_until([] { return pm_client_count() == corehost::kPmMaxClients; }));
    // The kernel can complete a connect before the server accepts it, so refusal shows as end of
    // stream, not as a failed connect.
    int extra = connect_raw();
    ASSERT_GE(extra, 0);
    char c;
    pollfd p{extra, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    EXPECT_EQ(read(extra, &c, 1), 0) << "the 256th client is closed at once";
    close(extra);
    // The first ones still work, and a freed slot serves a new client.
    say(fds_[0], "@forbid_screensaver");
    ASSERT_TRUE(wait_until([] { return pm_query_lock(corehost::PM_LOCK_SCREENSAVER) == 1; }));
    drop(fds_[0]);
    int again = client();
    say(again, "@forbid_sleep");
    EXPECT_TRUE(wait_until([] { return pm_query_lock(corehost::PM_LOCK_SLEEP) == 1; }));
}

// Clients come and go while events go out: listeners only ever see whole messages.
TEST_F(PmSocket, BroadcastsWhileClientsChurn) {
    std::vector<int> listeners;
    for (int i = 0; i < 4; ++i) {
        listeners.push_back(client());
        say(listeners.back(), "@request_broadcast");
    }
    settle();
    std::atomic<bool> done{false};
    std::thread churn([&] {
        for (int i = 0; i < 50; ++i) {
            // Uses connect_raw because client() would change fds_ from a second thread and wait on
            // a count that others are moving.
            int fd = connect_raw();
            if (fd < 0) continue;
            (void)!write(fd, "@request_broadcast", 18);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            close(fd);
        }
        done = true;
    });
    std::vector<std::string> got(listeners.size());
    for (int n = 0; n < 1000; ++n) {
        // Cycles through events 1 to 8: n = 7 sends 8, n = 8 sends 1 again. Single digits keep
        // each message at six bytes, which the checks below rely on.
        ASSERT_EQ(pm_broadcast_event(1 + n % 8), 0);
        // Keep the listeners' queues short.
        if (n % 50 == 49)
            for (size_t i = 0; i < listeners.size(); ++i) got[i] += receive(listeners[i], 1);
    }
    churn.join();
    for (size_t i = 0; i < listeners.size(); ++i) {
        got[i] += receive(listeners[i], 50);
        EXPECT_EQ(got[i].size() % 6, 0u);
        // Steps message by message; a lost or interleaved byte would shift the prefix or the NUL
        // out of place.
        for (size_t at = 0; at + 6 <= got[i].size(); at += 6) {
            ASSERT_EQ(got[i].compare(at, 4, "@PM="), 0) << at;
            ASSERT_EQ(got[i][at + 5], '\0');
        }
    }
    EXPECT_TRUE(done);
}

}  // namespace
