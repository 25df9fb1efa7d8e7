// mgmtsrv --script FILE [--root DIR]: serves the script on a loopback port (printed as
// "port=N" and written to "<root>/sim/mgmtsrv/port") until its standard input closes.
// Control socket "<root>/sim/mgmtsrv/ctl.sock" (the hub's "simctl mgmtsrv ..." forwards to it),
// one line in, one line out:
//   load FILE        serve the script FILE from the next request on
//   ledger           the ledger's path
//   wait CMD [N]     answers "ok" once N (default 1) frames of command CMD (hex) have arrived
//                    since start, "timeout" after 10 s
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "mgmtsrv.h"

namespace {

bool load_script(const std::string &file, mgmtsrv::Script *s, std::string *err) {
    std::ifstream in(file);
    if (!in) {
        *err = "cannot read " + file;
        return false;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    return mgmtsrv::parse_script(ss.str(), s, err);
}

std::string control(mgmtsrv::Server &srv, const std::string &root, const std::string &line) {
    std::istringstream in(line);
    std::string verb, arg, count;
    in >> verb >> arg >> count;
    if (verb == "load" && !arg.empty()) {
        mgmtsrv::Script s;
        std::string err;
        if (!load_script(arg, &s, &err)) return "error " + err;
        srv.set_script(s);
        return "ok";
    }
    if (verb == "ledger") return root + "/sim/mgmtsrv/ledger.jsonl";
    if (verb == "wait" && !arg.empty()) {
        char *end = nullptr;
        long cmd = strtol(arg.c_str(), &end, 16);
        long n = count.empty() ? 1 : strtol(count.c_str(), nullptr, 10);
        if (*end || cmd < 0 || cmd > 255 || n < 1) return "error wait CMD [N]";
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            long seen = 0;
            for (const auto &f : srv.frames()) seen += f.cmd == cmd;
            if (seen >= n) return "ok " + std::to_string(seen);
            if (std::chrono::steady_clock::now() > until) return "timeout " + std::to_string(seen);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return "error load FILE | ledger | wait CMD [N]";
}

int listen_unix(const std::string &path) {
    sockaddr_un a{};
    if (path.size() >= sizeof a.sun_path) return -1;
    unlink(path.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    a.sun_family = AF_UNIX;
    memcpy(a.sun_path, path.c_str(), path.size() + 1);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 8) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int main(int argc, char **argv) {
    std::string script_file, root;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--script")) script_file = argv[i + 1];
        else if (!strcmp(argv[i], "--root")) root = argv[i + 1];
    }
    if (root.empty() && getenv("TERMINAL_ROOT")) root = getenv("TERMINAL_ROOT");
    // The simulated clock is the hub's of this root.
    if (!root.empty()) setenv("TERMINAL_ROOT", root.c_str(), 1);
    mgmtsrv::Script s;
    std::string err;
    if (!load_script(script_file, &s, &err)) {
        fprintf(stderr, "mgmtsrv: %s\n", err.c_str());
        return 2;
    }
    mgmtsrv::Server srv(root, s);
    int ctl = -1;
    if (!root.empty()) {
        std::string dir = root + "/sim/mgmtsrv";
        mkdir((root + "/sim").c_str(), 0755);
        mkdir(dir.c_str(), 0755);
        std::ofstream(dir + "/port") << srv.port() << "\n";
        ctl = listen_unix(dir + "/ctl.sock");
    }
    printf("port=%d\n", srv.port());
    fflush(stdout);
    // Standard input closing ends the server; control requests are served one at a time.
    for (;;) {
        pollfd p[2] = {{0, POLLIN, 0}, {ctl, POLLIN, 0}};
        if (poll(p, ctl >= 0 ? 2 : 1, -1) < 0) continue;
        if (p[0].revents) {
            char c;
            if (read(0, &c, 1) <= 0) break;
        }
        if (ctl >= 0 && (p[1].revents & POLLIN)) {
            int c = accept4(ctl, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::string line;
            char buf[512];
            pollfd cp{c, POLLIN, 0};
            while (line.find('\n') == std::string::npos && poll(&cp, 1, 2000) > 0) {
                ssize_t n = read(c, buf, sizeof buf);
                if (n <= 0) break;
                line.append(buf, static_cast<size_t>(n));
            }
            line = line.substr(0, line.find('\n'));
            std::string reply = control(srv, root, line) + "\n";
            ssize_t w = write(c, reply.data(), reply.size());
            (void)w;
            close(c);
        }
    }
    if (ctl >= 0) unlink((root + "/sim/mgmtsrv/ctl.sock").c_str());
    return 0;
}
