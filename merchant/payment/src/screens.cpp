// The UI framework's screens and waits as the payment walk's default call table.
#include "payment/screens.h"

#include <string.h>

#include "mdevice/vqdisplay.h"
#include "mui/cardtrack.h"

#include "mdevice/vqkeys.h"
#include "mdevice/vqnotify.h"
#include "mdevice/vqsys.h"
#include "mhost/comms.h"
#include "mui/idle.h"
#include "mui/menu.h"
#include "mui/screens.h"
#include "mui/screens.h"
#include "payment/campaign.h"
#include "payment/inquiry.h"
#include "payment/message.h"

namespace {

// Supplies the default functions behind g_PaymentScreens, the table through which the payment code
// reaches its screens, waits, printer check and host link. Small wrappers adapt some framework
// calls, and two polling loops wait for a key or a card. payment_screens_reset fills the table,
// once at program start and again whenever it is called.
int idle_screen(void *data) { return FN_Show_App_Idle(data); }

int wait_key(int ticks) {
    // Zero or negative ticks set no timer, so the wait then ends only with a key.
    if (ticks > 0) VqTimerSet(0, static_cast<uint16_t>(ticks));
    for (;;) {
        // The key is tested before the timer, so a key pressed just as the time runs out is still
        // returned; the time-out itself gives -1.
        if (Vqkbhit() == 0) return Vqgetkey();
        if (ticks > 0 && VqTimerCheck(0) == 0) return -1;
        VqDelayMs(20);
    }
}

int check_printer(uint8_t mode) { return CheckPrinter(mode); }

// The card-first wait: ESC or the time-out (timer 18) end it; a swiped card whose track 2 is
// longer than 16 characters replaces the stored tracks.
int wait_swipe(int ticks) {
    VqTimerSet(18, static_cast<uint16_t>(ticks));
    for (;;) {
        // Keys other than ESC are read and dropped, and the wait goes on.
        if (Vqkbhit() == 0 && Vqgetkey() == 27) return 0;
        if (VqTimerCheck(18) == 0) return 0;
        if (VqMagSwiped() == 0) {
            char t1[100] = {}, t2[80] = {}, t3[120] = {};
            VqSystemSleep(0);
            VqScrBackLight(1);
            VqMagRead(t1, t2, t3);
            VqMagSwiped();
            if (strnlen(t2, sizeof t2) > 16) {
                StoreSwipedTracks(t1, sizeof t1, t2, sizeof t2, t3, sizeof t3);
                return 1;
            }
            // A swipe that was too short is wiped from the stack before the next try.
            explicit_bzero(t1, sizeof t1);
            explicit_bzero(t2, sizeof t2);
            explicit_bzero(t3, sizeof t3);
        }
        VqDelayMs(1);
    }
}

}  // namespace

PaymentScreens g_PaymentScreens;

void payment_screens_reset(void) {
    // The entries are positional and must stay in the member order of PaymentScreens.
    g_PaymentScreens = PaymentScreens{frm_getTxt_new, Frm_GetTxt, Frm_GetType, Frm_GetMenu, MSG_Generator,
                                      MSG_Generator4Line, MSG_DisplayMessage, MSG_Generator_MultiLine, idle_screen,
                                      Menu_DrawMenu, fn_GetPinPadConfirmAmount, wait_key, check_printer, COMSS_Check,
                                      wait_swipe, fnPayment_GenerateISOMsg, fnPayment_InitForm,
                                      fnGetCampaign, frm_menu_AmountList, Frm_GetEditMenu, Frm_GetType2};
}

namespace {
struct Init {
    // Runs during static initialisation; g_PaymentScreens is defined earlier in the same source,
    // so it is constructed before this fills it.
    Init() { payment_screens_reset(); }
} g_init;
}  // namespace
