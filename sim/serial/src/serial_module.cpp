// Serial ports of the simulated terminal.
//
// "serial add PATH [echo|relay SOCKET|none]" makes a pty whose slave is linked at the mapped PATH
// ("/dev/ttyAMA2", "/dev/ttydev", or any node a test names); the hub holds the master and runs
// the peer on it: echo sends every byte back, relay passes bytes to and from the one client of a
// Unix socket that the hub listens on at the mapped SOCKET path. With "none" nothing reads the
// master (a peer such as socat can link its own pty instead). The hub also keeps one slave
// descriptor open, so that the master never sees a hang-up between two opens of the port.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

#include "sim/hub.h"
#include "sim/protocol.h"

namespace sim {
namespace {

struct Port {
    std::string path, mode, socket_path;
    int master = -1, slave = -1, listen_fd = -1;
    int wake[2] = {-1, -1};
    std::thread thread;
};

std::map<std::string, std::unique_ptr<Port>> g_ports;
int g_connector = 0;     // 0 until the switch is first set
int g_last_102 = -1;
Hub *g_hub = nullptr;

// Writes everything, waiting while the other side is full (a stop request aborts).
bool write_all(int fd, const char *p, size_t n, int wake) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w > 0) {
            p += w;
            n -= static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && errno != EAGAIN && errno != EINTR) return false;
        struct pollfd q[2] = {{fd, POLLOUT, 0}, {wake, POLLIN, 0}};
        poll(q, 2, 100);
        if (q[1].revents) return false;
    }
    return true;
}

