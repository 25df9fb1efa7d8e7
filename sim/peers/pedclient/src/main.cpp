// pedclient: talks to the PIN-entry daemon's request socket.
//
//   pedclient [OPTIONS] req COMP CMD [HEX|@FILE]   one request; prints its answer
//   pedclient [OPTIONS] raw HEX                    raw bytes; prints the answer, if any
//   pedclient [OPTIONS] connect                    connects and leaves at once
//   pedclient [OPTIONS] script                     commands from standard input, one a line:
//       req COMP CMD [HEX|@FILE] | raw HEX | sleep MS | hold | waitfile PATH | close | card |
//       fd card|node PATH|pipe|none | await
//     "hold" waits for a further line on standard input; "waitfile" until PATH exists.
//     "card" opens and resets card slot 0 in this process and prints "atr HEX". After a "req"
//     answered by the interim "ok", "fd" hands over a descriptor (the card slot's, dev_open of a
//     platform path, a pipe's write end, or none: the byte alone) and prints the final answer;
//     each byte that arrives later on the pipe prints "evt XX". "await" prints the next answer.
// OPTIONS: --name TASK (task name set before connecting), --timeout MS (default 5000),
//          --chunk N --gap MS (send in pieces), --path P (platform path of the socket).
// An answer prints "ans COMP CMD LEN HEX". Exit status: 0 every request was answered,
// 3 the connection closed without an answer, 4 time-out, 2 usage or connection error.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>

#include <thread>

#include "os/icc.h"
#include "pedclient/pedclient.h"
#include "syscore/devio.h"

namespace {

struct Options {
    int timeout_ms = 5000;
    size_t chunk = 0;
    int gap_ms = 0;
    std::string path = "/tmp/PED_DAEMON_SERVER";
};

bool payload_arg(const std::string &arg, std::vector<uint8_t> *out) {
    if (!arg.empty() && arg[0] == '@') {
        std::ifstream in(arg.substr(1), std::ios::binary);
        if (!in) return false;
        out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return true;
    }
    return pedclient::from_hex(arg, out);
}

int await(pedclient::Client &c, const Options &o) {
    pedclient::Answer a;
    switch (c.receive(&a, o.timeout_ms)) {
        case pedclient::kAnswer:
            printf("ans %u %u %u %s\n", a.component, a.command, a.length,
                   pedclient::to_hex(a.payload.data(), a.payload.size()).c_str());
            fflush(stdout);
            return 0;
        case pedclient::kClosed:
            printf("closed\n");
            return 3;
        case pedclient::kTimeout:
            printf("timeout\n");
            return 4;
        default:
            return 2;
    }
}

// One command line; returns an exit status, or -1 to go on.
int run_command(pedclient::Client &c, const Options &o, const std::vector<std::string> &w) {
    if (w.empty()) return -1;
    if (w[0] == "req" && w.size() >= 3) {
        std::vector<uint8_t> payload;
        if (w.size() > 3 && !payload_arg(w[3], &payload)) return 2;
        uint32_t comp = static_cast<uint32_t>(strtoul(w[1].c_str(), nullptr, 0));
        uint32_t cmd = static_cast<uint32_t>(strtoul(w[2].c_str(), nullptr, 0));
        if (c.send_request(comp, cmd, payload, o.chunk, o.gap_ms) != 0) {
            printf("closed\n");
            return 3;
        }
        int r = await(c, o);
        return r ? r : -1;
    }
    if (w[0] == "raw" && w.size() >= 2) {
        std::vector<uint8_t> bytes;
        if (!payload_arg(w[1], &bytes)) return 2;
        if (c.send_raw(bytes, o.chunk, o.gap_ms) != 0) {
            printf("closed\n");
            return 3;
        }
        int r = await(c, o);
        return r ? r : -1;
    }
    if (w[0] == "sleep" && w.size() >= 2) {
        usleep(static_cast<useconds_t>(atoi(w[1].c_str())) * 1000);
        return -1;
    }
    if (w[0] == "hold") {
        std::string line;
        std::getline(std::cin, line);
        return -1;
    }
    if (w[0] == "waitfile" && w.size() >= 2) {
        struct stat st;
        while (stat(w[1].c_str(), &st) != 0)
            usleep(2000);
        return -1;
    }
    if (w[0] == "close") return 0;
    if (w[0] == "await") {
        int r = await(c, o);
        return r ? r : -1;
    }
    if (w[0] == "card") {
        uint8_t atr[ICC_ATR_OUT_MAX] = {};
        int r = icc_slot_open(0);
        if (r == 0) r = icc_slot_reset(0, 0, atr);
        if (r != 0) {
            printf("card %d\n", r);
            fflush(stdout);
            return 2;
        }
        printf("atr %s\n", pedclient::to_hex(atr + 1, atr[0]).c_str());
        fflush(stdout);
        return -1;
    }
    if (w[0] == "fd" && w.size() >= 2) {
        int fd = -1, keep = -1;
        if (w[1] == "card") {
            int *slot = icc_slot_fd(0);
            fd = slot ? *slot : -1;
        } else if (w[1] == "node" && w.size() >= 3) {
            fd = dev_open(w[2].c_str(), O_RDWR);
        } else if (w[1] == "pipe") {
            int p[2];
            if (pipe2(p, O_CLOEXEC) != 0) return 2;
            fd = p[1];
            keep = p[0];
            std::thread([keep] {
                uint8_t b;
                while (read(keep, &b, 1) == 1) {
                    printf("evt %02x\n", b);
                    fflush(stdout);
                }
            }).detach();
        } else if (w[1] != "none") {
            return 2;
        }
        if (c.send_fd(fd) != 0) {
            printf("closed\n");
            return 3;
        }
        if (w[1] == "pipe" || w[1] == "node") close(fd);  // the daemon holds its own copy
        int r = await(c, o);
        return r ? r : -1;
    }
    fprintf(stderr, "pedclient: bad command '%s'\n", w[0].c_str());
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    Options o;
    std::string name;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        std::string a = argv[i];
        if (i + 1 >= argc) break;
        if (a == "--name")
            name = argv[++i];
        else if (a == "--timeout")
            o.timeout_ms = atoi(argv[++i]);
        else if (a == "--chunk")
            o.chunk = static_cast<size_t>(atoi(argv[++i]));
        else if (a == "--gap")
            o.gap_ms = atoi(argv[++i]);
        else if (a == "--path")
            o.path = argv[++i];
        else {
            fprintf(stderr, "pedclient: unknown option %s\n", a.c_str());
            return 2;
        }
    }
    if (i >= argc) {
        fprintf(stderr, "usage: pedclient [OPTIONS] req|raw|connect|script ...\n");
        return 2;
    }
    if (!name.empty()) prctl(PR_SET_NAME, name.c_str(), 0, 0, 0);
    pedclient::Client c;
    if (c.connect(o.path) != 0) {
        perror("pedclient: connect");
        return 2;
    }
    std::string mode = argv[i];
    if (mode == "connect") return 0;
    if (mode == "script") {
        std::string line;
        while (std::getline(std::cin, line)) {
            std::istringstream in(line);
            std::vector<std::string> w{std::istream_iterator<std::string>(in), {}};
            int r = run_command(c, o, w);
            if (r >= 0) return r;
        }
        return 0;
    }
    std::vector<std::string> w(argv + i, argv + argc);
    int r = run_command(c, o, w);
    return r < 0 ? 0 : r;
}
