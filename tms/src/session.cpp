// The remote-load session (KestrumDownload) and the session exports.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "oslog.h"
#include "session.h"
#include "syscore/termroot.h"
#include "tms/ini.h"
#include "tms/kestrum.h"

namespace tms {

namespace {

// Window set by KestrumSetStyleEx. KestrumHeartBeat draws on it in place of g_canvas; null leaves
// g_canvas in use.
void *g_heartbeat_canvas = nullptr;
ConfigStore g_session_store;

// Shared exit once a link is open: waits, closes the handle and passes code through, so callers
// can return it directly.
int close_with(int h, int code) {
    OsSleep(500);
    g_ops.pClose(h);
    return code;
}

// With a terminal restart pending this never returns, as the loop holds the notice until the
// reboot. A restart of the base alone returns when cancel is pressed.
void ShowRebootNotice() {
    if (g_sess.term_restart && g_sess.base_restart) {
        show_text(8, 1, "Reboot Pos");
        show_text(8, 2, "Reboot Base");
        for (;;) OsSleep(1000);
    }
    if (g_sess.term_restart) {
        show_text(8, 2, "Reboot Pos");
        for (;;) OsSleep(1000);
    }
    show_text(8, 2, "Reboot Base");
    while (!cancel_pressed()) OsSleep(100);
}

// KestrumSetReboot is called before a session, so its value is carried over the memset. The
// restart flags are cleared here, at the start, so they stay readable after a session ends.
void reset_session_state() {
    int reboot = g_sess.reboot_permission;
    memset(&g_sess, 0, sizeof g_sess);
    g_sess.reboot_permission = reboot;
    g_tasks.total = g_tasks.done_bytes = g_tasks.loaded = 0;
}

// Steps 1 and 2 of every session export: screen, state, parameters. 0 or -1014.
int prepare(TmsConnectParams **p, TmsConnectParams *local) {
    InitProgressScreen();
    reset_session_state();
    InitSessionState();
    // A null parameter pointer means the stored settings. local belongs to the caller because *p
    // points to it for the rest of the session.
    if (!*p) {
        int r = LoadDownloadPara(&g_session_store);
        if (r != 0) return r;
        BindConnectParams(&g_session_store, local);
        *p = local;
    }
    return 0;
}

// Deletes the update log that BuildErrorDescription reads, so it must come after the result has
// been reported.
void finish() {
    ReleaseProgressScreen();
    unlink(term::map_path("/data/public/KESTRUMINFO.LOG").c_str());
}

int remote_load(const KestrumCommOps *ops, TmsConnectParams *p) {
    OsLogSetTag("libkestrumapi");
    TmsConnectParams local;
    int r = prepare(&p, &local);
    if (r != 0) {
        finish();
        return r;
    }
    if (ops) {
        // All six calls are required. The check comes before the copy, so an incomplete set leaves
        // g_ops unchanged.
        if (!ops->pConnect || !ops->pSend || !ops->pRecv || !ops->pRecvByte || !ops->pClose ||
            !ops->pReset) {
            finish();
            return -1;
        }
        g_ops = *ops;
    }
    g_ui_flag = 1;
    g_tls_switch = static_cast<uint8_t>(atoi(cfg_read("Kestrum.SSL.Switch", 5).c_str()));
    PruneInstalledFileLog();
    r = KestrumDownload(p);
    // The notice needs a successful load, a pending restart and the permission from
    // KestrumSetReboot. Otherwise the caller can read the flags through KestrumGetRestartFlag.
    if (r == 0 && (g_sess.term_restart || g_sess.base_restart) && g_sess.reboot_permission)
        ShowRebootNotice();
    finish();
    return r;
}

}  // namespace

// Runs the session in a fixed order: key check, connect, handshake, authentication, optional
// information upload, task table, download, install, result report and end package. Failures
// before the link opens return directly; later ones go through close_with so the handle is closed.
int KestrumDownload(TmsConnectParams *p) {
    int r = CheckConnectParams(p);
    if (r != 0) return r;
    // A null ID counts as length 0 and is refused with -979, like any length outside 8..10.
    size_t idlen = p->pszTermID ? strlen(p->pszTermID) : 0;
    if (idlen < 8 || idlen > 10) return -979;
    g_link.type = p->ucCommType;
    // Without its keys the terminal could not prove itself: no link is opened.
    uint8_t key1[8], key2[8];
    // The keys are loaded only to learn whether they are there, and the copies are cleared at once
    // because nothing below uses them.
    bool keys = load_auth_keys(key1, key2);
    memset(key1, 0, sizeof key1);
    memset(key2, 0, sizeof key2);
    if (!keys) {
        tms_log(3, "KESTRUM_TERM_AUTH_FAILED");
        return -960;
    }
    show_text(0, 0, "Initializing");
    int h = -1;
    if (g_ops.pConnect(p, &h) != 0) return -982;
    // Later steps use g_handle, not h, because a reconnect can replace the handle during the
    // session.
    g_handle = h;
    show_text(1, 0, "Handshake Starting");
    if (KestrumHandshake(g_handle) != 0) {
        tms_log(3, "KESTRUM_HANDSHACK_ERROR");
        return close_with(g_handle, -974);
    }
    show_text(2, 0, "Authenticating");
    if (KestrumTermAuth(g_handle, p->pszTermID) != 0) {
        tms_log(3, "KESTRUM_TERM_AUTH_FAILED");
        return close_with(g_handle, -960);
    }
    if (g_sess.info_request) {
        show_text(3, 0, "Uploading Info");
        if (KestrumUploadFile(g_handle) != 0) return close_with(g_handle, -1019);
    }
    show_text(4, 0, "Getting Task");
    static uint8_t table[kTableBuf];
    if (KestrumGetMultTask(g_handle, table, p->ucCallMode) != 0) {
        set_error(-983, 0);
        tms_log(3, "KESTRUM_GET_TASK_ERROR");
        return close_with(g_handle, -983);
    }
    if (g_session_flags & 0x04) SetClockFromBcd(table + 4);
    show_text(5, 0, "Resolving Task");
    int n = KestrumParseRemoteTaskTable(p, table, kTableBuf);
    // -1 is a parse failure and more than 255 entries is treated the same way; 0 is a valid but
    // empty table and has its own code, -954.
    if (n == -1 || n > 255) {
        tms_log(3, "KESTRUM_TASK_TABLE_PARSE_ERROR");
        return close_with(g_handle, -973);
    }
    if (n == 0) {
        tms_log(3, "KESTRUM_NO_TASK_LIST");
        return close_with(g_handle, -954);
    }
    int count = KestrumParseRemoteTaskTable2(n);
    // Task log: an identical table resumes the stored one, any other drops its files.
    static RemoteTask stored[kMaxTasks];
    s_ReadKestrumLog(stored);
    // Only the first 216 bytes of each entry are compared, over all kMaxTasks slots. On a match
    // the stored entries replace the new ones whole. Otherwise the stored tasks' files are deleted
    // before the download starts.
    bool same = true;
    for (int i = 0; i < kMaxTasks && same; i++)
        same = memcmp(&stored[i], &g_tasks.table[i], 216) == 0;
    if (same) memcpy(g_tasks.table, stored, sizeof stored);
    else s_DeleteOldTmpFile(stored);
    if (s_WriteDoneFlag() != 0) return close_with(g_handle, -988);
    g_tasks.total = 0;
    for (int i = 0; i < count; i++) g_tasks.total += task_size(g_tasks.table[i]);
    r = download_tasks(g_handle, p);
    // -957 reaches the caller unchanged; every other download failure becomes -984.
    if (r == -957) return close_with(g_handle, -957);
    if (r != 0) {
        tms_log(3, "KESTRUM_EXCHANGE_DATA_ERROR");
        return close_with(g_handle, -984);
    }
    show_text(7, 0, "Download 99%");
    show_text(8, 0, "Update Later");
    OsSleep(500);
    show_text(8, 0, "Download 100%");
    static RemoteTask logged[kMaxTasks];
    // The log is read again after the download, and only entries with a nonzero type count as work
    // to install. With none, the install is skipped and result stays 0.
    s_ReadKestrumLog(logged);
    int with_type = 0;
    for (int i = 0; i < kMaxTasks; i++) with_type += logged[i].type != 0;
    int result = 0;
    if (with_type) result = s_UpdateAllFile(with_type) == 0 ? 0 : -985;
    if (result) tms_log(3, "KESTRUM_UPDATE_ERROR");
    if (g_sess.info_request) {
        show_text(3, 0, "Uploading Info");
        // From here the install result decides the return value. If the report fails, -1019 goes
        // to set_error while the caller still gets result, so a good install returns 0. The end
        // package below follows the same rule with -984.
        if (UploadUpdateInfoEx(p, g_handle, result) != 0) {
            int pair[2];
            KestrumGetLastErr(pair);
            set_error(-1019, result);
            return close_with(g_handle, result);
        }
    }
    if (SendEndPackage(p, g_handle) != 0) {
        set_error(-984, result);
        return close_with(g_handle, result);
    }
    return close_with(g_handle, result);
}

}  // namespace tms

