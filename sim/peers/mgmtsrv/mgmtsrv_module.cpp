// Hub module "mgmtsrv": "simctl mgmtsrv load FILE|ledger|wait CMD [N]" forwards the
// command to the running management server's control socket and answers with its reply.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "sim/hub.h"

namespace {

// Joins the words after the verb into one newline-terminated line, sends it over a fresh Unix
// socket connection and turns the answer into a Reply; nothing is kept between calls.
sim::Reply forward(sim::Hub &hub, const sim::Request &r) {
    if (r.words.size() < 2) return sim::Reply::error("usage: mgmtsrv load FILE|ledger|wait CMD [N]");
    std::string line;
    // Starts at 1 to leave out the verb: "mgmtsrv wait 55 2" is sent as "wait 55 2".
    for (size_t i = 1; i < r.words.size(); ++i) line += (i > 1 ? " " : "") + r.words[i];
    line += "\n";
    std::string path = hub.root() + "/sim/mgmtsrv/ctl.sock";
    sockaddr_un a{};
    // Equal length is refused too, since the copy below includes the terminating NUL.
    if (path.size() >= sizeof a.sun_path) return sim::Reply::error("mgmtsrv: path too long");
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    a.sun_family = AF_UNIX;
    memcpy(a.sun_path, path.c_str(), path.size() + 1);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        if (fd >= 0) close(fd);
        return sim::Reply::error("mgmtsrv: no management server running");
    }
    std::string reply;
    if (write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
        char buf[512];
        pollfd p{fd, POLLIN, 0};
        // A stream can deliver the reply in pieces, so reading goes on until a newline; the 12 s
        // limit restarts with each wait.
        while (reply.find('\n') == std::string::npos && poll(&p, 1, 12000) > 0) {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) break;
            reply.append(buf, static_cast<size_t>(n));
        }
    }
    close(fd);
    // Empty covers a short write, a time-out and a close before the first byte.
    if (reply.rfind("error", 0) == 0 || reply.rfind("timeout", 0) == 0 || reply.empty())
        return sim::Reply::error(reply.empty() ? "mgmtsrv: no reply" : reply);
    return sim::Reply::text(reply);
}

void init_mgmtsrv(sim::Hub &h) {
    h.add_verb("mgmtsrv", "mgmtsrv load FILE|ledger|wait CMD [N] - drive the management server", forward);
}

}  // namespace

SIM_HUB_MODULE(mgmtsrv, init_mgmtsrv);
