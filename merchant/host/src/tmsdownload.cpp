// The remote software update: the cashier's question inside the switch's window, the load through
// the management library, and what follows it (result report and restart, or the next try).
#include <stdio.h>
#include <string.h>

#include <string>

#include "core/filemng.h"
#include "core/termconfig.h"
#include "mcore/calendar.h"
#include "mdevice/vqdisplay.h"
#include "mdevice/vqnotify.h"
#include "mdevice/vqtime.h"
#include "mhost/advice.h"
#include "mhost/agent.h"
#include "mhost/callcenter.h"
#include "mhost/comms.h"
#include "mhost/reversal.h"
#include "mhost/tmsupdate.h"
#include "mcore/appstate.h"
#include "mdevice/vqstart.h"
#include "mstandin/network.h"
#include "settings/password.h"
#include "mui/idle.h"
#include "purchase/sendverify.h"
#include "qel/qel.h"
#include "tms/kestrum.h"
#include "hosttext.h"

// Carries a remote software update from the time check to the restart. fnTMS_Download runs either
// automatically, where sTmsData must show a waiting update inside its window and the cashier is
// asked, or manually, after the password check in fnTmsUpdate. Both ways then load over one link
// and, on a dual connection, over the second if the first fails. Success is saved to file before
// the result is reported and the terminal restarts. Failure shows the error, and an automatic run
// then works out its next try. The library calls go through this table, so they can be replaced.
TmsLoadCalls g_TmsLoadCalls = {KestrumSetStyle, KestrumRemoteLoadApp, GetLoadedTaskNum};

namespace {

using hosttext::pick;

const unsigned char *cfg() { return reinterpret_cast<const unsigned char *>(_TermConfig); }

// A message page: the title and up to three lines, each in the terminal's language (a null
// English line is shown in Persian only).
struct Line {
    const char *en, *fa;
};
int page(Line title, std::initializer_list<Line> lines, int mode, int seconds) {
    static MessagePage p;
    // The page is static and shared by all calls, so text of the previous message must be cleared.
    // The return value is the display's answer code, which fnTMS_Download compares with -6 and 10.
    memset(&p, 0, sizeof p);
    snprintf(p.title, sizeof p.title, "%s", pick(title.en, title.fa).c_str());
    int i = 0;
    for (const Line &l : lines) {
        // i does not advance for a skipped line, so English pages have no gap.
        if (!l.en && hosttext::english()) continue;
        snprintf(p.lines[i++], sizeof p.lines[0], "%s", pick(l.en ? l.en : "", l.fa).c_str());
    }
    return MSG_DisplayMessage(&p, mode, seconds);
}

const Line kUpdating{"Updating", "بروزرساني"};

void end_page() {
    page(kUpdating, {{"End of auto-update", "پايان اقدام براي"}, {"update was unsuccess", "بروزرساني اتوماتيک"},
                     {nullptr, "بروزرساني انجام نشده است"}},
         9, 30);
}

// After a postponed or failed automatic try: the next try, or the end of the tries.
void next_try_or_end() {
    if (fnTMS_CalNextUpdateTime() == 1)
        fnTMS_ShowNextUpdateTime();
    else
        end_page();
}

// The link type of the load from the terminal's connection type; unchanged for an unknown one.
int link_type() {
    // Type 7 is dual and starts with its first medium: 7 with first 5 gives 5, and other_medium
    // then gives 6. Type 3 starts on 1 and falls back to 2. For an unknown type the global still
    // holds the type of the last load, since load() stores it there.
    const int ct = cfg()[584], first = cfg()[383];
    int type = g_ucTmsConnectionType;
    if (ct == 1 || ct == 2 || ct == 5 || ct == 6)
        type = ct;
    else if (ct == 7 && (first == 5 || first == 6))
        type = first;
    else if (ct == 3)
        type = 1;
    return type;
}

// One load over the given link type: the block, the library's own canvas, the remote load.
int load(int type, bool stop_animations) {
    g_ucTmsConnectionType = static_cast<unsigned char>(type);
    if (type == 6) VqWifi_ConnectLastAp(1, 0);
    const std::string title = pick("Updating", "بروزرساني"), line = pick("Downloading App", "بارگذاري نرم افزار");
    MSG_Generator(nullptr, line.c_str(), nullptr, title.c_str(), 0, 2);
    // This must come before the remote load, which reads the block through TmsCommParam. On a
    // second load it also frees the first link's block.
    fnTMS_FillConnectionParam(type);
    if (stop_animations) VqTurnOffAllGifs();
    QelCanvas *root = QelRootCanvas();
    QelCanvas *canvas = root ? QelCreateCanvas(root, 0, 0, Display_Size_Types.screenWidth,
                                               Display_Size_Types.screenHeight)
                             : nullptr;
    // Without a root canvas this passes null and the load still goes ahead.
    g_TmsLoadCalls.setStyle(canvas);
    const int r = g_TmsLoadCalls.remoteLoad(TmsCommParam);
    // The canvas must outlive the remote load, so it is destroyed only once that has returned.
    if (canvas) QelDestroyWindow(canvas);
    return r;
}

// The second medium of a dual link after a failed first load; 0 when there is none.
int other_medium() {
    const int ct = cfg()[584], first = cfg()[383];
    if (ct == 3) return 2;
    if (ct == 7 && first == 5) return 6;
    if (ct == 7 && first == 6) return 5;
    return 0;
}

}  // namespace

