// pedtool provision [--sek HEX] [--sn SN] [--state blank|normal|tampered] [--key-feature]
//                   [--deploy FILE]
//
// Formats the PED of a terminal root with iFormatPed, as an administrator would: a storage key in
// the registers (or, at security level 3, in "SEK_TMP_FILE"), the 26 files of the format list,
// the templates, the key files emptied from them, "ped_config" with the administrator records
// kept and a new header, the lock flag and the format lines of the logs. --sek, --sn and
// --key-feature fix what formatting would otherwise draw or read. --deploy installs a
// deployment-values file (0600). Refused while a daemon holds its pid lock.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ped_alg/ped_mem.h"
#include "ped_alg/ped_random.h"
#include "ped_core/ped_bbl.h"
#include "ped_core/ped_deploy.h"
#include "ped_core/ped_hooks.h"
#include "ped_keyManage/ped_df_idk.h"
#include "ped_keyManage/ped_init.h"
#include "os/os_calls.h"
#include "ped_core/ped_security.h"
#include "ped_core/ped_state.h"
#include "ped_core/ped_storage.h"
#include "ped_keyManage/ped_keyfiles.h"
#include "ped_keyManage/ped_mksk.h"
#include "ped_keyManage/ped_templates.h"
#include "syscore/properties.h"
#include "syscore/termroot.h"

namespace {

int usage() {
    fprintf(stderr,
            "usage: pedtool provision [--sek HEX] [--sn SN] [--state blank|normal|tampered]"
            " [--key-feature] [--deploy FILE]\n");
    return 2;
}

bool parse_hex(const std::string &hex, std::vector<uint8_t> *out) {
    if (hex.size() % 2) return false;
    for (size_t i = 0; i < hex.size(); i += 2) {
        char b[3] = {hex[i], hex[i + 1], 0};
        char *end = nullptr;
        long v = strtol(b, &end, 16);
        if (*end) return false;
        out->push_back(static_cast<uint8_t>(v));
    }
    return true;
}

void make_dir(const char *platform_dir, mode_t mode) {
    std::string p = term::map_path(platform_dir);
    for (size_t i = 1; i < p.size(); ++i)
        if (p[i] == '/') {
            p[i] = '\0';
            mkdir(p.c_str(), 0755);
            p[i] = '/';
        }
    mkdir(p.c_str(), mode);
}

int fail(const char *what, int code) {
    fprintf(stderr, "pedtool: %s failed (%d)\n", what, code);
    return 1;
}

int install_deploy(const std::string &src) {
    std::ifstream in(src, std::ios::binary);
    if (!in) return -1;
    std::ostringstream text;
    text << in.rdbuf();
    std::string body = text.str();
    int fd = term_open(PED_DEPLOY_FILE, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    fchmod(fd, 0600);
    bool ok = write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size()) && fsync(fd) == 0;
    close(fd);
    PedDeployForget();
    return ok ? 0 : -1;
}

int provision(int argc, char **argv) {
    std::vector<uint8_t> sek;
    std::string sn, state_name = "blank", deploy;
    bool key_feature = false;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> const char * { return i + 1 < argc ? argv[++i] : nullptr; };
        const char *v = nullptr;
        if (a == "--sek" && (v = next())) {
            if (!parse_hex(v, &sek) || (sek.size() != 16 && sek.size() != 24 && sek.size() != 32))
                return usage();
        } else if (a == "--sn" && (v = next())) {
            sn = v;
        } else if (a == "--state" && (v = next())) {
            state_name = v;
        } else if (a == "--deploy" && (v = next())) {
            deploy = v;
        } else if (a == "--key-feature") {
            key_feature = true;
        } else {
            return usage();
        }
    }
    int state = state_name == "blank" ? 1 : state_name == "normal" ? 2 : state_name == "tampered" ? 3 : 0;
    if (!state) return usage();

    // A running daemon owns the PED: nothing is written while it holds its pid lock.
    {
        int fd = term_open("/tmp/run/tessard.pid", O_RDWR | O_CLOEXEC, 0);
        if (fd >= 0) {
            int locked = lock_pid_file(fd);
            close(fd);
            if (locked != 0) {
                fprintf(stderr, "pedtool: the PED daemon is running; stop it first\n");
                return 1;
            }
        }
    }
    PedLoadSecurityLevel();
    make_dir("/data/security", 0700);
    make_dir("/data/tmp", 0755);
    make_dir("/data/public", 0755);
    if (!deploy.empty() && install_deploy(deploy) != 0) return fail("installing the deployment values", -1);

    // Formatting proper, as an administrator who has just logged on would start it.
    s_PedTimersInit();
    PedSetAdminFlag(0);
    PedTimerSet(PED_ADMIN_TIMER_A, 60000);
    PedTimerSet(PED_ADMIN_TIMER_B, 60000);
    // The DESFire store's format step, as the daemon's hook table holds it.
    PedHooksTable()->iPedDFInit = iPedDFInit;
    PedFormatOptions fo = {};
    fo.sek = sek.empty() ? nullptr : sek.data();
    fo.sekLen = static_cast<int>(sek.size());
    fo.serialNumber = sn.empty() ? nullptr : sn.c_str();
    fo.keyFeature = key_feature ? 1 : 0;
    int r = iFormatPedWith(state, &fo);
    PedWipe(sek.data(), sek.size());
    if (r != 0) return fail("iFormatPed", r);
    printf("provisioned %s\n", PedStateText(state));
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    const char *root = getenv("TERMINAL_ROOT");
    if (!root || !*root) {
        fprintf(stderr, "pedtool: TERMINAL_ROOT is not set (pedtool only works on a simulated terminal)\n");
        return 2;
    }
    umask(022);
    if (argc >= 2 && strcmp(argv[1], "provision") == 0) return provision(argc, argv);
    return usage();
}
