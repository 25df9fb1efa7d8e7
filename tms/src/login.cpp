// READY handshake, terminal authentication, end frame and the reconnection of wireless links.
#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "korva_install.h"
#include "oslog.h"
#include "qel/qel.h"
#include "session.h"
#include "syscore/termroot.h"

namespace tms {

// Takes an open link to an authenticated session and closes or rebuilds that session.
// KestrumHandshake must succeed before KestrumTermAuth, which sends the terminal's data and leaves
// the serial, block size and session key in g_sess for later frames. SendEndPackage ends the
// session and, on link types 3 to 6, uses ReconnectSession to repeat connection, handshake and
// authentication when sending fails. g_handle holds the current link, as a reconnection can change
// it.
Session g_sess;
int g_handle = -1;

namespace {

// The terminal's two authentication keys; the library holds none of its own (a deployment
// writes the file, the server knows the same keys).
constexpr const char *kKeysFile = "/data/KestrumKeys.cfg";

// Accepts exactly 16 hex digits. out may be partly written when it fails, so the caller parses
// into a temporary.
bool parse_hex8(const std::string &text, uint8_t out[8]) {
    if (text.size() != 16) return false;
    for (int i = 0; i < 8; i++) {
        unsigned v = 0;
        if (sscanf(text.c_str() + 2 * i, "%2x", &v) != 1) return false;
        // sscanf alone would accept a pair such as " 5" or "+5", so both characters are checked as
        // well.
        if (!isxdigit(static_cast<unsigned char>(text[2 * i])) ||
            !isxdigit(static_cast<unsigned char>(text[2 * i + 1])))
            return false;
        out[i] = static_cast<uint8_t>(v);
    }
    return true;
}

void read_serial() {
    char v[96] = {};
    OsRegGetValue("persist.sys.tm.sn", v);
    memset(g_sess.serial, 0, sizeof g_sess.serial);
    // Keeps at most 10 characters; a shorter serial stays padded with zeros from the memset.
    memcpy(g_sess.serial, v, strnlen(v, 10));
}

uint8_t model_code(const char *mach) {
    struct M {
        const char *name;
        size_t n;
        uint8_t code;
    } models[] = {{"v330", 4, 0x81}, {"v480", 4, 0x82}, {"v590", 4, 0x83}, {"w205", 4, 0x84},
                  {"yq3", 3, 0x87},  {"yq4", 3, 0x88},  {"v592", 4, 0x86}};
    for (const auto &m : models)
        if (strncasecmp(mach, m.name, m.n) == 0) return m.code;
    return 0xFF;
}

}  // namespace

// Returns true only if both keys were read. The name must stand directly before the '=', lines
// with other names are skipped, and a repeated key takes the later line.
bool load_auth_keys(uint8_t key1[8], uint8_t key2[8]) {
    bool have1 = false, have2 = false;
    FILE *f = term_fopen(kKeysFile, "r");
    if (f) {
        char line[256];
        while (fgets(line, sizeof line, f)) {
            std::string l(line);
            while (!l.empty() && (l.back() == '\n' || l.back() == '\r' || l.back() == ' ')) l.pop_back();
            size_t eq = l.find('=');
            if (eq == std::string::npos) continue;
            std::string name = l.substr(0, eq), value = l.substr(eq + 1);
            uint8_t k[8];
            if (name != "auth_key1" && name != "auth_key2") continue;
            if (!parse_hex8(value, k)) {
                // A malformed key line spoils the file, whatever else it holds.
                have1 = have2 = false;
                break;
            }
            memcpy(name == "auth_key1" ? key1 : key2, k, 8);
            (name == "auth_key1" ? have1 : have2) = true;
        }
        fclose(f);
    }
    if (have1 && have2) return true;
    // Clears both outputs so that a key read before the failure does not stay with the caller.
    memset(key1, 0, 8);
    memset(key2, 0, 8);
    tms_log(3, "%s %s: no authentication keys", kKeysFile, f ? "malformed" : "missing");
    return false;
}

uint16_t block_size_for(int t) {
    switch (t) {
    case 2: case 5: case 6: case 7: case 8: return 8000;
    case 3: case 4: {
        int n = g_wl_package_len;
        // The setting counts thousands of bytes: 3 gives 3000, while 0 or anything above 8 gives
        // 8000.
        if (n == 0 || n > 8) n = 8;
        return static_cast<uint16_t>(n * 1000);
    }
    default: return 2000;
    }
}

int KestrumHandshake(int h) {
    static const uint8_t kReady[7] = {'R', 'E', 'A', 'D', 'Y', 0x08, 0x07};
    bool sent = false;
    // These link types send READY again on every attempt; the others send it once and then only go
    // on listening.
    bool every = g_link.type == 0 || g_link.type == 1 || g_link.type == 7;
    for (int attempt = 0; attempt < 5; attempt++) {
        if (cancel_pressed()) {
            set_error(600, 600);
            return 600;
        }
        if (!sent || every) {
            // The reset comes before the send, so that it cannot throw away an answer to the new
            // READY. A failed send uses up an attempt without the pause below.
            g_ops.pReset(h);
            if (KesTRUMSendPack(h, kCmdControl, kReady, 7) != 0) continue;
            sent = true;
        }
        uint8_t ans[256];
        int len = 0;
        if (KesTRUMRecvControlPack(h, ans, &len) == 0 && len == 7) {
            // Byte 5 at 0x98 with bit 0x04 in byte 6 sets the request, any other byte 5 clears it,
            // and 0x98 without the bit leaves it as it was.
            if (ans[5] == 0x98 && (ans[6] & 0x04)) g_sess.info_request = 1;
            else if (ans[5] != 0x98) g_sess.info_request = 0;
            if (memcmp(ans, "READY", 5) == 0) return 0;
        }
        OsSleep(800);
    }
    static const uint8_t kEot[3] = {'E', 'O', 'T'};
    // After five attempts the other side is told that the exchange is over; the outcome is only
    // logged and does not change the -974.
    int r = KesTRUMSendPack(h, kCmdControl, kEot, 3);
    tms_log(1, "send EOT: %d", r);
    return -974;
}

int KestrumTermAuth(int h, const char *term_id) {
    read_serial();
    uint8_t key1[8], key2[8];
    // The keys are loaded before anything is sent, so a terminal without them fails with -960 and
    // no traffic.
    if (!load_auth_keys(key1, key2)) return -960;
    uint8_t req[70] = {};
    memcpy(req, g_sess.serial, 10);
    req[10] = 0x01;
    char mach[96] = {};
    OsRegGetValue("ro.fac.mach", mach);
    std::string model(mach);
    // "w205" becomes "w205_p" with length 6. Names are cut to 8 bytes to fit offsets 12 to 19,
    // just before the block size.
    if (model.rfind("w205", 0) == 0 || model.rfind("w215", 0) == 0) model += "_p";
    if (model.size() > 8) model.resize(8);
    req[11] = static_cast<uint8_t>(model.size());
    memcpy(req + 12, model.data(), model.size());
    g_sess.block_size = block_size_for(g_link.type);
    // High byte first: 8000 is 0x1F40, so 0x1F goes to offset 20 and 0x40 to 21.
    req[20] = static_cast<uint8_t>(g_sess.block_size >> 8);
    req[21] = static_cast<uint8_t>(g_sess.block_size);
    memcpy(req + 23, term_id, strnlen(term_id, 10));
    req[33] = model_code(mach);
    char fw[128] = {};
    if (OsFirmwareGetVersion(fw) == 0 || fw[0]) {
        fw[sizeof fw - 1] = 0;
        // Only the part before the first '-' is sent, at most 12 bytes.
        char *dash = strchr(fw, '-');
        if (dash) *dash = 0;
        memcpy(req + 34, fw, strnlen(fw, 12));
    }
    req[46] = '1';
    req[52] = '1';
    req[56] = '1';
    req[60] = g_link.type;
    ST_TIME now{};
    OsGetTime(&now);
    uint8_t stamp[8] = {static_cast<uint8_t>(now.iYear - 1900), static_cast<uint8_t>(now.iMonth),
                        static_cast<uint8_t>(now.iDay),          static_cast<uint8_t>(now.iHour),
                        static_cast<uint8_t>(now.iMinute),       static_cast<uint8_t>(now.iSecond),
                        0, 0};
    // The clock value under key1 makes this request differ from earlier ones; the same eight bytes
    // serve below to check the answer.
    OsDES(stamp, req + 62, key1, 8, 1);
    int len = 0;
    int r = KesTRUMSendRecv(h, kCmdAuth, req, 70, &len);
    if (r != 0) return r;
    // The answer must hold two 8-byte blocks: the session key, then the proof.
    if (len < 16) return -960;
    OsDES(g_answer, g_sess.session_key, key2, 8, 1);
    uint8_t check[8];
    OsDES(req + 62, check, key2, 8, 1);
    memcpy(g_sess.proof, g_answer + 8, 8);
    memset(key1, 0, 8);
    memset(key2, 0, 8);
    // The server proves that it knows key2 by returning the block at offset 62 processed with it.
    // session_key has already been written by now, so it counts only when this function returns 0.
    if (memcmp(check, g_sess.proof, 8) != 0) return -960;
    tms_log(1, "KestrumTermAuth Success");
    return 0;
}

int SendEndFrame(int h) {
    uint8_t p[23] = {};
    memcpy(p, g_sess.serial, 10);
    return KesTRUMSendPack(h, kCmdEnd, p, 23);
}

int SendEndPackage(TmsConnectParams *p, int h) {
    int t = g_link.type;
    // Other link types get a single try on the handle passed in.
    if (t < 3 || t > 6) return SendEndFrame(h);
    int result = -1;
    bool send = true;
    for (int round = 0; round < 5; round++) {
        if (send) {
            // Uses g_handle instead of h because ReconnectSession may have replaced it in an
            // earlier round.
            result = SendEndFrame(g_handle);
            if (result == 0 || result == 600) break;
        }
        int r = ReconnectSession(p, &g_handle);
        if (r == -995) break;
        // After a failed reconnection there is no session to send on, so the next round only
        // reconnects. -995 ends the loop at once.
        send = r == 0;
    }
    (void)h;
    return result;
}

int ReconnectSession(TmsConnectParams *p, int *h) {
    int t = g_link.type;
    if (t < 3 || t > 6) return -1;
    // Set only around pConnect; while it is set, WifiStart and WnetStart do not take up an
    // existing connection.
    g_link.reconnecting = 1;
    g_ops.pClose(*h);
    int r = g_ops.pConnect(p, h);
    g_link.reconnecting = 0;
    if (r != 0) return r;
    // The new connection starts without a session, so handshake and authentication run again in
    // that order.
    if ((r = KestrumHandshake(*h)) != 0) return r;
    if ((r = KestrumTermAuth(*h, p->pszTermID)) != 0) return r;
    // Static keeps the table buffer off the stack; its content and the call's result are not used
    // here.
    static uint8_t scratch[kTableBuf];
    KestrumGetMultTask(*h, scratch, p->ucCallMode);
    return 0;
}

}  // namespace tms
