// The change-terminal wipe past its questions, in a process of its own (the restart ends the
// process): run in the folder to wipe, it deletes and restarts the terminal.
//   wipedrv
#include "core/termconfig.h"
#include "mdevice/vqstart.h"
#include "mdevice/vqdisplay.h"
#include "settings/termtools.h"

int main() {
    TermConfig_Load();
    if (VqDisplayInit() != 0) return 1;  // the restart's message is drawn
    fnEXTerm_DeleteFiles();
    VqReboot(1);
    return 3;  // never reached: the restart ends the process
}
