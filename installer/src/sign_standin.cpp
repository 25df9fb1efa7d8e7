// Stand-in for the detached-signature check until the signature device is there.
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "installer/sign.h"
#include "syscore/termroot.h"

namespace {
// While no hook is set, a file that exists gets SIGN_INVALID.
SignVerdictHook g_hook = nullptr;
void *g_hook_ctx = nullptr;
// Grows by one entry for each check that reaches a verdict, until the list is cleared.
std::vector<SignCall> g_calls;
}  // namespace

int is_image_name(const char *name) {
    static const char *const kExt[] = {".jpg", ".png", ".bmp", ".JPG", ".PNG", ".BMP"};
    size_t n = strlen(name);
    for (const char *e : kExt) {
        size_t k = strlen(e);
        if (n >= k && !memcmp(name + n - k, e, k)) return 1;
    }
    return 0;
}

// Checks that end early with 0, for an empty name, a skipped non-image or an absent file, neither
// ask the hook nor appear in the call list.
int check_file_sign(const char *dir, const char *name, int images_only, const char *subdir,
                    int key_class) {
    if (!name || !*name) return 0;
    if (images_only && !is_image_name(name)) return 0;
    std::string path = dir ? dir : "";
    if (subdir && *subdir) path += "/" + std::string(subdir);
    path += "/" + std::string(name);
    struct stat st;
    if (stat(term::map_path(path).c_str(), &st) != 0) return 0;
    SignCall call{dir ? dir : "", name, subdir ? subdir : "", key_class, SIGN_INVALID};
    // Any non-zero answer of the hook becomes SIGN_INVALID. The record the hook sees still holds
    // SIGN_INVALID as its result.
    if (g_hook) call.result = g_hook(path.c_str(), call, g_hook_ctx) == 0 ? 0 : SIGN_INVALID;
    g_calls.push_back(call);
    return call.result;
}

void check_file_sign_set_verdict(SignVerdictHook hook, void *ctx) {
    g_hook = hook;
    g_hook_ctx = ctx;
}

// Refers to the live list: later checks and clearing change what the caller sees.
const std::vector<SignCall> &check_file_sign_calls() {
    return g_calls;
}
void check_file_sign_clear_calls() {
    g_calls.clear();
}
