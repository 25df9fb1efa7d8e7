// Hub module "hid": external HID devices on hidraw nodes, device events, and the sysfs files of
// the buzzer and the vibration motor (see sim/hid.h). Verbs run one at a time under the hub's
// lock; a thread of the module accepts connections to the nodes as they come and closes those
// whose reader has gone, and a report or an unplug takes the pending ones first, so a reader that
// connected just before a report always gets it.
#include "sim/hid.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "sim/hub.h"

namespace {

struct Device {
    std::string kind;
    int listen_fd = -1;
    std::vector<int> clients;
};

std::map<long, Device> &devices() {
    static auto *d = new std::map<long, Device>;
    return *d;
}

const char *const kSysfsFiles[] = {SIM_HID_SYSFS_ATTRS};

void mkdirs(const std::string &dir) {
    for (size_t i = 1; i <= dir.size(); i++)
        if (i == dir.size() || dir[i] == '/') mkdir(dir.substr(0, i).c_str(), 0755);
}

// 64 bits: a sender is any 32-bit port number, past a 32-bit long.
bool parse_long(const std::string &s, int64_t lo, int64_t hi, int64_t *out) {
    char *end = nullptr;
    errno = 0;
    long long v = strtoll(s.c_str(), &end, 10);
    if (s.empty() || *end || errno || v < lo || v > hi) return false;
    *out = v;
    return true;
}

std::string node_name(long n) { return "hidraw" + std::to_string(n); }

// Device n's report descriptor file, under the root.
std::string desc_path(sim::Hub &h, long n) {
    return h.path("/sys/class/hidraw/" + node_name(n) + "/device/report_descriptor");
}

// Device n's place in the device tree, as its events name it.
std::string dev_path(long n) {
    return "/devices/platform/usb/1-1/1-1:1.0/0003:1A2C:0E24.0001/hidraw/" + node_name(n);
}

void accept_pending(Device &d) {
    for (;;) {
        int c = accept4(d.listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (c < 0) return;
        d.clients.push_back(c);
    }
}

// The accepting thread: polls every node's listener and readers, and the wake-up pipe that a
// plug, an unplug or the shutdown writes to.
struct Acceptor {
    std::thread thread;
    int wake[2] = {-1, -1};
    std::atomic<bool> stop{false};
};

Acceptor &acceptor() {
    static auto *a = new Acceptor;
    return *a;
}

void wake_acceptor() {
    if (acceptor().wake[1] >= 0) (void)!write(acceptor().wake[1], "x", 1);
}

// Closes the readers that hung up (lock held). Readers never send, so a readable reader has gone.
void reap_gone(Device &d) {
    for (size_t c = 0; c < d.clients.size();) {
        pollfd p{d.clients[c], POLLIN, 0};
        char b;
        if (poll(&p, 1, 0) > 0 && ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 ||
                                   recv(d.clients[c], &b, 1, MSG_DONTWAIT | MSG_PEEK) == 0)) {
            close(d.clients[c]);
            d.clients.erase(d.clients.begin() + (long)c);
            continue;
        }
        c++;
    }
}

void accept_loop(sim::Hub &h) {
    Acceptor &a = acceptor();
    while (!a.stop) {
        std::vector<pollfd> fds{{a.wake[0], POLLIN, 0}};
        {
            std::lock_guard<std::recursive_mutex> g(h.lock());
            for (auto &kv : devices()) {
                fds.push_back({kv.second.listen_fd, POLLIN, 0});
                for (int c : kv.second.clients) fds.push_back({c, POLLIN, 0});
            }
        }
        if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
        if (fds[0].revents) {
            char b[64];
            (void)!read(a.wake[0], b, sizeof b);
        }
        std::lock_guard<std::recursive_mutex> g(h.lock());
        for (auto &kv : devices()) {
            accept_pending(kv.second);
            reap_gone(kv.second);
        }
    }
}

// Sends one device event to every listener in the folder; listeners that are gone are removed.
int send_uevent(sim::Hub &h, uint32_t sender, const std::string &text) {
    std::string dir = h.path(SIM_UEVENT_DIR);
    std::string msg(4, '\0');
    for (int i = 0; i < 4; i++) msg[(size_t)i] = (char)(sender >> (8 * i));
    msg += text;
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    int sent = 0;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::string p = dir + "/" + e->d_name;
            sockaddr_un a{};
            if (p.size() >= sizeof a.sun_path) continue;
            a.sun_family = AF_UNIX;
            memcpy(a.sun_path, p.c_str(), p.size() + 1);
            if (sendto(fd, msg.data(), msg.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                       reinterpret_cast<sockaddr *>(&a), sizeof a) >= 0)
                sent++;
            else if (errno == ECONNREFUSED)
                unlink(p.c_str());
        }
        closedir(d);
    }
    close(fd);
    return sent;
}

std::string add_event(long n) {
    std::string name = node_name(n), path = dev_path(n);
    return "add@" + path + std::string(1, '\0') + "ACTION=add" + std::string(1, '\0') + "DEVPATH=" +
           path + std::string(1, '\0') + "SUBSYSTEM=hidraw" + std::string(1, '\0') + "DEVNAME=" + name;
}

std::string remove_event(long n) {
    return "remove@" + dev_path(n) + std::string(1, '\0') + "ACTION=remove";
}

void unplug(sim::Hub &h, long n) {
    auto it = devices().find(n);
    if (it == devices().end()) return;
    Device &d = it->second;
    accept_pending(d);
    // Shut down first: the accepting thread's poll may still hold the sockets, and a reader must
    // see the end at once, a new opener a refusal.
    for (int c : d.clients) {
        shutdown(c, SHUT_RDWR);
        close(c);
    }
    shutdown(d.listen_fd, SHUT_RDWR);
    close(d.listen_fd);
    unlink(h.path("/dev/" + node_name(n)).c_str());
    unlink(desc_path(h, n).c_str());
    devices().erase(it);
    wake_acceptor();
}

