/*
 * Reads back the texts the simulated printer logged, in file order. Each call rereads the whole
 * log, so a mark is simply a count of texts taken earlier, and g_at_start is the mark that
 * separates this run from older ones.
 */
#include "prntest/printlog.h"

#include <fstream>

#include "syscore/termroot.h"

namespace prntest {

std::vector<std::string> debug_texts() {
    std::vector<std::string> out;
    std::ifstream in(term::map_path("/sim/printer/print.log"));
    const std::string key = " text=\"";
    std::string line;
    // "printf rows=H reverse=R text="LINE"", written by the simulated OsPrnPrintf.
    while (std::getline(in, line)) {
        if (line.rfind("printf ", 0) != 0) continue;
        const size_t at = line.find(key);
        // The size test keeps the key's own quote from passing as the closing one. Quotes inside
        // the text survive, as it runs to the line's last character.
        if (at == std::string::npos || line.size() < at + key.size() + 1 || line.back() != '"') continue;
        out.push_back(line.substr(at + key.size(), line.size() - at - key.size() - 1));
    }
    return out;
}

std::vector<std::string> debug_texts_since(size_t mark) {
    std::vector<std::string> all = debug_texts();
    if (mark >= all.size()) return {};
    return std::vector<std::string>(all.begin() + static_cast<long>(mark), all.end());
}

namespace {
// Taken while the program starts, before it prints anything.
const size_t g_at_start = debug_texts().size();
}  // namespace

std::vector<std::string> debug_texts_of_this_run() { return debug_texts_since(g_at_start); }

}  // namespace prntest
