// simctl: drives a simulated terminal through its hub.
//   simctl [--root DIR] VERB [ARGS...]     (default root: $TERMINAL_ROOT)
//   simctl help                            lists the verbs
//   simctl run --uid U [--gid G] [--no-caps] -- PROGRAM [ARGS...]
//                                          runs PROGRAM (same pid) under the kernel's uid U and
//                                          gid G (needs root unless U is simctl's own uid); the
//                                          PC's file permissions do not bind it (the terminal
//                                          root belongs to the PC's user), unless --no-caps:
//                                          then it holds no capability at all (uid 0 included)
//                                          and file modes bind it as they bind a process of the
//                                          terminal
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <grp.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sim/client.h"
#include "syscore/termroot.h"

// Switches the process to uid and gid for real. The permissions of the PC's files (the terminal
// root and the build belong to the PC's user) are overridden through ambient capabilities, so
// that the program reaches the simulated terminal as every program of the terminal does; what
// the terminal's services see of it (SO_PEERCRED, binder's sender) is the kernel's uid.
// With no_caps (after drop_bounding_set) it keeps nothing.
static int switch_identity(uid_t uid, gid_t gid, bool no_caps) {
    if (getuid() == uid && getgid() == gid) return 0;
    if (geteuid() != 0) {
        fprintf(stderr, "simctl run: switching to uid %u needs root\n", static_cast<unsigned>(uid));
        return -1;
    }
    static const int kKept[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER};
    if (prctl(PR_SET_KEEPCAPS, no_caps ? 0 : 1, 0, 0, 0) != 0 || setgroups(0, nullptr) != 0 ||
        setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0) {
        perror("simctl run: switching identity");
        return -1;
    }
    if (no_caps) return 0;
    __user_cap_header_struct hdr{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &hdr, data) != 0) {
        perror("simctl run: capget");
        return -1;
    }
    uint32_t keep = 0;
    for (int c : kKept) keep |= 1u << c;
    data[0].effective = data[0].permitted & keep;
    data[0].inheritable = data[0].permitted & keep;
    data[1].effective = data[1].inheritable = 0;
    if (syscall(SYS_capset, &hdr, data) != 0) {
        perror("simctl run: capset");
        return -1;
    }
    for (int c : kKept)
        if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, c, 0, 0) != 0) {
            perror("simctl run: ambient capability");
            return -1;
        }
    return 0;
}

// --no-caps, before the switch (it needs CAP_SETPCAP): empties the bounding set, so that no exec,
// of a root program either, gets a capability back. Without root there is nothing to give up.
static int drop_bounding_set() {
    for (int c = 0; prctl(PR_CAPBSET_READ, c, 0, 0, 0) >= 0; ++c)
        if (prctl(PR_CAPBSET_READ, c, 0, 0, 0) == 1 && prctl(PR_CAPBSET_DROP, c, 0, 0, 0) != 0 && geteuid() == 0) {
            perror("simctl run: bounding set");
            return -1;
        }
    return 0;
}

// --no-caps, after the switch: no ambient, permitted, effective or inheritable capability.
static int drop_capabilities() {
    __user_cap_header_struct hdr{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[2]{};
    if (prctl(PR_SET_KEEPCAPS, 0, 0, 0, 0) != 0 || prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 ||
        syscall(SYS_capset, &hdr, none) != 0) {
        perror("simctl run: dropping capabilities");
        return -1;
    }
    return 0;
}

// "run": becomes the program under the kernel's uid U and gid G.
static int run_as(const std::vector<std::string> &words) {
    std::string uid, gid;
    bool no_caps = false;
    size_t i = 1;
    for (; i < words.size() && words[i] != "--"; ++i) {
        if (words[i] == "--uid" && i + 1 < words.size())
            uid = words[++i];
        else if (words[i] == "--no-caps")
            no_caps = true;
        else if (words[i] == "--gid" && i + 1 < words.size())
            gid = words[++i];
        else {
            fprintf(stderr, "simctl run: unknown option %s\n", words[i].c_str());
            return 2;
        }
    }
    if (uid.empty() || i + 1 >= words.size()) {
        fprintf(stderr, "usage: simctl run --uid U [--gid G] [--no-caps] -- PROGRAM [ARGS...]\n");
        return 2;
    }
    if (gid.empty()) gid = uid;
    // Binder transactions of the program carry the same uid (a hub without binder says no).
    sim::hub_request({"binder", "euid", std::to_string(getpid()), uid});
    // The hub knows the program (for the platform's process list); a hub without it says no.
    {
        std::vector<std::string> reg = {"ident", "run", std::to_string(getpid()), uid};
        for (size_t j = i + 1; j < words.size(); ++j) reg.push_back(words[j]);
        sim::hub_request(reg);
    }
    if ((no_caps && drop_bounding_set() != 0) ||
        switch_identity(static_cast<uid_t>(strtoul(uid.c_str(), nullptr, 10)),
                        static_cast<gid_t>(strtoul(gid.c_str(), nullptr, 10)), no_caps) != 0 ||
        (no_caps && drop_capabilities() != 0))
        return 2;
    std::vector<char *> args;
    for (size_t j = i + 1; j < words.size(); ++j)
        args.push_back(const_cast<char *>(words[j].c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    perror("simctl run: exec");
    return 127;
}

int main(int argc, char **argv) {
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--root") && i + 1 < argc && words.empty()) {
            setenv("TERMINAL_ROOT", argv[++i], 1);
            term_root_reload();
        } else {
            words.emplace_back(argv[i]);
        }
    }
    if (words.empty()) words.emplace_back("help");
    if (!term_root()[0]) {
        fprintf(stderr, "simctl: no terminal root: set TERMINAL_ROOT or pass --root DIR\n");
        return 2;
    }
    if (words[0] == "run") return run_as(words);
    std::string body;
    int r = sim::hub_request(words, &body);
    if (r < 0) {
        fprintf(stderr, "simctl: no hub answers at %s\n", sim::hub_socket_path().c_str());
        return 2;
    }
    if (r == 0) {
        fwrite(body.data(), 1, body.size(), stdout);
        return 0;
    }
    fprintf(stderr, "simctl: %s\n", body.c_str());
    return 1;
}
