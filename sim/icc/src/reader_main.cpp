// simiccreader: the simulated smart-card reader driver of one terminal root, started by the hub.
// It serves "<root>/dev/usercard" and "<root>/dev/samcard1".."4" as Unix sockets (one frame per
// driver request, os/icc_wire.h) and takes control requests (insert, remove, transcript, params)
// on "<root>/sim/iccreader.sock" in the hub's line protocol.
//   simiccreader --root DIR
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "os/icc_wire.h"
#include "sim/client.h"
#include "sim/hub.h"
#include "sim/protocol.h"
#include "simicc/reader.h"

namespace {

// The position in this table is the slot index the Reader uses, and also the index of the
// listening socket in main.
const char *kDev[ICC_SLOTS] = {"/dev/usercard", "/dev/samcard1", "/dev/samcard2", "/dev/samcard3",
                               "/dev/samcard4"};

std::mutex g_clock_mu;
int64_t g_carry_ns = 0;

// Moves the terminal's clock on by the card's silences, in whole milliseconds.
void advance(int64_t ns) {
    int64_t ms;
    {
        std::lock_guard<std::mutex> lk(g_clock_mu);
        // The remainder is carried so that short silences are not lost: 1500000 ns moves the clock
        // 1 ms and keeps 500000, and a further 600000 then makes another 1 ms and leaves 100000.
        g_carry_ns += ns;
        ms = g_carry_ns / 1000000;
        g_carry_ns -= ms * 1000000;
    }
    // Sent after the lock is released, so a slow answer from the hub does not hold up other
    // threads adding their waits.
    if (ms > 0) sim::hub_request({"time", "step", std::to_string(ms)});
}

simicc::Reader g_reader(advance, [](pid_t pid, int sig) { kill(pid, sig); });
// Starts at 1 because the Reader uses owner connection 0 for a slot without notices and a negative
// number for a free channel.
std::atomic<int> g_next_conn{1};

// A stream socket may deliver a frame in pieces, so this loops until all n bytes are in. A peer
// that closes midway gives false, like an error.
bool get_all(int fd, void *buf, size_t n) {
    char *p = static_cast<char *>(buf);
    while (n) {
        ssize_t r = recv(fd, p, n, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// MSG_NOSIGNAL turns a vanished peer into a failed send, which ends that connection alone instead
// of raising SIGPIPE.
bool put_all(int fd, const void *buf, size_t n) {
    const char *p = static_cast<const char *>(buf);
    while (n) {
        ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Serves one connection on its own thread until the peer closes or a frame is too long. A frame
// has three words, namely kind, request or count, and payload length, followed by the payload. The
// answer has two, result and data length, followed by the data.
void serve_device(int fd, int index) {
    int conn = g_next_conn++;
    std::vector<uint8_t> in(ICC_WIRE_MAX), out(ICC_WIRE_MAX);
    for (;;) {
        uint32_t hdr[3];
        // The length is checked before the payload is read, because the buffers hold only
        // ICC_WIRE_MAX bytes.
        if (!get_all(fd, hdr, sizeof hdr) || hdr[2] > ICC_WIRE_MAX) break;
        if (hdr[2] && !get_all(fd, in.data(), hdr[2])) break;
        // -22 (EINVAL) is the answer for any frame that leaves the switch early. Its payload has
        // been read by then, so the stream stays in step and the connection goes on.
        int32_t res = -22;
        uint32_t olen = 0;
        switch (hdr[0]) {
            case ICC_WIRE_IOCTL:
                // A shorter payload would let the reader copy bytes left over from an earlier
                // frame into the parameters.
                if (hdr[1] == ICC_REQ_SET_PARAMS && hdr[2] != sizeof(IccParams)) break;
                memcpy(out.data(), in.data(), hdr[2]);
                res = g_reader.ioctl(index, conn, hdr[1], out.data());
                if (hdr[1] == ICC_REQ_GET_PARAMS) olen = sizeof(IccParams);
                if (hdr[1] == ICC_REQ_PRESENCE) olen = sizeof(int);
                break;
            case ICC_WIRE_READ:
                if (hdr[1] > ICC_WIRE_MAX) break;
                res = g_reader.read(index, conn, out.data(), static_cast<int>(hdr[1]));
                olen = res > 0 ? static_cast<uint32_t>(res) : 0;
                break;
            case ICC_WIRE_WRITE:
                res = g_reader.write(index, conn, in.data(), static_cast<int>(hdr[2]));
                break;
            case ICC_WIRE_NOTIFY: {
                int32_t pid = 0;
                if (hdr[2] != 4) break;
                memcpy(&pid, in.data(), 4);
                res = g_reader.notify(index, conn, pid, static_cast<int>(hdr[1]));
                break;
            }
            default:
                break;
        }
        uint32_t ans[2] = {static_cast<uint32_t>(res), olen};
        if (!put_all(fd, ans, sizeof ans) || (olen && !put_all(fd, out.data(), olen))) break;
    }
    // Gives back the SAM channel and ends the notices held under this number, whichever way the
    // loop was left.
    g_reader.disconnect(conn);
    close(fd);
}

// Turns the slot number of a command into a table index: 0 stays 0, 2 becomes 1 and 5 becomes 4.
// Slot 1 does not exist and gives -1, like anything that does not parse.
int slot_index(const std::string &w) {
    auto v = sim::parse_int(w, 0, 5);
    if (!v || *v == 1) return -1;
    return *v == 0 ? 0 : static_cast<int>(*v) - 1;
}

sim::Reply control(const std::vector<std::string> &w) {
    // Absent words read as empty strings, so the code below can name any position without checking
    // the count.
    auto word = [&](size_t i) { return i < w.size() ? w[i] : std::string(); };
    const std::string &verb = word(0);
    if (verb == "ping") return sim::Reply::text("pong\n");
    if (verb == "violations") return sim::Reply::text(std::to_string(g_reader.violations()) + "\n");
    // From here on every verb needs a slot, which is why "ping" and "violations" are answered
    // above.
    int index = slot_index(word(1));
    if (index < 0) return sim::Reply::error("slot 0 (user card) or 2..5 (SAM 1..4)");
    if (verb == "insert") {
        std::ifstream f(word(2));
        if (!f) return sim::Reply::error("cannot read the card script " + word(2));
        std::stringstream ss;
        ss << f.rdbuf();
        std::string err;
        // Keeps the part after the last slash for the transcript. With no slash, rfind gives npos,
        // and adding 1 wraps to 0, so the whole word is kept.
        std::string name = word(2).substr(word(2).rfind('/') + 1);
        if (!g_reader.insert(index, ss.str(), name, &err)) return sim::Reply::error("card script " + err);
        return sim::Reply::text("inserted\n");
    }
    if (verb == "remove") {
        g_reader.remove(index);
        return sim::Reply::text("removed\n");
    }
    if (verb == "transcript") return sim::Reply::text(g_reader.transcript(index, word(2) == "clear"));
    if (verb == "params") {
        IccParams p = g_reader.params(index);
        return sim::Reply::text(simicc::hex(reinterpret_cast<const uint8_t *>(&p), sizeof p, "") + "\n" +
                                simicc::params_text(p) + "\n");
    }
    return sim::Reply::error("icc: insert SLOT FILE | remove SLOT | transcript SLOT [clear] | "
                             "params SLOT | violations");
}

// Handles any number of requests on one connection. Received bytes gather in buf, and complete
// lines are taken off the front, so a request may arrive in pieces or several at once.
void serve_control(int fd) {
    std::string buf;
    char chunk[1024];
    for (;;) {
        size_t nl = buf.find('\n');
        if (nl == std::string::npos) {
            // Applies only while no newline has been found, which bounds what a peer can make this
            // thread store.
            if (buf.size() > sim::kMaxRequestLine) break;
            ssize_t r = recv(fd, chunk, sizeof chunk, 0);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            buf.append(chunk, static_cast<size_t>(r));
            continue;
        }
        std::string line = buf.substr(0, nl);
        buf.erase(0, nl + 1);
        auto words = sim::decode_request(line);
        sim::Reply rep = words && !words->empty() ? control(*words) : sim::Reply::error("malformed request");
        // The byte count lets the client read bodies of several lines: the answer to "ping" is "OK
        // 5", a newline, then "pong" with its own newline.
        std::string out = (rep.ok ? "OK " : "ERR ") + std::to_string(rep.body.size()) + "\n" + rep.body;
        if (!put_all(fd, out.data(), out.size())) break;
    }
    close(fd);
}

int listen_at(const std::string &path) {
    struct sockaddr_un addr {};
    // One byte must remain for the terminating zero, which the copy below includes.
    if (path.size() >= sizeof addr.sun_path) return -1;
    // A socket file left by an earlier run would make bind fail, even with nobody listening on it.
    unlink(path.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int main(int argc, char **argv) {
    std::string root;
    if (const char *e = getenv("TERMINAL_ROOT")) root = e;
    // The option is read after the environment, so --root wins over TERMINAL_ROOT, and the last
    // --root wins over earlier ones.
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--root") && i + 1 < argc) root = argv[++i];
    }
    if (root.empty() || root[0] != '/') {
        fprintf(stderr, "usage: simiccreader --root DIR\n");
        return 2;
    }
    // Done before any thread starts, as changing the environment while other threads read it is
    // not safe.
    setenv("TERMINAL_ROOT", root.c_str(), 1);
    signal(SIGPIPE, SIG_IGN);
    mkdir((root + "/dev").c_str(), 0755);
    struct pollfd fds[ICC_SLOTS + 1];
    for (int i = 0; i < ICC_SLOTS; ++i) {
        fds[i] = {listen_at(root + kDev[i]), POLLIN, 0};
        if (fds[i].fd < 0) {
            fprintf(stderr, "simiccreader: cannot serve %s%s\n", root.c_str(), kDev[i]);
            return 1;
        }
    }
    // Opened last on purpose of order: once a "ping" is answered here, all the device sockets are
    // already listening.
    fds[ICC_SLOTS] = {listen_at(root + "/sim/iccreader.sock"), POLLIN, 0};
    if (fds[ICC_SLOTS].fd < 0) return 1;
    for (;;) {
        if (poll(fds, ICC_SLOTS + 1, -1) < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        for (int i = 0; i <= ICC_SLOTS; ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            int c = accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            // Each connection gets its own thread because a request may block, for instance
            // waiting for the SAM channel, while the release has to come in on another connection.
            if (i == ICC_SLOTS) std::thread(serve_control, c).detach();
            else std::thread(serve_device, c, i).detach();
        }
    }
}