#define TMS_EXPORT extern "C" __attribute__((visibility("default")))

TMS_EXPORT int KestrumRemoteLoadApp(TmsConnectParams *p) { return tms::remote_load(nullptr, p); }

TMS_EXPORT int KestrumExRemoteLoadApp(KestrumCommOps *ops, TmsConnectParams *p) {
    return tms::remote_load(ops, p);
}

// The display function is registered before the load, because the session sets up its screen
// first.
TMS_EXPORT int KestrumRemoteLoadApp_UiCustomized(TmsConnectParams *p, KestrumDisplayFunc fn) {
    CallExternalDisplayFunc(fn);
    return tms::remote_load(nullptr, p);
}

TMS_EXPORT int KestrumExRemoteLoadApp_UiCustomized(KestrumCommOps *ops, TmsConnectParams *p,
                                                   KestrumDisplayFunc fn) {
    CallExternalDisplayFunc(fn);
    return tms::remote_load(ops, p);
}

// A short session with the same preparation and clean-up as a load, but no handshake or
// authentication: connect, send one message, close. Any upload error is returned as -1020.
TMS_EXPORT int KestrumHeartBeat(TmsConnectParams *p) {
    using namespace tms;
    OsLogSetTag("libkestrumapi");
    void *canvas = g_canvas;
    // The canvas is swapped before prepare(), which sets up the screen, and put back only after
    // finish() has released it.
    if (g_heartbeat_canvas) g_canvas = g_heartbeat_canvas;
    TmsConnectParams local;
    int r = prepare(&p, &local);
    if (r == 0) {
        g_ui_flag = 1;
        g_tls_switch = static_cast<uint8_t>(atoi(cfg_read("Kestrum.SSL.Switch", 5).c_str()));
        r = CheckConnectParams(p);
    }
    if (r == 0) {
        g_link.type = p->ucCommType;
        show_text(0, 0, "Initializing");
        int h = -1;
        if (g_ops.pConnect(p, &h) != 0) {
            r = -982;
        } else {
            show_text(3, 0, "Upload HeartBeat");
            int first = 0;
            int e = KestrumUploadHeartBeatInfo(h, p->pszSimIP, &first);
            OsSleep(500);
            g_ops.pClose(h);
            r = e != 0 ? -1020 : 0;
        }
    }
    finish();
    g_canvas = canvas;
    return r;
}

