// pedshutdown: the PIN-entry daemon's shutdown socket "/tmp/PED_SHUTDOWN_SERVER" under the
// terminal root, with a scripted answer per word.
//
//   pedshutdown serve            serves until killed
//   pedshutdown ctl WORD ANSWER [DELAY_MS]
//                                ANSWER is the text to send, or "none" (close without answer);
//                                the answer leaves after DELAY_MS of simulated time
//
// The script is "<root>/sim/pedshutdown.script" (lines "WORD ANSWER DELAY_MS", read for each
// connection; a word without a line is answered "yes"); each word received is appended to
// "<root>/sim/pedshutdown.log" as "<simulated ms> WORD".
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>

#include "sim/client.h"
#include "syscore/termroot.h"

namespace {

std::string script_path() { return std::string(term_root()) + "/sim/pedshutdown.script"; }

std::map<std::string, std::pair<std::string, long>> load_script() {
    std::map<std::string, std::pair<std::string, long>> m;
    std::ifstream in(script_path());
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string w, a;
        long delay = 0;
        if (ls >> w >> a) {
            ls >> delay;
            m[w] = {a, delay};
        }
    }
    return m;
}

int ctl(int argc, char **argv) {
    if (argc < 4) return 2;
    auto m = load_script();
    m[argv[2]] = {argv[3], argc > 4 ? atol(argv[4]) : 0};
    std::ofstream out(script_path(), std::ios::trunc);
    for (auto &[w, a] : m) out << w << ' ' << a.first << ' ' << a.second << '\n';
    return out ? 0 : 1;
}

int serve() {
    std::string path = term::map_path("/tmp/PED_SHUTDOWN_SERVER");
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof a.sun_path) return 1;
    memcpy(a.sun_path, path.c_str(), path.size() + 1);
    unlink(path.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 16) != 0) {
        perror("pedshutdown");
        return 1;
    }
    signal(SIGPIPE, SIG_IGN);
    std::string log = std::string(term_root()) + "/sim/pedshutdown.log";
    for (;;) {
        int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        char buf[128] = {};
        ssize_t n = read(c, buf, sizeof buf - 1);
        std::string word(buf, n > 0 ? static_cast<size_t>(n) : 0);
        std::ofstream(log, std::ios::app) << sim::mono_ns() / 1000000 << ' ' << word << '\n';
        auto m = load_script();
        std::string answer = "yes";
        long delay = 0;
        if (m.count(word)) std::tie(answer, delay) = m[word];
        if (delay > 0) sim::sleep_until_mono_ns(sim::mono_ns() + delay * 1000000LL);
        if (answer != "none") (void)!write(c, answer.data(), answer.size());
        close(c);
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc >= 2 && strcmp(argv[1], "serve") == 0) return serve();
    if (argc >= 2 && strcmp(argv[1], "ctl") == 0) return ctl(argc, argv);
    fprintf(stderr, "usage: pedshutdown serve | ctl WORD ANSWER|none [DELAY_MS]\n");
    return 2;
}
