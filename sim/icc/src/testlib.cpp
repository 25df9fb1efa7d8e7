/*
 * Drives the simulated card slots from a test by sending text commands to the terminal. Each
 * helper issues one "icc" command and converts the reply where its caller needs a value.
 */
#include "simicc/testlib.h"

#include <string.h>

#include <fstream>

#include "simicc/card.h"

namespace simicc {

void insert_card(simtest::Terminal &t, int slot, const std::string &script) {
    static int seq = 0;
    std::string path = t.path("/sim/card" + std::to_string(++seq) + ".script");
    // The temporary stream is flushed and closed at this semicolon, so the script is complete
    // before the command below names its path.
    std::ofstream(path) << script << "\n";
    t.ctl("icc insert " + std::to_string(slot) + " " + path);
}

void remove_card(simtest::Terminal &t, int slot) { t.ctl("icc remove " + std::to_string(slot)); }

std::string transcript(simtest::Terminal &t, int slot, bool clear) {
    return t.ctl("icc transcript " + std::to_string(slot) + (clear ? " clear" : ""));
}

IccParams slot_params(simtest::Terminal &t, int slot) {
    std::string body = t.ctl("icc params " + std::to_string(slot));
    std::vector<uint8_t> b;
    IccParams p{};
    // Only the first reply line is decoded. Bad hex or a size other than sizeof p leaves the
    // zeroed parameters, with no error reported.
    if (parse_hex(body.substr(0, body.find('\n')), &b) && b.size() == sizeof p) memcpy(&p, b.data(), sizeof p);
    return p;
}

int violations(simtest::Terminal &t) { return std::stoi(t.ctl("icc violations")); }

}  // namespace simicc
