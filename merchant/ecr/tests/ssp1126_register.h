// The register's end of a LAN link for tests (the register's messages: registerpeer/message.h): a socket pair whose terminal end is the link's
// connection; it sends the register's bare messages (MAC good) and reads the terminal's answers.
#pragma once

#include <string.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ecr/protocol2.h"
#include "ecr/ssp1126.h"
#include "mcore/language.h"
#include "mcore/termconfig.h"
#include "mdevice/vqport.h"
#include "registerpeer/message.h"

namespace ssp1126test {

// The state a register request finds on the terminal: the data files in <root>/app (the folder
// left is kept in old_cwd, once), the clock at 2025-03-12 10:30:00 running `rate` times as fast,
// Solar Hijri dates, protocol 4 on the LAN of a dial-up terminal whose own address is ready, terminal
// 12345678, a session open and no key pressed.
template <class Terminal>
void enter_register_link(Terminal &term, std::filesystem::path &old_cwd, int rate) {
    if (old_cwd.empty()) old_cwd = std::filesystem::current_path();
    std::filesystem::create_directories(term.root() + "/app");
    std::filesystem::current_path(term.root() + "/app");
    term.ctl("time set 2025-03-12T10:30:00");
    term.ctl("time rate " + std::to_string(rate));
    _TerminalLanguage = 0;
    _TermConfig->PcPosProtocol = 4;
    _TermConfig->PcPosMedium = 1;
    _TermConfig->connectionType = 2;
    SetIp = 0;  // the dial-up terminal's own LAN address is ready
    memcpy(reinterpret_cast<char *>(_TermConfig) + TC_OFF_TERMINAL_ID, "12345678", 8);
    SSP1126DuringCurrentProcess = 1;
    SSPDisposePressed = 0;
    is_block_RS232 = 0;
    msgLength = -1;
}
// Back to the folder enter_register_link left.
inline void leave_register_link(const std::filesystem::path &old_cwd) {
    if (!old_cwd.empty()) std::filesystem::current_path(old_cwd);
}

using registerpeer::Fields;
using registerpeer::register_message;

class RegisterEnd {
  public:
    // tcp: a real TCP connection over the loopback in place of a socket pair.
    explicit RegisterEnd(bool tcp = false) {
        if (tcp ? loopback(fd_) : socketpair(AF_UNIX, SOCK_STREAM, 0, fd_) == 0) {
            iClientSocket = fd_[0];
            iSSPSocket = -1;
        }
    }
    // A connection already made: the terminal's end (the link's connection) and the register's.
    RegisterEnd(int terminal_fd, int register_fd) : fd_{terminal_fd, register_fd} {
        iClientSocket = fd_[0];
        iSSPSocket = -1;
    }
    ~RegisterEnd() {
        if (iClientSocket.load() == fd_[0]) iClientSocket = -1;
        if (iSSPSocket.load() == fd_[0]) iSSPSocket = -1;
        close(fd_[0]);
        close(fd_[1]);
    }
    RegisterEnd(const RegisterEnd &) = delete;
    RegisterEnd &operator=(const RegisterEnd &) = delete;
    int terminal_fd() const { return fd_[0]; }
    int register_fd() const { return fd_[1]; }
    void send_raw(const std::vector<unsigned char> &bytes) {
        if (!bytes.empty()) (void)::send(fd_[1], bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    void send(const Fields &fields, bool mac_spoil = false) { send_raw(register_message(fields, mac_spoil)); }
    // Puts a message where the receive left it, as if it had just arrived.
    static void arrived(const std::vector<unsigned char> &bytes) {
        memset(SSP1126_Buff, 0, sizeof SSP1126_Buff);
        memcpy(SSP1126_Buff, bytes.data(), bytes.size() < sizeof SSP1126_Buff ? bytes.size() : sizeof SSP1126_Buff);
        msgLength = static_cast<int32_t>(bytes.size());
    }
    // Every whole terminal message that has arrived, unpacked (fields 1 to 63); a frame that
    // does not unpack gives an entry with field 0 "<bad>".
    std::vector<Fields> answers() {
        unsigned char buf[8192];
        for (;;) {
            ssize_t n = recv(fd_[1], buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) break;
            pending_.insert(pending_.end(), buf, buf + n);
        }
        std::vector<Fields> out;
        while (pending_.size() >= 2) {
            size_t len = (static_cast<size_t>(pending_[0]) << 8) | pending_[1];
            if (pending_.size() < len + 2) break;
            Fields f;
            bool framing = false, mac = false;
            if (!registerpeer::terminal_message(pending_.data(), len + 2, &f, &framing, &mac)) f = {{0, "<bad>"}};
            out.push_back(f);
            pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(len + 2));
        }
        return out;
    }
    // Field 39 of every answer that has arrived.
    std::vector<std::string> codes() {
        std::vector<std::string> c;
        for (auto &f : answers()) c.push_back(f.count(39) ? f[39] : f.count(0) ? "<bad>" : "<none>");
        return c;
    }

  private:
    static bool loopback(int fd[2]) {
        int l = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        bool ok = l >= 0 && bind(l, reinterpret_cast<struct sockaddr *>(&a), sizeof a) == 0 && listen(l, 1) == 0 &&
                  getsockname(l, reinterpret_cast<struct sockaddr *>(&a), &len) == 0;
        fd[1] = ok ? socket(AF_INET, SOCK_STREAM, 0) : -1;
        ok = ok && fd[1] >= 0 && connect(fd[1], reinterpret_cast<struct sockaddr *>(&a), sizeof a) == 0;
        fd[0] = ok ? accept(l, nullptr, nullptr) : -1;
        if (l >= 0) close(l);
        return fd[0] >= 0;
    }
    int fd_[2] = {-1, -1};
    std::vector<unsigned char> pending_;
};

}  // namespace ssp1126test
