// Both unpackers over arbitrary answers. The first byte chooses the set-up:
//   bit 0: connection type LAN (1) or dial-up (0); bits 1-2: switch profile 1-4;
//   bit 3: the SSP1126 unpacker (the rest begins at the MTI) instead of the host one;
//   bit 4: give the answer its correct MAC first, so that the effects run.
// Effects write their files under a temporary terminal root: the application's data files are bare
// names in its working directory, which is the root's "/data" here.
// The oracle: an answer that fails to unpack (a wrong MAC above all) leaves no field in the message
// and changes nothing (refresh and key requests, accounts, schedule, files); a host answer that
// unpacks had its MAC checked.
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "device/vqdes.h"
#include "host/hostcrypto.h"
#include "host/hostkeys.h"
#include "host/iso8583.h"
#include "host/hostrecords.h"
#include "mcore/appstate.h"
#include "core/filemng.h"
#include "core/termconfig.h"
#include "mcore/calendar.h"
#include "mcore/textops.h"
#include "mdevice/vqtime.h"
#include "mhost/comms.h"
#include "mdevice/vqdisplay.h"
#include "syscore/termroot.h"

namespace {

std::string g_root;
std::string g_cwd;
TerminalAccountRecord g_accounts[3];
const char *const kEffectFiles[] = {"F15.DAT", "F18.DAT", "F19.DAT"};

void remove_root() {
    if (!g_cwd.empty() && chdir(g_cwd.c_str()) != 0) return;
    for (const char *f : kEffectFiles) {
        unlink((g_root + "/data/" + f).c_str());
        unlink((g_root + "/data/" + f + ".tmp").c_str());
    }
    rmdir((g_root + "/data").c_str());
    rmdir(g_root.c_str());
}

void init_once() {
    if (!g_root.empty()) return;
    const char *tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/iso8583_fuzz.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) abort();
    g_root = buf.data();
    mkdir((g_root + "/data").c_str(), 0755);
    setenv("TERMINAL_ROOT", g_root.c_str(), 1);
    term_root_reload();
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd) || chdir((g_root + "/data").c_str()) != 0) abort();
    g_cwd = cwd;
    atexit(remove_root);
    for (int i = 0; i < 24; ++i) {
        MPK[i] = static_cast<unsigned char>(0x11 * (i % 8) + i);
        PPK[i] = static_cast<unsigned char>(0x1C + i);
    }
}

bool file_exists(const char *name) {
    struct stat st;
    return stat(name, &st) == 0;
}

// What an answer may change, as a snapshot.
struct State {
    int pos, key;
    unsigned char accounts[sizeof g_accounts];
    unsigned char validation[sizeof g_sGlVars.validation];
    unsigned char tms[sizeof sTmsData];
    bool files[3];
    bool operator==(const State &o) const {
        return pos == o.pos && key == o.key && memcmp(accounts, o.accounts, sizeof accounts) == 0 &&
               memcmp(validation, o.validation, sizeof validation) == 0 && memcmp(tms, o.tms, sizeof tms) == 0 &&
               memcmp(files, o.files, sizeof files) == 0;
    }
};

State snapshot() {
    State s;
    s.pos = PosState;
    s.key = KeyState;
    memcpy(s.accounts, g_accounts, sizeof g_accounts);
    memcpy(s.validation, &g_sGlVars.validation, sizeof s.validation);
    memcpy(s.tms, &sTmsData, sizeof s.tms);
    for (int i = 0; i < 3; ++i) s.files[i] = file_exists(kEffectFiles[i]);
    return s;
}

