// The command switch of component 68: the caller's credentials are read at every request, each
// payload is decoded into the handler's arguments, the commands that work on a client's descriptor
// receive it first, and the answer is laid out: the result first, outputs after it on success.
#include <errno.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

#include "os/icc.h"
#include "ped_alg/ped_mem.h"
#include "ped_api/gped.h"
#include "ped_api/gped_admin.h"
#include "ped_api/gped_keyinfo.h"
#include "ped_api/gped_switch.h"
#include "ped_api/ped_pci.h"
#include "ped_core/ped_err.h"
#include "ped_log.h"
#include "platform_os/os_ident.h"
#include "syscore/devio.h"

namespace {

constexpr uint32_t kHdrLen = 12;
constexpr uint32_t kComp = 68;
constexpr const char *kUserCard = "/dev/usercard";

uint32_t get_u32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
void put_u32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put_header(uint8_t *ans, uint32_t cmd, uint32_t len) {
    put_u32(ans, kComp);
    put_u32(ans + 4, cmd);
    put_u32(ans + 8, len);
}

struct Answer {
    uint8_t *ans;
    uint8_t *out;  // after the result word
    uint32_t cmd;
    int32_t result = 0;
    uint32_t outLen = 0;
    bool keepOutputs = false;  // outputs follow whatever the result
    void finish() {
        put_header(ans, cmd, 4 + ((result == 0 || keepOutputs) ? outLen : 0));
        put_u32(ans + kHdrLen, static_cast<uint32_t>(result));
    }
};

// The caller: its user id, and whether it is a system service.
struct Caller {
    int uid;
    bool system() const { return uid < GPED_FIRST_APP_UID; }
    // The user id a request names counts for system callers only.
    int named(uint32_t field) const { return system() ? static_cast<int>(field) : uid; }
};

int32_t no_session_open(int) {
    return ERR_PED_NEED_ADMIN;
}
void no_session_close(int) {}
// Set once at start-up, before the worker threads serve requests.
PedGpedSessionOpenFn g_session_open = no_session_open;
PedGpedSessionCloseFn g_session_close = no_session_close;

// Commands 8, 9 and 23 (modes 1 and 2) talk to the card through the client's reader descriptor:
// only the user-card reader may receive a PIN or a key check.
bool needs_card(const PedGpedReq &q) {
    return q.uiCommand == 8 || q.uiCommand == 9 || (q.uiCommand == 23 && (q.auiNum[2] == 1 || q.auiNum[2] == 2));
}

// The card command with the client's reader as slot 0's device; the descriptor is closed after it.
template <class F>
int with_card(int sock, uint32_t cmd, F run) {
    int fd = PedReceiveClientFd(sock, kComp, cmd, "ERR: vPedGPedApis icc_fd=%d error\n");
    if (fd < 0) return ERR_PED_ICC_2;
    if (!dev_fd_is_node(fd, kUserCard)) {
        PedLog("ERR: vPedGPedApis icc_fd=%d error\n", fd);
        close(fd);
        return ERR_PED_ICC_2;
    }
    const int prev = icc_slot_use_fd(0, fd);
    int r = run();
    icc_slot_use_fd(0, prev);
    close(fd);
    return r;
}

void run(int sock, const Caller &who, const PedGpedReq &q, Answer &a) {
    const uint32_t *n = q.auiNum;
    const uint8_t *const *f = q.apucField;
    const uint32_t *fl = q.auiFieldLen;
    uint8_t *out = a.out;
    const int32_t *sn = reinterpret_cast<const int32_t *>(n);
    switch (q.uiCommand) {
        case 2: {
            // The answer of the query carries its own result and count.
            uint32_t len = PedQueryKeyInfoAnswer(n[0], a.ans + kHdrLen);
            a.result = static_cast<int32_t>(get_u32(a.ans + kHdrLen));
            a.outLen = len - 4;
            a.keepOutputs = true;
            break;
        }
        case 3:
            a.result = PedInjectTLK(who.uid, f[0], fl[0], f[1]);
            break;
        case 4:
            a.result = PedInjectMsrKey(who.uid, f[0], fl[0], f[1]);
            break;
        case 5:
            a.result = PedCheckDukptKeyLen(sn[0], sn[1]);
            break;
        case 6: {
            const uint32_t len = fl[1];
            a.result = PedDukptDes(n[0], n[1], f[0], f[1], len, n[3], out + 4, out + 4 + len);
            put_u32(out, len);
            a.outLen = 4 + len + 10;
            break;
        }
        case 7:
            a.result = PedDukptIncreaseKsn(n[0]);
            break;
        case 8:
            a.result = with_card(sock, 8, [&] { return PedTokenVerifyPlainPin(sn[0], f[0], sn[1], out); });
            a.outLen = 2;
            break;
        case 9:
            a.result = with_card(sock, 9, [&] { return PedTokenVerifyCipherPin(sn[0], f[0], f[1], sn[1], out); });
            a.outLen = 2;
            break;
        case 10:
            a.result = PedAdminTokenLogon(f[0], f[1]);
            break;
        case 11:
            a.result = PedAdminTokenModifyPwd(f[0], f[1], f[2], f[3]);
            break;
        case 12:
        case 13:
            a.result = 0;
            break;
        case 14: {
            // The entry thread owns the descriptor from here on, and closes it.
            int fd = PedReceiveClientFd(sock, kComp, 14, "ERR: PedPinServiceStart client_fd=%d error\n");
            a.result = fd < 0 ? ERR_PED_BAD_ARG : PedPinServiceStart(who.uid, fd, q.acText);
            break;
        }
        case 15:
            a.result = PedPinServiceStop();
            break;
        case 16:
            a.result = PedPinServiceCtrl(sn[0]);
            break;
        case 17:
            a.result = PedPinServiceGenToken(who.named(n[0]), q.acText, out, sn[2]);
            a.outLen = GPED_TOKEN_LEN;
            break;
        case 18:
            a.result = PedPinserviceGetPin(who.named(n[0]), sn[1], sn[2], f[0], f[1], out);
            a.outLen = 8;
            break;
        case 19:
            a.result = PedPinserviceGetPinDukpt(who.named(n[0]), sn[1], sn[2], f[0], f[1], out, out + 8);
            a.outLen = 18;
            break;
        case 20:
            a.result = PedPinServiceGetToken(who.uid, sn[1], out, sn[2]);
            a.outLen = GPED_TOKEN_LEN;
            break;
        case 21:
            a.result = ERR_PED_UNSUPPORTED;
            break;
        case 23: {
            const int mode = static_cast<int>(n[2]);
            auto wic = [&] { return PedVerifyWICKey(static_cast<int>(n[0]), static_cast<int>(n[1]), mode, f[0], f[1], out); };
            a.result = needs_card(q) ? with_card(sock, 23, wic) : wic();
            a.outLen = mode == 0 ? 8 : 2;
            break;
        }
        case 24:
            a.result = PedInjectAesTLK(who.uid, f[0], fl[0], f[1]);
            break;
        default:
            a.result = ERR_PED_UNSUPPORTED;
            break;
    }
}

}  // namespace

