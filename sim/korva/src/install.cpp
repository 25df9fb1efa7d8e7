// Install calls of the simulated OS library. Each is in the call log with its arguments, the
// file's size and SHA-256 and the result; results come from "simctl install result NAME OCC CODE"
// (per call and occurrence), else from "osscript set NAME V..." (0 when none is queued). The file
// stays: callers delete it.
#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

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
        if (eq != std::string::npos && line.substr(0, eq) == key) return line.substr(eq + 1);
    }
    return "";
}

}  // namespace

extern "C" int OsInstallFile(const char *name, const char *path, int type) {
    if (!name || !path) return ERR_OS_BAD_ARG;
    std::string facts = file_facts(path);
    int r = next_result("OsInstallFile");
    if (r == 0 && facts == "missing") r = -2201;
    if (r == 0 && type == 2) r = copy_app_data(name, path);
    sim::calllog("OsInstallFile", r, "\"%s\", \"%s\", %d %s", name, path, type, facts.c_str());
    return r;
}

extern "C" int OsUninstallFile(const char *name, int type) {
    if (!name) return ERR_OS_BAD_ARG;
    int r = next_result("OsUninstallFile");
    sim::calllog("OsUninstallFile", r, "\"%s\", %d", name, type);
    return r;
}

extern "C" int OsFirmwareUpgrade(const char *path) {
    if (!path) return ERR_OS_BAD_ARG;
    std::string facts = file_facts(path);
    int r = next_result("OsFirmwareUpgrade");
    if (r == 0 && facts == "missing") r = -2201;
    sim::calllog("OsFirmwareUpgrade", r, "\"%s\" %s", path, facts.c_str());
    return r;
}

extern "C" int OsBootUpgrade(const char *path) {
    if (!path) return ERR_OS_BAD_ARG;
    std::string facts = file_facts(path);
    int r = next_result("OsBootUpgrade");
    if (r == 0 && facts == "missing") r = -2201;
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
