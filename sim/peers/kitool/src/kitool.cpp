#include "kitool/kitool.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "sim/client.h"
#include "syscore/termroot.h"

namespace kitool {

uint8_t lrc(const uint8_t *p, size_t n) {
    uint8_t x = 0;
    for (size_t i = 0; i < n; ++i) x ^= p[i];
    return x;
}

Bytes frame(uint8_t start, std::string_view payload, uint8_t end) {
    Bytes f;
    f.reserve(payload.size() + 3);
    f.push_back(start);
    for (char c : payload) f.push_back(static_cast<uint8_t>(c));
    f.push_back(end);
    f.push_back(lrc(f.data() + 1, f.size() - 1));
    return f;
}

std::string hex(const Bytes &b) {
    static const char d[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < b.size(); ++i) {
        if (i) s += ' ';
        s += d[b[i] >> 4];
        s += d[b[i] & 15];
    }
    return s;
}

std::string Answer::text() const {
    if (frame.size() < 3) return "";
    return std::string(frame.begin() + 1, frame.end() - 2);
}

Tool::~Tool() { close(); }

void Tool::ledger(const std::string &fields) {
    const std::string dir = term::map_path("/sim/kitool");
    if (dir.empty()) return;
    mkdir(term::map_path("/sim").c_str(), 0755);
    mkdir(dir.c_str(), 0755);
    FILE *f = fopen((dir + "/ledger.jsonl").c_str(), "a");
    if (!f) return;
    fprintf(f, "{\"t_ns\":%lld,%s}\n", static_cast<long long>(sim::mono_ns()), fields.c_str());
    fclose(f);
}

void Tool::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!link_.empty()) unlink(link_.c_str());
    link_.clear();
}

bool Tool::connect_tcp(int port, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        std::string body;
        if (sim::hub_request({"net", "port", std::to_string(port)}, &body) == 0) {
            const int real = atoi(body.c_str());
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            struct sockaddr_in a = {};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(real));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
                fd_ = fd;
                return true;
            }
            if (fd >= 0) ::close(fd);
        }
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool Tool::open_pty(const std::string &platform_link) {
    const int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0) {
        if (m >= 0) ::close(m);
        return false;
    }
    const char *name = ptsname(m);
    if (!name) {
        ::close(m);
        return false;
    }
    slave_ = name;
    link_ = term::map_path(platform_link);
    unlink(link_.c_str());
    if (link_.empty() || symlink(name, link_.c_str()) != 0) {
        ::close(m);
        link_.clear();
        return false;
    }
    fd_ = m;
    return true;
}

bool Tool::line_settings(struct termios *t) const { return fd_ >= 0 && tcgetattr(fd_, t) == 0; }

bool Tool::send_pieces(const Bytes &b, size_t chunk, int gap_ms) {
    for (size_t at = 0; at < b.size(); at += chunk) {
        if (at > 0 && gap_ms > 0) sim::sleep_until_mono_ns(sim::mono_ns() + static_cast<int64_t>(gap_ms) * 1000000LL);
        const size_t n = std::min(chunk, b.size() - at);
        if (!send(Bytes(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n)))) return false;
    }
    return true;
}

bool Tool::send(const Bytes &b) {
    if (!b.empty()) ledger("\"dir\":\"out\",\"hex\":\"" + hex(b) + "\"");
    size_t done = 0;
    while (done < b.size()) {
        const ssize_t w = write(fd_, b.data() + done, b.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += static_cast<size_t>(w);
    }
    return true;
}

Bytes Tool::read(size_t n, int ms) {
    Bytes out;
    while (out.size() < n) {
        struct pollfd p = {fd_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) break;
        uint8_t buf[512];
        const ssize_t r = ::read(fd_, buf, std::min(sizeof buf, n - out.size()));
        if (r <= 0) break;
        out.insert(out.end(), buf, buf + r);
    }
    if (!out.empty()) ledger("\"dir\":\"in\",\"hex\":\"" + hex(out) + "\"");
    return out;
}

Answer Tool::request(const Bytes &f, int naks, int answer_ms, bool no_ack) {
    Answer a;
    if (!send(f)) return a;
    const Bytes ack = read(1, answer_ms);
    a.link_ack = ack == Bytes{kAck};
    if (!a.link_ack) return a;
    for (;;) {
        // One answer frame: its start, up to its end byte, then the LRC.
        Bytes fr = read(1, answer_ms);
        if (fr.empty()) return a;
        for (;;) {
            const Bytes b = read(1, answer_ms);
            if (b.empty()) return a;
            fr.push_back(b[0]);
            if (fr.size() > 1 && (b[0] == kEtx || b[0] == kSo)) break;
        }
        const Bytes l = read(1, answer_ms);
        if (l.empty()) return a;
        fr.push_back(l[0]);
        a.frame = fr;
        const bool lrc_ok = fr.back() == lrc(fr.data() + 1, fr.size() - 2);
        ledger("\"frame\":\"" + a.text() + "\",\"lrc_ok\":" + (lrc_ok ? "true" : "false"));
        if (no_ack) return a;
        if (naks > 0) {
            --naks;
            if (!send({kNak})) return a;
            continue;
        }
        if (!send({kAck})) return a;
        if (fr[0] == kSi) a.eot = read(1, answer_ms) == Bytes{kEot};
        return a;
    }
}

}  // namespace kitool
