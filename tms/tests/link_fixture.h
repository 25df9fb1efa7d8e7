// A simulated terminal with a screen and fonts for tmslink, loopback peers and the output of a
// tmslink run as key=value lines.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ftk/testkit.h"
#include "simtest/terminal.h"

namespace tmstest {

// A TCP listener on a loopback address (127.0.0.1 by default) that echoes what it reads (or
// only accepts, when mute).
class EchoPeer {
  public:
    explicit EchoPeer(bool mute = false, const char *addr = "127.0.0.1") : mute_(mute) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = inet_addr(addr);
        bind(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
        socklen_t len = sizeof sa;
        getsockname(fd_, reinterpret_cast<sockaddr *>(&sa), &len);
        port_ = ntohs(sa.sin_port);
        listen(fd_, 4);
        th_ = std::thread([this] { serve(); });
    }
    ~EchoPeer() {
        stop_ = true;
        th_.join();
        close(fd_);
    }
    int port() const { return port_; }
    int accepted() const { return accepted_.load(); }

  private:
    void serve() {
        std::vector<int> conns;
        while (!stop_) {
            std::vector<pollfd> p{{fd_, POLLIN, 0}};
            for (int c : conns) p.push_back({c, POLLIN, 0});
            if (poll(p.data(), p.size(), 50) <= 0) continue;
            if (p[0].revents & POLLIN) {
                int c = accept(fd_, nullptr, nullptr);
                if (c >= 0) {
                    conns.push_back(c);
                    accepted_++;
                }
            }
            for (size_t i = 1; i < p.size(); i++) {
                if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
                char buf[4096];
                ssize_t n = read(p[i].fd, buf, sizeof buf);
                if (n > 0 && !mute_) (void)!write(p[i].fd, buf, static_cast<size_t>(n));
            }
        }
        for (int c : conns) close(c);
    }
    int fd_ = -1, port_ = 0;
    bool mute_;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::thread th_;
};

class LinkTerminal : public ::testing::Test {
  protected:
    void SetUp() override {
        term.ctl("screen model keypad320 32");
        ftktest::install_fonts(term);
        std::filesystem::create_directories(term.path("/data/public"));
        // The management number answers at once; nothing carries its data.
        term.ctl("modem script 123 0");
    }
    // Runs the link command (tmslink, or a library's own); its "key=value" lines.
    std::map<std::string, std::string> link(std::vector<std::string> args,
                                            std::map<std::string, std::string> env = {},
                                            int timeout_ms = 30000) {
        args.insert(args.begin(), simtest::bin(tool));
        last = term.run(args, env, timeout_ms);
        EXPECT_FALSE(last.timed_out);
        EXPECT_EQ(last.status, 0) << last.err;
        std::map<std::string, std::string> out;
        std::istringstream in(last.out);
        std::string line;
        while (std::getline(in, line)) {
            size_t eq = line.find('=');
            if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return out;
    }
    // Call-log lines that begin with one of the prefixes, as "Name(args) = result".
    std::vector<std::string> calls(const std::vector<std::string> &names) {
        std::vector<std::string> out;
        for (const auto &c : term.call_sequence()) {
            for (const auto &n : names)
                if (c.rfind(n, 0) == 0) {
                    out.push_back(c);
                    break;
                }
        }
        return out;
    }
    // The main log buffer as text.
    std::string log() {
        term.ctl("log flush");
        return ftktest::read_file(term.path("/sim/log/main.log"));
    }
    simtest::Terminal term;
    simtest::RunResult last;
    std::string tool = "tmslink";
};

}  // namespace tmstest
