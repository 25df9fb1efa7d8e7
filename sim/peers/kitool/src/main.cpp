// kitool: the key-injection tool on the command line, in a terminal root (TERMINAL_ROOT).
//
//   kitool tcp|pty STEP...
//
// Steps, in order: text:PAYLOAD (a request frame STX..ETX of the text), si:PAYLOAD (SI..SO),
// hex:HEX (raw bytes, sent as they are), pieces:N:MS (the next request goes in pieces of N bytes
// with MS of simulated time between them), nak:N (NAK the next request's first N answers), noack
// (do not acknowledge the next answer), wait:MS (silence), close. Each request prints
// "ack=0|1 answer=TEXT eot=0|1".
// chunked:CC:HEX sends the bytes as a chunked request of command CC and collects the chunked
// answer: "status=N frames=N ok=0|1 data=HEX".
// Mode 2: m2:CLASS:CMD:HEX (class and command in hex) sends a mode-2 frame; badlrc and len:N (a
// declared data length) change the next one, nak:N and noack apply as above. Each prints
// "link=XX status=N data=HEX" (link 00: nothing came).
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
    bool no_ack = false, bad_lrc = false;
    int length = -1;
    for (int i = 2; i < argc; ++i) {
        const std::string s = argv[i];
        kitool::Bytes req;
        if (s.rfind("chunked:", 0) == 0 && s.size() >= 11 && s[10] == ':') {
            kitool::Bytes data;
            if (!kitool::from_hex_text(s.substr(11), &data)) {
                fprintf(stderr, "kitool: bad hex %s\n", s.c_str());
                return 2;
            }
            const kitool::Chunked c = tool.request_chunked(s.substr(8, 2), data);
            printf("status=%d frames=%d ok=%d data=%s\n", c.status, c.frames, c.ok ? 1 : 0,
                   kitool::hex_text(c.data).c_str());
            fflush(stdout);
            continue;
        }
        if (s.rfind("m2:", 0) == 0) {
            unsigned cls = 0, cmd = 0;
            char hex[2 * 10240 + 1] = {};
            kitool::Bytes data;
            if (sscanf(s.c_str() + 3, "%x:%x:%20480s", &cls, &cmd, hex) < 2 || !kitool::from_hex_text(hex, &data)) {
                fprintf(stderr, "kitool: bad mode-2 step %s\n", s.c_str());
                return 2;
            }
            const kitool::Answer2 a =
                tool.request2(kitool::frame2(static_cast<uint8_t>(cls), static_cast<uint8_t>(cmd), data, length, bad_lrc), naks,
                              5000, no_ack);
            printf("link=%02X status=%d data=%s\n", a.link, a.status, kitool::hex_text(a.data).c_str());
            fflush(stdout);
            naks = 0;
            length = -1;
            no_ack = bad_lrc = false;
            continue;
        }
        if (s == "badlrc") {
            bad_lrc = true;
            continue;
        }
        if (s.rfind("len:", 0) == 0) {
            length = atoi(s.c_str() + 4);
            continue;
        }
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
