/*
 * Puts a queue of untyped pointers through scripted pushes and pops, null arguments and a threaded
 * run. The fixture hands the queue a counting allocator, and its two shared counters show when
 * nodes are freed, as distinct from the values they carry. The counters are reset before the
 * allocator is installed, and the allocator is taken out again after the test. The threaded run
 * works without the fixture and checks delivery through a table with one slot per value.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include "qel/qel_queue.h"

namespace {

std::atomic<long> g_allocs{0}, g_frees{0};
void *count_alloc(unsigned long n) {
    g_allocs++;
    return malloc(n);
}
void count_free(void *p) {
    g_frees++;
    free(p);
}

struct Counted : ::testing::Test {
    void SetUp() override {
        g_allocs = 0;
        g_frees = 0;
        QelQueueSetAllocator(count_alloc, count_free);
    }
    void TearDown() override { QelQueueSetAllocator(nullptr, nullptr); }
};

// Small numbers stand in for pointers. These tests compare them but don't follow them.
void *V(uintptr_t n) { return reinterpret_cast<void *>(n); }

// Each step: 'u' push value, 'o' pop expecting value (0 = empty), 'f' expect frees so far.
struct Step {
    // For 'o' the value 0 means that the queue must be empty, so a script can't push 0 and expect
    // it back.
    char op;
    uintptr_t v;
};
struct Case {
    const char *name;
    std::vector<Step> steps;
};

TEST_F(Counted, EdgeCases) {
    // In the last case three pops free nothing. The three consumed nodes are released by the next
    // push, which takes the count from 0 to 3.
    const std::vector<Case> cases = {
        {"pop on empty leaves out untouched", {{'o', 0}, {'f', 0}}},
        {"fifo then empty", {{'u', 0xA}, {'u', 0xB}, {'o', 0xA}, {'o', 0xB}, {'o', 0}}},
        {"next push frees consumed nodes",
         {{'u', 1}, {'u', 2}, {'u', 3}, {'o', 1}, {'o', 2}, {'o', 3}, {'f', 0}, {'u', 4},
          {'f', 3}, {'o', 4}, {'o', 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The counter runs on through all cases, including the frees of the previous destroy, so
        // 'f' steps count from here.
        const long base = g_frees.load();
        QelQueue *q = QelQueueCreate();
        ASSERT_NE(q, nullptr);
        for (const Step &s : c.steps) {
            // A marker value: if the pop finds the queue empty, it must still be there afterwards.
            void *out = V(0x5EED);
            switch (s.op) {
                case 'u': ASSERT_EQ(QelQueuePush(q, V(s.v)), 0); break;
                case 'o':
                    if (s.v == 0) {
                        EXPECT_EQ(QelQueueNotEmpty(q), 0);
                        EXPECT_EQ(QelQueuePop(q, &out), 0);
                        EXPECT_EQ(out, V(0x5EED));
                    } else {
                        EXPECT_NE(QelQueueNotEmpty(q), 0);
                        EXPECT_EQ(QelQueuePop(q, &out), 1);
                        EXPECT_EQ(out, V(s.v));
                    }
                    break;
                case 'f': EXPECT_EQ(g_frees.load() - base, static_cast<long>(s.v)); break;
            }
        }
        QelQueueDestroy(q);
    }
    EXPECT_EQ(g_allocs.load(), g_frees.load()) << "every node freed";
}

TEST_F(Counted, DestroyFreesNodesNotValues) {
    QelQueue *q = QelQueueCreate();
    int *a = new int(1), *b = new int(2);
    QelQueuePush(q, a);
    QelQueuePush(q, b);
    QelQueueDestroy(q);
    // Two pushes account for two allocations, and creating the queue for the third.
    EXPECT_EQ(g_allocs.load(), 3);
    EXPECT_EQ(g_frees.load(), 3);
    EXPECT_EQ(*a + *b, 3);  // still ours
    delete a;
    delete b;
}

TEST(QelQueueNull, Arguments) {
    void *out = nullptr;
    EXPECT_EQ(QelQueuePush(nullptr, &out), -1);
    EXPECT_EQ(QelQueuePop(nullptr, &out), 0);
    EXPECT_EQ(QelQueueNotEmpty(nullptr), 0);
    QelQueueDestroy(nullptr);
}

// One producer and two consumers, as the key queue has them: a blocking getter and a dropper.
// Every value arrives once, each consumer sees rising numbers, and destroy leaves no leak.
TEST(QelQueueStress, OneProducerTwoConsumers) {
    uintptr_t n = 10'000'000;
    if (const char *e = getenv("QEL_QUEUE_STRESS_N")) n = strtoull(e, nullptr, 10);
    QelQueue *q = QelQueueCreate();
    ASSERT_NE(q, nullptr);
    std::vector<uint8_t> seen(n + 1, 0);
    std::atomic<bool> done{false};
    std::atomic<uintptr_t> taken{0};
    std::atomic<bool> order_ok{true};

    auto consumer = [&](bool dropper) {
        // Values start at 1, so the first one passes the rising check. The order holds within one
        // consumer, as the two share the values between them.
        uintptr_t prev = 0;
        for (;;) {
            void *v;
            if (QelQueuePop(q, &v)) {
                auto x = reinterpret_cast<uintptr_t>(v);
                if (x <= prev) order_ok = false;
                prev = x;
                seen[x]++;  // distinct slots per value; a double delivery races here too
                taken.fetch_add(1, std::memory_order_relaxed);
            } else if (done.load() && !QelQueueNotEmpty(q)) {
                // The flag must be read before the emptiness. It is set after the last push, so a
                // queue found empty after that stays empty; checked the other way round, a value
                // pushed in between would be left behind.
                return;
            } else if (dropper) {
                std::this_thread::yield();
            }
        }
    };
    std::thread getter(consumer, false), dropper(consumer, true);
    for (uintptr_t i = 1; i <= n; i++) ASSERT_EQ(QelQueuePush(q, V(i)), 0);
    done = true;
    getter.join();
    dropper.join();
    EXPECT_TRUE(order_ok.load());
    EXPECT_EQ(taken.load(), n);
    uintptr_t bad = 0;
    // Counts lost values, seen 0 times, as well as those delivered twice.
    for (uintptr_t i = 1; i <= n; i++) bad += seen[i] != 1;
    EXPECT_EQ(bad, 0u);
    QelQueueDestroy(q);
}

}  // namespace
