/* The agent adapter libagentport: what an outside device-management agent loads to run on the
 * terminal. The agent resolves the entries below by name; every record that crosses the
 * interface has a fixed layout. Everything the agent hands in (names, keys, archives, texts) is
 * outside input and is checked before use. */
#ifndef AGENTPORT_AGENTPORT_H
#define AGENTPORT_AGENTPORT_H

#include <pthread.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Crypto ---------------------------------------------------------------------------- */

/* 60 round-key words, then the round count (10, 12 or 14). */
typedef struct AesKeySchedule {
    uint32_t rd_key[60];
    int32_t rounds;
} AesKeySchedule;

/* Bit count (low, high), state, input buffer. */
typedef struct QvrtMd5Ctx {
    uint32_t count[2];
    uint32_t state[4];
    unsigned char buffer[64];
} QvrtMd5Ctx;

typedef struct RsaPublicKey RsaPublicKey; /* modulus and exponent */

extern unsigned char PADDING[64];

int QVRT_AES_set_encrypt_key(const unsigned char *key, int bits, AesKeySchedule *ks);
int QVRT_AES_set_decrypt_key(const unsigned char *key, int bits, AesKeySchedule *ks);
void QVRT_Cipher(const unsigned char *in, unsigned char *out, const AesKeySchedule *ks);
void QVRT_InvCipher(const unsigned char *in, unsigned char *out, const AesKeySchedule *ks);
void QVRT_AES128_encrypt_block(const unsigned char *in, unsigned char *out, const unsigned char *key);
void QVRT_AES128_decrypt_block(const unsigned char *in, unsigned char *out, const unsigned char *key);
/* ECB with PKCS#7 over a 16-, 24- or 32-character key text: length / 16 + 1 blocks written. */
int QVRT_AES_encrypt(const char *key, const unsigned char *data, int length, unsigned char *out);
/* The plain length and a NUL after it; -1 key or padding refused, -2 capacity. */
int QVRT_AES_decrypt(const char *key, const unsigned char *data, int length, unsigned char *out,
                     int capacity);
int qvrt_base64_encode(const unsigned char *data, int length, char *out, int capacity);
int qvrt_base64_decode(const char *text, int length, unsigned char *out, int capacity);
void QVRT_MD5Init(QvrtMd5Ctx *ctx);
void QVRT_MD5Update(QvrtMd5Ctx *ctx, const unsigned char *input, unsigned int length);
void QVRT_MD5Transform(uint32_t state[4], const unsigned char block[64]);
void QVRT_MD5Final(unsigned char digest[16], QvrtMd5Ctx *ctx);
void QVRT_MD5Encode(unsigned char *out, const uint32_t *in, unsigned int length);
void QVRT_MD5Decode(uint32_t *out, const unsigned char *in, unsigned int length);
/* SubjectPublicKeyInfo (DER) of an RSA key: 0, -101 for an unexpected or overrunning element,
 * -21 for null input. On failure the slot is left null. */
int qvrt_parse_x509_key(const unsigned char *der, int length, RsaPublicKey **key);
/* c^e mod n, then the bytes after the first zero from index 2: their count, or -1. The output
 * needs block-length bytes. */
int qvrt_rsa_decrypt(int block_length, const unsigned char *block, const RsaPublicKey *key,
                     unsigned char *out);
void qvrt_free_rsa_chiper(RsaPublicKey *key);

int DVK_Base64Encode(const unsigned char *data, int length, char *out, int capacity);
int DVK_Base64Decode(const char *text, int length, unsigned char *out, int capacity);
int DVK_AES256Encrypt(const char *key, const unsigned char *data, int length, unsigned char *out);
int DVK_AES256Decrypt(const char *key, const unsigned char *data, int length, unsigned char *out,
                      int capacity);
int DVK_RSA2048Decrypt(const char *key_text, const unsigned char *block, int ignored,
                       unsigned char *out);
int DVK_ComputeMD5(const unsigned char *data, int length, char *out);
int DVK_ComputeFileMD5(const char *name, char *out);

/* ---- Data tables, files and archives -------------------------------------------------- */

extern const char DOWNLOAD_DIR[];
extern const char UNZIP_DIR[];
extern const char *DB_ZQ;
extern const char *TABLE_DATA;
extern const char *TABLE_APP;
extern const char *CREATE_TAB_DATA;
extern const char *CREATE_TAB_APP;
extern pthread_mutex_t DB_MUTEX;

