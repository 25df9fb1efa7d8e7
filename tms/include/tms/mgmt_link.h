// The link set-up pieces both client libraries share; each library carries its own hidden copy.
#pragma once

#include <string>

namespace mgmtlink {

// Rebuilds a dotted address as four decimal numbers ("010.001.002.003" -> "10.1.2.3"): inet_addr
// would read a zero-padded part as octal and reach another host.
std::string rebuild_address(const char *host);

// The UI library's key calls (QelHasKey, QelGetKey).
using KeyCall = int (*)();

// True when a key waits and it is CODE; a waiting key is taken either way. The keys are read
// through the UI library of the program that loaded this library (its exported QelHasKey and
// QelGetKey): the copy of the UI library inside a client library is never opened there, so it
// would never see a key. A program that exports no key calls leaves HAS and GET, the library's own.
bool cancel_key_pressed(int code, KeyCall has, KeyCall get);

}  // namespace mgmtlink