// The window is checked before the kind, so a null window gives -1 whatever the kind. Only kind 1
// is accepted.
TMS_EXPORT int KestrumSetStyleEx(int kind, void *window) {
    if (!window) return -1;
    if (kind != 1) return -2;
    tms::g_heartbeat_canvas = window;
    return 0;
}

// Bit 1 is the application, 2 the terminal, 4 the base: terminal and base together give 6. The
// flags hold until the next session resets them.
TMS_EXPORT int KestrumGetRestartFlag(void) {
    return (tms::g_sess.app_restart ? 1 : 0) | (tms::g_sess.term_restart ? 2 : 0) |
           (tms::g_sess.base_restart ? 4 : 0);
}

// Call this before starting a load; the value is kept across sessions until it is set again.
TMS_EXPORT int KestrumSetReboot(int v) {
    tms::g_sess.reboot_permission = v;
    return v;
}

TMS_EXPORT int GetLoadedTaskNum(void) {
    // Room for two digits and the terminator.
    char buf[3] = {};
    IniReadString(tms::kCfgSection, "kestrum.curTask.num", buf, sizeof buf, "", tms::kCfgFile);
    return atoi(buf);
}

TMS_EXPORT int KestrumDelTmp(void) {
    using namespace tms;
    static RemoteTask stored[kMaxTasks];
    // The stored tasks are read before anything is removed, since they tell s_DeleteOldTmpFile
    // which files to drop.
    s_ReadKestrumLog(stored);
    s_DeleteOldTmpFile(stored);
    unlink(term::map_path("/data/public/KESTRUMLOG.TMP").c_str());
    return 0;
}