sim::Reply plug(sim::Hub &h, long n, const std::string &kind) {
    static const std::map<std::string, std::vector<uint8_t>> kDesc = {
        {"keyboard", {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07}},
        {"mouse", {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x01}},
        {"other", {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15}},
    };
    auto k = kDesc.find(kind);
    if (k == kDesc.end()) return sim::Reply::error("kind: keyboard, mouse or other");
    unplug(h, n);
    std::string desc = desc_path(h, n);
    mkdirs(desc.substr(0, desc.rfind('/')));
    std::ofstream(desc, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(k->second.data()), (long)k->second.size());
    std::string node = h.path("/dev/" + node_name(n));
    sockaddr_un a{};
    if (node.size() >= sizeof a.sun_path) return sim::Reply::error("root path too long");
    mkdirs(node.substr(0, node.rfind('/')));
    unlink(node.c_str());
    Device d;
    d.kind = kind;
    d.listen_fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    a.sun_family = AF_UNIX;
    memcpy(a.sun_path, node.c_str(), node.size() + 1);
    if (d.listen_fd < 0 || bind(d.listen_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        listen(d.listen_fd, 16) != 0) {
        if (d.listen_fd >= 0) close(d.listen_fd);
        return sim::Reply::error(std::string("node: ") + strerror(errno));
    }
    chmod(node.c_str(), 0666);
    devices()[n] = d;
    wake_acceptor();
    h.record("hid plug " + std::to_string(n) + " " + kind);
    send_uevent(h, 0, add_event(n));
    return sim::Reply::text("");
}

sim::Reply report(sim::Hub &h, long n, const std::string &hex) {
    auto it = devices().find(n);
    if (it == devices().end()) return sim::Reply::error("hidraw" + std::to_string(n) + " not plugged");
    if (hex.size() != 16 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return sim::Reply::error("report: 16 hex digits");
    uint8_t r[8];
    for (int i = 0; i < 8; i++) r[i] = (uint8_t)std::stoul(hex.substr((size_t)i * 2, 2), nullptr, 16);
    Device &d = it->second;
    accept_pending(d);
    for (size_t c = 0; c < d.clients.size();) {
        if (send(d.clients[c], r, sizeof r, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN) {
            close(d.clients[c]);
            d.clients.erase(d.clients.begin() + (long)c);
            continue;
        }
        c++;
    }
    (void)h;
    return sim::Reply::text(std::to_string(d.clients.size()) + "\n");
}

sim::Reply verb_hid(sim::Hub &h, const sim::Request &r) {
    const auto &w = r.words;
    int64_t n;
    if (w.size() >= 3 && parse_long(w[2], 0, 255, &n)) {
        if (w[1] == "plug" && w.size() == 4) return plug(h, n, w[3]);
        if (w[1] == "report" && w.size() == 4) return report(h, n, w[3]);
        if (w[1] == "unplug" && w.size() == 3) {
            if (!devices().count(n)) return sim::Reply::error("hidraw" + std::to_string(n) + " not plugged");
            unplug(h, n);
            h.record("hid unplug " + std::to_string(n));
            send_uevent(h, 0, remove_event(n));
            return sim::Reply::text("");
        }
    }
    return sim::Reply::error("usage: hid plug N keyboard|mouse|other | report N HEX16 | unplug N");
}

sim::Reply verb_uevent(sim::Hub &h, const sim::Request &r) {
    const auto &w = r.words;
    size_t at = 1;
    int64_t sender = 0;
    if (w.size() > 2 && w[1] == "--sender") {
        if (!parse_long(w[2], 0, 0xFFFFFFFF, &sender)) return sim::Reply::error("bad sender");
        at = 3;
    }
    if (at >= w.size()) return sim::Reply::error("usage: uevent [--sender P] TEXT");
    std::string text;
    for (size_t i = at; i < w.size(); i++) text += (i > at ? " " : "") + w[i];
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '0') {
            out += '\0';
            i++;
        } else {
            out += text[i];
        }
    }
    if (out.size() > SIM_UEVENT_TEXT_MAX) return sim::Reply::error("text too long");
    int sent = send_uevent(h, (uint32_t)sender, out);
    return sim::Reply::text(std::to_string(sent) + "\n");
}

void init_hid(sim::Hub &h) {
    for (const char *f : kSysfsFiles) {
        std::string p = h.path(f);
        mkdirs(p.substr(0, p.rfind('/')));
        std::ofstream(p, std::ios::app);
    }
    mkdirs(h.path(SIM_UEVENT_DIR));
    h.add_verb("hid", "hid plug N keyboard|mouse|other | report N HEX16 | unplug N - HID devices on hidraw nodes",
               verb_hid);
    h.add_verb("uevent", "uevent [--sender P] TEXT - one device event (\\0 is a NUL)", verb_uevent);
    Acceptor &a = acceptor();
    if (pipe2(a.wake, O_CLOEXEC) == 0) a.thread = std::thread(accept_loop, std::ref(h));
    h.on_shutdown([&h] {
        Acceptor &a = acceptor();
        a.stop = true;
        wake_acceptor();
        if (a.thread.joinable()) a.thread.join();
        std::vector<long> ns;
        for (auto &kv : devices()) ns.push_back(kv.first);
        for (long n : ns) unplug(h, n);
    });
}

}  // namespace

SIM_HUB_MODULE(hid, init_hid);
