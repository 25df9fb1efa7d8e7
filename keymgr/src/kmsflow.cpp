// The entry points and flows over the caller's link callbacks.
#include "keymgr/kmsflow.h"

#include <signal.h>
#include <string.h>

#include <atomic>

#include "keymgr/kmscomm.h"
#include "keymgr/pedrki.h"
#include "kinja.h"
#include "kms_export.h"
#include "kms_internal.h"

namespace keymgr {
// Set by the SIGPIPE handler and taken back by KmsSendPack, which swaps it to false and logs.
// Several signals between two sends therefore give one log line.
std::atomic<bool> g_sigpipe{false};
}

namespace {

// A flow may ask for at most this many rebinds; the server cannot hold it for ever.
constexpr int kMaxRebinds = 3;

void mysighandler(int) { keymgr::g_sigpipe.store(true); }

// Both sets match network_type in kmsmsg.cpp, which picks the receiver for the same number. A type
// added to one of them has to go into the other as well.
bool accepted_type(int t) {
#ifdef KMS_ZQ_CUSTOMIZE
    return (t >= 2 && t <= 6) || t == 8;
#else
    return t >= 2 && t <= 11 && t != 7;
#endif
}

// The text the type check puts where a SIM PIN is missing.
const char kEmptyText[] = "";

// A byte of the block's link settings by its offset on the terminal (see kmscomm.cpp).
uint8_t *para_byte(KmsCommPara *p, int offset) {
    // Offset 24 is para[0], and each slot stands for four bytes. Offset 48 gives (48 - 24) / 4 = 6
    // with remainder 0, so it is the first byte of para[6]. Dividing by 4 rather than by the
    // pointer size keeps this right where pointers are wider.
    return reinterpret_cast<uint8_t *>(&p->para[(offset - 24) / 4]) + (offset - 24) % 4;
}

// Returns 0 or 1408 and fills gaps in the caller's own block. The pointers it stores lead to
// static or global storage, so they stay valid after the flow has returned.
int type_check(KmsCommPara *p) {
    if (!accepted_type(p->ucCommType)) {
        Kms_SetErrorCode(602, 602);
        return 1408;
    }
    if (p->ucCommType == 3 || p->ucCommType == 4) {
        if (!p->para[5]) p->para[5] = const_cast<char *>(kEmptyText);  // SIM PIN (44)
        if (*para_byte(p, 48) != 1) *para_byte(p, 48) = 0;              // SIM slot
    } else if (p->ucCommType == 5) {
        // The modem block (28): none, or the empty text, is the library's default block.
        if (!p->para[1] || p->para[1] == kEmptyText) p->para[1] = p_gbKmsVars.modem_para;
    }
    return 0;
}

void close_link(int h) {
    if (pcKMSExitClose) pcKMSExitClose(h);
}

// When the start fails the callers return at once without close_link, so a start callback that
// fails has to release what it opened itself.
int start_link(KmsCommPara *p, int *h) {
    KmsDisplayString("Comm Init...");
    if (!pcKMSStart || pcKMSStart(p, h) != 0) return 1409;
    return 0;
}

// A step's failure as the flow reports it: the server's refusal stays 1416.
int step_failed(int h, int r, int code) {
    // The last error is left as the failing step set it, so the caller gets both views. If the
    // token check fails in KmsRemoteDownloadPhaseTwo, the flow returns 1406 while KmsGetLastErr
    // gives 1423 with the PED's result.
    close_link(h);
    return r == 1416 ? 1416 : code;
}

// The link is closed whether or not the end message went out. A failed end message turns the whole
// flow into 1418, although the PED work of the steps is already done by then.
int finish(int h) {
    int r = KmsEnd(h);
    close_link(h);
    if (r != 0) {
        Kms_SetErrorCode(1418, r);
        return 1418;
    }
    return 0;
}

using Step = int (*)(int);

// Bind when the PED is not bound yet, then download with its two steps; a rebind request of
// step two rebinds and downloads again.
int download_flow(KmsCommPara *p, Step one, Step two, int one_code, int two_code) {
    // Needs KmsInit to have set the callbacks and the PED to be open. From a successful start_link
    // on, each way out closes the link exactly once, through close_link, step_failed or finish.
    int r = type_check(p);
    if (r) return r;
    int h = 0;
    if ((r = start_link(p, &h))) return r;
    static unsigned char info[2048];
    r = Common_PedRkiReadInfo(1, info);
    if (r <= 0) {
        close_link(h);
        Kms_SetErrorCode(1414, r);
        return 1414;
    }
    // A first info byte of 3 means already bound, so both bind steps are skipped.
    if (info[0] != 3) {
        KmsDisplayString("Processing...");
        if ((r = KmsBindPhaseOne(h))) return step_failed(h, r, 1401);
        KmsDisplayString("Processing...");
        if ((r = KmsBindPhaseTwo(h))) return step_failed(h, r, 1402);
    }
    // Step one is repeated after a rebind because step two builds its request from values in the
    // latest reply. With kMaxRebinds at 3, rebinds 0, 1 and 2 each lead to a rebind, and the
    // fourth 1417 ends the flow, so there are at most four download rounds.
    for (int rebinds = 0;; ++rebinds) {
        KmsDisplayString("Downloading...");
        if ((r = one(h))) return step_failed(h, r, one_code);
        r = two(h);
        if (r == 0) return finish(h);
        if (r != 1417) return step_failed(h, r, two_code);
        if (rebinds == kMaxRebinds) {
            // The caller sees the step two code, and only the last error tells that the rebinds
            // ran out.
            Kms_SetErrorCode(1417, 1417);
            close_link(h);
            return two_code;
        }
        KmsDisplayString("Rebinding...");
        if ((r = KmsRebindPhaseOne(h))) return step_failed(h, r, 1403);
        KmsDisplayString("Rebinding...");
        if ((r = KmsRebindPhaseTwo(h))) return step_failed(h, r, 1404);
    }
}

int set_up_pad(const KmsPinpadPara *pad) {
    if (pad->mode != 1 && pad->mode != 2) {
        Kms_SetErrorCode(1427, 1427);
        return 1427;
    }
    // The mode is set before the port, and it stays set when the port setup fails. The callers
    // then return without opening the PED.
    SetRkiDownloadMode(pad->mode);
    KmsDisplayString("Set Baud Rate...");
    char attr[100];
    // Copies 99 bytes however short the text is, so the field must be at least that long. The last
    // byte is then forced to be the terminator.
    memcpy(attr, pad->attr, sizeof attr - 1);
    attr[sizeof attr - 1] = 0;
    int r = PinpadSetCommParam(pad->channel, attr);
    if (r != 0) {
        Kms_SetErrorCode(1428, r);
        // The return value is the general 1408, while 1428 and the pad's own result are found in
        // the last error.
        return 1408;
    }
    return 0;
}

}  // namespace

