// Fuzz target: the reversal and advice stores as they may lie on a terminal (cut short, grown,
// overwritten). The first input byte picks the file (bit 0-1: F33V2.DAT, F34V2.DAT, F35.DAT,
// XCODE.DAT); the rest is its contents. Every store routine that reads the file runs on it, and
// the senders build their messages from it (no link is configured, so nothing is sent).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "mpinpad/link.h"
#include "mpinpad/pairing.h"
#include "../common/fuzz_workdir.h"
#include "core/records.h"
#include "core/termconfig.h"
#include "device/vqfile.h"
#include "device/vqfile_testhook.h"
#include "mstandin/charge.h"
#include "mui/idle.h"
#include "mhost/advice.h"
#include "mhost/reversal.h"
#include "mhost/trnmng.h"
#include "purchase/sendverify.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (fuzz_enter_workdir("host_stores")) VqTestHook_SkipSync(1);
    if (size < 1) return 0;
    static const char *const names[] = {REV_PENDING_FILE, REV_LIST_FILE, VER_FILE, XCODE_FILE};
    for (const char *n : names) Vqremove(n);
    // A configuration without a link: the senders stop at their first send.
    reinterpret_cast<unsigned char *>(_TermConfig)[584] = 9;
    fuzz_put_file(names[data[0] & 3], data + 1, size - 1);
    REV_HasReversal();
    REV_HoldsFor("000122", "0312103000");
    REV_Remove("0312", "103000", "000122");
    REV_Remove_SecondOne("0312", "103000", "000122");
    trnMng_SendReversals(1);
    REV_RemoveEmptyFile();
    VER_HasVerify();
    Ver_HasAdviceFor("000122", "0312103000");
    Ver_RemoveAdviceFor("000122", "0312103000");
    Ver_UpdateField121("000122", "103000", "0312", "0101");
    if (Ver_Open()) {
        AdviceRecord a;
        for (int i = 0; i < 8 && Ver_Read(&a) == 0; ++i) {}
        Ver_Close();
    }
    fn_SendVerify();
    Ver_RemoveEmptyFile();
    if (XCode_Open()) {
        XCodeRecord x;
        memset(&x, 0, sizeof x);
        for (int i = 0; i < 8 && XCode_Read(&x) == 0; ++i) XCode_RemoveCurrent();
        XCode_Add(&x);
        XCode_Close();
    }
    standin_charge::reset();
    pedIsActive = 1;
    pinpad_hasClessModule = 0;
    pinpad_hasMsrModule = 0;
    return 0;
}
