// Install calls of the simulated OS library. Each is in the call log with its arguments, the
// file's size and SHA-256 and the result. In record mode (the default) results come from
// "simctl install result NAME OCC CODE" (per call and occurrence), else from "osscript set NAME
// V..." (0 when none is queued). In installer mode ("simctl install mode installer") the call runs
// the project's installer program under the same terminal root and its exit status is the
// result. The file stays: callers delete it.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "korva.h"
#include "korva_install.h"
#include "script.h"
#include "sim/client.h"
#include "syscore/termroot.h"

namespace {

std::string mapped(const char *p) { return term::map_path(p); }

// "size=N sha256=HEX" of a platform path, or "missing".
std::string file_facts(const char *path) {
    std::ifstream in(mapped(path), std::ios::binary);
    if (!in) return "missing";
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    char buf[65536];
    unsigned long long size = 0;
    while (in) {
        in.read(buf, sizeof buf);
        std::streamsize n = in.gcount();
        if (n <= 0) break;
        EVP_DigestUpdate(ctx, buf, static_cast<size_t>(n));
        size += static_cast<unsigned long long>(n);
    }
    unsigned char md[32];
    unsigned int mdlen = 0;
    EVP_DigestFinal_ex(ctx, md, &mdlen);
    EVP_MD_CTX_free(ctx);
    std::string hex;
    char h[3];
    for (unsigned i = 0; i < mdlen; i++) {
        snprintf(h, sizeof h, "%02x", md[i]);
        hex += h;
    }
    return "size=" + std::to_string(size) + " sha256=" + hex;
}

bool safe_part(const std::string &s) {
    return !s.empty() && s.find('/') == std::string::npos && s != "." && s != "..";
}

// Application data land where "installer appdata" puts them.
int copy_app_data(const char *name, const char *path) {
    std::string base = path;
    size_t slash = base.rfind('/');
    if (slash != std::string::npos) base = base.substr(slash + 1);
    if (!safe_part(name) || !safe_part(base)) return ERR_OS_BAD_ARG;
    std::string dir = std::string("/data/app/") + name + "/data";
    std::string m = mapped(dir.c_str());
    std::string acc;
    std::istringstream parts(m);
    for (std::string seg; std::getline(parts, seg, '/');) {
        acc += seg.empty() && acc.empty() ? "" : "/" + seg;
        if (!acc.empty()) mkdir(acc.c_str(), 0755);
    }
    std::ifstream in(mapped(path), std::ios::binary);
    if (!in) return -2201;
    std::ofstream out(m + "/" + base, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    out.close();
    return out ? 0 : -1008;
}

// The installer program when the hub is in installer mode, else "".
std::string installer_program() {
    std::string body;
    if (sim::hub_request({"install", "get", "mode"}, &body) != 0 ||
        body.rfind("installer ", 0) != 0)
        return "";
    body = body.substr(10);
    while (!body.empty() && body.back() == '\n') body.pop_back();
    return body;
}

// Exit statuses of the installer as the OS library reports them.
int installer_result(int status) {
    switch (status) {
    case 0: return 0;
    case 130: return -2204;
    case 2: return -2201;
    case 8: return -1009;
    case 22: return -1003;
    case 13: return -1018;
    default: return -1008;
    }
}

// Runs "installer ARGS..." with this process's environment (the same terminal root) and identity;
// its output goes to <root>/sim/installer.log. The mapped result.
int run_installer(const std::string &program, const std::vector<std::string> &args) {
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const char *root = term_root();
    std::string log = root && *root ? std::string(root) + "/sim/installer.log" : "/dev/null";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid;
    int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1008;
    int st = 0;
    while (waitpid(pid, &st, 0) < 0)
        if (errno != EINTR) return -1008;
    return WIFEXITED(st) ? installer_result(WEXITSTATUS(st)) : -1008;
}

// The installer command of OsInstallFile's type, or "" for a type it has none for.
const char *install_command(int type) {
    switch (type) {
    case 1: return "aip";
    case 5: return "aup";
    case 3: return "opt";
    case 4: return "puk";
    case 9: return "fwp";
    default: return "";
    }
}

// The scripted result of this call of name.
int next_result(const char *name) {
    std::string body;
    if (sim::hub_request({"install", "next", name}, &body) == 0 && body.rfind("none", 0) != 0)
        return static_cast<int>(strtol(body.c_str(), nullptr, 10));
    return static_cast<int>(korva::script_next(name, 0));
}

std::string fw_text() {
    std::string t;
    if (sim::hub_request({"install", "get", "fwversion"}, &t) == 0 && t.rfind("none", 0) != 0) {
        while (!t.empty() && t.back() == '\n') t.pop_back();
        return t;
    }
    if (!korva::script_text("OsFirmwareGetVersion", &t)) t = "2.1.45-g3r1";
    return t;
}

std::string trim(const std::string &t) {
    size_t b = t.find_first_not_of(" \t"), e = t.find_last_not_of(" \t");
    return b == std::string::npos ? "" : t.substr(b, e - b + 1);
}

// "key = value" lines of an INI file (blanks around both trimmed, as the installer writes them).
std::string ini_value(const std::string &file, const std::string &section, const std::string &key) {
    std::ifstream in(file);
    std::string line, cur;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '[') {
            size_t e = line.find(']');
            cur = line.substr(1, e == std::string::npos ? std::string::npos : e - 1);
            continue;
        }
        if (cur != section) continue;
        size_t eq = line.find('=');
        if (eq != std::string::npos && trim(line.substr(0, eq)) == key)
            return trim(line.substr(eq + 1));
    }
    return "";
}

}  // namespace

