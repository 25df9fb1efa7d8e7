/*
 * Finds a model's fixture file, reads the screen model from its "# screen: " line and applies both
 * to a terminal through hub commands. The functions build on each other: an unreadable file gives
 * an empty path, that an empty screen, and that fails the test before a command is sent. A fixture
 * without the screen line ends the same way.
 */
#include "simtest/models.h"

#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

namespace simtest {

std::string model_file(const std::string &name) {
    if (name.empty() || name.find('/') != std::string::npos) return "";
    std::string path = std::string(SIMTEST_MODELS_DIR) + "/" + name + ".props";
    return access(path.c_str(), R_OK) == 0 ? path : "";
}

std::string model_screen(const std::string &name) {
    std::string path = model_file(name);
    if (path.empty()) return "";
    std::ifstream in(path);
    std::string line;
    const std::string tag = "# screen: ";
    while (std::getline(in, line))
        if (line.compare(0, tag.size(), tag) == 0) return line.substr(tag.size());
    return "";
}

bool apply_model(Terminal &term, const std::string &name) {
    std::string screen = model_screen(name);
    if (screen.empty()) {
        ADD_FAILURE() << "no model fixture " << name;
        return false;
    }
    term.ctl("screen model " + screen + " 32");
    term.ctl("prop load " + model_file(name));
    return true;
}

}  // namespace simtest
