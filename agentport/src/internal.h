/* Inside the adapter: its own log lines and the path helpers shared by its parts. */
#ifndef AGENTPORT_INTERNAL_H
#define AGENTPORT_INTERNAL_H

#include <string>

enum class LogKind { debug, warning, error };

/* One line of the adapter's own, under the module's tag, with the time first; written or not by
 * G_NT_LOG_LEVEL (compared unsigned: a negative level silences them). */
void agent_log(LogKind kind, const char *tag, const char *format, ...) __attribute__((format(printf, 3, 4)));

namespace agentport {

/* DOWNLOAD_DIR + name, mapped through the terminal root: empty when the name is empty,
 * absolute, holds a ".." component, or the path passes its 128-byte buffer. */
std::string download_path(const char *name);
/* A full platform path mapped through the terminal root; empty when it does not fit. */
std::string mapped(const char *path);

}  // namespace agentport

#endif
