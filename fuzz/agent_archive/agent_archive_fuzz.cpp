// The agent's archive unpacking on any bytes (tar, zip, cpio, compressed or not, with any entry
// names, links and hard links): whatever it writes stays under the unpack folder and is a file, a
// folder or a link that stays inside (the archive entry rule: no hard link, device or FIFO), and
// the folder cleaner empties it again without following links.
#include <agentport/agentport.h>
#include <syscore/entry_rule.h>
#include <syscore/termroot.h>

#include <sys/stat.h>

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
    if (fs::exists(r + "/u/x")) {
        for (const auto &e : fs::recursive_directory_iterator(r + "/u/x")) {
            struct stat st;
            if (lstat(e.path().c_str(), &st) != 0) std::abort();
            const std::string rel = fs::relative(e.path(), r + "/u/x").string();
            if (S_ISREG(st.st_mode)) {
                if (st.st_nlink != 1) std::abort();
            } else if (S_ISLNK(st.st_mode)) {
                if (!term::archive_link_stays_inside(rel, fs::read_symlink(e.path()).string())) std::abort();
            } else if (!S_ISDIR(st.st_mode)) {
                std::abort();
            }
        }
    }
    if (DVK_ClearDir("/u") != 0 || !fs::is_empty(r + "/u")) std::abort();
    return 0;
}
