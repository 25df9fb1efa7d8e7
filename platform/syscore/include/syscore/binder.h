/* Binder client (libvobrix): the driver connection of a process, the transaction buffer codec,
 * synchronous calls, looper threads that hand incoming transactions to registered targets, and
 * the three service-manager calls.
 *
 * The driver's records are built in the process's native layout; on the terminal (32-bit ARM)
 * they have the sizes and request numbers the driver publishes (checked below). The bytes of a
 * transaction are the same everywhere: 32-bit little-endian words, 16-byte objects whose 32-bit
 * pointer field carries a per-process token (the pointer itself on a 32-bit target). */
#ifndef SYSCORE_BINDER_H
#define SYSCORE_BINDER_H

#include <stddef.h>
#include <stdint.h>
#include <sys/ioctl.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- driver records (native layout) ---------------------------------------------------------- */

struct binder_write_read {
    uintptr_t write_size;
    uintptr_t write_consumed;
    uintptr_t write_buffer;
    uintptr_t read_size;
    uintptr_t read_consumed;
    uintptr_t read_buffer;
};

struct binder_transaction_data {
    union {
        uint32_t handle;
        uintptr_t ptr;
    } target;
    uintptr_t cookie;
    uint32_t code;
    uint32_t flags;
    int32_t sender_pid;
    uint32_t sender_euid;
    uintptr_t data_size;
    uintptr_t offsets_size;
    uintptr_t data_buffer;  /* address of the data */
    uintptr_t data_offsets; /* address of the offsets (32-bit entries) */
};

struct binder_ptr_cookie {
    uintptr_t ptr;
    uintptr_t cookie;
};

struct binder_handle_cookie {
    uint32_t handle;
    uintptr_t cookie;
} __attribute__((packed));

/* An object inside the transaction data (byte-exact, 16 bytes). */
struct flat_binder_object {
    uint32_t type;
    uint32_t flags;
    uint32_t pointer; /* local-object token, handle, or descriptor */
    uint32_t cookie;
};

#define BINDER_TYPE_BINDER 0x73622A85u
#define BINDER_TYPE_HANDLE 0x73682A85u
#define BINDER_TYPE_FD 0x66642A85u
#define FLAT_BINDER_FLAG_DEFAULT 0x17Fu /* priority mask 0x7F, accepts descriptors 0x100 */

/* Transaction flags. */
#define TF_ONE_WAY 0x01u
#define TF_STATUS_CODE 0x08u

#define BINDER_WRITE_READ _IOWR('b', 1, struct binder_write_read)
#define BINDER_SET_MAX_THREADS _IOW('b', 5, uint32_t)
#define BINDER_SET_CONTEXT_MGR _IOW('b', 7, int32_t)
#define BINDER_VERSION _IOWR('b', 9, int32_t)

#define BC_TRANSACTION _IOW('c', 0, struct binder_transaction_data)
#define BC_REPLY _IOW('c', 1, struct binder_transaction_data)
#define BC_FREE_BUFFER _IOW('c', 3, uintptr_t)
#define BC_ACQUIRE _IOW('c', 5, uint32_t)
#define BC_RELEASE _IOW('c', 6, uint32_t)
#define BC_REGISTER_LOOPER _IO('c', 11)
#define BC_ENTER_LOOPER _IO('c', 12)
#define BC_EXIT_LOOPER _IO('c', 13)
#define BC_REQUEST_DEATH_NOTIFICATION _IOW('c', 14, struct binder_handle_cookie)

#define BR_ERROR _IOR('r', 0, int32_t)
#define BR_OK _IO('r', 1)
#define BR_TRANSACTION _IOR('r', 2, struct binder_transaction_data)
#define BR_REPLY _IOR('r', 3, struct binder_transaction_data)
#define BR_DEAD_REPLY _IO('r', 5)
#define BR_TRANSACTION_COMPLETE _IO('r', 6)
#define BR_INCREFS _IOR('r', 7, struct binder_ptr_cookie)
#define BR_ACQUIRE _IOR('r', 8, struct binder_ptr_cookie)
#define BR_RELEASE _IOR('r', 9, struct binder_ptr_cookie)
#define BR_DECREFS _IOR('r', 10, struct binder_ptr_cookie)
#define BR_NOOP _IO('r', 12)
#define BR_SPAWN_LOOPER _IO('r', 13)
#define BR_FINISHED _IO('r', 14)
#define BR_DEAD_BINDER _IOR('r', 15, uintptr_t)
#define BR_FAILED_REPLY _IO('r', 17)

