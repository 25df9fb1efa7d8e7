// The record service "drovak.system.record": one client at a time connects and receives a
// recording object, then asks it to start, stop and report. A capture thread records into a
// WAV file and tells the start request its result through a System V message queue.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <string>

#include "syscore/binder.h"

namespace corehost {

// Recorder states and start results.
constexpr int kRecRecording = 1;
constexpr int kRecIdle = -1027;
constexpr int kRecFinished = 0;
constexpr int kRecNoSpace = -2205;
constexpr int kRecBadArg = -1003;
constexpr int kRecBusy = -1005;
constexpr int kRecOpenFail = -1006;
constexpr int kRecDeviceFail = -1007;
constexpr int kRecHeaderFail = -1013;
constexpr int kRecNoMemory = -1014;
constexpr int kRecNotSupported = -1015;

constexpr uint32_t kRecWavHeaderSize = 44;
constexpr const char *kRecDevice = "plughw:0,0";
constexpr const char *kRecQueueKeyPath = "/dev/snd/pcmC0D0c";

struct RecordRequest {
    std::string file;
    std::string type;
    uint32_t channels = 0;
    std::string format;
    uint32_t rate = 0;
    int32_t duration = 0;
    uid_t uid = 0;
};

// Reads a start request: 0, or -1003 for a malformed one (a name over 4,095 or a format name
// over 7 characters among them).
int record_read_start(BinderIo *msg, RecordRequest *out);
// The start checks up to "already recording": 0 or the answer.
int record_validate(const RecordRequest &req);

// The 44-byte WAV header for data_len bytes of PCM.
void wav_header(uint8_t out[kRecWavHeaderSize], uint16_t channels, uint32_t rate,
                uint16_t bits, uint32_t data_len);

int record_client_handler(BinderState *bs, binder_transaction_data *txn, BinderIo *msg,
                          BinderIo *reply, void *user);
int record_handler(BinderState *bs, binder_transaction_data *txn, BinderIo *msg,
                   BinderIo *reply, void *user);
void record_start(BinderState *bs);

// The recorder state (tests).
int record_state();

}  // namespace corehost
