// The texts the UI library drew, read from the toolkit's draw log (ftk_drawlog_open).
#pragma once

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "qel/qel.h"

namespace uitest {

// The text of every "text" line of the log at path, in order, once the drawing is done.
inline std::vector<std::string> drawn_texts(const std::string &path) {
    QelWaitIdle(0);
    std::ifstream in(path);
    std::string line;
    std::vector<std::string> out;
    static const std::regex txt(R"re(^\d+ text \S+ -?\d+,-?\d+ .*"(.*)"$)re");
    std::smatch m;
    while (std::getline(in, line))
        if (std::regex_search(line, m, txt)) out.push_back(m[1].str());
    return out;
}

}  // namespace uitest
