// The check FIFO's record and time-change rule and the scheduled-reboot rules (see
// ped_daemon_main.h).
#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <time.h>

#include <string>

#include "ped_daemon_main.h"

// Supplies the decisions behind the daemon's check and reboot threads, keeping no state but the
// caller's clock watch, plus the process hardening. A FIFO record is parsed first and its delta
// then tested against the watch; property text becomes a cycle, a board decision and a daily
// target. Unusable schedule text falls back to a default instead of an error. Hardening attempts
// both settings even if the first fails.
int PedHardenProcess(void) {
    const struct rlimit no_core = {0, 0};
    int r = setrlimit(RLIMIT_CORE, &no_core);
    if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) r = -1;
    return r;
}

void PedClockWatchInit(PedClockWatch *w, int64_t offsetNow) { w->offset = offsetNow; }

int PedClockWatchAccept(PedClockWatch *w, int64_t offsetNow, const char *deltaText) {
    if (!deltaText) return 0;
    char *end = nullptr;
    errno = 0;
    long long delta = strtoll(deltaText, &end, 10);
    if (end == deltaText || errno != 0) return 0;
    // A clock set 3600 s ahead moves the offset by 3600: "3601" is 1 off and accepted, "3000"
    // refused. A refusal keeps the old offset as reference.
    int64_t moved = offsetNow - w->offset;
    int64_t diff = moved - static_cast<int64_t>(delta);
    if (diff < -2 || diff > 2) return 0;
    w->offset = offsetNow;
    return 1;
}

int PedParseCheckRecord(const uint8_t *buf, int n, int *event, char *text, int capacity) {
    if (!buf || n < 2 || capacity < 1) return -1;
    int len = buf[1];
    // A length beyond the bytes received is refused, such as 5 when n is 6; text too long for the
    // caller's buffer is merely cut.
    if (len > n - 2) return -1;
    if (len > capacity - 1) len = capacity - 1;
    *event = buf[0];
    memcpy(text, buf + 2, static_cast<size_t>(len));
    text[len] = '\0';
    return 0;
}

int PedRebootCycleSeconds(const char *hoursText) {
    long long hours = hoursText ? strtoll(hoursText, nullptr, 10) : 24;
    long long s = hours * 3600;
    // Zero, negative or non-numeric text gives 24 hours; 72 hours, 259200 s, is cut to 48.
    if (s <= 0) s = 86400;
    if (s > 172800) s = 172800;
    return static_cast<int>(s);
}

int PedRebootBoardQualifies(const char *board, const char *pn, const char *excludeList) {
    if (!board) board = "";
    if (strncmp(board, "VK300", 5) == 0) return 0;
    if (strcasecmp(board, "R39_M03_P00") == 0 && excludeList && pn && *pn) {
        std::string list = excludeList;
        size_t start = 0;
        while (start <= list.size()) {
            size_t comma = list.find(',', start);
            std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            while (!item.empty() && isspace(static_cast<unsigned char>(item.back()))) item.pop_back();
            while (!item.empty() && isspace(static_cast<unsigned char>(item.front()))) item.erase(0, 1);
            // Items are compared trimmed and with case: "A1, B2" excludes B2 but not b2.
            if (!item.empty() && item == pn) return 0;
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    return 1;
}

int PedRebootDailySecond(const char *text) {
    const char *t = text && strlen(text) == 6 ? text : "040000";
    int v[3];
    for (int i = 0; i < 3; ++i) {
        if (!isdigit(static_cast<unsigned char>(t[2 * i])) || !isdigit(static_cast<unsigned char>(t[2 * i + 1])))
            return 4 * 3600;
        v[i] = (t[2 * i] - '0') * 10 + (t[2 * i + 1] - '0');
    }
    if (v[0] > 23 || v[1] > 59 || v[2] > 59) return 4 * 3600;
    // "033015" gives 10800 + 1800 + 15 = 12615.
    return v[0] * 3600 + v[1] * 60 + v[2];
}

int64_t PedRebootDailyTarget(int64_t now, int dailySecond) {
    time_t tt = static_cast<time_t>(now);
    for (int days = 0; days < 2; ++days) {
        struct tm tm;
        if (!localtime_r(&tt, &tm)) return now + 86400;
        tm.tm_mday += days;
        tm.tm_hour = dailySecond / 3600;
        tm.tm_min = dailySecond / 60 % 60;
        tm.tm_sec = dailySecond % 60;
        // -1 lets mktime work out daylight saving for that date; it also carries a day past the
        // month's end into the next month.
        tm.tm_isdst = -1;
        int64_t target = static_cast<int64_t>(mktime(&tm));
        if (target > now) return target;
    }
    return now + 86400;
}
