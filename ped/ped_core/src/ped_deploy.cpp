// Deployment values (see ped_deploy.h).
#include "ped_core/ped_deploy.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "ped_log.h"
#include "syscore/termroot.h"

namespace ped {

// Splits text into name=value lines at the first '=', so "A=1=2" gives A the value "1=2". Spaces
// are kept, and lines without a name or '=' are dropped.
std::map<std::string, std::string> ParseDeployValues(std::string_view text) {
    std::map<std::string, std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line[0] == '#') continue;
        size_t eq = line.find('=');
        if (eq == std::string_view::npos || eq == 0) continue;
        // emplace does not replace an entry, so the first of two equal names wins.
        out.emplace(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
    }
    return out;
}

}  // namespace ped

namespace {

std::mutex g_mu;
bool g_loaded = false;
std::map<std::string, std::string> g_values;

// The file is read only when it is a regular file that nobody but its owner may change.
void load_locked() {
    // Set before the file is tried, so a missing or refused file is not opened again until
    // PedDeployForget.
    g_loaded = true;
    g_values.clear();
    int fd = term_open(PED_DEPLOY_FILE, O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0);
    if (fd < 0) return;
    struct stat st;
    // Checked on the open descriptor, so the file examined is the file read.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 022) != 0 ||
        st.st_size > 65536) {
        PedLog("ERR: deploy values file refused");
        close(fd);
        return;
    }
    std::string text(static_cast<size_t>(st.st_size), '\0');
    ssize_t n = read(fd, text.data(), text.size());
    close(fd);
    if (n < 0) return;
    text.resize(static_cast<size_t>(n));
    g_values = ped::ParseDeployValues(text);
    explicit_bzero(text.data(), text.size());
}

}  // namespace

// Returns the length without the terminator: a 7-character value needs a capacity of 8. An unknown
// name or a short buffer gives -1.
extern "C" int PedDeployValue(const char *name, char *out, size_t capacity) {
    if (!name || !out || capacity == 0) return -1;
    std::lock_guard<std::mutex> l(g_mu);
    if (!g_loaded) load_locked();
    auto it = g_values.find(name);
    if (it == g_values.end() || it->second.size() + 1 > capacity) return -1;
    memcpy(out, it->second.c_str(), it->second.size() + 1);
    return static_cast<int>(it->second.size());
}

extern "C" void PedDeployForget(void) {
    std::lock_guard<std::mutex> l(g_mu);
    // Values are overwritten before the map frees their memory. The next lookup reads the file
    // again.
    for (auto &kv : g_values) explicit_bzero(kv.second.data(), kv.second.size());
    g_values.clear();
    g_loaded = false;
}
