// Writer program of the crash test: performs one update in its working directory after arming
// the file layer's kill hook.
//   core2_crash_writer f2|f18|f1 <k>
// Exit status 0 when the update completed, 3 when it reported failure, 2 for bad arguments;
// killed by SIGKILL right after the k-th mutating file call otherwise.
#include <stdlib.h>
#include <string.h>

#include "core/filemng.h"
#include "crash_states.h"
#include "device/vqfile_testhook.h"

int main(int argc, char **argv) {
    if (argc != 3) return 2;
    unsigned k = static_cast<unsigned>(strtoul(argv[2], nullptr, 10));
    VqTestHook_KillAfter(k);
    int r;
    if (strcmp(argv[1], "f2") == 0) {
        TerminalConfig cfg = crash::config_b();
        r = fileMng_UpdateTerminalConfig(&cfg);
    } else if (strcmp(argv[1], "f18") == 0) {
        auto accounts = crash::accounts(3, 'B');
        r = fileMng_UpdateTermAccountsInfo(accounts.data(), 3);
    } else if (strcmp(argv[1], "f1") == 0) {
        auto keys = crash::keys('B');
        r = fileMng_UpdateKeys(keys.data(), static_cast<int>(keys.size()));
    } else {
        return 2;
    }
    VqTestHook_KillAfter(0);
    return r == 1 ? 0 : 3;
}
