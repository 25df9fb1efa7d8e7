// os_probe: a program of the terminal that the tests drive through one of the daemon's OS calls.
//   os_probe reboot | broadcast     prints the call's result
//   os_probe blackbox               calls "blackbox.cbinder" with code 9, prints binder_call's result
#include <stdio.h>
#include <string.h>

#include "os/os_calls.h"
#include "syscore/binder.h"

int main(int argc, char **argv) {
    if (argc < 2) return 2;
    if (!strcmp(argv[1], "reboot")) {
        printf("%d\n", OsReboot());
    } else if (!strcmp(argv[1], "broadcast")) {
        printf("%d\n", broadcast_by_pm());
    } else if (!strcmp(argv[1], "blackbox")) {
        BinderState *bs = binder_start(1);
        uint32_t h = svcmgr_lookup(bs, 0, "blackbox.cbinder");
        alignas(8) char data[4096];
        BinderIo msg, reply;
        bio_init(&msg, data, sizeof data, 4);
        bio_put_uint32(&msg, 0x7A);
        int r = h ? binder_call(bs, &msg, &reply, h, 9) : -99;
        if (r == 0) binder_done(bs, &msg, &reply);
        printf("%d\n", r);
        binder_stop(bs);
    } else {
        return 2;
    }
    return 0;
}
