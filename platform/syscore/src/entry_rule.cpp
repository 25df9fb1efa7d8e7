// The archive entry rule shared by the installer and the agent's unpacker.
#include "syscore/entry_rule.h"

#include <sys/stat.h>

#include <vector>

namespace term {
namespace {

// The components of a relative path; false when one is "..", or the path is absolute.
bool split_rel(const std::string &path, std::vector<std::string> *parts) {
    // An empty path fails as well. On a false return, parts may already hold the components before
    // the refused one.
    if (path.empty() || path[0] == '/') return false;
    size_t i = 0;
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        std::string c = path.substr(i, j - i);
        if (c == "..") return false;
        // Empty and "." components add nothing, so "a/./b//c" gives a, b, c and "./" gives no
        // parts.
        if (!c.empty() && c != ".") parts->push_back(c);
        i = j + 1;
    }
    return true;
}

}  // namespace

// Works on the text alone: the stack starts as the link's directory, and each ".." in the target
// pops one level. For "a/b/l", "../../x" empties the stack and then pushes x, which passes;
// "../../../x" finds it empty at the third ".." and fails.
bool archive_link_stays_inside(const std::string &name, const std::string &target) {
    if (target.empty() || target[0] == '/') return false;
    std::vector<std::string> stack;
    if (!split_rel(name, &stack)) return false;
    if (!stack.empty()) stack.pop_back();  // the link's own name
    size_t i = 0;
    while (i <= target.size()) {
        size_t j = target.find('/', i);
        if (j == std::string::npos) j = target.size();
        std::string c = target.substr(i, j - i);
        if (c == "..") {
            if (stack.empty()) return false;
            stack.pop_back();
        } else if (!c.empty() && c != ".") {
            stack.push_back(c);
        }
        i = j + 1;
    }
    return true;
}

// True for a directory entry such as "." or "./", which has no components. archive_entry_refusal
// calls the same path an empty name, so a caller that accepts it has to ask here first.
bool archive_names_target_itself(const char *path, mode_t type) {
    std::vector<std::string> parts;
    return path && *path && (type & S_IFMT) == S_IFDIR && split_rel(path, &parts) && parts.empty();
}

// Returns null for an acceptable entry, otherwise a constant string with the reason.
const char *archive_entry_refusal(const char *path, mode_t type, const char *hardlink,
                                  const char *symlink) {
    if (!path || !*path) return "empty name";
    std::string p = path;
    if (p.size() > 4095) return "name too long";
    std::vector<std::string> parts;
    if (!split_rel(p, &parts)) return "path leaves the directory";
    if (parts.empty()) return "empty name";
    // Tested before the type, so a hard link is refused even when its mode says regular file.
    if (hardlink && *hardlink) return "hard link";
    switch (type & S_IFMT) {
    case S_IFREG:
    case S_IFDIR:
        return nullptr;
    case S_IFLNK:
        return symlink && archive_link_stays_inside(p, symlink) ? nullptr
                                                                 : "link leaves the directory";
    default:
        return "not a file, directory or link";
    }
}

}  // namespace term
