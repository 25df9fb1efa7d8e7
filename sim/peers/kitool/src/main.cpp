// kitool: the key-injection tool on the command line, in a terminal root (TERMINAL_ROOT).
//
//   kitool tcp|pty STEP...
//
// Steps, in order: text:PAYLOAD (a request frame STX..ETX of the text), si:PAYLOAD (SI..SO),
// hex:HEX (raw bytes, sent as they are), pieces:N:MS (the next request goes in pieces of N bytes
// with MS of simulated time between them), nak:N (NAK the next request's first N answers), noack
// (do not acknowledge the next answer), wait:MS (silence), close. Each request prints
// "ack=0|1 answer=TEXT eot=0|1".
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "kitool/kitool.h"
#include "pedclient/pedclient.h"
#include "sim/client.h"

int main(int argc, char **argv) {
    if (argc < 2 || (strcmp(argv[1], "tcp") != 0 && strcmp(argv[1], "pty") != 0)) {
        fprintf(stderr, "usage: kitool tcp|pty STEP...\n");
        return 2;
    }
    kitool::Tool tool;
    const bool ok = strcmp(argv[1], "tcp") == 0 ? tool.connect_tcp() : tool.open_pty();
    if (!ok) {
        fprintf(stderr, "kitool: no line\n");
        return 1;
    }
    size_t chunk = 0;
    int gap = 0, naks = 0;
    bool no_ack = false;
    for (int i = 2; i < argc; ++i) {
        const std::string s = argv[i];
        kitool::Bytes req;
        if (s.rfind("text:", 0) == 0) {
            req = kitool::frame(kitool::kStx, s.substr(5), kitool::kEtx);
        } else if (s.rfind("si:", 0) == 0) {
            req = kitool::frame(kitool::kSi, s.substr(3), kitool::kSo);
        } else if (s.rfind("hex:", 0) == 0) {
            if (!pedclient::from_hex(s.substr(4), &req)) {
                fprintf(stderr, "kitool: bad hex %s\n", s.c_str());
                return 2;
            }
        } else if (s.rfind("pieces:", 0) == 0) {
            chunk = strtoul(s.c_str() + 7, nullptr, 10);
            const char *colon = strchr(s.c_str() + 7, ':');
            gap = colon ? atoi(colon + 1) : 0;
            continue;
        } else if (s.rfind("nak:", 0) == 0) {
            naks = atoi(s.c_str() + 4);
            continue;
        } else if (s == "noack") {
            no_ack = true;
            continue;
        } else if (s.rfind("wait:", 0) == 0) {
            sim::sleep_until_mono_ns(sim::mono_ns() + atoll(s.c_str() + 5) * 1000000LL);
            continue;
        } else if (s == "close") {
            tool.close();
            continue;
        } else {
            fprintf(stderr, "kitool: unknown step %s\n", s.c_str());
            return 2;
        }
        if (chunk > 0) {
            // The pieces carry the request; the answer is then played as for a whole one.
            tool.send_pieces(req, chunk, gap);
            req.clear();
        }
        const kitool::Answer a = tool.request(req, naks, 5000, no_ack);
        printf("ack=%d answer=%s eot=%d\n", a.link_ack ? 1 : 0, a.text().c_str(), a.eot ? 1 : 0);
        fflush(stdout);
        chunk = 0;
        gap = naks = 0;
        no_ack = false;
    }
    return 0;
}
