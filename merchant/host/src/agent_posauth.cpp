// Step No01 of the configuration download: the terminal authorisation record (F5.DAT) with its
// option bits and overrides, and what it hands on to the terminal configuration (F2.DAT).
#include <string.h>

#include <string>

#include "core/filemng.h"
#include "core/termconfig.h"
#include "core/termshared.h"
#include "host/iso8583.h"
#include "mdevice/vqsys.h"
#include "mhost/agent.h"
#include "mhost/trnmng.h"
#include "mstandin/ecr.h"
#include "mcore/appstate.h"
#include "settings/pcpos.h"
#include "agent_step.h"
#include "hostfields.h"

int printTaxInfo = 0;
int inqueryMenu = 0;
int scalesMenu = 0;

namespace {

constexpr int kWork = 448;
// Field 60 bytes 0-322 go to record bytes 20-342 in one run.
constexpr int kRunFrom = 20, kRunLen = 323;

bool bit(uint8_t v, int n) { return (v >> n & 1) != 0; }

}  // namespace

extern "C" int Agent_FetchPosAuthorizations(void) {
    int r = agentstep::step("100008", {"Configuration No01", "پيکربندي شماره 1"}, "", false);
    if (r != 0) return r;
    const std::string f60 = hostfields::text(&msg1, 60);
    ISO_FreeMem(&msg1);
    if (f60.size() <= 276) return 255;  // silently: nothing kept
    unsigned char w[kWork] = {0};
    memcpy(w, f60.data(), f60.size() < kWork ? f60.size() : kWork);

    PosAuthorization pos = _PosAuth;
    TerminalConfig conf = *_TermConfig;
    unsigned char *p = pos.bytes;
    unsigned char *c = reinterpret_cast<unsigned char *>(&conf);
    memcpy(p + kRunFrom, w, kRunLen);
    p[349] = w[323];

    const uint8_t a = w[254], b = w[255];
    const int tax = bit(a, 0), inquiry = bit(a, 1), scales = bit(a, 2);
    p[344] = c[710] = bit(a, 3) ? 1 : 2;
    p[345] = c[765] = bit(a, 4) ? 1 : 0;
    p[346] = c[766] = bit(a, 5) ? 1 : 0;
    p[347] = c[767] = bit(a, 6) ? 1 : 0;
    p[348] = c[768] = bit(a, 7) ? 1 : 0;
    p[476] = bit(b, 1) ? 1 : 2;

    if (conf.switchProfile == 2)
        for (int off : {236, 268, 269, 229, 238, 237, 270}) p[off] = '0';
    const int model = _terminal_Facility ? _terminal_Facility->modelCode : 0;
    if (model == 1 || model == 2)
        for (int off : {236, 268, 269}) p[off] = '0';
    if (p[272] == 0) p[272] = 10;

    memset(p + 350, 0, 4 * 31);
    if (p[349] == '1' || p[349] == '2')
        for (int i = 0; i < 4; ++i) memcpy(p + 350 + 31 * i, w + 324 + 30 * i, 30);

    if (fileMng_UpdatePosAuth(&pos) != 1) return 255;
    _PosAuth = pos;
    printTaxInfo = tax;
    inqueryMenu = inquiry;
    scalesMenu = scales;
    if (bit(b, 0)) fetchField63 = 1;

    // The cash-register permissions go through the register's own routines, which change the
    // configuration in memory in place: under the UI lock, which the listener's orders hold
    // while they read it (this step runs outside an EventCheck pass). The result is saved below
    // with the acquirer data.
    {
        std::lock_guard<std::recursive_mutex> hold(TermConfig_Lock());
        TermConfig_Replace(&conf);
        SSP1126FillAuthorization(&_PosAuth);
        fnPtPConfig_PcPosConfigAuthorization(&_PosAuth);
        conf = *_TermConfig;
    }
    if (p[196] != 0) {
        memcpy(c + 626, p + 196, 12);
        memcpy(c + 725, p + 309, 34);
    }
    if (p[297] != 0) {
        memcpy(c + 695, p + 297, 12);
        memcpy(c + 725, p + 309, 34);
    }
    // Saved whenever it changed: the reboot that ends the download would lose it otherwise.
    TerminalConfig before;
    if (fileMng_ReadTerminalConfig(&before) != 1 || memcmp(&before, &conf, sizeof conf) != 0) {
        if (fileMng_UpdateTerminalConfig(&conf) != 1) return 255;
    }
    TermConfig_Replace(&conf);
    return 0;
}

extern "C" int Agent_Get_PosAuth_TerminalName(char *dest) {
    if (!dest || _PosAuth.bytes[20] == 0) return 0;
    size_t n = strnlen(reinterpret_cast<const char *>(_PosAuth.bytes + 20), 31);
    memcpy(dest, _PosAuth.bytes + 20, n);
    dest[n] = 0;
    return 1;
}
