// tslib on the simulated terminal: one sample per report of slot 0 of an input node (the
// position, pressure 1 while down and 0 on the lift).
#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <stdlib.h>
#include <string.h>
#include <tslib.h>

#include "syscore/devio.h"

struct tsdev {
    int fd;
    int slot;  // the current multi-touch slot
    struct ts_sample cur;
};

extern "C" {

struct tsdev *ts_open(const char *dev_name, int nonblock) {
    if (!dev_name) return nullptr;
    int fd = dev_open(dev_name, O_RDONLY | (nonblock ? O_NONBLOCK : 0));
    if (fd < 0) return nullptr;
    auto *ts = static_cast<tsdev *>(calloc(1, sizeof(tsdev)));
    if (!ts) {
        dev_close(fd);
        return nullptr;
    }
    ts->fd = fd;
    return ts;
}

int ts_config(struct tsdev *ts) { return ts ? 0 : -1; }

int ts_fd(struct tsdev *ts) { return ts ? ts->fd : -1; }

int ts_close(struct tsdev *ts) {
    if (!ts) return -1;
    dev_close(ts->fd);
    free(ts);
    return 0;
}

// Up to nr samples; each ends at a report. The count read, or -1 (errno EAGAIN when a
// non-blocking device has nothing waiting).
int ts_read(struct tsdev *ts, struct ts_sample *samp, int nr) {
    if (!ts || !samp || nr <= 0) {
        errno = EINVAL;
        return -1;
    }
    int got = 0;
    while (got < nr) {
        struct input_event ev;
        ssize_t r = dev_read(ts->fd, &ev, sizeof ev);
        if (r != static_cast<ssize_t>(sizeof ev)) return got ? got : -1;
        if (ev.type == EV_ABS) {
            if (ev.code == ABS_MT_SLOT) ts->slot = ev.value;
            if (ts->slot != 0) continue;
            if (ev.code == ABS_X || ev.code == ABS_MT_POSITION_X) ts->cur.x = ev.value;
            if (ev.code == ABS_Y || ev.code == ABS_MT_POSITION_Y) ts->cur.y = ev.value;
            if (ev.code == ABS_MT_TRACKING_ID) ts->cur.pressure = ev.value < 0 ? 0 : 1;
            if (ev.code == ABS_PRESSURE) ts->cur.pressure = static_cast<unsigned>(ev.value);
        } else if (ev.type == EV_KEY && ev.code == BTN_TOUCH) {
            ts->cur.pressure = ev.value ? 1 : 0;
        } else if (ev.type == EV_SYN && ev.code == SYN_REPORT) {
            ts->cur.tv.tv_sec = ev.input_event_sec;
            ts->cur.tv.tv_usec = ev.input_event_usec;
            samp[got++] = ts->cur;
        }
    }
    return got;
}

}  // extern "C"
