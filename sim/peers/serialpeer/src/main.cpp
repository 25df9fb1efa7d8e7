// serialpeer SOCKET [SCRIPT]: plays a script against the terminal on a relay socket (a platform
// path under TERMINAL_ROOT) and prints the transcript. Script lines, from the file or standard
// input:
//   send HEX...          bytes to the terminal ("02 00 0A")
//   text TEXT            the rest of the line as bytes
//   slow MS HEX...       bytes one at a time, MS apart
//   wait MS              a pause
//   expect MS HEX...     the next bytes from the terminal, within MS
//   skip MS N            the next N bytes from the terminal, whatever they are, within MS
//   element MS           the next TLV element from the terminal (a one-byte tag; a length of one
//                        byte, or 0x81 n, or 0x82 hi lo; the value), within MS, printed as
//                        "element HEX..." before the transcript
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
        if (op == "slow" || op == "wait" || op == "expect" || op == "skip" || op == "element") words >> ms;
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
        } else if (op == "element") {
            serialpeer::Bytes head = peer.take(2, ms), length, value;
            size_t len = head.size() == 2 ? head[1] : 0;
            if (head.size() == 2 && (head[1] == 0x81 || head[1] == 0x82)) {
                length = peer.take(head[1] == 0x81 ? 1 : 2, ms);
                len = 0;
                for (uint8_t b : length) len = len << 8 | b;
                if (length.size() != (head[1] == 0x81 ? 1u : 2u)) head.clear();
            }
            if (head.size() == 2) value = peer.take(len, ms);
            if (head.size() != 2 || value.size() != len) {
                std::cerr << "serialpeer: line " << n << ": no whole element came\n";
                status = 1;
            } else {
                head.insert(head.end(), length.begin(), length.end());
                head.insert(head.end(), value.begin(), value.end());
                std::cout << "element " << serialpeer::hex(head) << "\n";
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
