// The daemon's start-up sequence and its background threads.
#ifndef PED_DAEMON_MAIN_H
#define PED_DAEMON_MAIN_H

#include <stdint.h>
#include <time.h>

#define PED_PID_FILE "/tmp/run/tessard.pid"
#define PED_VERSION_DIR "/tmp/posinfo"
#define PED_VERSION_FILE "/tmp/posinfo/ped"
#define PED_CHECK_FIFO "/tmp/ped_check_ipc_fifo"

int PedDaemonMain(void);

// No core file and no dump of this process, and no tracing by other processes of its uid: the
// daemon's first step, before anything holds a key, a PIN or the storage key. 0 or -1.
int PedHardenProcess(void);

// The check FIFO's time-change rule: a record's delta (seconds) is accepted when it matches the
// change of the wall-minus-boot clock offset since the last accepted record, within 2 s.
struct PedClockWatch {
    int64_t offset;  // wall seconds minus boot seconds at the last accepted record
};
void PedClockWatchInit(PedClockWatch *w, int64_t offsetNow);
int PedClockWatchAccept(PedClockWatch *w, int64_t offsetNow, const char *deltaText);

// Parses one FIFO record (n bytes read): event, and the text from byte 2 terminated inside
// text (capacity bytes). -1 when the record is malformed.
int PedParseCheckRecord(const uint8_t *buf, int n, int *event, char *text, int capacity);

// The scheduled-reboot rules.
int PedRebootCycleSeconds(const char *hoursText);
int PedRebootBoardQualifies(const char *board, const char *pn, const char *excludeList);
// "hhmmss" (another length: "040000"; an out-of-range field: 04:00:00) into seconds of the day.
int PedRebootDailySecond(const char *text);
// The next daily reboot: today's local time at dailySecond of the day, or tomorrow's when that is
// not later than now (a day of a daylight-saving change keeps the local hour).
int64_t PedRebootDailyTarget(int64_t now, int dailySecond);

#endif
