/* The porting interface: the agent's entries, the standard-library shims, the log lines and the
 * agent's own mutexes. */
#include "agentport/agentport.h"
#include "internal.h"

#include <korva.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <unistd.h>

extern "C" {
// Threshold read by agent_log alone; the starting value 1 lets all its kinds through. QVRT_Log
// does not look at it.
int32_t G_NT_LOG_LEVEL = 1;
int32_t COMM_MODE = 0;
}

namespace {
/* The OS library keeps one tag for the process: a line and its tag go out together, whichever
 * agent thread writes. */
std::mutex log_lock;
// Copied out with sizeof, terminator included, so a longer text here also needs a larger buffer at
// every caller.
constexpr char kVersion[] = "1.0.0";
constexpr char kManufacturer[] = "Drovak";
constexpr size_t kLogBuffer = 10240;
}  // namespace

// Drops the line by level, formats it on the stack, then writes tag and text under the lock. At
// level 2, for example, debug lines are dropped while warnings and errors still go out.
void agent_log(LogKind kind, const char *tag, const char *format, ...) {
    // The cast makes a negative level a very large one, so -1 silences every kind.
    const uint32_t level = static_cast<uint32_t>(G_NT_LOG_LEVEL);
    int priority;
    switch (kind) {
    case LogKind::debug:
        if (level > 1) return;
        priority = 0;
        break;
    case LogKind::warning:
        if (level > 3) return;
        priority = 2;
        break;
    default:
        if (level > 4) return;
        priority = 3;
        break;
    }
    // vsnprintf cuts the message at 1,023 characters and terminates it.
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    uint32_t now = 0;
    QVRT_Time(&now);
    // Taken after the formatting, so threads wait for each other only during the two library
    // calls. Without it another thread could change the tag between them.
    std::lock_guard<std::mutex> g(log_lock);
    OsLogSetTag(tag);
    OsLog(priority, "[%u] %s", static_cast<unsigned>(now), text);
}