#define BINDER_MAP_SIZE 0xFE000u /* one MiB less two pages */
#define BINDER_REPLY_SIZE_MAX 1048576u
#define BINDER_MAX_OBJECTS_MAX 1024u

#ifdef __cplusplus
static_assert(sizeof(struct flat_binder_object) == 16, "binder object is 16 bytes");
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(struct binder_transaction_data) == 40, "transaction record is 40 bytes");
static_assert(BINDER_WRITE_READ == 0xC0186201u, "BINDER_WRITE_READ");
static_assert(BINDER_SET_MAX_THREADS == 0x40046205u, "BINDER_SET_MAX_THREADS");
static_assert(BINDER_SET_CONTEXT_MGR == 0x40046207u, "BINDER_SET_CONTEXT_MGR");
static_assert(BINDER_VERSION == 0xC0046209u, "BINDER_VERSION");
static_assert(BC_TRANSACTION == 0x40286300u, "BC_TRANSACTION");
static_assert(BC_REPLY == 0x40286301u, "BC_REPLY");
static_assert(BC_FREE_BUFFER == 0x40046303u, "BC_FREE_BUFFER");
static_assert(BC_REQUEST_DEATH_NOTIFICATION == 0x4008630Eu, "BC_REQUEST_DEATH_NOTIFICATION");
static_assert(BR_TRANSACTION == 0x80287202u, "BR_TRANSACTION");
static_assert(BR_REPLY == 0x80287203u, "BR_REPLY");
static_assert(BR_INCREFS == 0x80087207u, "BR_INCREFS");
static_assert(BR_DEAD_BINDER == 0x8004720Fu, "BR_DEAD_BINDER");
#endif
static_assert(BC_ACQUIRE == 0x40046305u && BC_RELEASE == 0x40046306u, "BC_ACQUIRE/RELEASE");
static_assert(BC_ENTER_LOOPER == 0x630Cu && BR_NOOP == 0x720Cu, "plain commands");
static_assert(BR_ERROR == 0x80047200u && BR_FAILED_REPLY == 0x7211u, "returns");
#endif

/* ---- library records --------------------------------------------------------------------------- */

#define BIO_F_SHARED 0x01u   /* the buffer belongs to the driver (binder_done frees it) */
#define BIO_F_OVERFLOW 0x02u /* a put or get ran past the end */
#define BIO_F_IOERROR 0x04u  /* the call failed */

struct BinderIo {
    char *data;         /* current data position */
    uint32_t *offs;     /* current offsets position */
    size_t data_avail;  /* data bytes left */
    size_t offs_avail;  /* offsets left */
    char *data0;        /* data start */
    uint32_t *offs0;    /* offsets start */
    uint32_t flags;
    uint32_t unused;
};

struct BinderState;

/* A death notice: kept alive by the caller while the link stands; its address is the cookie. */
struct BinderDeath {
    void (*func)(struct BinderState *bs, void *ptr);
    void *ptr;
};

typedef int (*binder_handler)(struct BinderState *bs, struct binder_transaction_data *txn,
                              struct BinderIo *msg, struct BinderIo *reply, void *user);

/* ---- connection -------------------------------------------------------------------------------- */

struct BinderState *binder_open_device(int max_threads);
struct BinderState *binder_start(int max_threads);
void binder_stop(struct BinderState *bs);
/* The process-wide connection (guarded: safe from several threads). */
struct BinderState *binder_global_bs(void);

int binder_add_target(struct BinderState *bs, void *target, binder_handler handler, void *user);
void binder_remove_target(struct BinderState *bs, void *target);
void binder_set_reply_size(struct BinderState *bs, size_t bytes);
void binder_set_max_objects(struct BinderState *bs, size_t count);
pid_t binder_get_owner(const struct BinderState *bs);
int binder_become_manager(struct BinderState *bs);
/* Running looper threads (tests). */
int binder_thread_count(const struct BinderState *bs);

