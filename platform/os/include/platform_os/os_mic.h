/* The terminal's microphone as the simulated terminal gives it: a capture stream whose frames
 * come at the pace of the terminal's monotonic clock from a scripted source (zeros, a counting
 * byte pattern or a file), with the faults a test asks for ("simctl mic ..."). The recorder uses
 * it in place of the sound library while the hub offers it (OsMicPresent). Results follow the
 * sound library's: frames, or a negative errno. */
#ifndef PLATFORM_OS_MIC_H
#define PLATFORM_OS_MIC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OsMic OsMic;

/* Stream states of OsMicStatus. */
#define OS_MIC_PREPARED 2
#define OS_MIC_RUNNING 3
#define OS_MIC_XRUN 4
#define OS_MIC_SUSPENDED 7

#define OS_MIC_MAX_BUFFER_US 500000u

/* 1 when the simulated microphone serves captures, 0 when the sound library does. */
int OsMicPresent(void);
/* Opens the capture stream: NULL with *err a negative errno when the open is refused. */
OsMic *OsMicOpen(const char *name, int *err);
/* Fixes the stream's frame size (bytes), rate and buffer; 0 or a negative errno. */
int OsMicSetup(OsMic *m, unsigned frame_bytes, unsigned rate, unsigned buffer_frames);
long OsMicRead(OsMic *m, void *buf, unsigned long frames);
/* Waits up to ms of the terminal's time for a period to be ready: 1 ready, 0 timed out. */
int OsMicWait(OsMic *m, int ms, unsigned long period_frames);
/* The stream state and the terminal's monotonic time of its last start: 0, or -EIO. */
int OsMicStatus(OsMic *m, int *state, int64_t *trigger_ns);
int OsMicPrepare(OsMic *m);
int OsMicResume(OsMic *m);
/* Stops the stream at once (any thread; a read then answers -EBADFD). */
void OsMicAbort(OsMic *m);
void OsMicClose(OsMic *m);

#ifdef __cplusplus
}
#endif

#endif