KMS_EXPORT int KmsInit(KmsCommPara *para, const KmsLinkOps *ops) {
#ifdef KMS_ZQ_CUSTOMIZE
    // The variant has no own host link: a flow needs the caller's link.
    if (!ops) return 1407;
#endif
    // This also wipes the last error, the display text and the communication type. Callers that
    // report a failed KmsInit therefore set their error code after the call, not before.
    memset(&p_gbKmsVars, 0, sizeof p_gbKmsVars);
    if (ops) {
        // The function pointers are copied one by one, so the ops structure need not outlive this
        // call.
        pcKMSStart = ops->start;
        pcKMSReset = ops->reset;
        pcKMSSendPack = ops->send;
        pcKMSExitClose = ops->close;
        pcKMSNetRecv = ops->net_recv;
        if (para) p_gbKmsVars.comm_type = para->ucCommType;
    } else {
#ifndef KMS_ZQ_CUSTOMIZE
        // The own link; its start stores the communication type.
        pcKMSStart = KestrumSSLStart;
        pcKMSReset = KmsCommReset;
        pcKMSSendPack = KmsCommSendPack;
        pcKMSExitClose = KmsCommExitClose;
        pcKMSNetRecv = KmsCommRecvPack;
#endif
    }
    // Without a block the display callback of an earlier call stays in place.
    if (para) pcKMSDisplayString = para->DisplayString;
    OsLogSetTag("KmsInit");
    static const unsigned char kModem[10] = {0, 0, 5, 5, 100, 6, 231, 1, 0, 208};
    // Has to come after the memset above. type_check hands this buffer out as the modem block when
    // the caller gives none.
    memcpy(p_gbKmsVars.modem_para, kModem, sizeof kModem);
    struct sigaction sa {};
    sa.sa_handler = mysighandler;
    sigemptyset(&sa.sa_mask);
    // The default action of SIGPIPE ends the process. With a handler in place, a write to a broken
    // connection returns an error instead, which the link can report. The setting holds for the
    // whole process.
    sigaction(SIGPIPE, &sa, nullptr);
    return 0;
}

KMS_EXPORT int KmsDownload(KmsCommPara *para) {
    return download_flow(para, KmsRemoteDownloadPhaseOne, KmsRemoteDownloadPhaseTwo, 1405, 1406);
}

