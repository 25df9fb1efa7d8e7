// Writer program of the goods-list crash test: stores a one-item market-regulation list in its
// working directory after arming the file layer's kill hook.
//   subsidy_save_writer <k>
// Exit status 0 when the save completed, 3 when it failed, 2 for bad arguments; killed by
// SIGKILL right after the k-th mutating file call otherwise.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/filemng.h"
#include "core/termconfig.h"
#include "device/vqfile_testhook.h"
#include "purchase/subsidy.h"

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    static TerminalConfig config{};
    _TermConfig = &config;
    FILE *f = fopen("F5.DAT", "rb");
    if (!f || fread(_PosAuth.bytes, 1, sizeof _PosAuth.bytes, f) != sizeof _PosAuth.bytes) return 2;
    fclose(f);
    VqTestHook_SkipSync(1);
    VqTestHook_KillAfter(static_cast<unsigned>(strtoul(argv[1], nullptr, 10)));
    const char *list = "6260000000035&Oil&0&2#";
    int r = SaveGoodListData(reinterpret_cast<const unsigned char *>(list), static_cast<int>(strlen(list)));
    VqTestHook_KillAfter(0);
    return r == 0 ? 0 : 3;
}
