// A form description over any bytes: unpack, the sensitivity rule and the image walk; at debug
// level 1 the images without ".sig" files are reported and accepted, so no device is needed. A package directory of its own holds a few images under forms/.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "installer/form.h"
#include "installer/sign.h"

static std::string g_dir;

static void remove_dir() {
    std::string cmd = "rm -rf '" + g_dir + "'";
    if (system(cmd.c_str()) != 0) perror("rm");
}

static const char *package_dir() {
    if (g_dir.empty()) {
        // Under TMPDIR when the caller gives one, else beside the program in the build folder.
        const char *base = getenv("TMPDIR");
        std::string where;
        if (base && *base) {
            where = base;
        } else {
            char exe[4096];
            ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
            if (n <= 0) abort();
            where.assign(exe, size_t(n));
            where = where.substr(0, where.rfind('/'));
        }
        std::string tmpl = where + "/formfuzz.XXXXXX";
        if (!mkdtemp(tmpl.data())) abort();
        g_dir = tmpl;
        std::string forms = g_dir + "/forms";
        if (mkdir(forms.c_str(), 0755) != 0) abort();
        for (const char *n : {"a.png", "b.jpg", "c.BMP", "bg.png"}) {
            FILE *f = fopen((forms + "/" + n).c_str(), "w");
            if (!f) abort();
            fclose(f);
        }
        atexit(remove_dir);
        drovak_debug_level = 1;
    }
    return g_dir.c_str();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *dir = package_dir();
    int rc = form_check_bytes(data, size, dir, "forms");
    if (rc != 0 && rc != FORM_SENSITIVE) abort();
    return 0;
}
