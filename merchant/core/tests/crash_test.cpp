// Crash safety: an update killed after any of its mutating file calls leaves the old or the new
// contents, never a torn or missing file, and the next update removes a leftover temporary file.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "crash_states.h"
#include "device/testdir.h"

namespace {

using Bytes = std::vector<uint8_t>;

template <typename T>
Bytes bytes_of(const T *p, size_t n) {
    auto *b = reinterpret_cast<const uint8_t *>(p);
    return Bytes(b, b + n * sizeof(T));
}

class Crash : public merchtest::DataDir {
  protected:
    // Runs the writer in the working directory; its exit status, or 128 + signal.
    int writer(const std::string &op, unsigned k) {
        std::string exe = simtest::bin("core2_crash_writer");
        pid_t pid = fork();
        if (pid == 0) {
            execl(exe.c_str(), exe.c_str(), op.c_str(), std::to_string(k).c_str(),
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        int st = 0;
        waitpid(pid, &st, 0);
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }

    // Puts `before` in place (leaving any leftover temporary file), then runs the update with
    // k = 1, 2, ... until it completes; after every run the file is `before` or `after`.
    void run_until_complete(const std::string &op, const std::string &file, const Bytes &before,
                            const Bytes &after) {
        int saw_before = 0, saw_after = 0, saw_leftover = 0;
        for (unsigned k = 1;; ++k) {
            ASSERT_LT(k, 100u) << op << ": the update never completed";
            put(file, before);
            int status = writer(op, k);
            ASSERT_TRUE(status == 0 || status == 128 + SIGKILL)
                << op << " k=" << k << " status " << status;
            Bytes now = slurp(file);
            ASSERT_TRUE(exists(file)) << op << " k=" << k << ": file missing";
            ASSERT_TRUE(now == before || now == after)
                << op << " k=" << k << ": torn file of " << now.size() << " bytes";
            if (status == 0) {
                EXPECT_EQ(now, after) << op;
                EXPECT_FALSE(exists(file + ".tmp"))
                    << op << ": the completed update left its temporary file";
                EXPECT_GT(saw_before, 0) << op;
                EXPECT_GT(saw_after, 0) << op << ": no kill fell between the rename and the end";
                EXPECT_GT(saw_leftover, 0) << op;
                return;
            }
            saw_before += now == before;
            saw_after += now == after;
            saw_leftover += exists(file + ".tmp");
        }
    }
};

TEST_F(Crash, UpdatesLeaveTheOldOrTheNewContents) {
    TerminalConfig a = crash::config_a(), b = crash::config_b();
    run_until_complete("f2", "F2.DAT", bytes_of(&a, 1), bytes_of(&b, 1));

    auto five = crash::accounts(5, 'A'), three = crash::accounts(3, 'B');
    run_until_complete("f18", "F18.DAT", bytes_of(five.data(), 5), bytes_of(three.data(), 3));

    run_until_complete("f1", "F1.DAT", crash::keys('A'), crash::keys('B'));
    EXPECT_EQ(mode_of("F1.DAT"), 0600u);
}

}  // namespace
