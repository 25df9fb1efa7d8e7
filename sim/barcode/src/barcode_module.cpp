// Hub module "barcode": the USB barcode reader behind port 13. While plugged, the hub serves a
// sequenced-packet socket at the reader's node ("/dev/ttyACM0" unless "plug" names another, as
// the property "persist.sys.port13.dev" does for the port), and each scan goes to every program
// that has the port open:
//   kind stream    one packet per byte: the bytes as they come;
//   kind message   one packet per scan: a read asking for fewer bytes than the scan gets -3418
//                  from the port and the scan stays;
//   unplug         the connections close (the next read gets -3403) and the node goes away
//                  (opens get -1005, reads of the closed port -1006) until "plug".
// A thread of the module takes the connections as they come and closes those whose program has
// gone, so that a program that opens the port again and again without a scan never meets a full
// listening queue (its open would block); a scan takes the pending ones first.
//   simctl barcode plug [NODE] | unplug | kind stream|message | scan TEXT | scanhex HEX | state
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "sim/hub.h"
#include "sim/protocol.h"

namespace sim {
namespace {

struct Reader {
    std::string node = "/dev/ttyACM0";
    bool message = false;
    int listen_fd = -1;
    std::vector<int> clients;
};
Reader g;
Hub *g_hub = nullptr;

void accept_pending() {
    if (g.listen_fd < 0) return;
    for (int c; (c = accept4(g.listen_fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) g.clients.push_back(c);
}

// The accepting thread: polls the listener, the connections and the wake-up pipe that a plug, an
// unplug or the shutdown writes to.
struct Acceptor {
    std::thread thread;
    int wake[2] = {-1, -1};
    std::atomic<bool> stop{false};
};
// Never destroyed: a hub that ends without its shutdown must not meet a joinable thread.
Acceptor &g_acceptor = *new Acceptor;

void wake_acceptor() {
    if (g_acceptor.wake[1] >= 0) (void)!write(g_acceptor.wake[1], "x", 1);
}

// Closes the connections whose program hung up (hub lock held). A reader sends nothing to the
// scanner: whatever a program wrote is dropped.
void reap_gone() {
    for (size_t i = 0; i < g.clients.size();) {
        pollfd p{g.clients[i], POLLIN, 0};
        char b[256];
        bool gone = false;
        if (poll(&p, 1, 0) > 0) {
            if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) gone = true;
            else if (p.revents & POLLIN) gone = recv(g.clients[i], b, sizeof b, MSG_DONTWAIT) == 0;
        }
        if (gone) {
            close(g.clients[i]);
            g.clients.erase(g.clients.begin() + static_cast<long>(i));
            continue;
        }
        ++i;
    }
}

void accept_loop(Hub &h) {
    while (!g_acceptor.stop) {
        std::vector<pollfd> fds{{g_acceptor.wake[0], POLLIN, 0}};
        {
            std::lock_guard<std::recursive_mutex> l(h.lock());
            if (g.listen_fd >= 0) fds.push_back({g.listen_fd, POLLIN, 0});
            for (int c : g.clients) fds.push_back({c, POLLIN, 0});
        }
        if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
        if (fds[0].revents) {
            char b[64];
            (void)!read(g_acceptor.wake[0], b, sizeof b);
        }
        std::lock_guard<std::recursive_mutex> l(h.lock());
        accept_pending();
        reap_gone();
    }
}

void unplug() {
    accept_pending();
    // Shut down first: the accepting thread's poll may still hold the sockets, and a reader must
    // see the end at once, a new opener a refusal.
    for (int c : g.clients) {
        shutdown(c, SHUT_RDWR);
        close(c);
    }
    g.clients.clear();
    if (g.listen_fd >= 0) {
        shutdown(g.listen_fd, SHUT_RDWR);
        close(g.listen_fd);
        unlink(g_hub->path(g.node).c_str());
    }
    g.listen_fd = -1;
    wake_acceptor();
}

std::string plug(const std::string &node) {
    unplug();
    if (!node.empty()) g.node = node;
    std::string path = g_hub->path(g.node);
    struct sockaddr_un a {};
    if (path.size() >= sizeof a.sun_path) return "node path too long";
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    unlink(path.c_str());
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    a.sun_family = AF_UNIX;
    memcpy(a.sun_path, path.c_str(), path.size() + 1);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 8) != 0) {
        std::string err = strerror(errno);
        if (fd >= 0) close(fd);
        return "cannot serve " + g.node + ": " + err;
    }
    g.listen_fd = fd;
    wake_acceptor();
    return "";
}

void deliver(const std::string &packet) {
    for (size_t i = 0; i < g.clients.size();) {
        if (send(g.clients[i], packet.data(), packet.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
            errno != EAGAIN) {
            close(g.clients[i]);
            g.clients.erase(g.clients.begin() + static_cast<long>(i));
            continue;
        }
        ++i;
    }
}

bool unhex(const std::string &h, std::string *out) {
    auto nib = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                            : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    if (h.size() % 2) return false;
    for (size_t i = 0; i < h.size(); i += 2) {
        int a = nib(h[i]), b = nib(h[i + 1]);
        if (a < 0 || b < 0) return false;
        out->push_back(static_cast<char>(a << 4 | b));
    }
    return true;
}

std::string state() {
    return "barcode " + std::string(g.listen_fd >= 0 ? "plugged " : "unplugged ") + g.node +
           (g.message ? " message" : " stream") + "\n";
}

Reply barcode_verb(Hub &h, const Request &r) {
    std::lock_guard<std::recursive_mutex> l(h.lock());
    std::string sub = r.words.size() > 1 ? r.words[1] : "";
    std::string arg = r.words.size() > 2 ? r.words[2] : "";
    if (sub.empty() || sub == "state") return Reply::text(state());
    if (sub == "plug") {
        if (!arg.empty() && arg[0] != '/') return Reply::error("barcode plug [/dev/NODE]");
        std::string err = plug(arg);
        if (!err.empty()) return Reply::error(err);
        h.record("barcode plug " + g.node);
        return Reply::text(state());
    }
    if (sub == "unplug") {
        unplug();
        h.record("barcode unplug");
        return Reply::text(state());
    }
    if (sub == "kind") {
        if (arg != "stream" && arg != "message") return Reply::error("barcode kind stream|message");
        g.message = arg == "message";
        return Reply::text(state());
    }
    if (sub == "scan" || sub == "scanhex") {
        std::string code;
        if (sub == "scan") code = arg;
        else if (!unhex(arg, &code)) return Reply::error("barcode scanhex HEX");
        if (code.empty()) return Reply::error("barcode scan TEXT");
        if (g.listen_fd < 0) return Reply::error("barcode reader unplugged");
        accept_pending();
        if (g.message) deliver(code);
        else
            for (char c : code) deliver(std::string(1, c));
        return Reply::text("");
    }
    return Reply::error("barcode: state | plug [NODE] | unplug | kind stream|message | scan TEXT | scanhex HEX");
}

void init_barcode(Hub &h) {
    g_hub = &h;
    h.add_verb("barcode", "barcode [plug [NODE]|unplug|kind K|scan TEXT|scanhex HEX] - USB barcode reader",
               barcode_verb);
    h.add_status([](Hub &) { return state(); });
    if (pipe2(g_acceptor.wake, O_CLOEXEC | O_NONBLOCK) == 0) g_acceptor.thread = std::thread(accept_loop, std::ref(h));
    h.on_shutdown([&h] {
        g_acceptor.stop = true;
        wake_acceptor();
        if (g_acceptor.thread.joinable()) g_acceptor.thread.join();
        std::lock_guard<std::recursive_mutex> l(h.lock());
        unplug();
    });
}

}  // namespace

SIM_HUB_MODULE(barcode, init_barcode);

}  // namespace sim
