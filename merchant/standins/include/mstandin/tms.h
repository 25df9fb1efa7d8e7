/* Stand-ins for the merchant application's remote-update exchange (the download, over the management client `libKestrumAPI`), with the
 * names, arguments and results of the real calls. Nothing is sent or loaded: each fails (-1) unless
 * a test scripted another answer, and records its call (also in the call log). Delete this header
 * and src/tms.cpp when the remote-update exchange lands. */
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

/* Runs the download (mode 0: the pending update); 0 when loaded. */
int fnTMS_Download(int mode);

/* ---- test controls ---- */
namespace standin_tms {
/* Every call, "name(args) = result". */
extern std::vector<std::string> calls;
/* Scripted answers by name, one per call (then -1). */
extern std::map<std::string, std::deque<int>> answers;
void reset();
}  // namespace standin_tms
