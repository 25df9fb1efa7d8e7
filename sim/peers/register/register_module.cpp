// Hub module "register": "simctl register load FILE|send N=TEXT ...|release|wait [MS]|ledger|close"
// forwards the command to the running register peer's control socket ("registerpeer --serve")
// and answers with its reply.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "sim/hub.h"

namespace {

sim::Reply forward(sim::Hub &hub, const sim::Request &r) {
    if (r.words.size() < 2) return sim::Reply::error("usage: register load FILE|send N=TEXT ...|release|wait [MS]|ledger|close|quit");
    std::string line;
    // The words after "register" are joined again with single spaces, so "register wait 500" goes
    // out as "wait 500". The peer splits the line at whitespace, so a word must not contain a
    // space itself.
    for (size_t i = 1; i < r.words.size(); ++i) line += (i > 1 ? " " : "") + r.words[i];
    line += "\n";
    std::string path = hub.root() + "/sim/register/ctl.sock";
    sockaddr_un a{};
    // A path as long as sun_path is refused too, because the copy below also takes the terminating
    // zero.
    if (path.size() >= sizeof a.sun_path) return sim::Reply::error("register: path too long");
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    a.sun_family = AF_UNIX;
    memcpy(a.sun_path, path.c_str(), path.size() + 1);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        if (fd >= 0) close(fd);
        return sim::Reply::error("register: no register peer running");
    }
    std::string reply;
    if (write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
        char buf[512];
        pollfd p{fd, POLLIN, 0};
        // The 12 s exceed the peer's longest "wait" of 10 s, so its own "timeout" line arrives
        // first. The limit starts again with each piece read.
        while (reply.find('\n') == std::string::npos && poll(&p, 1, 12000) > 0) {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) break;
            reply.append(buf, static_cast<size_t>(n));
        }
    }
    close(fd);
    // rfind at position 0 is a prefix test, which catches both "error: ..." and a failed script's
    // "error step K: ...". A short write leaves the reply empty and ends here as well.
    if (reply.rfind("error", 0) == 0 || reply.rfind("timeout", 0) == 0 || reply.empty())
        return sim::Reply::error(reply.empty() ? "register: no reply" : reply);
    return sim::Reply::text(reply);
}

void init_register(sim::Hub &h) {
    h.add_verb("register", "register load FILE|send N=TEXT ...|release|wait [MS]|ledger|close|quit - drive the register peer", forward);
}

}  // namespace

SIM_HUB_MODULE(register_peer, init_register);