/* Sender check for handlers: 1 when the transaction's sender euid is one of the count values of
 * allowed, else 0. The euid is the kernel's credential of the sending process. */
int binder_sender_allowed(const struct binder_transaction_data *txn, const uid_t *allowed,
                          size_t count);

/* ---- calls and references ---------------------------------------------------------------------- */

int binder_call(struct BinderState *bs, struct BinderIo *msg, struct BinderIo *reply,
                uint32_t target, uint32_t code);
void binder_done(struct BinderState *bs, struct BinderIo *msg, struct BinderIo *reply);
int binder_write_cmds(struct BinderState *bs, const void *data, size_t len);
void binder_acquire(struct BinderState *bs, uint32_t handle);
void binder_release(struct BinderState *bs, uint32_t handle);
void binder_link_to_death(struct BinderState *bs, uint32_t handle, struct BinderDeath *death);

/* Internal steps, exported for tests and fuzzing. */
int binder_parse_commands(struct BinderState *bs, struct BinderIo *reply, const uint8_t *ptr,
                          size_t size, binder_handler func);
void binder_send_reply(struct BinderState *bs, struct BinderIo *reply, uintptr_t buffer_to_free,
                       int status);
int binder_target_dispatch(struct BinderState *bs, struct binder_transaction_data *txn,
                           struct BinderIo *msg, struct BinderIo *reply, void *user);
int binder_spawn_looper(struct BinderState *bs);

/* Object tokens: the 32-bit value that stands for a local pointer in a transaction, and back
 * (0 / NULL for an unknown value). */
uint32_t binder_token_of(void *ptr);
void *binder_ptr_of(uintptr_t token);

/* ---- buffer codec ------------------------------------------------------------------------------- */

void bio_init(struct BinderIo *bio, void *data, size_t maxdata, size_t maxoffs);
void bio_init_from_txn(struct BinderIo *bio, const struct binder_transaction_data *txn);

void bio_put_uint32(struct BinderIo *bio, uint32_t n);
void bio_put_obj(struct BinderIo *bio, void *ptr);
void bio_put_handle(struct BinderIo *bio, uint32_t handle);
void bio_put_descriptor(struct BinderIo *bio, int fd);
void bio_put_text16(struct BinderIo *bio, const uint16_t *str);
void bio_put_text(struct BinderIo *bio, const char *str);
void bio_put_buffer(struct BinderIo *bio, const void *data, size_t len);
void bio_put_cstring(struct BinderIo *bio, const char *str);

uint32_t bio_get_uint32(struct BinderIo *bio);
uint32_t bio_get_ref(struct BinderIo *bio);
int bio_get_descriptor(struct BinderIo *bio);
uint16_t *bio_get_text16(struct BinderIo *bio, size_t *count);
void *bio_get_buffer(struct BinderIo *bio, size_t *len);
/* The local pointer of the next object when it is a local object (a handle sent back to its
 * owner arrives as one), else NULL. */
void *bio_get_obj(struct BinderIo *bio);

/* ---- service manager (target 0) ---------------------------------------------------------------- */

#define SVC_MGR_NAME "android.os.IServiceManager"
#define SVC_MGR_GET_SERVICE 1u
#define SVC_MGR_CHECK_SERVICE 2u
#define SVC_MGR_ADD_SERVICE 3u
#define SVC_MGR_LIST_SERVICES 4u
#define SVC_MGR_DEL_SERVICE 5u

uint32_t svcmgr_lookup(struct BinderState *bs, uint32_t target, const char *name);
uint32_t svcmgr_get_service(struct BinderState *bs, uint32_t target, const char *name);
int svcmgr_add_service(struct BinderState *bs, uint32_t target, const char *name, void *ptr);
int svcmgr_del_service(struct BinderState *bs, uint32_t target, const char *name, void *ptr);

#ifdef __cplusplus
}
#endif

#endif
