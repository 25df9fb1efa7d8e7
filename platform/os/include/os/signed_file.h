/* Signed files and the signature device "/dev/verify": the trailer that ends (or accompanies)
 * every signed file and the request blocks of the device. Shared by the daemon's signature calls,
 * the installer and the simulated device. All integers are little-endian. */
#ifndef OS_SIGNED_FILE_H
#define OS_SIGNED_FILE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SIGNED_TRAILER_SIZE 284
#define SIGNED_SIG_LEN 256
#define SIGNED_VERSION_MARK "SIGNED_VER:00001" /* 16 characters, no NUL */
#define SIGNED_VERSION_PREFIX "SIGNED_VER:"
#define VERIFY_PATH_MAX 256
#define PUK_FILE_MAX 552
#define PUK_BODY_SIZE 264

/* Requests of "/dev/verify". */
#define IOC_VERIFY_SIGN 0xC0047601u          /* VerifyRequest: the file's own trailer */
#define IOC_VERIFY_SIGN_EXTERNAL 0xC0047602u /* VerifyRequest: the trailer at byte 264 */
#define IOC_RELOAD_KEYS 0x7603u              /* reload the public keys */
#define IOC_INSTALL_PUK 0xC0047604u          /* PukRequest */

typedef struct SignedFileTrailer {
    uint8_t signature[SIGNED_SIG_LEN];
    uint32_t sig_len;     /* 256 */
    uint32_t reserved;
    uint32_t payload_len; /* bytes signed: file size - 284, or the whole file for a .sig */
    char version[16];     /* "SIGNED_VER:00001" */
} SignedFileTrailer;

typedef struct VerifyRequest {
    char path[VERIFY_PATH_MAX]; /* NUL-padded; a 256-character path fills it without a NUL */
    uint32_t key_class;         /* 0..3 */
    uint32_t result;            /* out: 0 valid */
    SignedFileTrailer trailer;  /* detached form only; zero otherwise */
} VerifyRequest;

typedef struct PukRequest {
    uint8_t file[PUK_FILE_MAX]; /* the public-key file, zero-padded */
    uint32_t file_len;          /* 548 or 550 */
    uint32_t result;            /* out: 0 accepted */
    uint32_t action;            /* out: 1 store, 2 clear the slots after the given one */
    uint32_t slot;              /* out: 0..3 */
} PukRequest;

/* Body of a public-key file: "SPUK", action, slot, two zero bytes, the 256-byte modulus (big
 * endian, exponent 65537). Two optional zero bytes and a class-0 trailer follow. */
typedef struct PukBody {
    char magic[4];
    uint8_t action;
    uint8_t slot;
    uint8_t zero[2];
    uint8_t modulus[256];
} PukBody;

/* Key slots: four of 2,048 bytes at 0x80000 of "boot_res". */
#define PUK_SLOT_REGION 0x80000u
#define PUK_SLOT_SIZE 2048u
#define PUK_SLOTS 4

#ifdef __cplusplus
static_assert(sizeof(SignedFileTrailer) == 284, "SignedFileTrailer is 284 bytes");
static_assert(sizeof(VerifyRequest) == 548, "VerifyRequest is 548 bytes");
static_assert(sizeof(PukRequest) == 568, "PukRequest is 568 bytes");
static_assert(sizeof(PukBody) == 264, "public-key body is 264 bytes");
}
#endif

#endif
