// The link set-up pieces both client libraries share; each library carries its own hidden copy.
#pragma once

#include <string>

namespace mgmtlink {

// Rebuilds a dotted address as four decimal numbers ("010.001.002.003" -> "10.1.2.3"): inet_addr
// would read a zero-padded part as octal and reach another host.
std::string rebuild_address(const char *host);

}  // namespace mgmtlink
