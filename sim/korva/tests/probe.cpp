// korva_probe COMMAND [ARG]: one platform call from a separate program, for the tests.
//   reboot | poweroff           the call; prints its result when it returns
//   time                        OsGetTime as YYYY-MM-DDTHH:MM:SS
//   open PATH                   creates PATH through the terminal-root mapping
//   timer TICKS                 starts a timer of TICKS x 100 ms, polls it to expiry, prints the
//                               real milliseconds it took
//   pmevent TIMEOUT_MS          prints OsPmGetEvent's answer
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "korva.h"
#include "syscore/termroot.h"

static long long real_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

int main(int argc, char **argv) {
    if (argc < 2) return 2;
    const char *cmd = argv[1];
    if (!strcmp(cmd, "reboot") || !strcmp(cmd, "poweroff")) {
        int r = !strcmp(cmd, "reboot") ? OsReboot() : OsPowerOff();
        printf("%d\n", r);
        return 3;
    }
    if (!strcmp(cmd, "time")) {
        ST_TIME t;
        OsGetTime(&t);
        printf("%04d-%02d-%02dT%02d:%02d:%02d\n", t.iYear, t.iMonth, t.iDay, t.iHour, t.iMinute,
               t.iSecond);
        return 0;
    }
    if (!strcmp(cmd, "open") && argc > 2) {
        int fd = term_open(argv[2], O_CREAT | O_WRONLY | O_TRUNC, 0644);
        if (fd < 0) return 1;
        ssize_t w = write(fd, "x", 1);
        close(fd);
        return w == 1 ? 0 : 1;
    }
    if (!strcmp(cmd, "timer") && argc > 2) {
        unsigned ticks = static_cast<unsigned>(strtoul(argv[2], nullptr, 10));
        ST_TIMER t;
        long long start = real_ms();
        OsTimerSet(&t, ticks * 100u);
        while (OsTimerCheck(&t) != ERR_OS_BAD_ARG) {
            if (real_ms() - start > 20000) return 4;
        }
        printf("%lld\n", real_ms() - start);
        return 0;
    }
    if (!strcmp(cmd, "pmevent") && argc > 2) {
        printf("%d\n", OsPmGetEvent(atoi(argv[2])));
        return 0;
    }
    return 2;
}
