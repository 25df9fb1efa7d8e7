#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "simtest/terminal.h"
#include "syscore/binder.h"

namespace {

std::string hexbytes(const void *p, size_t n) {
    static const char d[] = "0123456789ABCDEF";
    std::string out;
    const uint8_t *b = static_cast<const uint8_t *>(p);
    for (size_t i = 0; i < n; ++i) {
        if (i && i % 4 == 0) out += ' ';
        out += d[b[i] >> 4];
        out += d[b[i] & 15];
    }
    return out;
}

std::string used(const BinderIo &bio) { return hexbytes(bio.data0, static_cast<size_t>(bio.data - bio.data0)); }

// ---- codec ------------------------------------------------------------------------------------

TEST(BinderIoCodec, GoldenBytes) {
    static const uint8_t five[5] = {1, 2, 3, 4, 5};
    struct Case {
        const char *what;
        void (*put)(BinderIo *);
        const char *bytes;
    } cases[] = {
        {"text ab", [](BinderIo *b) { bio_put_text(b, "ab"); }, "02000000 61006200 00000000"},
        {"buffer of 5", [](BinderIo *b) { bio_put_buffer(b, five, 5); },
         "05000000 01020304 05000000"},
        {"absent text", [](BinderIo *b) { bio_put_text(b, nullptr); }, "FFFFFFFF"},
        {"absent text16", [](BinderIo *b) { bio_put_text16(b, nullptr); }, "FFFFFFFF"},
        {"empty buffer", [](BinderIo *b) { bio_put_buffer(b, five, 0); }, "FFFFFFFF"},
        {"cstring", [](BinderIo *b) { bio_put_cstring(b, "hi"); }, "03000000 68690000"},
        {"word", [](BinderIo *b) { bio_put_uint32(b, 0x01020304); }, "04030201"},
        {"handle 0", [](BinderIo *b) { bio_put_handle(b, 0); },
         "852A6873 7F010000 00000000 00000000"},
    };
    for (const auto &c : cases) {
        alignas(8) char buf[128];
        BinderIo bio;
        bio_init(&bio, buf, sizeof buf, 4);
        c.put(&bio);
        EXPECT_EQ(used(bio), c.bytes) << c.what;
        EXPECT_EQ(bio.flags, 0u) << c.what;
        if (!strcmp(c.what, "handle 0")) {
            EXPECT_EQ(bio.offs, bio.offs0) << "no offset entry";
        }
    }
}

TEST(BinderIoCodec, ObjectsAreListedInTheOffsets) {
    alignas(8) char buf[128];
    BinderIo bio;
    bio_init(&bio, buf, sizeof buf, 4);
    int local;
    bio_put_uint32(&bio, 9);
    bio_put_obj(&bio, &local);
    ASSERT_EQ(bio.data - bio.data0, 20);
    uint32_t token = binder_token_of(&local);
    EXPECT_NE(token, 0u);
    EXPECT_EQ(binder_ptr_of(token), &local);
    uint32_t words[4];
    memcpy(words, bio.data0 + 4, 16);
    EXPECT_EQ(words[0], 0x73622A85u);
    EXPECT_EQ(words[1], 0x17Fu);
    EXPECT_EQ(words[2], token);
    EXPECT_EQ(words[3], 0u);
    ASSERT_EQ(bio.offs - bio.offs0, 1);
    EXPECT_EQ(bio.offs0[0], 4u);

    // Read back as a received message: the word, then the object; a handle is taken only from a
    // listed position.
    binder_transaction_data txn{};
    txn.data_buffer = reinterpret_cast<uintptr_t>(bio.data0);
    txn.data_size = 20;
    txn.data_offsets = reinterpret_cast<uintptr_t>(bio.offs0);
    txn.offsets_size = 4;
    BinderIo in;
    bio_init_from_txn(&in, &txn);
    EXPECT_EQ(bio_get_ref(&in), 0u) << "a plain word is not an object";
    EXPECT_TRUE(in.flags & BIO_F_OVERFLOW);
    bio_init_from_txn(&in, &txn);
    EXPECT_EQ(bio_get_uint32(&in), 9u);
    EXPECT_EQ(bio_get_obj(&in), &local);
    EXPECT_EQ(bio_get_uint32(&in), 0u) << "past the end";
    EXPECT_TRUE(in.flags & BIO_F_OVERFLOW);
}

TEST(BinderIoCodec, OverflowRefusesTheCall) {
    alignas(8) char buf[512];
    BinderIo bio;
    bio_init(&bio, buf, sizeof buf, 200);
    EXPECT_TRUE(bio.flags & BIO_F_OVERFLOW);
    // No room for the offsets: an empty buffer over the memory given, which refuses every put.
    EXPECT_EQ(bio.data0, buf);
    EXPECT_EQ(bio.data, buf);
    EXPECT_EQ(bio.offs0, reinterpret_cast<uint32_t *>(buf));
    EXPECT_EQ(bio.offs_avail, 0u);
    bio_put_uint32(&bio, 1);
    bio_put_text(&bio, "x");
    EXPECT_EQ(bio.data_avail, 0u);
    EXPECT_EQ(bio.data, buf);

    simtest::Terminal term;
    term.use_here();
    BinderState *bs = binder_open_device(1);
    ASSERT_NE(bs, nullptr);
    BinderIo reply;
    testing::internal::CaptureStderr();
    EXPECT_EQ(binder_call(bs, &bio, &reply, 0, 2), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("binder: txn buffer overflow"), std::string::npos) << err;
    EXPECT_EQ(reply.flags, BIO_F_IOERROR);
    EXPECT_EQ(term.ctl("binder log").find("txn pid=" + std::to_string(getpid())), std::string::npos)
        << "nothing was sent";
    binder_stop(bs);
}

TEST(BinderParse, ReturnsOfTheDriver) {
    struct Case {
        const char *what;
        std::vector<uint32_t> words;
        int result;
    } cases[] = {
        {"noop and complete", {BR_NOOP, BR_TRANSACTION_COMPLETE}, 1},
        {"dead reply", {BR_TRANSACTION_COMPLETE, BR_DEAD_REPLY}, -1},
        {"failed reply", {BR_FAILED_REPLY}, -1},
        {"finished", {BR_FINISHED}, -110},
        {"error word skipped in a looper", {BR_ERROR, 22, BR_NOOP}, 1},
        {"unknown command", {0x12345678}, -1},
        {"truncated transaction", {BR_TRANSACTION, 0, 0}, -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(binder_parse_commands(nullptr, nullptr,
                                        reinterpret_cast<const uint8_t *>(c.words.data()),
                                        c.words.size() * 4, nullptr),
                  c.result)
            << c.what;
    }
    // In a call, BR_ERROR fails it.
    uint32_t err[2] = {BR_ERROR, 5};
    BinderIo reply{};
    EXPECT_EQ(binder_parse_commands(nullptr, &reply, reinterpret_cast<const uint8_t *>(err),
                                    sizeof err, nullptr),
              -1);
}

// ---- processes through the driver ---------------------------------------------------------------

std::string slurp(const std::string &path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool wait_until(const std::function<bool()> &f, int ms = 5000) {
    for (int i = 0; i < ms; ++i) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return f();
}

class BinderProcs : public ::testing::Test {
  protected:
    void SetUp() override { term.use_here(); }
    // Starts binder_probe serving name; its pid once registered (status in *status).
    pid_t start_probe(const std::string &name, int *status) {
        pid_t pid = term.spawn({simtest::bin("binder_probe"), "serve", name});
        std::string ready = term.root() + "/sim/probe." + std::to_string(pid) + ".ready";
        EXPECT_TRUE(wait_until([&] { return !slurp(ready).empty(); })) << "probe did not start";
        *status = atoi(slurp(ready).c_str());
        return pid;
    }
    // Starts the probe serving "test.echo" and a connection of this process that holds its
    // handle; false when one of them fails.
    bool echo_service(BinderState **bs, uint32_t *h) {
        int status = -1;
        start_probe("test.echo", &status);
        *bs = binder_start(1);
        *h = *bs ? svcmgr_lookup(*bs, 0, "test.echo") : 0;
        return *bs && *h;
    }
    simtest::Terminal term;
};

std::atomic<int> g_deaths{0};
int g_callback_token;

int callback_handler(BinderState *, binder_transaction_data *txn, BinderIo *, BinderIo *reply,
                     void *) {
    bio_put_uint32(reply, txn->code == 10 ? 0x5151 : 0);
    return 0;
}

TEST_F(BinderProcs, CallsObjectsAndDeath) {
    int status = -1;
    pid_t a = start_probe("test.echo", &status);
    EXPECT_EQ(status, 0);

    BinderState *bs = binder_start(1);
    ASSERT_NE(bs, nullptr);
    uint32_t h = svcmgr_lookup(bs, 0, "test.echo");
    ASSERT_NE(h, 0u);
    EXPECT_EQ(svcmgr_lookup(bs, 0, "test.nobody"), 0u);

    alignas(8) char data[512];
    BinderIo msg, reply;
    bio_init(&msg, data, sizeof data, 4);
    bio_put_uint32(&msg, 0xCAFE);
    bio_put_buffer(&msg, "hello", 5);
    ASSERT_EQ(binder_call(bs, &msg, &reply, h, 7), 0);
    EXPECT_EQ(bio_get_uint32(&reply), 7u);
    EXPECT_EQ(bio_get_uint32(&reply), static_cast<uint32_t>(getpid()));
    EXPECT_EQ(bio_get_uint32(&reply), static_cast<uint32_t>(geteuid()));
    EXPECT_EQ(bio_get_uint32(&reply), 0xCAFEu);
    size_t len = 0;
    char *buf = static_cast<char *>(bio_get_buffer(&reply, &len));
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(std::string(buf, len), "hello");
    binder_done(bs, &msg, &reply);

    // A pretend uid given by the control channel reaches the handler.
    term.ctl("binder euid " + std::to_string(getpid()) + " 1000");
    bio_init(&msg, data, sizeof data, 4);
    bio_put_uint32(&msg, 1);
    ASSERT_EQ(binder_call(bs, &msg, &reply, h, 7), 0);
    bio_get_uint32(&reply);
    bio_get_uint32(&reply);
    EXPECT_EQ(bio_get_uint32(&reply), 1000u);
    binder_done(bs, &msg, &reply);
    term.ctl("binder euid clear");

    // An object in the request reaches A as a handle it calls back on.
    binder_add_target(bs, &g_callback_token, callback_handler, nullptr);
    bio_init(&msg, data, sizeof data, 4);
    bio_put_obj(&msg, &g_callback_token);
    ASSERT_EQ(binder_call(bs, &msg, &reply, h, 8), 0);
    EXPECT_EQ(bio_get_uint32(&reply), 0x5151u);
    binder_done(bs, &msg, &reply);

    // Death: the callback runs once, and the next call fails.
    BinderDeath death{[](BinderState *, void *) { ++g_deaths; }, nullptr};
    binder_link_to_death(bs, h, &death);
    kill(a, SIGKILL);
    term.wait(a);
    EXPECT_TRUE(wait_until([] { return g_deaths.load() >= 1; }));
    bio_init(&msg, data, sizeof data, 4);
    EXPECT_EQ(binder_call(bs, &msg, &reply, h, 7), -1);
    EXPECT_EQ(reply.flags, BIO_F_IOERROR);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(g_deaths.load(), 1);

    std::string log = term.ctl("binder log");
    EXPECT_NE(log.find("code=7"), std::string::npos) << log;
    EXPECT_NE(log.find("code=7 flags=0 data=16 offs=0 hex=feca0000"), std::string::npos) << log;
    binder_stop(bs);
}

int g_self_token;
int answer_one(BinderState *, binder_transaction_data *, BinderIo *, BinderIo *reply, void *) {
    bio_put_uint32(reply, 1);
    return 0;
}
int answer_two(BinderState *, binder_transaction_data *, BinderIo *, BinderIo *reply, void *) {
    bio_put_uint32(reply, 2);
    return 7;  // not used: the reply is sent as it stands
}

TEST_F(BinderProcs, TargetsThreadLimitAndRefusedNames) {
    BinderState *bs = nullptr;
    uint32_t h = 0;
    ASSERT_TRUE(echo_service(&bs, &h));
    EXPECT_EQ(binder_add_target(bs, &g_self_token, answer_one, nullptr), 1);
    EXPECT_EQ(binder_add_target(bs, &g_self_token, answer_two, nullptr), 1);
    // The probe calls back on the object and answers the callback's word.
    auto callback_word = [&] {
        alignas(8) char data[256];
        BinderIo msg, reply;
        bio_init(&msg, data, sizeof data, 4);
        bio_put_obj(&msg, &g_self_token);
        if (binder_call(bs, &msg, &reply, h, 8) != 0) return 0xFFFFFFFFu;
        uint32_t w = bio_get_uint32(&reply);
        binder_done(bs, &msg, &reply);
        return w;
    };
    EXPECT_EQ(callback_word(), 2u) << "the second handler replaced the first";
    binder_remove_target(bs, &g_self_token);
    EXPECT_EQ(callback_word(), 0u) << "one entry: removed once, the target now gets an empty reply";
    ASSERT_EQ(svcmgr_add_service(bs, 0, "test.self", &g_self_token), 0);

    term.ctl("binder svcmgr refuse test.refused");
    EXPECT_EQ(svcmgr_add_service(bs, 0, "test.refused", &g_self_token), -1);
    EXPECT_EQ(svcmgr_del_service(bs, 0, "test.self", &g_self_token), 0);
    EXPECT_EQ(svcmgr_del_service(bs, 0, "test.self", &g_self_token), -1);
    EXPECT_EQ(svcmgr_lookup(bs, 0, "test.self"), 0u);
    binder_stop(bs);

    std::string me = "max_threads pid=" + std::to_string(getpid());
    for (int n : {0, 20, 1}) {
        BinderState *s = binder_start(n);
        ASSERT_NE(s, nullptr) << n;
        binder_stop(s);
    }
    EXPECT_EQ(term.ctl("binder log").find(me), std::string::npos);
    BinderState *s = binder_start(4);
    ASSERT_NE(s, nullptr);
    binder_stop(s);
    EXPECT_NE(term.ctl("binder log").find(me + " n=4"), std::string::npos);
}

TEST_F(BinderProcs, GlobalConnectionInAForkedChild) {
    if (simtest::emulated())
        GTEST_SKIP() << "qemu-user 7.2 aborts when a forked child of a threaded program starts a thread";
    BinderState *parent = binder_global_bs();
    ASSERT_NE(parent, nullptr);
    EXPECT_EQ(binder_global_bs(), parent);
    EXPECT_EQ(binder_get_owner(parent), getpid());
    pid_t child = fork();
    if (child == 0) {
        BinderState *mine = binder_global_bs();
        bool fresh = mine && binder_get_owner(mine) == getpid();
        bool works = mine && svcmgr_lookup(mine, 0, "test.nothing") == 0;
        _exit(fresh && works ? 0 : 1);
    }
    int st = 0;
    waitpid(child, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    EXPECT_EQ(binder_global_bs(), parent) << "the parent keeps its connection";
    binder_stop(parent);
}

// The driver's frees may travel with a thread's next request or leave when the thread ends; none
// may be lost. Each reply takes about 3.9 KB of the 1 MB receive area, so 300 replies that were
// never freed fill it and the calls after fail.
TEST_F(BinderProcs, ReceiveAreaIsFreedByCallersAndEndingThreads) {
    BinderState *bs = nullptr;
    uint32_t h = 0;
    ASSERT_TRUE(echo_service(&bs, &h));
    static const std::string big(3900, 'z');  // the reply stays within the probe's 4 KB
    auto echo_big = [&] {
        alignas(8) char data[4200];
        BinderIo msg, reply;
        bio_init(&msg, data, sizeof data, 4);
        bio_put_uint32(&msg, 1);
        bio_put_buffer(&msg, big.data(), big.size());
        if (binder_call(bs, &msg, &reply, h, 7) != 0) return false;
        for (int i = 0; i < 4; ++i) bio_get_uint32(&reply);
        size_t len = 0;
        bool same = bio_get_buffer(&reply, &len) && len == big.size();
        binder_done(bs, &msg, &reply);
        return same;
    };
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(echo_big()) << "call " << i << " on one thread";
    for (int i = 0; i < 300; ++i) {
        bool ok = false;
        std::thread([&] { ok = echo_big(); }).join();
        ASSERT_TRUE(ok) << "call of thread " << i;
    }
    binder_stop(bs);
}

std::atomic<bool> g_handler_in{false}, g_handler_out{false}, g_caller_done{false};
int g_slow_token;
// Stays busy until the caller's binder_call has failed (binder_stop closed the connection), so
// that nothing but this looper still uses the state when binder_stop waits.
int slow_handler(BinderState *, binder_transaction_data *, BinderIo *, BinderIo *reply, void *) {
    g_handler_in = true;
    for (int i = 0; i < 5000 && !g_caller_done; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    bio_put_uint32(reply, 1);
    g_handler_out = true;
    return 0;
}

TEST_F(BinderProcs, StopWaitsForABusyLooper) {
    g_handler_in = g_handler_out = g_caller_done = false;  // a repeated run starts afresh
    BinderState *bs = nullptr;
    uint32_t h = 0;
    ASSERT_TRUE(echo_service(&bs, &h));
    binder_add_target(bs, &g_slow_token, slow_handler, nullptr);
    // The probe sends a one-way message to our object (a looper takes it, not the caller) and
    // answers; our looper then sits in the slow handler.
    std::thread caller([&] {
        alignas(8) char data[128];
        BinderIo msg, reply;
        bio_init(&msg, data, sizeof data, 4);
        bio_put_obj(&msg, &g_slow_token);
        if (binder_call(bs, &msg, &reply, h, 9) == 0) binder_done(bs, &msg, &reply);
        g_caller_done = true;
    });
    ASSERT_TRUE(wait_until([] { return g_handler_in.load(); }));
    EXPECT_FALSE(g_handler_out.load());
    binder_stop(bs);
    EXPECT_TRUE(g_handler_out.load()) << "binder_stop returned while its looper still ran";
    caller.join();
}

// binder_stop, bounded: when it still waits for its loopers after ms, the simulated driver is
// ended (its end answers every blocked read) so that the call returns, and the answer is false.
bool stop_within(simtest::Terminal &term, BinderState *bs, int ms) {
    std::atomic<bool> done{false};
    std::thread stopper([&] {
        binder_stop(bs);
        done = true;
    });
    bool in_time = wait_until([&] { return done.load(); }, ms);
    if (!in_time) term.stop_hub();
    stopper.join();
    return in_time;
}

TEST_F(BinderProcs, StopWaitsForTheLoopers) {
    for (int round = 0; round < 5; ++round) {
        BinderState *bs = binder_start(4);
        ASSERT_NE(bs, nullptr);
        ASSERT_TRUE(wait_until([&] { return binder_thread_count(bs) == 1; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the looper is reading
        // Returns once the looper has ended; ASan sees no use after free.
        ASSERT_TRUE(stop_within(term, bs, 5000)) << "binder_stop still waits for its looper";
    }
}

// binder_stop must not count on close() to end a read that a looper is blocked in (the simulated
// driver wakes nobody on close): it wakes its loopers itself, however many there are, and closes
// the descriptor (which releases the process in the driver) once they have gone.
TEST_F(BinderProcs, StopWakesLoopersBlockedInTheDriver) {
    const std::string me = std::to_string(getpid());
    int rows = 0;
    for (int loopers : {1, 2, 4}) {
        SCOPED_TRACE("loopers " + std::to_string(loopers));
        BinderState *bs = binder_start(4);
        ASSERT_NE(bs, nullptr);
        for (int i = 1; i < loopers; ++i) ASSERT_EQ(binder_spawn_looper(bs), 0);
        ASSERT_TRUE(wait_until([&] { return term.ctl("binder readers " + me) ==
                                            std::to_string(loopers) + "\n"; }))
            << "readers: " << term.ctl("binder readers " + me);
        EXPECT_EQ(binder_thread_count(bs), loopers);
        ASSERT_TRUE(stop_within(term, bs, 5000)) << "binder_stop still waits for its loopers";
        EXPECT_EQ(term.ctl("binder readers " + me), "0\n");
        // The descriptor was closed: the driver released the process (once per row).
        ++rows;
        auto releases = [&] {
            std::string log = term.ctl("binder log");
            int n = 0;
            for (size_t at = 0; (at = log.find("release pid=" + me + "\n", at)) != std::string::npos;
                 ++at)
                ++n;
            return n;
        };
        EXPECT_TRUE(wait_until([&] { return releases() == rows; })) << releases();
    }
}

std::atomic<bool> g_stopper_caller_done{false}, g_stopper_returned{false};
int g_stopper_token;
// Stops its own connection on the looper that runs it, once the caller is done with it.
int stopping_handler(BinderState *bs, binder_transaction_data *, BinderIo *, BinderIo *, void *) {
    for (int i = 0; i < 5000 && !g_stopper_caller_done; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    binder_stop(bs);
    g_stopper_returned = true;
    return 0;
}

// binder_stop called by a looper of the connection returns at once; the other loopers, blocked
// in the driver, are woken and the last to leave closes the descriptor.
TEST_F(BinderProcs, StopOnALooperWakesTheOthers) {
    int status = -1;
    start_probe("test.echo", &status);
    const std::string me = std::to_string(getpid());
    auto releases = [&] {
        std::string log = term.ctl("binder log");
        int n = 0;
        for (size_t at = 0; (at = log.find("release pid=" + me + "\n", at)) != std::string::npos;
             ++at)
            ++n;
        return n;
    };
    int rows = 0;
    for (int loopers : {1, 2, 4}) {
        SCOPED_TRACE("loopers " + std::to_string(loopers));
        g_stopper_caller_done = g_stopper_returned = false;
        BinderState *bs = binder_start(1);
        ASSERT_NE(bs, nullptr);
        uint32_t h = svcmgr_lookup(bs, 0, "test.echo");
        ASSERT_NE(h, 0u);
        binder_add_target(bs, &g_stopper_token, stopping_handler, nullptr);
        for (int i = 1; i < loopers; ++i) ASSERT_EQ(binder_spawn_looper(bs), 0);
        ASSERT_TRUE(wait_until([&] { return term.ctl("binder readers " + me) ==
                                            std::to_string(loopers) + "\n"; }));
        // The probe sends a one-way message to our object: a looper takes it and stops.
        alignas(8) char data[128];
        BinderIo msg, reply;
        bio_init(&msg, data, sizeof data, 4);
        bio_put_obj(&msg, &g_stopper_token);
        ASSERT_EQ(binder_call(bs, &msg, &reply, h, 9), 0);
        binder_done(bs, &msg, &reply);
        g_stopper_caller_done = true;
        ++rows;
        EXPECT_TRUE(wait_until([] { return g_stopper_returned.load(); }));
        EXPECT_TRUE(wait_until([&] { return releases() == rows; }))
            << "the loopers did not all leave; readers: " << term.ctl("binder readers " + me);
        EXPECT_EQ(term.ctl("binder readers " + me), "0\n");
    }
}

// Runs fn on a thread of its own; when it has not returned within ms, unblock() makes it return
// (ending the peer it waits for) and the answer is false.
bool returns_within(int ms, const std::function<void()> &fn, const std::function<void()> &unblock) {
    std::atomic<bool> done{false};
    std::thread t([&] {
        fn();
        done = true;
    });
    bool in_time = wait_until([&] { return done.load(); }, ms);
    if (!in_time) unblock();
    t.join();
    return in_time;
}

// A one-way message: the service must not reply (the kernel fails a reply without a transaction
// and the looper would leave), and a normal call after it is answered.
TEST_F(BinderProcs, OneWayMessageThenACallIsAnswered) {
    int st = -1;
    pid_t probe = start_probe("test.echo", &st);
    BinderState *bs = binder_start(1);
    ASSERT_NE(bs, nullptr);
    uint32_t h = svcmgr_lookup(bs, 0, "test.echo");
    ASSERT_NE(h, 0u);
    auto one_way = [&](uint32_t handle, uint32_t code) {
        alignas(8) char data[256];
        BinderIo msg;
        bio_init(&msg, data, sizeof data, 4);
        bio_put_uint32(&msg, 0);
        bio_put_text(&msg, SVC_MGR_NAME);
        bio_put_text(&msg, "test.echo");
        struct __attribute__((packed)) {
            uint32_t cmd;
            binder_transaction_data txn;
        } w{};
        w.cmd = BC_TRANSACTION;
        w.txn.target.handle = handle;
        w.txn.code = code;
        w.txn.flags = TF_ONE_WAY;
        w.txn.data_size = static_cast<uintptr_t>(msg.data - msg.data0);
        w.txn.data_buffer = reinterpret_cast<uintptr_t>(msg.data0);
        w.txn.data_offsets = reinterpret_cast<uintptr_t>(msg.offs0);
        ASSERT_EQ(binder_write_cmds(bs, &w, sizeof w), 0);
    };
    struct Case {
        const char *what;
        std::function<void()> send;
        std::function<bool()> call;  // the normal call after it, true when answered right
        std::function<void()> unblock;
    } const cases[] = {
        {"a service with one looper", [&] { one_way(h, 12); },
         [&] {
             alignas(8) char data[64];
             BinderIo msg, reply;
             bio_init(&msg, data, sizeof data, 0);
             if (binder_call(bs, &msg, &reply, h, 11) != 0) return false;
             uint32_t seen = bio_get_uint32(&reply);
             binder_done(bs, &msg, &reply);
             return seen == 1u;
         },
         [&] { kill(probe, SIGKILL); }},
        {"the service manager", [&] { one_way(0, SVC_MGR_CHECK_SERVICE); },
         [&] {
             uint32_t again = svcmgr_lookup(bs, 0, "test.echo");
             if (again) binder_release(bs, again);
             return again != 0;
         },
         [&] { term.ctl("binder svcmgr stop"); }},
    };
    for (const Case &c : cases) {
        c.send();
        bool answered = false;
        EXPECT_TRUE(returns_within(3000, [&] { answered = c.call(); }, c.unblock))
            << c.what << ": the call after a one-way message was not answered";
        EXPECT_TRUE(answered) << c.what;
    }
    binder_stop(bs);
}

int g_back_token;

// The probe calls back into the object of the request while it serves the call: the kernel hands
// the call back to the very thread that waits in binder_call, with or without loopers.
TEST_F(BinderProcs, CallBackDuringACallIsServedByTheWaitingThread) {
    for (bool loopers : {false, true}) {
        SCOPED_TRACE(loopers ? "with a looper" : "without loopers");
        int status = -1;
        pid_t probe = start_probe("test.echo", &status);
        BinderState *bs = loopers ? binder_start(1) : binder_open_device(1);
        ASSERT_NE(bs, nullptr);
        uint32_t h = svcmgr_lookup(bs, 0, "test.echo");
        ASSERT_NE(h, 0u);
        binder_add_target(bs, &g_back_token, callback_handler, nullptr);
        uint32_t word = 0;
        int rc = -1;
        EXPECT_TRUE(returns_within(
            3000,
            [&] {
                alignas(8) char data[128];
                BinderIo msg, reply;
                bio_init(&msg, data, sizeof data, 4);
                bio_put_obj(&msg, &g_back_token);
                rc = binder_call(bs, &msg, &reply, h, 8);
                if (rc == 0) {
                    word = bio_get_uint32(&reply);
                    binder_done(bs, &msg, &reply);
                }
            },
            [&] { kill(probe, SIGKILL); }));
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(word, 0x5151u);
        kill(probe, SIGKILL);
        term.wait(probe);
        binder_stop(bs);
    }
}

// The reply buffer of a service holds the offsets of max_objects objects (20: 80 bytes) before
// the data. Sizes below are refused (the size stays); a reply that does not fit is answered by a
// status; the caller is answered every time.
TEST_F(BinderProcs, ReplySizesAroundTheLimitAreAnswered) {
    const uint32_t status = static_cast<uint32_t>(-EMSGSIZE);
    struct Case {
        size_t size;
        uint32_t word;  // what the probe's call back got
    } const cases[] = {
        {4, 0x5151u}, {79, 0x5151u}, {80, status}, {83, status}, {84, 0x5151u}, {4096, 0x5151u},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("reply size " + std::to_string(c.size));
        int st = -1;
        pid_t probe = start_probe("test.echo", &st);
        BinderState *bs = binder_open_device(1);
        ASSERT_NE(bs, nullptr);
        uint32_t h = svcmgr_lookup(bs, 0, "test.echo");
        ASSERT_NE(h, 0u);
        binder_add_target(bs, &g_back_token, callback_handler, nullptr);
        binder_set_reply_size(bs, c.size);
        uint32_t word = 0;
        int rc = -1;
        EXPECT_TRUE(returns_within(
            3000,
            [&] {
                alignas(8) char data[128];
                BinderIo msg, reply;
                bio_init(&msg, data, sizeof data, 4);
                bio_put_obj(&msg, &g_back_token);
                rc = binder_call(bs, &msg, &reply, h, 8);
                if (rc == 0) {
                    word = bio_get_uint32(&reply);
                    binder_done(bs, &msg, &reply);
                }
            },
            [&] { kill(probe, SIGKILL); }));
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(word, c.word);
        kill(probe, SIGKILL);
        term.wait(probe);
        binder_stop(bs);
    }
}

// The records are built for one protocol version (7 on 32-bit, 8 on 64-bit): a driver that
// answers another one is refused, with a log line.
TEST_F(BinderProcs, ProtocolVersionIsChecked) {
    const int native = sizeof(void *) == 4 ? 7 : 8, other = sizeof(void *) == 4 ? 8 : 7;
    struct Case {
        std::string version;
        bool opens;
    } const cases[] = {
        {std::to_string(other), false}, {"9", false}, {std::to_string(native), true}, {"native", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("version " + c.version);
        term.ctl("binder version " + c.version);
        testing::internal::CaptureStderr();
        BinderState *bs = binder_open_device(1);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(bs != nullptr, c.opens);
        if (bs) {
            EXPECT_EQ(svcmgr_lookup(bs, 0, "test.nobody"), 0u);
            binder_stop(bs);
        } else {
            std::string v = c.version == "9" ? "9" : std::to_string(other);
            EXPECT_NE(err.find("binder: driver protocol version " + v + ", built for " +
                               std::to_string(native)),
                      std::string::npos)
                << err;
        }
    }
}

TEST(BinderSender, AllowedSet) {
    binder_transaction_data txn{};
    const uid_t allowed[] = {0, 1000};
    txn.sender_euid = 1000;
    EXPECT_EQ(binder_sender_allowed(&txn, allowed, 2), 1);
    txn.sender_euid = 1001;
    EXPECT_EQ(binder_sender_allowed(&txn, allowed, 2), 0);
    EXPECT_EQ(binder_sender_allowed(&txn, allowed, 0), 0);
}

}  // namespace
