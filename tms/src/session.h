// The remote-load session: frames, login, task table, download, apply and reports.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "tms_internal.h"

namespace tms {

// ---- frames ----
constexpr int kFrameBuf = 24576;
constexpr uint8_t kCmdDownload = 0x36, kCmdAuth = 0x37, kCmdEnd = 0x3A, kCmdTaskTable = 0x3C,
                  kCmdUpload = 0x3D, kCmdControl = 0xF0, kCmdHeartBeat = 0xF1;
extern uint8_t g_frame[kFrameBuf];
extern uint8_t g_answer[kFrameBuf];

// CRC-32 of the frame (reflected 0xEDB88320, as zlib's crc32), over len bytes.
uint32_t frame_crc(const uint8_t *data, size_t len);
int KesTRUMSendPack(int h, uint8_t cmd, const uint8_t *payload, int len);
int KesTRUMRecvPack(int h, uint8_t cmd, int *out_len);
int KesTRUMRecvControlPack(int h, uint8_t *out, int *out_len);
int KesTRUMSendRecv(int h, uint8_t cmd, const uint8_t *payload, int len, int *out_len);

// ---- LZARI ----
// Decodes in[0..in_len) into exactly out_len bytes of out: 0, or -1 when a match would run past
// out_len. Reads past the input give 0 bits; nothing is written past out_len.
int lzari_decode(const uint8_t *in, size_t in_len, uint8_t *out, size_t out_len);

// ---- session identity ----
struct Session {
    uint8_t serial[10];
    uint8_t session_key[8];
    uint8_t proof[8];
    uint16_t block_size;
    uint8_t info_request;
    uint8_t app_restart, term_restart, base_restart, radio_updated;
    int reboot_permission;
};
extern Session g_sess;
extern int g_handle;

int KestrumHandshake(int h);
int KestrumTermAuth(int h, const char *term_id);
int SendEndFrame(int h);
int SendEndPackage(TmsConnectParams *p, int h);
int ReconnectSession(TmsConnectParams *p, int *h);
// The two authentication keys from "/data/KestrumKeys.cfg": false (and a log line) when the file
// is missing or does not hold both as 16 hex digits; the library has no keys of its own.
bool load_auth_keys(uint8_t key1[8], uint8_t key2[8]);
uint16_t block_size_for(int link_type);

// ---- task table ----
#pragma pack(push, 1)
struct RemoteTask {
    uint8_t size_le[4];
    uint8_t id;
    uint8_t type;
    char file_name[129];
    char app_name[33];
    char version[21];
    char des_ver[21];
    uint8_t zero[6];
    uint8_t done;
};
struct InstalledFileRecord {
    char file_name[129];
    char app_name[33];
    char version[21];
};
struct UpdateResultRecord {
    uint8_t type_le[4];
    char name[129];
    char para_app[35];
};
struct LocalAppInfo {
    char id[16], name[32], bin[32], artwork[32], desc[64], vender[32], version[16];
};
struct AupPathItem {
    uint8_t size_le[4];
    uint8_t id, type;
    char file_name[17];
    char app_name[33];
    char src_ver[21];
    char des_ver[21];
    uint8_t done;
    uint8_t spare;
};
#pragma pack(pop)
static_assert(sizeof(RemoteTask) == 217, "RemoteTask is 217 bytes");
static_assert(offsetof(RemoteTask, file_name) == 6 && offsetof(RemoteTask, app_name) == 135 &&
                  offsetof(RemoteTask, version) == 168 && offsetof(RemoteTask, des_ver) == 189 &&
                  offsetof(RemoteTask, done) == 216,
              "RemoteTask field offsets");
static_assert(sizeof(InstalledFileRecord) == 183, "InstalledFileRecord is 183 bytes");
static_assert(sizeof(UpdateResultRecord) == 168, "UpdateResultRecord is 168 bytes");
static_assert(sizeof(LocalAppInfo) == 224, "LocalAppInfo is 224 bytes");
static_assert(sizeof(AupPathItem) == 100, "AupPathItem is 100 bytes");

constexpr int kMaxTasks = 256;
constexpr int kTaskLogSize = kMaxTasks * 217;
static_assert(kTaskLogSize == 55552, "the task log is 55,552 bytes");
constexpr int kTableBuf = 20480;
constexpr int kMaxLocalApps = 60;
constexpr int kMaxAup = 64;

uint32_t task_size(const RemoteTask &t);
void set_task_size(RemoteTask *t, uint32_t size);

struct TaskState {
    RemoteTask table[kMaxTasks];
    int aip[kMaxTasks], aup[kMaxTasks];  // indexes into the parsed copy
    RemoteTask parsed[kMaxTasks];
    int aip_num, aup_num;
    LocalAppInfo apps[kMaxLocalApps];
    int app_num;
    uint32_t total, done_bytes, loaded;
};
extern TaskState g_tasks;

// Collected table: 0x3C, length+1 (big-endian), 0, then the answer data of all parts.
int KestrumGetMultTask(int h, uint8_t *out, uint8_t call_mode);
// Tasks stored, -1 for an unknown type or an unsafe name, 256 on reaching a 256th task.
int KestrumParseRemoteTaskTable(const TmsConnectParams *p, const uint8_t *table, int table_len);
int KestrumParseRemoteTaskTable2(int n);
int findBestPath(const AupPathItem *items, int count, const char *from, const char *to,
                 AupPathItem *path, uint32_t *cost);
int LoadLocalApps(LocalAppInfo *list, int max);
int FindLocalAip(const char *name, char *version);
int s_checkAppExist(const RemoteTask &t);
// Splits an optional package's file name into name and version.
void opt_split(const char *app_name, std::string *name, std::string *version);
void SetClockFromBcd(const uint8_t *bcd);

std::string pub_path(const std::string &name);
std::string GenTmpFileName(int id);
int s_ReadKestrumLog(RemoteTask *table);
int s_WriteDoneFlag();
int s_DeleteOldTmpFile(const RemoteTask *table);

// ---- download, apply ----
int download_tasks(int h, TmsConnectParams *p);
int KesTRUMLoadFile(int h, int id, uint32_t size);
int s_UpdateAllFile(int count);
int RecordInstalledFile(const char *file, const char *app, const char *version);
int FindInstalledFile(const char *file, const char *app, const char *version);
void PruneInstalledFileLog();

// ---- reports ----
int KestrumUploadFile(int h);
int UploadUpdateInfo(int h, int result);
int UploadUpdateInfoEx(TmsConnectParams *p, int h, int result);
int KestrumUploadHeartBeatInfo(int h, const char *sim_ip, int *first);
std::string BuildErrorDescription();

int KestrumDownload(TmsConnectParams *p);

}  // namespace tms
