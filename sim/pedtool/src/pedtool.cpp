// pedtool provision [--sek HEX] [--sn SN] [--state blank|normal|tampered] [--key-feature]
//                   [--deploy FILE]
//
// Leaves a terminal root as formatting does: a storage key in the registers (or, at security
// level 3, in "SEK_TMP_FILE"), the 26 files of the format list, the templates, the key files
// emptied from them, "ped_config" with the administrator records kept and a new header, the lock
// flag and the format lines of the logs. --deploy installs a deployment-values file (0600).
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

    PedLoadSecurityLevel();
    make_dir("/data/security", 0700);
    make_dir("/data/tmp", 0755);
    make_dir("/data/public", 0755);
    if (!deploy.empty() && install_deploy(deploy) != 0) return fail("installing the deployment values", -1);

    // 1. A new storage key.
    if (sek.empty()) {
        sek.resize(24);
        int r = OsGetRandom(sek.data(), 24);
        if (r != 0) return fail("OsGetRandom", r);
    }
    PedSekRecord rec;
    PedSekRecordMake(&rec, sek.data(), static_cast<int>(sek.size()));
    PedWipe(sek.data(), sek.size());
    int r = iSekWrite(&rec);
    PedWipe(&rec, sizeof rec);
    if (r != 0) return fail("iSekWrite", r);

    // Administrator records kept (the defaults when there are none or they are damaged).
    uint8_t pwd[72];
    r = iPedCheckupAdminPwd(pwd, pwd + 36);
    if (r != 0 && r != -3844) {
        PedDefaultAdminPwdRecord(pwd);
        memcpy(pwd + 36, pwd, 36);
    }
    if ((r = iPedStorageInit(PED_CONFIG_FILE, 1)) != 0) return fail("creating ped_config", r);
    if ((r = iPedStorageWrite(PED_CONFIG_FILE, 0, sizeof pwd, pwd)) != 0) return fail("writing the password", r);

    // 2. The files of the format list, filled with 0xFF.
    const char *paths[32];
    int sizes[32];
    int n = PedFormatList(paths, sizes, 32);
    for (int i = 0; i < n; ++i)
        if ((r = iPedStorageInit(paths[i], 1)) != 0) return fail(paths[i], r);
    iInitMkskKcvTab();

    // 5. The header.
    PedStateRecord hdr;
    memset(&hdr, 0, sizeof hdr);
    strcpy(hdr.szState, PedStateText(state));
    strcpy(hdr.szVersion, "1.3");
    static const uint16_t kCapacity[12] = {10, 100, 100, 100, 20, 1, 10, 10, 30, 5, 5, 5};
    for (int i = 0; i < 12; ++i) PedPutLe16(kCapacity[i], hdr.aucCapacity + 2 * i);
    char prop_sn[92] = {0};
    if (sn.empty()) property_get("ro.fac.sn", prop_sn, "");
    snprintf(hdr.szSn, sizeof hdr.szSn, "%s", sn.empty() ? prop_sn : sn.c_str());
    PedPutLe16(100, hdr.aucCapacity2);
    PedPutLe16(100, hdr.aucCapacity3);
    PedPutLe16(100, hdr.aucCapacity3 + 2);
    PedPutLe16(20, hdr.aucCapacity3 + 4);
    hdr.ucKeyFeature = key_feature ? 1 : 0;
    OsGetRandom(hdr.aucFiller, sizeof hdr.aucFiller);
    if ((r = s_PedWriteHeader(&hdr)) != 0) return fail("writing the PED header", r);

    if ((r = iCopyKeyFile(nullptr, paths, sizes, n)) != 0) return fail("filling the key files", r);
    // 3. The templates; 4. the key files emptied from them.
    if ((r = PedRunTemplateMakers()) != 0) return fail("making the templates", r);
    int count = 0;
    const PedKeyFileInfo *files = PedKeyFiles(&count);
    std::vector<const char *> src, dst;
    std::vector<int> len;
    for (int i = 0; i < count; ++i) {
        src.push_back(files[i].tmpl);
        dst.push_back(files[i].path);
        len.push_back(files[i].size);
    }
    if ((r = iCopyKeyFile(src.data(), dst.data(), len.data(), count)) != 0) return fail("emptying the key files", r);

    // 6. Lock flag and the format lines.
    if ((r = iBblWriteLockFlag()) != 0) return fail("iBblWriteLockFlag", r);
    s_PedTamperLog(2, 0);
    vPedLogRecord(2, 0);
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