#ifndef KMS_ZQ_CUSTOMIZE
KMS_EXPORT int KmsDownloadKeyV2Process(KmsCommPara *para) {
    return download_flow(para, KmsDownloadKeyV2PhaseOne, KmsDownloadKeyV2PhaseTwo, 1405, 1406);
}
#endif

// Unlike the download flow, this neither reads the PED's info nor binds first. It also has no
// rebind loop, since KmsParseRecvPackage does not return 1417 for the unbind codes.
KMS_EXPORT int KmsUnbindProcess(KmsCommPara *para) {
    int r = type_check(para);
    if (r) return r;
    OsLogSetTag("KmsUnbindProcess");
    int h = 0;
    if ((r = start_link(para, &h))) return r;
    kms_log("handle = %d", h);
    KmsDisplayString("Unbinding...");
    if ((r = KmsUnbindPhaseOne(h))) return step_failed(h, r, 1430);
    KmsDisplayString("Unbinding...");
    if ((r = KmsUnbindPhaseTwo(h))) return step_failed(h, r, 1431);
    KmsDisplayString("Unbind Success");
    return finish(h);
}

#ifndef KMS_ZQ_CUSTOMIZE
KMS_EXPORT int KmsRemoteLoadKey(KmsCommPara *para) {
    if (!para) return 1407;
    if (!para->DisplayString) {
        Kms_SetErrorCode(1407, 1407);
        return 1407;
    }
    SetRkiDownloadMode(0);
    // In this build KmsInit has no failing path, so its result is not tested. The null ops select
    // the library's own link.
    KmsInit(para, nullptr);
    Common_PedRkiOpen();
    int r = KmsDownloadKeyV2Process(para);
    Common_PedRkiClose();
    return r;
}
#endif

// The caller's link is required here. The variant build runs the older download between RkiOpen
// and RkiClose, the standard build the V2 download.
KMS_EXPORT int KmsRemoteLoadKeyEx(KmsCommPara *para, const KmsLinkOps *ops) {
    if (!para || !ops) return 1407;
    if (!para->DisplayString) {
        Kms_SetErrorCode(1407, 1407);
        return 1407;
    }
    SetRkiDownloadMode(0);
    if (KmsInit(para, ops) != 0) {
        Kms_SetErrorCode(1407, 1407);
        return 1407;
    }
#ifdef KMS_ZQ_CUSTOMIZE
    RkiOpen();
    int r = KmsDownload(para);
    RkiClose();
#else
    Common_PedRkiOpen();
    int r = KmsDownloadKeyV2Process(para);
    Common_PedRkiClose();
#endif
    return r;
}

KMS_EXPORT int KmsUnbind(KmsCommPara *para, const KmsLinkOps *ops, const KmsPinpadPara *pad) {
    // The tests run from left to right, so KmsInit resets the shared state only once the block and
    // its display callback are known to be there.
    if (!para || !para->DisplayString || KmsInit(para, ops) != 0) {
        Kms_SetErrorCode(1407, 1407);
        return 1407;
    }
    if (pad) {
        int r = set_up_pad(pad);
        if (r) return r;
    } else {
        SetRkiDownloadMode(0);
    }
    Common_PedRkiOpen();
    int r = KmsUnbindProcess(para);
    Common_PedRkiClose();
    // The mode is 1 or 2 only when set_up_pad ran in this call, so the pad's port is closed
    // exactly when it was set up here.
    if (GetRkiDownloadMode() != 0) PinpadCommClose();
    return r;
}

KMS_EXPORT int PinPadKmsRemoteLoadKey(KmsCommPara *para, const KmsLinkOps *ops, const KmsPinpadPara *pad) {
    if (!para || !pad) {
        Kms_SetErrorCode(1407, 1407);
        return 1407;
    }
    // set_up_pad tests the mode again, but testing it here refuses a bad one before KmsInit has
    // replaced the callbacks and cleared the shared state.
    if (pad->mode != 1 && pad->mode != 2) {
        Kms_SetErrorCode(1427, 1427);
        return 1427;
    }
    if (!para->DisplayString || KmsInit(para, ops) != 0) {
        Kms_SetErrorCode(1407, 1407);
        return 1407;
    }
    int r = set_up_pad(pad);
    if (r) return r;
    Common_PedRkiOpen();
    r = KmsDownload(para);
    Common_PedRkiClose();
    PinpadCommClose();
    return r;
}

