// What the steps of the configuration download share: the exchange with its screen text, the
// answer's code and the "Configuration Error" box.
#pragma once

#include <string>

namespace agentstep {

struct Screen {
    const char *en;  // null: the engine's own notices
    const char *fa;
};

// The box of a failed step (none while a cash-register operation runs).
void error_box(const char *en, const char *fa);
void config_error();
// One request; 0 when an answer is in msg1, 255 when the exchange failed (link closed).
int exchange(const char *proc, const Screen &screen, const std::string &f48);
// Field 39 of a MAC-checked answer in msg1 as a number; -1 when unchecked or absent.
int answer_code();
// The common pattern: 0 with a "00" answer in msg1 (the caller decodes and frees it); else 1,
// 2 or 255 with msg1 freed, the box shown for 255 unless silent.
int step(const char *proc, const Screen &screen, const std::string &f48, bool silent);

}  // namespace agentstep
