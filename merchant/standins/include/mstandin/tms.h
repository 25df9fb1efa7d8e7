/* A double of the management library's three load calls (KestrumSetStyle, KestrumRemoteLoadApp,
 * GetLoadedTaskNum) for the tests of the remote update: reset() puts it into g_TmsLoadCalls
 * (mhost/tmsupdate.h) in place of the real library. It loads nothing: each call answers what the
 * test scripted (the remote load -1 and the task number -1 when nothing is scripted), records the
 * call (also in the call log) and the connection block it was handed, texts included. */
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

namespace standin_tms {
/* Every call, "name(args) = result"; the remote load's args are the block's link type and its
 * texts: "type=2 tid=00001234 host=192.168.1.5 port=8000 ..." (no secret). */
extern std::vector<std::string> calls;
/* Scripted answers by name ("KestrumRemoteLoadApp", "GetLoadedTaskNum"), one per call. */
extern std::map<std::string, std::deque<int>> answers;
/* The secret texts of the last block handed to the remote load: "pin", "password", "pass". */
extern std::map<std::string, std::string> secrets;
/* Clears the records and installs the double. */
void reset();
/* Puts the library's own calls back. */
void use_library();
}  // namespace standin_tms