extern "C" int checkTMSPossibility(void) {
    // The line is opened only when a reversal or an advice is waiting, and sending starts only if
    // the check gives 0. The queues are read again at the end, so the answer rests on what is left
    // and not on the send results.
    if (REV_HasReversal() || VER_HasVerify()) {
        CalltoCenter();
        if (COMSS_Check() == 0) {
            trnMng_SendReversals(1);
            fn_SendVerify();
        }
    }
    return REV_HasReversal() || VER_HasVerify() ? 0 : 1;
}

extern "C" int fnTMS_ShowNextUpdateTime(void) {
    const char *d = sTmsData.nextDate, *t = sTmsData.nextTime;
    // Masking turns two ASCII digits into a number: "25" gives 2 * 10 + 5 = 25. A stored date of
    // "250314" is thus 14 March 2025 before it becomes a Shamsi date.
    auto two = [](const char *p) { return static_cast<uint8_t>((p[0] & 0x0F) * 10 + (p[1] & 0x0F)); };
    PackedDate shamsi = 0;
    utlMiladi2Shamsi(utlSetDate(static_cast<uint16_t>(2000 + two(d)), two(d + 2), two(d + 4)), &shamsi);
    char when[64];
    snprintf(when, sizeof when, "%d/%d/%d - %d:%d", utlGetYear(shamsi), utlGetMonth(shamsi), utlGetDay(shamsi),
             two(t), two(t + 2));
    return page(kUpdating, {{"Next update at", "زمان بروزرساني بعدي"}, {when, when}}, 9, 30);
}

extern "C" int fnTMS_Download(int manual) {
    checkTMSPossibility();
    unsigned char now_bcd[6] = {0};
    VqGetTime(now_bcd);
    const double now = DateTimeToDouble(now_bcd);

    if (!manual) {
        if (sTmsData.updateState != 1) return 0;
        // Twelve digits with no ending zero, so the length is passed along: date "250314" and time
        // "0930" give "250314093000".
        char next_text[12];
        memcpy(next_text, sTmsData.nextDate, 6);
        memcpy(next_text + 6, sTmsData.nextTime, 4);
        memcpy(next_text + 10, "00", 2);
        const double end = asc_to_double(sTmsData.windowEnd, 12), next = asc_to_double(next_text, 12);
        // Both ends belong to the window: a time equal to next or end goes on.
        if (now < next || now > end) return 0;
        // The try is counted and saved before the question, so it stays counted if the terminal
        // stops while waiting for the answer.
        ++sTmsData.attempts;
        fileMng_UpdateTmsData(&sTmsData);
        NotificationAction(1);
        const int answer = page(kUpdating,
                                {{"Do you want to", " آيا مايل به انجام "},
                                 {"Update ?", "بروزرساني هستيد؟"},
                                 {"Complete cancel press 1 ", "لغو کامل با کليد 1"}},
                                9, 30);
        // Only -6 and 10 stop the update here; any other answer goes on. -6 plans a next try,
        // while 10 cancels the update altogether.
        if (answer == -6) {
            next_try_or_end();
            FN_Show_App_Idle(nullptr);
            return 0;
        }
        if (answer == 10) {
            fnTMS_FullyCancelUpdate();
            page(kUpdating, {{"Auto-update", "بروزرساني اتوماتيک"}, {"was cancelled", "لغو شد"}}, 9, 30);
            FN_Show_App_Idle(nullptr);
            return 0;
        }
        if (sTmsData.updateKind[1] == '2') {
            // Only the configuration changed: the main loop downloads it, the result report follows.
            sTmsData.updateState = 2;
            sTmsData.byte53 = 0;
            sTmsData.confirmPending = 0;
            sTmsData.byte52 = 0;
            sTmsData.resultPending = 1;
            fileMng_UpdateTmsData(&sTmsData);
            return 0;
        }
    }

    int r = load(link_type(), true);
    if (r != 0) {
        // The second result replaces the first, so the error shown below is that of the last link
        // tried. Animations were already turned off by the first load.
        if (const int second = other_medium()) r = load(second, false);
    }
    int code = r;
    if (r == 0) {
        const int n = g_TmsLoadCalls.loadedTaskNum();
        // A load result of 0 is not yet success: a negative task number is an error code and goes
        // to the error page. Zero tasks counts as success.
        if (n >= 0) {
            if (manual) {
                sTmsData.configRefresh = 2;
            } else {
                sTmsData.updateState = 2;
                ++sTmsData.attempts;
            }
            fileMng_UpdateTmsData(&sTmsData);
            page({"Successful", "موفق"}, {{"", ""}, {"Successful", "عمليات موفق"}}, 9, 5);
            // The pending mark is on file before the report is sent, so a stop during sending does
            // not lose it.
            sTmsData.resultPending = 1;
            fileMng_UpdateTmsData(&sTmsData);
            SendTMSResult();
            VqReboot(1);
            return 0;
        }
        code = n;
    }
    char text[40] = {0};
    getTMSErrorMessage(code, text);
    {
        static MessagePage p;
        memset(&p, 0, sizeof p);
        snprintf(p.title, sizeof p.title, "%s", pick("Error", "خطا").c_str());
        snprintf(p.lines[0], sizeof p.lines[0], "%s", text);
        MSG_DisplayMessage(&p, 9, 30);
    }
    // A manual run has no schedule of its own, so only an automatic one plans again.
    if (!manual) next_try_or_end();
    COMMS_Init();
    FN_Show_App_Idle(nullptr);
    return code;
}

extern "C" int fnTmsUpdate(int) {
    const std::string title = pick("TMS Update", "بروزرساني");
    // A nonzero result from the password check starts the manual download; 0 goes back to the idle
    // screen.
    if (fnCheckPassword(1, title.c_str()) != 0) return fnTMS_Download(1);
    FN_Show_App_Idle(nullptr);
    return 0;
}
