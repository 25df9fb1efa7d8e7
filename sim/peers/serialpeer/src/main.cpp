// serialpeer SOCKET [SCRIPT]: plays a script against the terminal on a relay socket (a platform
// path under TERMINAL_ROOT) and prints the transcript. Script lines, from the file or standard
// input:
//   send HEX...          bytes to the terminal ("02 00 0A")
//   text TEXT            the rest of the line as bytes
//   slow MS HEX...       bytes one at a time, MS apart
//   wait MS              a pause
//   expect MS HEX...     the next bytes from the terminal, within MS
//   skip MS N            the next N bytes from the terminal, whatever they are, within MS
// Exit status 0 when every expectation held, 1 when one failed, 2 on a usage or connect error.
#include <fstream>
#include <iostream>
#include <sstream>

#include "serialpeer/serialpeer.h"

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: serialpeer SOCKET [SCRIPT]\n";
        return 2;
    }
    serialpeer::Peer peer;
    if (!peer.connect(argv[1])) {
        std::cerr << "serialpeer: cannot connect to " << argv[1] << "\n";
        return 2;
    }
    std::ifstream file;
    if (argc == 3) {
        file.open(argv[2]);
        if (!file) {
            std::cerr << "serialpeer: cannot read " << argv[2] << "\n";
            return 2;
        }
    }
    std::istream &in = argc == 3 ? static_cast<std::istream &>(file) : std::cin;
    int status = 0;
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
        std::istringstream words(line);
        std::string op, rest;
        words >> op;
        if (op.empty() || op[0] == '#') continue;
        int ms = 0;
        if (op == "slow" || op == "wait" || op == "expect" || op == "skip") words >> ms;
        std::getline(words, rest);
        serialpeer::Bytes bytes;
        bool ok = true;
        if (op == "text") {
            size_t at = rest.find_first_not_of(' ');
            rest = at == std::string::npos ? "" : rest.substr(at);
            ok = peer.send(rest);
        } else if (op == "send" || op == "slow" || op == "expect") {
            if (!serialpeer::parse_hex(rest, &bytes)) {
                std::cerr << "serialpeer: line " << n << ": bad bytes\n";
                return 2;
            }
            if (op == "send") ok = peer.send(bytes);
            else if (op == "slow") ok = peer.send_slowly(bytes, ms);
            else if (!peer.expect(bytes, ms)) {
                std::cerr << "serialpeer: line " << n << ": expected " << serialpeer::hex(bytes) << "\n";
                status = 1;
            }
        } else if (op == "skip") {
            size_t count = 0;
            if (!(std::istringstream(rest) >> count)) {
                std::cerr << "serialpeer: line " << n << ": bad count\n";
                return 2;
            }
            if (peer.take(count, ms).size() != count) {
                std::cerr << "serialpeer: line " << n << ": fewer than " << count << " bytes came\n";
                status = 1;
            }
        } else if (op == "wait") {
            peer.wait_ms(ms);
        } else {
            std::cerr << "serialpeer: line " << n << ": unknown " << op << "\n";
            return 2;
        }
        if (!ok) {
            std::cerr << "serialpeer: line " << n << ": the line is gone\n";
            return 2;
        }
    }
    std::cout << peer.transcript_text();
    return status;
}
