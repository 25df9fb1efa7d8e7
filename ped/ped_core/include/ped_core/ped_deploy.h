/* Deployment values: the root-only file "/data/security/deploy_values" of "name=value" lines,
 * read once per run. Built-in secrets of the daemon live there with their defaults in the code;
 * formatting never touches the file and no value is ever logged. */
#ifndef PED_CORE_PED_DEPLOY_H
#define PED_CORE_PED_DEPLOY_H

#include <stddef.h>

#define PED_DEPLOY_FILE "/data/security/deploy_values"

#ifdef __cplusplus
extern "C" {
#endif

/* Copies the value of name into out (capacity bytes, terminated) and returns its length; -1 when
 * the file or the name is absent (or the value does not fit). */
int PedDeployValue(const char *name, char *out, size_t capacity);
/* Test and tool hook: the file is read again on next use. */
void PedDeployForget(void);

#ifdef __cplusplus
}

#include <map>
#include <string>
#include <string_view>

namespace ped {
/* Parses the file's text: "name=value" lines; blank lines and lines starting with '#' are
 * skipped, as are lines without '=' or with an empty name; the first occurrence of a name
 * counts; names and values are kept as written (no trimming beyond a trailing CR). */
std::map<std::string, std::string> ParseDeployValues(std::string_view text);
}  // namespace ped
#endif

#endif