int DVK_SetData(const char *key, const char *value);
int DVK_GetData(const char *key, int ignored, char *out);
int DVK_ClearData(const char *key);
int DVK_SetApp(const char *name, const char *app_id, int32_t info, uint32_t install_time);
int DVK_GetAppInstallTime(const char *app_id, uint32_t *time);
int DVK_ClearApp(const char *app_id);
int DVK_WriteFile(const char *name, int append, const void *data, int length);
int DVK_CheckDir(const char *path);
int DVK_ReadFile(const char *name, int offset, int length, void *buffer);
int DVK_GetFileSize(const char *name);
int DVK_DeleteFile(const char *name);
int DVK_ClearDir(const char *path);
int DVK_ZipUnpack(const char *archive, const char *dest);

/* ---- Links ------------------------------------------------------------------------------ */

/* A dotted IPv4 address and a port word (its low 16 bits); also the layout of Ex_server. */
typedef struct TcpEndpoint {
    char address[64];
    uint32_t port;
} TcpEndpoint;

/* Milliseconds; a value of 0 or below means the default (3,000 / 1,000 / 1,000). */
typedef struct QvrtTimeouts {
    int32_t connect_ms;
    int32_t send_ms;
    int32_t recv_ms;
} QvrtTimeouts;

typedef struct QvrtDnsResult {
    uint32_t count; /* 1 to 3 */
    char addresses[3][64];
} QvrtDnsResult;

typedef struct QvrtServerInfo {
    unsigned char reserved[128];
    char address[64];
    uint32_t port;
} QvrtServerInfo;

typedef struct TcpLinkHandle {
    int fd;
} TcpLinkHandle;

typedef struct TlsLinkHandle TlsLinkHandle; /* one TLS connection over a TcpLinkHandle */

#ifdef __cplusplus
static_assert(sizeof(TcpEndpoint) == 68, "TcpEndpoint is 68 bytes");
static_assert(sizeof(QvrtDnsResult) == 196, "QvrtDnsResult is 196 bytes");
static_assert(sizeof(QvrtServerInfo) == 196, "QvrtServerInfo is 196 bytes");
static_assert(sizeof(QvrtTimeouts) == 12, "QvrtTimeouts is 12 bytes");
#endif

/* The key-management server that DVK_DoRki sets and the key-management link connects to. */
extern TcpEndpoint Ex_server;

int CB_NetDns(const char *name, int timeout_ms, QvrtDnsResult *out);
TcpLinkHandle *CB_TcpConnect(TcpEndpoint *endpoint, QvrtTimeouts *timeouts);
int CB_TcpSend(void *handle, const unsigned char *data, size_t length);
int CB_TcpRecv(void *handle, unsigned char *buffer, size_t size);
int CB_TcpClose(TcpLinkHandle *handle);
int DVK_NetDns(const char *name, int timeout_ms, QvrtDnsResult *out);
TlsLinkHandle *DVK_SslConnect(const QvrtServerInfo *server, const QvrtTimeouts *timeouts, const char *cert);
int DVK_SslSend(TlsLinkHandle *handle, const unsigned char *data, int length);
int DVK_SslRecv(TlsLinkHandle *handle, unsigned char *buffer, int size);
int DVK_SslDisconnect(TlsLinkHandle *handle);
void DVK_FreeHandle(TlsLinkHandle *handle);
/* The key-management link callbacks (KmsLinkOps): handles are small numbers, 0 for none. */
struct KmsCommPara;
int DVK_KmsSSLStart(struct KmsCommPara *para, int *handle);
int DVK_KmsCommSendPack(int handle, const unsigned char *data, int length);
int DVK_KmsCommRecvPack(int handle, unsigned char *buffer, int size, int flags);
int DVK_KmsCommExitClose(int handle);
int DVK_KmsCommReset(int handle);
void DVK_KmsDisplayString(const char *text);
/* The key-management CA file, a platform path. */
extern const char *KMS_CA_FILE;

/* ---- Platform functions ------------------------------------------------------------------- */

/* What the agent asks to install or remove (the agent owns it). */
typedef struct QvrtInstallRequest {
    uint32_t kind;
    const char *name;
    int32_t info;
    const char *app_id;
    unsigned char unpack;
    const char *file_name;
} QvrtInstallRequest;

/* One installed application, allocated per entry (the agent frees it). */
typedef struct QvrtAppInfo {
    char id[64];
    char text2[64];
    char version[32];
    uint32_t install_time;
} QvrtAppInfo;
#ifdef __cplusplus
static_assert(sizeof(QvrtAppInfo) == 164, "QvrtAppInfo is 164 bytes");
#endif

