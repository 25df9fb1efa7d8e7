// What reaches the disk before each message leaves, read from the system calls of an approved
// purchase (strace): the pending reversal, its directory and the serial before the 0200; the
// advice, the pending reversal's deletion and the directory before the 0220.
#include <map>
#include <regex>

#include "hostfixture.h"

namespace {

using hostfix::HostLink;

struct Call {
    std::string name;  // send, sync, dirsync, rename, unlink, write
    std::string path;  // the file concerned (the new name of a rename)
};

bool ends_with(const std::string &s, const std::string &tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::vector<Call> calls_of(const std::string &trace) {
    std::ifstream in(trace);
    std::map<std::string, std::pair<std::string, bool>> fds;  // fd -> path, directory
    std::vector<Call> out;
    static const std::regex line(R"(^\d+\s+(\w+)\((.*)\)\s+=\s+(-?\d+))");
    static const std::regex quoted("\"([^\"]*)\"");
    std::map<std::string, std::string> pending;  // pid -> a call another thread interrupted
    for (std::string l; std::getline(in, l);) {
        // With several threads strace splits a call in two lines: "PID name(args <unfinished ...>"
        // and later "PID <... name resumed>rest) = ret"; the call counts where it returned.
        const std::string pid = l.substr(0, l.find(' '));
        static const std::string unfinished = " <unfinished ...>";
        if (l.size() > unfinished.size() && ends_with(l, unfinished)) {
            pending[pid] = l.substr(0, l.size() - unfinished.size());
            continue;
        }
        if (size_t r = l.find(" resumed>"); r != std::string::npos && l.find("<... ") != std::string::npos) {
            auto it = pending.find(pid);
            if (it == pending.end()) continue;
            l = it->second + l.substr(r + 9);
            pending.erase(it);
        }
        std::smatch m;
        if (!std::regex_search(l, m, line)) continue;
        std::string name = m[1], args = m[2], ret = m[3];
        std::vector<std::string> q;
        for (auto it = std::sregex_iterator(args.begin(), args.end(), quoted); it != std::sregex_iterator(); ++it)
            q.push_back((*it)[1]);
        std::string fd = args.substr(0, args.find(','));
        if (name == "openat" && !q.empty() && ret != "-1") {
            fds[ret] = {q[0], args.find("O_DIRECTORY") != std::string::npos};
        } else if (name == "socket" && ret != "-1" && args.rfind("AF_INET", 0) == 0) {  // not the hub's
            fds[ret] = {"<socket>", false};
        } else if (name == "fsync" || name == "fdatasync") {
            auto &f = fds[fd];
            out.push_back({f.second ? "dirsync" : "sync", f.first});
        } else if ((name == "sendto" || name == "write") && fds[fd].first == "<socket>") {
            out.push_back({"send", ""});
        } else if (name == "write" || name == "pwrite64") {
            out.push_back({"write", fds[fd].first});
        } else if ((name == "rename" || name == "renameat" || name == "renameat2") && q.size() >= 2) {
            out.push_back({"rename", q[1]});
        } else if ((name == "unlink" || name == "unlinkat") && !q.empty()) {
            out.push_back({"unlink", q[0]});
        }
    }
    return out;
}

// The index of the first call at or after from matching name and path suffix; -1 when none.
long find(const std::vector<Call> &c, size_t from, const std::string &name, const std::string &tail = "") {
    for (size_t i = from; i < c.size(); ++i)
        if (c[i].name == name && ends_with(c[i].path, tail)) return static_cast<long>(i);
    return -1;
}

// A program of the PC found on PATH; empty when missing.
std::string on_path(const std::string &name) {
    const char *path = getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string d; std::getline(dirs, d, ':');)
        if (access((d + "/" + name).c_str(), X_OK) == 0) return d + "/" + name;
    return "";
}

// The leak checker of a sanitizer build cannot run under ptrace.
std::map<std::string, std::string> leak_check_off() {
    const char *old = getenv("ASAN_OPTIONS");
    return {{"ASAN_OPTIONS", std::string(old && *old ? old : "") + (old && *old ? ":" : "") + "detect_leaks=0"}};
}

TEST_F(HostLink, EachCommitReachesTheDiskBeforeTheNextMessage) {
    std::string strace = on_path("strace");
    ASSERT_FALSE(strace.empty()) << "strace is in scripts/packages/host2.list";
    start_peer();
    std::string trace = term.root() + "/strace.txt";
    auto r = term.run({strace, "-f", "-o", trace, "-e",
                       "trace=openat,socket,write,pwrite64,sendto,fsync,fdatasync,rename,renameat,renameat2,unlink,unlinkat",
                       simtest::bin("hostdrv"), "purchase", "3567682554028949", "12500", "1234"},
                      leak_check_off(), 20000);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(has(r.out, "\"result\":0")) << r.out;
    auto c = calls_of(trace);
    long s1 = find(c, 0, "send"), s2 = s1 < 0 ? -1 : find(c, static_cast<size_t>(s1) + 1, "send");
    ASSERT_GE(s1, 0);
    ASSERT_GE(s2, 0);  // the 0200, then the 0220
    long rev = find(c, 0, "rename", "F33V2.DAT");
    long serial = find(c, 0, "rename", "F3.DAT");
    ASSERT_GE(rev, 0);
    ASSERT_GE(serial, 0);
    EXPECT_GE(find(c, 0, "sync", "F33V2.DAT.tmp"), 0);
    EXPECT_LT(rev, s1);
    EXPECT_LT(serial, s1);
    long d1 = find(c, static_cast<size_t>(rev), "dirsync"), d2 = find(c, static_cast<size_t>(serial), "dirsync");
    EXPECT_TRUE(d1 >= 0 && d1 < s1) << d1;
    EXPECT_TRUE(d2 >= 0 && d2 < s1) << d2;
    // The advice: its last write synced, then the pending reversal deleted and the directory synced.
    long last_write = -1;
    for (long i = s1; i < s2; ++i)
        if (c[static_cast<size_t>(i)].name == "write" && ends_with(c[static_cast<size_t>(i)].path, "F35.DAT")) last_write = i;
    ASSERT_GE(last_write, 0);
    long adv_sync = find(c, static_cast<size_t>(last_write), "sync", "F35.DAT");
    long gone = find(c, static_cast<size_t>(s1), "unlink", "F33V2.DAT");
    EXPECT_TRUE(adv_sync > 0 && adv_sync < s2) << adv_sync;
    ASSERT_TRUE(gone > 0 && gone < s2) << gone;
    EXPECT_GT(gone, adv_sync);  // the advice first
    long d3 = find(c, static_cast<size_t>(gone), "dirsync");
    EXPECT_TRUE(d3 > 0 && d3 < s2) << d3;
}

}  // namespace
