// The agent's archive unpacking on any bytes (tar, zip, cpio, compressed or not, with any entry
// names, links and hard links): whatever it writes stays under the unpack folder, and the folder
// cleaner empties it again without following links.
#include <agentport/agentport.h>
#include <syscore/termroot.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

const std::string &root() {
    static const std::string path = [] {
        const char *base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : ".") + "/agent_archive.XXXXXX";
        if (!mkdtemp(tmpl.data())) std::abort();
        setenv("TERMINAL_ROOT", tmpl.c_str(), 1);
        term_root_reload();
        fs::create_directories(tmpl + "/u");
        std::atexit([] { fs::remove_all(std::getenv("TERMINAL_ROOT")); });
        return tmpl;
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string &r = root();
    if (FILE *f = std::fopen((r + "/in.bin").c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    DVK_ZipUnpack("/in.bin", "/u/x");
    // Only the input and the unpack folder are in the root.
    for (const auto &e : fs::directory_iterator(r)) {
        const std::string name = e.path().filename().string();
        if (name != "in.bin" && name != "u") std::abort();
    }
    for (const auto &e : fs::directory_iterator(r + "/u"))
        if (e.path().filename() != "x") std::abort();
    if (DVK_ClearDir("/u") != 0 || !fs::is_empty(r + "/u")) std::abort();
    return 0;
}