int DVK_DoInstall(const QvrtInstallRequest *request);
int DVK_DoUninstall(const QvrtInstallRequest *request);
int DVK_DoRki(const char *server, uint32_t port);
/* The agent code of a platform or library result: op 0 install, 1 uninstall, 2 key loading. */
int DVK_MapResult(int result, int op);
int DVK_GetAppInstalled(int ignored, QvrtAppInfo **apps);
int DVK_GetSerialNo(int ignored, char *out);
int DVK_GetModelName(int ignored, char *out);
int DVK_GetSysType(int ignored, char *out);
int DVK_GetSysVer(int ignored, char *out);
int DVK_GetHardWareInfo(int ignored, char *out);

/* ---- Porting interface ------------------------------------------------------------------ */

extern int32_t G_NT_LOG_LEVEL;
extern int32_t COMM_MODE;

char *QVRT_GetVersion(int ignored, char *out);
int QVRT_SetData(const char *key, const char *value);
int QVRT_GetData(const char *key, int ignored, char *out);
int QVRT_ClearData(const char *key);
int QVRT_WriteFile(const char *name, int append, const void *data, int length);
int QVRT_ReadFile(const char *name, int offset, int length, void *buffer);
int QVRT_GetFileSize(const char *name);
int QVRT_DeleteFile(const char *name);
int QVRT_Time(uint32_t *now);
int QVRT_Sleep(uint32_t ms);
int QVRT_NetDns(const char *name, int timeout_ms, QvrtDnsResult *out);
TlsLinkHandle *QVRT_SslConnect(const QvrtServerInfo *server, const QvrtTimeouts *timeouts, const char *cert);
int QVRT_SslSend(TlsLinkHandle *handle, const unsigned char *data, int length);
int QVRT_SslRecv(TlsLinkHandle *handle, unsigned char *buffer, int size);
int QVRT_SslDisconnect(TlsLinkHandle *handle);
int QVRT_HttpSupported(void);
int QVRT_HttpDownload(void *a, void *b, void *c, void *d);
int QVRT_DoInstall(const QvrtInstallRequest *request);
int QVRT_DoUninstall(const QvrtInstallRequest *request);
int QVRT_DoRki(const char *server, uint32_t port);
int QVRT_GetAppInstalled(int ignored, QvrtAppInfo **apps);
int QVRT_GetManufacturer(int ignored, char *out);
int QVRT_GetSerialNo(int ignored, char *out);
int QVRT_GetModelName(int ignored, char *out);
int QVRT_GetSysType(int ignored, char *out);
int QVRT_GetSysVer(int ignored, char *out);
int QVRT_GetHardWareInfo(int ignored, char *out);
int QVRT_Log(int type, const char *format, ...) __attribute__((format(printf, 2, 3)));
int QVRT_SetLogLevel(int32_t level);
int QVRT_Base64Encode(const unsigned char *data, int length, char *out, int capacity);
int QVRT_Base64Decode(const char *text, int length, unsigned char *out, int capacity);
int QVRT_AES256Encrypt(const char *key, const unsigned char *data, int length, unsigned char *out);
int QVRT_AES256Decrypt(const char *key, const unsigned char *data, int length, unsigned char *out,
                       int capacity);
int QVRT_RSA2048Decrypt(const char *key_text, const unsigned char *block, int ignored,
                        unsigned char *out);
int QVRT_ComputeMD5(const unsigned char *data, int length, char *out);
int QVRT_ComputeFileMD5(const char *name, char *out);
void *QVRT_MutexNew(void);
int QVRT_MutexLock(void *mutex);
int QVRT_MutexUnlock(void *mutex);
void QVRT_MutexDelete(void *mutex);

int zq_vsprintf(char *out, const char *format, va_list args);
int zq_vsnprintf(char *out, size_t size, const char *format, va_list args);
int zq_memcmp(const void *a, const void *b, size_t n);
void *zq_memcpy(void *dst, const void *src, size_t n);
void *zq_memset(void *dst, int c, size_t n);
char *zq_strcat(char *dst, const char *src);
int zq_strcmp(const char *a, const char *b);
int zq_strncmp(const char *a, const char *b, size_t n);
char *zq_strcpy(char *dst, const char *src);
char *zq_strncpy(char *dst, const char *src, size_t n);
size_t zq_strlen(const char *s);
char *zq_strtok(char *s, const char *delim);
char *zq_strdup(const char *s);
void *zq_malloc(size_t n);
void zq_free(void *p);
int zq_atoi(const char *s);
void zq_abort(void);

#ifdef __cplusplus
}
#endif

#endif
