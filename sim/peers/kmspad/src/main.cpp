// kmspad [RELAY [CONTROL]]: the key-loading PIN pad on the relay socket RELAY (default
// "/dev/socket/kmspad"), set up through the control socket CONTROL (default
// "/dev/socket/kmspad-ctl"); serves until "quit" comes or it is terminated.
// kmspad ctl WORDS...: sends one control command to the pad (CONTROL from $KMSPAD_CTL, else the
// default) and prints its answer; exit 0, 1 on an "error:" answer, 2 when the pad is not there.
// Both paths are platform paths, mapped under the terminal root.
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "kmspad/kmspad.h"
#include "syscore/termroot.h"

namespace {

volatile sig_atomic_t g_stop = 0;

bool address(const std::string &platform_path, sockaddr_un *a) {
    char mapped[4096];
    if (term_map_path(platform_path.c_str(), mapped, sizeof mapped) < 0) return false;
    if (strlen(mapped) >= sizeof a->sun_path) return false;
    memset(a, 0, sizeof *a);
    a->sun_family = AF_UNIX;
    memcpy(a->sun_path, mapped, strlen(mapped) + 1);
    return true;
}

std::string read_line(int fd) {
    std::string s;
    char c;
    while (s.size() < 65536 && read(fd, &c, 1) == 1 && c != '\n') s += c;
    return s;
}

int ctl(const std::string &path, int argc, char **argv) {
    sockaddr_un a;
    if (!address(path, &a)) return 2;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        fprintf(stderr, "kmspad: no pad at %s\n", path.c_str());
        return 2;
    }
    std::string line;
    for (int i = 0; i < argc; ++i) line += (i ? " " : "") + std::string(argv[i]);
    line += "\n";
    if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 2;
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(fd);
    fputs(out.c_str(), stdout);
    return out.rfind("error:", 0) == 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char **argv) {
    const char *env = getenv("KMSPAD_CTL");
    std::string control = env && *env ? env : "/dev/socket/kmspad-ctl";
    if (argc >= 2 && strcmp(argv[1], "ctl") == 0) return ctl(control, argc - 2, argv + 2);
    std::string relay = argc >= 2 ? argv[1] : "/dev/socket/kmspad";
    if (argc >= 3) control = argv[2];
    signal(SIGTERM, [](int) { g_stop = 1; });
    signal(SIGPIPE, SIG_IGN);

    sockaddr_un a;
    if (!address(control, &a)) return 2;
    unlink(a.sun_path);
    int lfd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (lfd < 0 || bind(lfd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(lfd, 4) != 0) {
        perror("kmspad: control socket");
        return 2;
    }
    kmspad::Pad pad;
    if (!pad.start(relay, 10000)) {
        fprintf(stderr, "kmspad: no relay at %s\n", relay.c_str());
        return 2;
    }
    while (!g_stop) {
        pollfd p = {lfd, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        int fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::istringstream in(read_line(fd));
        std::vector<std::string> words;
        for (std::string w; in >> w;) words.push_back(w);
        std::string reply = !words.empty() && words[0] == "quit" ? "ok\n" : pad.control(words);
        if (write(fd, reply.data(), reply.size()) < 0) {
        }
        close(fd);
        if (!words.empty() && words[0] == "quit") break;
    }
    pad.stop();
    close(lfd);
    unlink(a.sun_path);
    fputs(pad.transcript_text().c_str(), stdout);
    return 0;
}
