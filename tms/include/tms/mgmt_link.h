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

typedef struct ssl_st SSL;

namespace mgmtlink {

// The server check of both clients' TLS sessions (OpenSSL), set on SSL before its handshake: the
// server's certificate must be meant for a TLS server and name HOST as the caller gave it, before
// any resolution: a dotted address (rebuilt in decimal) as an iPAddress entry, a name as a DNS
// name, which also goes out as SNI. The anchors and the chain depth are each client's own. Empty
// when set, else what is wrong (an empty or unusable host): the session must not be started.
std::string check_server(SSL *ssl, const char *host);

}  // namespace mgmtlink
