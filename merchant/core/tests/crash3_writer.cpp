// Writer program of the ring crash test: performs one update in its working directory after
// arming the file layer's kill hook.
//   core3_crash_writer ring_append|ring_update|circ_append|circ_update|unsent_update|migrate <k>
// Exit status 0 when the update completed, 3 when it reported failure, 2 for bad arguments;
// killed by SIGKILL right after the k-th mutating file call otherwise.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "core/filemng.h"
#include "core/fileroller.h"
#include "core/migrate.h"
#include "core/roller.h"
#include "crash3_states.h"
#include "device/vqfile_testhook.h"

int main(int argc, char **argv) {
    if (argc != 3) return 2;
    unsigned k = static_cast<unsigned>(strtoul(argv[2], nullptr, 10));
    std::string op = argv[1];
    Roller_Init();
    // A kill keeps the page cache: the syncs stay kill points but need not wait for the disk.
    VqTestHook_SkipSync(1);
    VqTestHook_KillAfter(k);
    int r = -1;
    if (op == "ring_append" || op == "ring_update") {
        int h = Roller_Open("R.DAT", crash3::kRingMax);
        if (h < 0) return 3;
        if (op == "ring_append") {
            r = Roller_Write(h, crash3::rec(6, crash3::kRingSize).data(), crash3::kRingSize);
        } else {
            Roller_First(h);
            Roller_IncIndex_Plus(h);
            r = Roller_Update_row(h, crash3::rec(20, crash3::kRingSize).data(), crash3::kRingSize);
        }
        Roller_Close(h);
    } else if (op == "circ_append") {
        r = FileRoller_Append("Q.DAT", crash3::rec(4, crash3::kCircSize).data(),
                             crash3::kCircSize);
    } else if (op == "circ_update") {
        r = FileRoller_UpdateRecord("Q.DAT", 2, crash3::rec(30, crash3::kCircSize).data(),
                                   crash3::kCircSize);
    } else if (op == "unsent_update") {
        char text[crash3::kUnsentSize] = "second-list";
        r = fileMng_UpdateLastNotSendedChargeId(text, sizeof text) == 1 ? 0 : -1;
    } else if (op == "migrate") {
        r = FileMng_BackwardCompatibility_TransactionInfo();
    } else {
        return 2;
    }
    VqTestHook_KillAfter(0);
    return r == 0 ? 0 : 3;
}