void pump(Port *p) {
    int client = -1;
    char buf[4096];
    for (;;) {
        struct pollfd q[4];
        int n = 0;
        q[n++] = {p->wake[0], POLLIN, 0};
        q[n++] = {p->master, POLLIN, 0};
        int lidx = -1, cidx = -1;
        if (p->listen_fd >= 0 && client < 0) {
            lidx = n;
            q[n++] = {p->listen_fd, POLLIN, 0};
        }
        if (client >= 0) {
            cidx = n;
            q[n++] = {client, POLLIN, 0};
        }
        // Without a relay client the master's bytes wait in the pty until one connects.
        if (p->mode == "relay" && client < 0) q[1].events = 0;
        if (poll(q, static_cast<nfds_t>(n), -1) < 0 && errno != EINTR) break;
        if (q[0].revents) break;
        if (lidx >= 0 && (q[lidx].revents & POLLIN)) {
            client = accept4(p->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        }
        if (q[1].revents & POLLIN) {
            ssize_t r = read(p->master, buf, sizeof buf);
            if (r > 0) {
                int to = p->mode == "echo" ? p->master : client;
                if (to >= 0 && !write_all(to, buf, static_cast<size_t>(r), p->wake[0])) {
                    if (to == client) {
                        close(client);
                        client = -1;
                    } else {
                        break;
                    }
                }
            }
        }
        if (cidx >= 0 && (q[cidx].revents & (POLLIN | POLLHUP))) {
            ssize_t r = read(client, buf, sizeof buf);
            if (r <= 0) {
                close(client);
                client = -1;
            } else if (!write_all(p->master, buf, static_cast<size_t>(r), p->wake[0])) {
                break;
            }
        }
    }
    if (client >= 0) close(client);
}

void remove_port(const std::string &path) {
    auto it = g_ports.find(path);
    if (it == g_ports.end()) return;
    Port *p = it->second.get();
    if (p->thread.joinable()) {
        (void)!write(p->wake[1], "q", 1);
        p->thread.join();
    }
    for (int fd : {p->master, p->slave, p->listen_fd, p->wake[0], p->wake[1]})
        if (fd >= 0) close(fd);
    unlink(g_hub->path(path).c_str());
    if (!p->socket_path.empty()) unlink(g_hub->path(p->socket_path).c_str());
    g_ports.erase(it);
}

std::string word(const Request &r, size_t i) { return i < r.words.size() ? r.words[i] : ""; }

Reply add_port(Hub &h, const Request &r) {
    namespace fs = std::filesystem;
    std::string path = word(r, 2), mode = word(r, 3).empty() ? "echo" : word(r, 3);
    if (path.empty() || path[0] != '/') return Reply::error("serial add /dev/NODE [echo|relay SOCKET|none]");
    if (mode != "echo" && mode != "relay" && mode != "none") return Reply::error("unknown peer " + mode);
    remove_port(path);
    auto p = std::make_unique<Port>();
    p->path = path;
    p->mode = mode;
    p->master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (p->master < 0 || grantpt(p->master) != 0 || unlockpt(p->master) != 0)
        return Reply::error(std::string("pty: ") + strerror(errno));
    const char *slave = ptsname(p->master);
    std::string slave_name = slave ? slave : "";
    p->slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (p->slave >= 0) {
        struct termios t;
        if (tcgetattr(p->slave, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(p->slave, TCSANOW, &t);
        }
    }
    fcntl(p->master, F_SETFL, O_NONBLOCK);
    std::string link = h.path(path);
    std::error_code ec;
    fs::create_directories(fs::path(link).parent_path(), ec);
    fs::remove(link, ec);
    fs::create_symlink(slave_name, link, ec);
    if (ec) {
        close(p->master);
        close(p->slave);
        return Reply::error("cannot link " + link + ": " + ec.message());
    }
    if (mode == "relay") {
        p->socket_path = word(r, 4);
        std::string sp = h.path(p->socket_path);
        struct sockaddr_un addr {};
        if (p->socket_path.empty() || sp.size() >= sizeof addr.sun_path) {
            close(p->master);
            close(p->slave);
            unlink(link.c_str());
            return Reply::error("relay wants a socket path that fits 107 characters");
        }
        fs::create_directories(fs::path(sp).parent_path(), ec);
        unlink(sp.c_str());
        p->listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        addr.sun_family = AF_UNIX;
        memcpy(addr.sun_path, sp.c_str(), sp.size() + 1);
        if (bind(p->listen_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
            listen(p->listen_fd, 1) != 0) {
            close(p->master);
            close(p->slave);
            close(p->listen_fd);
            unlink(link.c_str());
            return Reply::error(std::string("relay socket: ") + strerror(errno));
        }
    }
    if (mode != "none") {
        if (pipe2(p->wake, O_CLOEXEC) != 0) return Reply::error("pipe");
        p->thread = std::thread(pump, p.get());
    }
    h.record("serial add " + path + " " + mode + " " + slave_name);
    g_ports[path] = std::move(p);
    return Reply::text(slave_name + "\n");
}

Reply serial_verb(Hub &h, const Request &r) {
    std::lock_guard<std::recursive_mutex> l(h.lock());
    std::string sub = word(r, 1);
    if (sub == "add") return add_port(h, r);
    if (sub == "del") {
        remove_port(word(r, 2));
        return Reply::text("");
    }
    if (sub == "uart3") {
        // From the switch node: setting 101 selects the connector (1, or 0 for connector 3).
        auto setting = parse_int(word(r, 2), 0, 0xFFFF), value = parse_int(word(r, 3), 0, 0xFFFF);
        if (!setting || !value) return Reply::error("serial uart3 SETTING VALUE");
        if (*setting == 101) g_connector = *value == 1 ? 1 : 3;
        if (*setting == 102) g_last_102 = static_cast<int>(*value);
        h.record("uart3 switch " + word(r, 2) + " " + word(r, 3));
        return Reply::text("");
    }
    if (sub == "connector") return Reply::text(std::to_string(g_connector) + "\n");
    if (sub.empty() || sub == "list") {
        std::string out;
        for (auto &[path, p] : g_ports) out += path + " " + p->mode + "\n";
        return Reply::text(out);
    }
    return Reply::error("serial: list | add /dev/NODE [echo|relay SOCKET|none] | del /dev/NODE | connector");
}

void init_serial(Hub &h) {
    g_hub = &h;
    std::error_code ec;
    std::filesystem::create_directories(h.path("/dev"), ec);
    std::ofstream(h.path("/dev/ttyuart3"));  // the switch node (served in-process)
    h.add_verb("serial", "serial [list|add NODE [echo|relay SOCK|none]|del NODE|connector] - serial ports",
               serial_verb);
    h.add_status([](Hub &) { return "uart3 connector " + std::to_string(g_connector) + "\n"; });
    h.on_shutdown([] {
        while (!g_ports.empty()) remove_port(g_ports.begin()->first);
    });
}

}  // namespace

SIM_HUB_MODULE(serial, init_serial);

}  // namespace sim