extern "C" {

// Returns the buffer it was given, so a null argument comes back as null.
char *QVRT_GetVersion(int, char *out) {
    if (out) std::memcpy(out, kVersion, sizeof kVersion);
    return out;
}

// The entries from here on only forward to the DVK_ function of the same name; arguments and
// results pass unchanged, and a change of behaviour belongs there.
int QVRT_SetData(const char *key, const char *value) { return DVK_SetData(key, value); }
int QVRT_GetData(const char *key, int ignored, char *out) { return DVK_GetData(key, ignored, out); }
int QVRT_ClearData(const char *key) { return DVK_ClearData(key); }
int QVRT_WriteFile(const char *name, int append, const void *data, int length) {
    return DVK_WriteFile(name, append, data, length);
}
int QVRT_ReadFile(const char *name, int offset, int length, void *buffer) {
    return DVK_ReadFile(name, offset, length, buffer);
}
int QVRT_GetFileSize(const char *name) { return DVK_GetFileSize(name); }
int QVRT_DeleteFile(const char *name) { return DVK_DeleteFile(name); }

// Seconds since the epoch, narrowed to 32 bits. The result is 0 even when the pointer is null.
int QVRT_Time(uint32_t *now) {
    if (now) *now = static_cast<uint32_t>(::time(nullptr));
    return 0;
}

int QVRT_Sleep(uint32_t ms) {
    // usleep takes microseconds, so 250 ms becomes 250,000. The product is computed in 32 bits, so
    // ms has to stay at or below 4,294,967.
    if (ms) usleep(static_cast<useconds_t>(ms) * 1000u);
    return 0;
}

int QVRT_NetDns(const char *name, int timeout_ms, QvrtDnsResult *out) { return DVK_NetDns(name, timeout_ms, out); }
TlsLinkHandle *QVRT_SslConnect(const QvrtServerInfo *server, const QvrtTimeouts *timeouts, const char *cert) {
    return DVK_SslConnect(server, timeouts, cert);
}
int QVRT_SslSend(TlsLinkHandle *handle, const unsigned char *data, int length) {
    return DVK_SslSend(handle, data, length);
}
int QVRT_SslRecv(TlsLinkHandle *handle, unsigned char *buffer, int size) { return DVK_SslRecv(handle, buffer, size); }
int QVRT_SslDisconnect(TlsLinkHandle *handle) { return DVK_SslDisconnect(handle); }
int QVRT_DoInstall(const QvrtInstallRequest *request) { return DVK_DoInstall(request); }
int QVRT_DoUninstall(const QvrtInstallRequest *request) { return DVK_DoUninstall(request); }
int QVRT_DoRki(const char *server, uint32_t port) { return DVK_DoRki(server, port); }
// The records placed in apps come from calloc and belong to the caller, who can release them
// through zq_free.
int QVRT_GetAppInstalled(int ignored, QvrtAppInfo **apps) { return DVK_GetAppInstalled(ignored, apps); }
int QVRT_GetSerialNo(int ignored, char *out) { return DVK_GetSerialNo(ignored, out); }
int QVRT_GetModelName(int ignored, char *out) { return DVK_GetModelName(ignored, out); }
int QVRT_GetSysType(int ignored, char *out) { return DVK_GetSysType(ignored, out); }
int QVRT_GetSysVer(int ignored, char *out) { return DVK_GetSysVer(ignored, out); }
int QVRT_GetHardWareInfo(int ignored, char *out) { return DVK_GetHardWareInfo(ignored, out); }

// Answers 0 for no HTTP support, and QVRT_HttpDownload accordingly fails with -1 whatever it is
// given.
int QVRT_HttpSupported(void) { return 0; }
int QVRT_HttpDownload(void *, void *, void *, void *) { return -1; }

int QVRT_GetManufacturer(int, char *out) {
    if (out) std::memcpy(out, kManufacturer, sizeof kManufacturer);
    return 0;
}

// Writes every type regardless of the log level. Types 2, 3 and 4 become priorities 1, 2 and 3,
// all others priority 0.
int QVRT_Log(int type, const char *format, ...) {
    /* The text is cut at the buffer: a longer message never runs past it. */
    char *text = static_cast<char *>(std::calloc(1, kLogBuffer));
    // The only failure reported: without a buffer nothing is logged.
    if (!text) return -1;
    va_list args;
    va_start(args, format);
    vsnprintf(text, kLogBuffer, format ? format : "", args);
    va_end(args);
    uint32_t now = 0;
    QVRT_Time(&now);
    int priority = 0;
    switch (type) {
    case 2: priority = 1; break;
    case 3: priority = 2; break;
    case 4: priority = 3; break;
    default: priority = 0; break;
    }
    // The same lock as in agent_log, so that a platform line cannot go out under the tag "agent",
    // nor this one under another tag.
    std::lock_guard<std::mutex> g(log_lock);
    OsLogSetTag("agent");
    // Type 0 shares priority 0 with type 1, and the extra word keeps the two apart in the log.
    if (type == 0)
        OsLog(priority, "agent [%u] %s", static_cast<unsigned>(now), text);
    else
        OsLog(priority, "[%u] %s", static_cast<unsigned>(now), text);
    std::free(text);
    return 0;
}

// Returns the new level and not a status, so a non-zero result is no error.
int QVRT_SetLogLevel(int32_t level) {
    G_NT_LOG_LEVEL = level;
    return level;
}

int QVRT_Base64Encode(const unsigned char *data, int length, char *out, int capacity) {
    return DVK_Base64Encode(data, length, out, capacity);
}
int QVRT_Base64Decode(const char *text, int length, unsigned char *out, int capacity) {
    return DVK_Base64Decode(text, length, out, capacity);
}
// No capacity is passed, so out must hold the padded size, (length / 16 + 1) * 16: 16 bytes of
// data need 32.
int QVRT_AES256Encrypt(const char *key, const unsigned char *data, int length, unsigned char *out) {
    return DVK_AES256Encrypt(key, data, length, out);
}
// Here the capacity is passed on, since the padding hides the text's length until it is decrypted.
int QVRT_AES256Decrypt(const char *key, const unsigned char *data, int length, unsigned char *out,
                       int capacity) {
    return DVK_AES256Decrypt(key, data, length, out, capacity);
}
int QVRT_RSA2048Decrypt(const char *key_text, const unsigned char *block, int ignored, unsigned char *out) {
    return DVK_RSA2048Decrypt(key_text, block, ignored, out);
}
int QVRT_ComputeMD5(const unsigned char *data, int length, char *out) {
    return DVK_ComputeMD5(data, length, out);
}
int QVRT_ComputeFileMD5(const char *name, char *out) { return DVK_ComputeFileMD5(name, out); }

// The opaque handle is a heap pthread_mutex_t, null when memory runs out. It has default
// attributes, so a thread must not lock it again while holding it. It ends with QVRT_MutexDelete.
void *QVRT_MutexNew(void) {
    auto *m = static_cast<pthread_mutex_t *>(std::malloc(sizeof(pthread_mutex_t)));
    if (m) pthread_mutex_init(m, nullptr);
    return m;
}
// The handle is not checked, so callers must rule out a null from QVRT_MutexNew first. The pthread
// result is returned as it is, 0 for success.
int QVRT_MutexLock(void *mutex) { return pthread_mutex_lock(static_cast<pthread_mutex_t *>(mutex)); }
int QVRT_MutexUnlock(void *mutex) { return pthread_mutex_unlock(static_cast<pthread_mutex_t *>(mutex)); }
// Null is accepted, as with free. Otherwise the mutex must be unlocked and no longer in use by
// another thread.
void QVRT_MutexDelete(void *mutex) {
    if (!mutex) return;
    pthread_mutex_destroy(static_cast<pthread_mutex_t *>(mutex));
    std::free(mutex);
}

// Has no size argument: the caller must know that the formatted text fits, or use zq_vsnprintf.
int zq_vsprintf(char *out, const char *format, va_list args) { return vsprintf(out, format, args); }
int zq_vsnprintf(char *out, size_t size, const char *format, va_list args) {
    return vsnprintf(out, size, format, args);
}
int zq_memcmp(const void *a, const void *b, size_t n) { return std::memcmp(a, b, n); }
void *zq_memcpy(void *dst, const void *src, size_t n) { return std::memcpy(dst, src, n); }
void *zq_memset(void *dst, int c, size_t n) { return std::memset(dst, c, n); }
char *zq_strcat(char *dst, const char *src) { return std::strcat(dst, src); }
int zq_strcmp(const char *a, const char *b) { return std::strcmp(a, b); }
int zq_strncmp(const char *a, const char *b, size_t n) { return std::strncmp(a, b, n); }
char *zq_strcpy(char *dst, const char *src) { return std::strcpy(dst, src); }
// As in the standard library, no terminator is written when src has n or more characters.
char *zq_strncpy(char *dst, const char *src, size_t n) { return std::strncpy(dst, src, n); }
size_t zq_strlen(const char *s) { return std::strlen(s); }
// strtok keeps its position between calls in hidden state, so two texts cannot be split in turns.
char *zq_strtok(char *s, const char *delim) { return std::strtok(s, delim); }
// The copy comes from malloc and is released with zq_free.
char *zq_strdup(const char *s) { return strdup(s); }
void *zq_malloc(size_t n) { return std::malloc(n); }
void zq_free(void *p) { std::free(p); }
// Parsing stops at the first character that is no digit: "12ab" gives 12 and "abc" gives 0. The
// text must not be null.
int zq_atoi(const char *s) { return static_cast<int>(std::strtol(s, nullptr, 10)); }
void zq_abort(void) { std::abort(); }

}  // extern "C"