#ifndef KMS_ZQ_CUSTOMIZE
// Filled by CheckInputParams, then read by add_csr for the request and by KmsDownloadCertPhaseTwo
// for the key index. KmsInit does not clear it, so the check may run before the init.
__attribute__((visibility("default"))) KmsCustCertCN gKmsCustCertCN;

// A CID over 32 characters is refused, whereas a longer CInfo is cut to 32. The record is
// overwritten only after all tests pass, so a refused request leaves the former one intact.
KMS_EXPORT int CheckInputParams(KmsCommPara *para, const KmsAppCertReq *req) {
    if (!para || !req || !para->DisplayString || !req->cid || strlen(req->cid) > 32 || req->months < 1)
        return -1;
    memset(&gKmsCustCertCN, 0, sizeof gKmsCustCertCN);
    gKmsCustCertCN.key_index = req->key_index == 105 ? 12 : req->key_index;
    memcpy(gKmsCustCertCN.cid, req->cid, strlen(req->cid));
    if (req->cinfo) memcpy(gKmsCustCertCN.cinfo, req->cinfo, strnlen(req->cinfo, 32));
    gKmsCustCertCN.months = req->months;
    kms_log("key index %d, CID %.32s, CInfo %.32s, months %d", gKmsCustCertCN.key_index, gKmsCustCertCN.cid,
            gKmsCustCertCN.cinfo, gKmsCustCertCN.months);
    return 0;
}

KMS_EXPORT int KmsDownloadCertProcess(KmsCommPara *para) {
    return download_flow(para, KmsDownloadCertPhaseOne, KmsDownloadCertPhaseTwo, 1434, 1435);
}

KMS_EXPORT int KmsRemoteLoadAppCert(KmsCommPara *para, const KmsLinkOps *ops, const KmsAppCertReq *req) {
    if (CheckInputParams(para, req) != 0 || KmsInit(para, ops) != 0) {
        Kms_SetErrorCode(1407, 1407);
        return 1407;
    }
    SetRkiDownloadMode(0);
    Common_PedRkiOpen();
    int r = KmsDownloadCertProcess(para);
    Common_PedRkiClose();
    return r;
}
#endif

KMS_EXPORT int KmsSetTime(const char *text, int length) {
    if (!text || length < 0) return -1;
    // Reads up to n characters from position at and skips those that are not digits. An empty
    // field gives 0.
    auto num = [&](int at, int n) {
        int v = 0;
        for (int i = 0; i < n && text[at + i]; i++)
            if (text[at + i] >= '0' && text[at + i] <= '9') v = v * 10 + (text[at + i] - '0');
        return v;
    };
    // Each field is read only while the text lasts.
    size_t len = strnlen(text, 14);
    // The zero-filled copy lets num look at any position up to 13 even when the text is short.
    // "202401" gives year 2024 and month 1, and the other fields become 0.
    char t[15] = {};
    memcpy(t, text, len);
    text = t;
    ST_TIME st{};
    st.iYear = num(0, 4);
    st.iMonth = num(4, 2);
    st.iDay = num(6, 2);
    st.iHour = num(8, 2);
    st.iMinute = num(10, 2);
    st.iSecond = num(12, 2);
    OsSetTime(&st);
    return 0;
}

KMS_EXPORT int KmsGetVersion(char *out) {
    if (!out) return -1;
    // The caller's buffer must hold 32 bytes, however short the version text is.
    memset(out, 0, 32);
#ifdef KMS_ZQ_CUSTOMIZE
    strcpy(out, "1.00.07_ZQ");
#else
    strcpy(out, "1.00.08");
#endif
    return 0;
}

KMS_EXPORT int KmsDisplayString(const char *text) {
    if (!text) return -1;
    memset(p_gbKmsVars.display, 0, sizeof p_gbKmsVars.display);
    // The stored text holds 64 characters: a longer one is cut there.
    strncpy(p_gbKmsVars.display, text, sizeof p_gbKmsVars.display - 1);
    // The callback gets the shared buffer, which the next call overwrites, so it must copy a text
    // it wants to keep. Without a callback the text can still be fetched with KmsGetDisplayString.
    if (pcKMSDisplayString) pcKMSDisplayString(p_gbKmsVars.display);
    return 0;
}

KMS_EXPORT int KmsGetDisplayString(char *out) {
    if (!out) return -1;
    p_gbKmsVars.display[64] = 0;
    size_t n = strlen(p_gbKmsVars.display);
    // Copies the characters without a terminator. The caller goes by the returned length, which is
    // at most 64.
    memcpy(out, p_gbKmsVars.display, n);
    return static_cast<int>(n);
}
