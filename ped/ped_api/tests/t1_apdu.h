// The command a T=1 card received, read back from a reader transcript: every "to-card" line is one
// block (NAD PCB LEN, LEN information bytes, LRC); the information bytes of all blocks, joined,
// as upper-case hex.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace pedtest {

inline std::string t1_sent_information(const std::string &transcript) {
    std::string apdu;
    std::istringstream lines(transcript);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("to-card ", 0) != 0) continue;
        std::istringstream bytes(line.substr(8));
        std::vector<std::string> b;
        for (std::string x; bytes >> x;) b.push_back(x);
        if (b.size() < 4) continue;
        size_t len = std::stoul(b[2], nullptr, 16);
        for (size_t i = 3; i < 3 + len && i < b.size(); i++) apdu += b[i];
    }
    return apdu;
}

}  // namespace pedtest