extern "C" void GPedSetSessionHooks(PedGpedSessionOpenFn open, PedGpedSessionCloseFn close) {
    g_session_open = open ? open : no_session_open;
    g_session_close = close ? close : no_session_close;
}

extern "C" void vPedGPedApis(int sock, const uint8_t *req, uint8_t *ans) {
    const uint32_t cmd = get_u32(req + 4);
    const uint32_t len = get_u32(req + 8);
    Answer a{ans, ans + kHdrLen + 4, cmd};
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    if (OsGetPeerCred(sock, &pid, &uid, &gid) != 0) {
        PedLog("ERR: Unable to get socket options: %s", strerror(errno));
        a.result = ERR_PED_INTERNAL;
        a.finish();
        return;
    }
    if (cmd == 0) {
        a.result = g_session_open(sock);
        a.finish();
        return;
    }
    if (cmd == 1) {
        g_session_close(sock);
        put_header(ans, 1, 0);
        return;
    }
    static thread_local PedGpedReq q;
    int r = PedParseGpedReq(cmd, req + kHdrLen, len, &q);
    if (r == ERR_PED_UNSUPPORTED) {
        PedLog("ERR: vPedGPedApis not support this command: %d", static_cast<int>(cmd));
        put_header(ans, GPED_CMD_UNKNOWN, 0);
        return;
    }
    if (r != 0) {
        PedLog("[%s, %d]ERROR: Invalid Parameter!", "vPedGPedApis", __LINE__);
        a.result = r;
    } else {
        const Caller who{static_cast<int>(uid)};
        run(sock, who, q, a);
    }
    PedWipe(&q, sizeof q);
    a.finish();
}
