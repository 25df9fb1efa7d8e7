// Writer program of the provisioning crash test: processes the signed provider configuration of
// its working directory after arming the file layer's kill hook.
//   core4_crash_writer config <k>
// Exit status 0 when processed, 3 when the processing reported failure, 2 for bad arguments.
#include <stdlib.h>
#include <string.h>

#include "core/configfile.h"
#include "device/vqfile_testhook.h"

int main(int argc, char **argv) {
    if (argc != 3 || strcmp(argv[1], "config") != 0) return 2;
    VqTestHook_KillAfter(static_cast<unsigned>(strtoul(argv[2], nullptr, 10)));
    int r = ConfigFile_getConfig();
    VqTestHook_KillAfter(0);
    return r == 1 ? 0 : 3;
}
