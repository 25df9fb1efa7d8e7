// Terminal model fixtures (sim/models/<name>.props): the screen model and the factory properties
// of each product ("v480", "v590", "v592", "v330", "R67", "W245").
//
//   simtest::Terminal term;
//   simtest::apply_model(term, "R67");   // screen touch480, "ro.fac.*" of an R67
#pragma once

#include <string>

#include "simtest/terminal.h"

namespace simtest {

// The fixture file of a model ("" for an unknown name).
std::string model_file(const std::string &name);
// The screen model a fixture names ("keypad320", "touch240", "touch480"; "" when unknown).
std::string model_screen(const std::string &name);
// Sets the screen model and loads the properties; false (and a test failure) for an unknown name.
bool apply_model(Terminal &term, const std::string &name);

}  // namespace simtest