extern "C" int OsInstallFile(const char *name, const char *path, int type) {
    if (!name || !path) return ERR_OS_BAD_ARG;
    std::string facts = file_facts(path);
    int r;
    std::string program = installer_program();
    if (!program.empty()) {
        if (type == 2) r = run_installer(program, {"appdata", name, path});
        else if (*install_command(type)) r = run_installer(program, {install_command(type), path});
        else r = ERR_OS_BAD_ARG;
    } else {
        r = next_result("OsInstallFile");
        if (r == 0 && facts == "missing") r = -2201;
        if (r == 0 && type == 2) r = copy_app_data(name, path);
    }
    sim::calllog("OsInstallFile", r, "\"%s\", \"%s\", %d %s", name, path, type, facts.c_str());
    return r;
}

extern "C" int OsUninstallFile(const char *name, int type) {
    if (!name) return ERR_OS_BAD_ARG;
    int r;
    std::string program = installer_program();
    if (!program.empty())
        r = type == 1 || type == 3 ? run_installer(program, {type == 1 ? "uaip" : "uopt", name})
                                   : ERR_OS_BAD_ARG;
    else
        r = next_result("OsUninstallFile");
    sim::calllog("OsUninstallFile", r, "\"%s\", %d", name, type);
    return r;
}

extern "C" int OsFirmwareUpgrade(const char *path) {
    if (!path) return ERR_OS_BAD_ARG;
    std::string facts = file_facts(path);
    std::string program = installer_program();
    int r = program.empty() ? next_result("OsFirmwareUpgrade") : run_installer(program, {"firmware", path});
    if (program.empty() && r == 0 && facts == "missing") r = -2201;
    sim::calllog("OsFirmwareUpgrade", r, "\"%s\" %s", path, facts.c_str());
    return r;
}

extern "C" int OsBootUpgrade(const char *path) {
    if (!path) return ERR_OS_BAD_ARG;
    std::string facts = file_facts(path);
    std::string program = installer_program();
    int r = program.empty() ? next_result("OsBootUpgrade") : run_installer(program, {"boot", path});
    if (program.empty() && r == 0 && facts == "missing") r = -2201;
    sim::calllog("OsBootUpgrade", r, "\"%s\" %s", path, facts.c_str());
    return r;
}

extern "C" int OsFirmwareGetVersion(char *text) {
    if (!text) return ERR_OS_BAD_ARG;
    std::string t = fw_text();
    if (t == "fail") return -1;
    snprintf(text, 32, "%s", t.c_str());
    return 0;
}

extern "C" int OsGetSysVer(int kind, char *out) {
    if (kind != 3) return ERR_OS_BAD_ARG;
    return OsFirmwareGetVersion(out);
}

extern "C" int OsGetAppInfo(ST_APP_INFO *records, int max) {
    if (!records || max < 0) return ERR_OS_BAD_ARG;
    std::vector<std::string> ids;
    if (DIR *d = opendir(mapped("/data/appinfo").c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.') ids.push_back(e->d_name);
        closedir(d);
    }
    std::sort(ids.begin(), ids.end());
    int n = 0;
    for (const auto &id : ids) {
        if (n >= max) break;
        std::string file = mapped(("/data/appinfo/" + id + "/appinfo").c_str());
        struct stat st;
        if (stat(file.c_str(), &st) != 0) continue;
        ST_APP_INFO &r = records[n++];
        memset(&r, 0, sizeof r);
        snprintf(r.szId, sizeof r.szId, "%s", ini_value(file, "app", "id").c_str());
        snprintf(r.szName, sizeof r.szName, "%s", ini_value(file, "app", "name").c_str());
        snprintf(r.szVersion, sizeof r.szVersion, "%s", ini_value(file, "app", "version").c_str());
    }
    sim::calllog("OsGetAppInfo", n, "%d", max);
    return n;
}