void reset_state() {
    for (const char *f : kEffectFiles) unlink(f);
    memset(&_PosAuth, 0, sizeof _PosAuth);
    memcpy(rec(_PosAuth) + 208, "STAMP-0000000000001", 19);
    rec(_PosAuth)[270] = '1';
    memset(g_accounts, 0, sizeof g_accounts);
    const char *ids[3] = {"11-1111", "12-3456", "99-9999"};
    for (int i = 0; i < 3; ++i) {
        memcpy(rec(g_accounts[i]) + 95, ids[i], strlen(ids[i]));
        rec(g_accounts[i])[54] = i == 0 ? '1' : '0';
    }
    g_sGlVars.accounts = g_accounts;
    g_sGlVars.accountCount = 3;
    g_ucTmsCapability = 1;
    memset(&g_sGlVars.validation, 0, sizeof g_sGlVars.validation);
    memset(&sTmsData, 0, sizeof sTmsData);
    PosState = 2;
    KeyState = 1;
}

void fix_mac(std::vector<unsigned char> &b, size_t mti_pos, bool ssp) {
    if (b.size() < mti_pos + 10) return;
    unsigned char key[24];
    int keylen = 24;
    if (ssp) {
        keylen = HostKeys_Get(HOSTKEY_ECR, key);
    } else if ((b[mti_pos] & 0x0F) == 7) {
        unsigned char p = rec(*_TermConfig)[709];
        keylen = HostKeys_Get(p == 2 ? HOSTKEY_CONFIG_P2 : p == 4 ? HOSTKEY_CONFIG_P4 : HOSTKEY_CONFIG, key);
    } else {
        memcpy(key, MPK, 24);
    }
    CalcMac(b.data() + mti_pos, key, b.data() + b.size() - 8, static_cast<int>(b.size() - 8 - mti_pos), keylen);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The transaction engine's receive buffer holds 1,400 bytes; longer inputs only slow the search.
    if (size < 1 || size > 1401) return 0;
    init_once();
    reset_state();
    const uint8_t mode = data[0];
    const bool lan = mode & 1, ssp = mode & 8;
    rec(*_TermConfig)[584] = lan ? 1 : 2;
    rec(*_TermConfig)[709] = static_cast<unsigned char>(1 + ((mode >> 1) & 3));
    CurrentConnectionType = -1;
    // An exactly sized heap copy: ASan reports any read past the answer.
    std::vector<unsigned char> b(data + 1, data + size);
    if (mode & 16) fix_mac(b, ssp ? 0 : 5 + (lan ? 2 : 0), ssp);
    unsigned char *exact = static_cast<unsigned char *>(malloc(b.size() ? b.size() : 1));
    if (!b.empty()) memcpy(exact, b.data(), b.size());
    IsoMessage m;
    memset(&m, 0, sizeof m);
    m.headerLength = 5;
    const State before = snapshot();
    int r = ssp ? ISO_Unpack_SSP1126(&m, exact, static_cast<int>(b.size()))
                : ISO_Unpack(&m, exact, static_cast<int>(b.size()));
    if (r > static_cast<int>(b.size())) abort();
    if (!ssp) {
        // Decoded again without effects: the MAC's verdict for the oracle.
        IsoMessage probe;
        memset(&probe, 0, sizeof probe);
        int mac = 0;
        const int decoded = ISO_Decode(&probe, exact, static_cast<int>(b.size()), 5 + (lan ? 2 : 0), &mac);
        ISO_FreeMem(&probe);
        if (decoded < 0 || !mac) {
            // No answer: -1, nothing left in the message, nothing changed.
            if (r != -1 || m.macVerified) abort();
            for (IsoField *f : m.fields)
                if (f) abort();
            for (unsigned char bit : m.bitmap)
                if (bit) abort();
            if (!(snapshot() == before)) abort();
        } else if (r > 0 && !m.macVerified) {
            abort();
        }
    }
    // Whatever was read packs again without overrunning a buffer.
    if (r > 0) {
        unsigned char out[1400];
        if (ssp) ISO_Pack_SSP1126(&m, out, sizeof out);
        else ISO_Pack(&m, out, sizeof out);
    }
    ISO_FreeMem(&m);
    free(exact);
    return 0;
}
