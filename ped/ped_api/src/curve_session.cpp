// X25519 secure sessions (component 73): the session table with one lock per slot, the handshake
// key files, the key-information block, the peer import and the work keys, and the commands that
// use them. Private keys, shared secrets, hash inputs, plain key-information blocks and work keys
// live only in stack buffers that are wiped on every path.
#include "ped_api/ped_curve.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "payload_cursor.h"
#include "ped_alg/ped_cipher.h"
#include "ped_alg/ped_ec.h"
#include "ped_alg/ped_hash.h"
#include "ped_alg/ped_mac.h"
#include "ped_alg/ped_mem.h"
#include "ped_alg/ped_pinblock.h"
#include "ped_alg/ped_random.h"
#include "ped_alg/ped_util.h"
#include "ped_alg/ped_x509.h"
#include "ped_api/ped_lki.h"
#include "ped_api/ped_pci.h"
#include "ped_api/ped_rki.h"
#include "ped_core/ped_bbl.h"
#include "ped_core/ped_cleanup.h"
#include "ped_core/ped_deploy.h"
#include "ped_core/ped_hooks.h"
#include "ped_core/ped_pin.h"
#include "ped_core/ped_state.h"
#include "ped_daemon/ped_errno.h"
#include "ped_log.h"
#include "platform_os/os_ident.h"
#include "syscore/devio.h"
#include "syscore/properties.h"
#include "syscore/termroot.h"

namespace {

using ped_api_detail::ByteCursor;

// Work-key record: kind, key, 3 zero bytes, CRC-32 of the key (little-endian).
struct WorkKeyRecord {
    // Compared with the requested kind after decoding, so a record placed in another kind's
    // position is refused.
    uint8_t kind;
    uint8_t key[24];
    uint8_t zero[3];
    uint8_t crc[4];
};
// All members are bytes, so there is no padding: 1 + 24 + 3 + 4 = 32. The record is enciphered and
// copied as a raw block of that size.
static_assert(sizeof(WorkKeyRecord) == CURVE_WORK_REC_LEN, "work-key record is 32 bytes");

// Handshake key file record.
struct HandShakeKeyRecord {
    // Stays 0 from the memset when stored, and CurveGetHandShakeKey refuses another value.
    uint8_t id;
    // 0 for a private key, 1 for a public one.
    uint8_t kind;
    uint8_t zero[2];
    uint8_t len[4];
    uint8_t key[2052];
    uint8_t crc[4];
};
static_assert(sizeof(HandShakeKeyRecord) == CURVE_KEY_FILE_LEN, "handshake key file is 2,064 bytes");
// The CRC covers the bytes in front of it, and both the writer and the reader use 2060 literally,
// so a layout change must fail here.
static_assert(offsetof(HandShakeKeyRecord, crc) == 2060, "CRC at 2,060");
static_assert(CURVE_KEY_FILE_LEN % 16 == 0, "enciphered as a whole");

// One session. id is the slot index plus 1; it also names the slot's local key files and is
// written back after each wipe of the slot.
struct CurveSession {
    uint8_t id;
    uint8_t in_use;
    int32_t pid;
    int32_t uid;  // of the client that opened it, -1 when unknown
    int32_t sock;
    char open_time[16];
    // Empty until an import succeeds. It names the peer's directory, and CurveDeriveWorkKey takes
    // an empty value as "no peer".
    char peer_sn[16];
    // The 32-byte handle that the client sends with each later command to find its slot.
    uint8_t key[32];
    // Indexed by kind, and kept enciphered by iSekEncode; iPedDtdGetKey decodes a record when a
    // command needs it.
    uint8_t work[4][CURVE_WORK_REC_LEN];
};

// Lock order is the slot lock first, then mu. Code that starts from mu lets go of it before it
// waits for a slot lock; holding it there could deadlock with a close.
struct Table {
    std::mutex mu;  // the count and the slots' identity fields (in use, key, socket)
    int count = 0;
    CurveSession slot[CURVE_SESSIONS];
    std::mutex slot_mu[CURVE_SESSIONS];  // held by every command on the slot and by its close
};
Table g_t;

// Default admission: accepts the client and sets the per-uid limit to the whole table, so only the
// limits in CurveOpen remain.
int32_t admit_all(int, int *per_uid) {
    *per_uid = CURVE_SESSIONS;
    return 0;
}
void release_none() {}
PedCurveAdmit g_admit = admit_all;
PedCurveRelease g_release = release_none;

// Wipes a buffer when the scope ends. It must be declared after its buffer, since locals are
// destroyed in reverse order and the memory has to exist still.
struct Wipe {
    void *p;
    size_t n;
    ~Wipe() { PedWipe(p, n); }
};

void put_le32(uint32_t v, uint8_t *p) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// The caller holds g_t.mu. Wiping also clears the ids, so they are numbered again from 1.
void reset_slots() {
    for (int i = 0; i < CURVE_SESSIONS; ++i) {
        PedWipe(&g_t.slot[i], sizeof g_t.slot[i]);
        g_t.slot[i].id = static_cast<uint8_t>(i + 1);
    }
    g_t.count = 0;
}

int make_dir() {
    std::string p = term::map_path(CURVE_DIR);
    struct stat st;
    if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    PedLog("INFO: CurveAuthInit %s not exist, create ...", CURVE_DIR);
    if (mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) {
        PedLog("ERR: CurveAuthInit mkdir %s: %s", CURVE_DIR, strerror(errno));
        return -1;
    }
    return 0;
}

// ---- Deployment values ----

// The 32-byte deployment value name (64 hex digits) into out: 0, or -1015 with a log line.
int deploy_key(const char *name, uint8_t *out) {
    char text[80];
    Wipe w{text, sizeof text};
    const int n = PedDeployValue(name, text, sizeof text);
    bool ok = n == 64;
    // Digits are checked before AscToHex runs, and the loop is skipped when the length is not 64,
    // so no unset characters are examined.
    for (int i = 0; ok && i < 64; ++i) ok = isxdigit(static_cast<unsigned char>(text[i])) != 0;
    if (!ok) {
        PedLog("ERR: Curve deployment value %s absent or malformed", name);
        return ERR_PED_UNSUPPORTED;
    }
    AscToHex(text, 64, out);
    return 0;
}
int keyinfo_key(uint8_t *out) { return deploy_key("curve.keyinfo_key", out); }
// Each mode has its own value, mode 2 reading curve.label.2. The label is hashed into the work
// key, which is what separates the keys drawn from one shared secret.
int label_of(int mode, uint8_t *out) {
    char name[24];
    snprintf(name, sizeof name, "curve.label.%d", mode);
    return deploy_key(name, out);
}

// ---- Handshake key files (opened without following links) ----

std::string local_path(const char *fmt, int id) {
    char p[128];
    snprintf(p, sizeof p, fmt, CURVE_DIR, id);
    return p;
}
std::string local_prv(int id) { return local_path("%slocaPrv%d.pem", id); }
std::string local_pub(int id) { return local_path("%slocalPub%d.pem", id); }
// The serial enters the path as it is. Callers pass one that CurveUnPackKeyInfo has limited to
// letters and digits, so it cannot hold a slash or dots.
std::string peer_dir(const char *sn) { return std::string(CURVE_DIR) + sn; }
std::string peer_file(const char *sn, const char *name) { return peer_dir(sn) + "/" + name; }

// lstat looks at the entry itself, so a symbolic link does not count as a regular file; is_dir
// works the same way.
bool is_file(const std::string &path) {
    struct stat st;
    return lstat(term::map_path(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
bool is_dir(const std::string &path) {
    struct stat st;
    return lstat(term::map_path(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
// The result of unlink is dropped, because the cleanup paths also call this for files that may not
// have been written.
void remove_file(const std::string &path) { unlink(term::map_path(path).c_str()); }

// Builds the record, enciphers it whole and writes it to path. Only 32-byte keys are taken. A file
// cut short by an interrupted write is refused later by the length test in CurveGetHandShakeKey.
int CurveStoreHandShakeKey(const std::string &path, int kind, const uint8_t *key, int len) {
    if (!key || len != 32) return -1;
    HandShakeKeyRecord rec;
    uint8_t enc[CURVE_KEY_FILE_LEN];
    Wipe w1{&rec, sizeof rec}, w2{enc, sizeof enc};
    // Must come before the fields are set: it provides the zero id the reader expects and gives
    // the unused key bytes defined values for the CRC.
    memset(&rec, 0, sizeof rec);
    rec.kind = static_cast<uint8_t>(kind);
    put_le32(static_cast<uint32_t>(len), rec.len);
    memcpy(rec.key, key, 32);
    // Computed last, since it covers the kind, the length and the key.
    put_le32(CalcCRC(reinterpret_cast<const uint8_t *>(&rec), 2060, 0), rec.crc);
    int r = iSekEncode(CURVE_KEY_FILE_LEN, reinterpret_cast<const uint8_t *>(&rec), enc);
    if (r != 0) return r;
    // O_NOFOLLOW makes the open fail if the last path component is a symbolic link, and 0600
    // limits a new file to its owner.
    const int fd = term_open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        PedLog("ERR: CurveStoreHandShakeKey [iPedStorageInit %s]", path.c_str());
        return ERR_PED_FILE_OP;
    }
    const ssize_t n = pwrite(fd, enc, sizeof enc, 0);
    // Success is reported only after fsync, so a caller does not go on with a key that never
    // reached storage.
    const bool ok = n == static_cast<ssize_t>(sizeof enc) && fsync(fd) == 0;
    close(fd);
    return ok ? 0 : ERR_PED_FILE_OP;
}

// Returns the key length, not 0, on success, and callers compare it with 32. out needs room for 32
// bytes.
int CurveGetHandShakeKey(const std::string &path, int kind, uint8_t *out) {
    uint8_t enc[CURVE_KEY_FILE_LEN];
    HandShakeKeyRecord rec;
    Wipe w1{&rec, sizeof rec}, w2{enc, sizeof enc};
    const int fd = term_open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) {
        PedLog("ERR: CurveGetHandShakeKey [iPedStorageInit %s]", path.c_str());
        return -101;
    }
    const ssize_t n = pread(fd, enc, sizeof enc, 0);
    close(fd);
    if (n != static_cast<ssize_t>(sizeof enc)) {
        PedLog("ERR: CurveGetHandShakeKey [iPedStorageInit %s]", path.c_str());
        return ERR_PED_FILE_OP;
    }
    int r = iSekDecode(CURVE_KEY_FILE_LEN, enc, reinterpret_cast<uint8_t *>(&rec));
    if (r != 0) {
        PedLog("ERR: CurveGetHandShakeKey [iSekDecode] ret = %d", r);
        return r;
    }
    // Stops a private key file from being read as a public key and the other way round.
    if (rec.kind != kind) {
        PedLog("ERR: CurveGetHandShakeKey wrong key type");
        return ERR_PED_KEY_TYPE_ERR;
    }
    if (rec.id != 0) {
        PedLog("ERR: CurveGetHandShakeKey wrong key id");
        return ERR_PED_KEY_INDEX;
    }
    if (CalcCRC(reinterpret_cast<const uint8_t *>(&rec), 2060, 0) != ped_api_detail::le32(rec.crc)) {
        PedLog("ERR: CurveGetHandShakeKey wrong key crc");
        return ERR_PED_CRC;
    }
    const uint32_t len = ped_api_detail::le32(rec.len);
    // The length comes from the file, so it is bounded before it sizes the copy into the caller's
    // 32 bytes.
    if (len > 32) {
        PedLog("ERR: CurveGetHandShakeKey buffer too small");
        return ERR_CURVE_FIELD_SMALL;
    }
    memcpy(out, rec.key, len);
    return static_cast<int>(len);
}

// ---- Slots ----

// Looks the session key up and locks its slot; the index, or -1 (slot lock not held).
int lock_by_key(const uint8_t *key, std::unique_lock<std::mutex> *hold) {
    int idx = -1;
    {
        // The table lock ends with this block. Waiting for the slot lock while holding it would
        // reverse the order close_locked uses.
        std::lock_guard<std::mutex> l(g_t.mu);
        for (int i = 0; i < CURVE_SESSIONS && idx < 0; ++i)
            if (g_t.slot[i].in_use && iRkiMemCmpConst(g_t.slot[i].key, key, 32) == 0) idx = i;
    }
    if (idx < 0) return -1;
    std::unique_lock<std::mutex> sl(g_t.slot_mu[idx]);
    // A close may have run between the look-up and the lock.
    std::lock_guard<std::mutex> l(g_t.mu);
    // If the slot was closed and opened again meanwhile, it carries a different key and fails the
    // comparison. Returning here releases the slot lock through sl.
    if (!g_t.slot[idx].in_use || iRkiMemCmpConst(g_t.slot[idx].key, key, 32) != 0) return -1;
    *hold = std::move(sl);
    return idx;
}

// Closes slot idx; the caller holds its slot lock.
void close_locked(int idx) {
    // The log line comes first because the wipe erases the socket and the serial. The wipe also
    // frees the slot, and runs under the table lock, so a look-up sees either the whole session or
    // a free slot.
    CurveSession &s = g_t.slot[idx];
    PedLog("INFO: CloseSession FD=%d, ID=%d, SN=%s", s.sock, s.id, s.peer_sn);
    std::lock_guard<std::mutex> l(g_t.mu);
    // A peer directory exists only after an import, so a session without a serial has nothing to
    // remove.
    if (s.peer_sn[0]) {
        const std::string dir = peer_dir(s.peer_sn);
        if (is_dir(dir)) {
            const int r = iRemoveDir(dir.c_str());
            PedLog("INFO: RemovePeerDir remove %s ret = %d", dir.c_str(), r);
        }
    }
    PedWipe(&s, sizeof s);
    s.id = static_cast<uint8_t>(idx + 1);
    if (g_t.count > 0) g_t.count--;
}

// Opens a session for the client on sock and returns its handle in key_out. The table lock is held
// from the limit checks to the end, so two clients cannot claim the same slot or both pass on the
// last free place.
int CurveOpen(int sock, int per_uid, uint8_t *key_out) {
    pid_t pid = -1;
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid;
    if (OsGetPeerCred(sock, &pid, &uid, &gid) != 0) {
        PedLog("ERR: GetSocketPeerPid Unable to get socket options: %s", strerror(errno));
        // Unknown clients are all given uid -1 and therefore share one per-uid allowance.
        pid = -1;
        uid = static_cast<uid_t>(-1);
    }
    std::lock_guard<std::mutex> l(g_t.mu);
    // With three sessions open a fourth is refused, whoever asks.
    if (g_t.count > 2) {
        PedLog("ERR: CurveOpen session count reach upper limits");
        return ERR_PED_BUSY;
    }
    int held = 0;
    for (const CurveSession &o : g_t.slot)
        if (o.in_use && o.uid == static_cast<int32_t>(uid)) ++held;
    if (held >= per_uid) {
        PedLog("ERR: CurveOpen uid %d holds %d sessions", static_cast<int>(uid), held);
        return ERR_PED_BUSY;
    }
    int idx = -1;
    for (int i = 0; i < CURVE_SESSIONS && idx < 0; ++i)
        if (!g_t.slot[i].in_use) idx = i;
    if (idx < 0) {
        PedLog("ERR: CurveOpen no free session slot");
        return ERR_PED_BUSY;
    }
    CurveSession &s = g_t.slot[idx];
    // The 32 bytes are 0x02, "01", two hex digits of the slot id, 14 time digits, 12 random bytes
    // and 0x03: 1 + 2 + 2 + 14 + 12 + 1. Their SHA-256 becomes the session key; the random part
    // keeps it from following from slot and time.
    uint8_t seed[32], bcd[8];
    Wipe w{seed, sizeof seed};
    char when[16] = {0};
    vGetSysTimeBcd(bcd);
    HexToAsc(bcd, 7, when);
    seed[0] = 0x02;
    seed[1] = '0';
    seed[2] = '1';
    char idtext[3];
    // Slot 1 gives "01". The third byte is for the terminator, which is not copied into the seed.
    snprintf(idtext, sizeof idtext, "%02x", s.id);
    memcpy(seed + 3, idtext, 2);
    memcpy(seed + 5, when, 14);
    // Fails before a field of the slot is written, so the slot stays free and the count is
    // unchanged.
    if (OsGetRandom(seed + 19, 12) != 0) return ERR_PED_UNSUPPORTED;
    seed[31] = 0x03;
    s.sock = sock;
    s.pid = static_cast<int32_t>(pid);
    s.uid = static_cast<int32_t>(uid);
    memcpy(s.open_time, when, sizeof s.open_time);
    OsSHA(256, seed, 32, s.key);
    memcpy(key_out, s.key, 32);
    s.in_use = 1;
    g_t.count++;
    PedLog("INFO: CurveOpen new sock fd=%d, sessions cnt=%d, ret=%d\n", sock, g_t.count, 0);
    return 0;
}

// ---- Work keys ----

int iPedDtdGetKey(const CurveSession &s, int kind, WorkKeyRecord *rec) {
    if (kind < 0 || kind > 3) {
        PedLog("ERR: iPedDtdGetKey ucKeyType = %d", kind);
        return ERR_PED_KEY_TYPE_ERR;
    }
    const int r = iSekDecode(CURVE_WORK_REC_LEN, s.work[kind], reinterpret_cast<uint8_t *>(rec));
    if (r != 0) {
        PedLog("ERR: iPedDtdGetKey [iSekDecode] iRet = %d", r);
        return r;
    }
    if (rec->kind != kind) {
        PedLog("ERR: iPedDtdGetKey keytype error %d:%d", rec->kind, kind);
        return ERR_PED_KEY_TYPE_ERR;
    }
    if (CalcCRC(rec->key, 24, 0) != ped_api_detail::le32(rec->crc)) {
        PedLog("ERR: iPedDtdGetKey crc error");
        return ERR_PED_CRC;
    }
    return 0;
}

// The shared work key of mode from the slot's local private key and the peer's public key.
int DoDeriveWorkKey(const CurveSession &s, int mode, uint8_t *work24) {
    const std::string prv = local_prv(s.id), pub = local_pub(s.id), peer = peer_file(s.peer_sn, "peerPub.pem");
    PedLog("CurveDeriveShareKey sessionID:%d LocalPri:%s SN:%d PeerPub:%s", s.id, prv.c_str(),
           static_cast<int>(strlen(s.peer_sn)), peer.c_str());
    uint8_t priv[32], peer_pub[32], mine[32], input[96], digest[32];
    Wipe w1{priv, sizeof priv}, w2{input, sizeof input}, w3{digest, sizeof digest};
    int r = CurveGetHandShakeKey(prv, 0, priv);
    // The peer key is read only after a good private key, so the single test below covers a
    // failure of either.
    if (r == 32) r = CurveGetHandShakeKey(peer, 1, peer_pub);
    if (r != 32) {
        PedLog("ERR: CurveDeriveShareKey [CurveGetHandShakeKey] ret = %d", r);
        PedLog("ERR: DoDeriveWorkKey [CurveDeriveShareKey] failed");
        return ERR_PED_KEY_HIERARCHY;
    }
    r = iX25519(input, priv, peer_pub);  // 1 for a non-zero secret
    // The private key is not needed any more and is erased at once; w1 wipes it again on return.
    PedWipe(priv, sizeof priv);
    // An all-zero secret, which certain degenerate public keys produce whatever the private key,
    // is refused here.
    if (r != 1) {
        PedLog("ERR: CurveDeriveShareKey [X25519] ret = %d", r);
        PedLog("ERR: DoDeriveWorkKey [CurveDeriveShareKey] failed");
        return ERR_PED_KEY_HIERARCHY;
    }
    if (CurveGetHandShakeKey(pub, 1, mine) != 32) {
        PedLog("ERR: DoDeriveWorkKey [CurveGetHandShakeKey] %s", pub.c_str());
        return ERR_PED_KEY_HIERARCHY;
    }
    if (CurveGetHandShakeKey(peer, 1, peer_pub) != 32) {
        PedLog("ERR: DoDeriveWorkKey [CurveGetHandShakeKey] %s", peer.c_str());
        return ERR_PED_KEY_HIERARCHY;
    }
    // XOR gives the same bytes whichever key comes first, so both ends build the same input
    // without agreeing on an order.
    for (int i = 0; i < 32; ++i) input[32 + i] = static_cast<uint8_t>(mine[i] ^ peer_pub[i]);
    if (label_of(mode, input + 64) != 0) return ERR_PED_KEY_HIERARCHY;
    OsSHA(256, input, 96, digest);
    memcpy(work24, digest, 24);
    return 0;
}

// 0 when the tamper sensors count as armed: the PED is not tampered and the sensor word reads.
bool sensors_armed() {
    // An invalid descriptor or a failed ioctl gives false too, so a sensor device that cannot be
    // read blocks the derivation of work keys.
    if (PedRuntimeState() == PED_STATE_TAMPERED) return false;
    const int fd = PedBblFd();
    uint32_t status = 0;
    return fd >= 0 && dev_ioctl(fd, PED_BBL_IOCTL_SENSORS, &status) == 0;
}

// Derives and stores one work key for the session. It needs an export and an import first: the
// export writes the local pair, the import writes the peer's key and sets the serial.
int CurveDeriveWorkKey(const uint8_t *key, int type) {
    if (!sensors_armed()) {
        PedLog("ERR: CurveDeriveWorkKey wrong sensor state");
        return ERR_PED_UNSUPPORTED;
    }
    // mode picks the label and kind the position in s.work; type is the number used on the wire.
    // Type 3 becomes mode 1 and the PIN key, for example.
    int mode, kind;
    switch (type) {
        case 5: mode = 0, kind = CURVE_WK_TDES; break;
        case 3: mode = 1, kind = CURVE_WK_PIN; break;
        case 4: mode = 2, kind = CURVE_WK_MAC; break;
        case 32: mode = 3, kind = CURVE_WK_AES; break;
        default: return ERR_PED_BAD_ARG;
    }
    std::unique_lock<std::mutex> hold;
    const int idx = lock_by_key(key, &hold);
    if (idx < 0) return ERR_CURVE_NO_SESSION;
    CurveSession &s = g_t.slot[idx];
    if (!s.peer_sn[0]) return ERR_CURVE_NO_PEER;
    uint8_t label[32];
    Wipe wl{label, sizeof label};
    // Only tests that the label is configured; DoDeriveWorkKey loads it again. Without this step a
    // missing label would be reported as ERR_PED_KEY_HIERARCHY.
    if (label_of(mode, label) != 0) return ERR_PED_UNSUPPORTED;
    const std::string pub = local_pub(s.id), peer = peer_file(s.peer_sn, "peerPub.pem");
    if (!is_file(pub) || !is_file(peer)) {
        PedLog("%s or %s not exist", pub.c_str(), peer.c_str());
        return ERR_FILE_NOT_EXIST;
    }
    WorkKeyRecord rec;
    Wipe wr{&rec, sizeof rec};
    memset(&rec, 0, sizeof rec);
    int r = DoDeriveWorkKey(s, mode, rec.key);
    if (r != 0) {
        PedLog("ERR: CurveDeriveWorkKey [DoDeriveWorkKey] mode=%d ret = %d", mode, r);
        return ERR_PED_KEY_HIERARCHY;
    }
    rec.kind = static_cast<uint8_t>(kind);
    // Covers just the 24 key bytes, the same range iPedDtdGetKey checks; the kind is compared on
    // its own.
    put_le32(CalcCRC(rec.key, 24, 0), rec.crc);
    uint8_t enc[CURVE_WORK_REC_LEN];
    r = iSekEncode(CURVE_WORK_REC_LEN, reinterpret_cast<const uint8_t *>(&rec), enc);
    if (r != 0) {
        PedLog("ERR: iPedDtdStoreKey [iSekEncode] iRet = %d", r);
        PedLog("ERR: CurveDeriveWorkKey [iPedDtdStoreKey] twk ret = %d", r);
        return r;
    }
    // Reached only when all steps worked, so a failed derivation leaves the previous key of this
    // kind in place.
    memcpy(s.work[kind], enc, sizeof enc);
    return 0;
}

// ---- Key-information block ----

int CurvePackKeyInfo(int room, uint8_t *out) {
    char sn[92] = {0}, model[92] = {0};
    if (iGetSN(sn) != 0 || !sn[0]) {
        PedLog("ERR: CurvePackKeyInfo can't get sn");
        return ERR_CURVE_NO_SN;
    }
    if (room < CURVE_KEYINFO_LEN) {
        PedLog("ERR: CurvePackKeyInfo not enough user buffer");
        return ERR_CURVE_FIELD_SMALL;
    }
    property_get("ro.fac.mach", model, "");
    const size_t m = strlen(model), s = strlen(sn);
    // With the 9 bytes of magic and lengths this caps the used part at 32 bytes.
    if (m + s > 23) {
        PedLog("ERR: CurvePackKeyInfo model and serial too long %d", static_cast<int>(m + s));
        return ERR_CURVE_FIELD_SMALL;
    }
    uint8_t key[32], plain[CURVE_KEYINFO_LEN];
    Wipe w1{key, sizeof key}, w2{plain, sizeof plain};
    int r = keyinfo_key(key);
    if (r != 0) return r;
    static const uint8_t magic[7] = {0x02, '2', '5', '5', '1', '9', 0x03};
    memcpy(plain, magic, 7);
    plain[7] = static_cast<uint8_t>(m);
    memcpy(plain + 8, model, m);
    plain[8 + m] = static_cast<uint8_t>(s);
    memcpy(plain + 9 + m, sn, s);
    const size_t used = 9 + m + s;
    // The reader goes by the two length bytes and ignores this tail.
    if (OsGetRandom(plain + used, static_cast<int>(sizeof plain - used)) != 0) return ERR_PED_UNSUPPORTED;
    r = iECB(plain, out, CURVE_KEYINFO_LEN, key, 32, 0x31);
    return r == 0 ? 0 : ERR_PED_UNSUPPORTED;
}

// Fixed ASCII ranges, so the answer does not depend on the locale as isalnum would.
bool sn_char(uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// ---- Commands ----

uint32_t answer_result(uint8_t *out, uint32_t *out_len, int32_t r) {
    put_le32(static_cast<uint32_t>(r), out);
    *out_len = 4;
    return 0;
}

// Makes a new key pair for the slot and answers with three length-prefixed fields: signed public
// key, certificate, key information. Fields start at offsets set by the requested rooms, not by
// the actual lengths: rooms 600, 2000 and 256 put the lengths at 4, 608 and 2612 and make a reply
// of 2872 bytes.
int cmd_export(const uint8_t *key, ByteCursor &c, uint8_t *out, uint32_t cap, uint32_t *out_len) {
    const uint32_t room1 = c.u32(), room2 = c.u32(), room3 = c.u32();
    // Each room is compared with cap first and the sum is formed in 64 bits, so large values
    // cannot wrap to a small total.
    if (!c.ok || room1 > cap || room2 > cap || room3 > cap || 16ull + room1 + room2 + room3 > cap)
        return ERR_PED_BAD_ARG;
    std::unique_lock<std::mutex> hold;
    const int idx = lock_by_key(key, &hold);
    if (idx < 0) return ERR_CURVE_NO_SESSION;
    const CurveSession &s = g_t.slot[idx];
    uint8_t probe[32];
    Wipe wp{probe, sizeof probe};
    // Only tests that the key-information key is configured, before the slot's existing key files
    // are overwritten.
    if (keyinfo_key(probe) != 0) return ERR_PED_UNSUPPORTED;
    const std::string prv = local_prv(s.id), pub_path = local_pub(s.id);
    uint8_t priv[32], pub[32];
    Wipe w1{priv, sizeof priv};
    memset(out, 0, 16 + room1 + room2 + room3);
    // The pair is new for each export and replaces the slot's files. Work keys derived earlier
    // stay in the slot until CurveDeriveWorkKey runs again.
    int r = OsGetRandom(priv, 32) == 0 ? 0 : ERR_PED_UNSUPPORTED;
    if (r == 0) {
        vX25519PubKey(pub, priv);
        r = CurveStoreHandShakeKey(pub_path, 1, pub, 32);
        if (r == 0) r = CurveStoreHandShakeKey(prv, 0, priv, 32);
        if (r != 0) PedLog("ERR: CurveExportHandShakePub [CurveStoreHandShakeKey] ret = %d", r);
    }
    PedWipe(priv, sizeof priv);
    uint8_t *f1 = out + 8, *f2 = out + 12 + room1, *f3 = out + 16 + room1 + room2;
    if (r == 0) {
        // The signature goes to a local buffer first, because its length is known only afterwards
        // and may exceed room1.
        uint8_t sig[512];
        int sl = sizeof sig;
        r = PedAuthPubSign(1, 32, pub, &sl, sig);
        if (r != 0) {
            PedLog("ERR: CurveExportHandShakePub [PedAuthPubSign] ret = %d", r);
        } else if (static_cast<uint32_t>(sl) > room1) {
            PedLog("ERR: CurveExportHandShakePub no enough user buffer");
            r = ERR_CURVE_FIELD_SMALL;
        } else {
            PedLog("INFO: CurveExportHandShakePub  len = %d", sl);
            put_le32(static_cast<uint32_t>(sl), out + 4);
            memcpy(f1, sig, static_cast<size_t>(sl));
        }
    }
    if (r == 0) {
        // Carries the room in and the actual length out.
        int pl = static_cast<int>(room2);
        r = PedLkiReadPuk(1, 1, &pl, f2);
        if (r != 0) PedLog("ERR: CurveExportHandShakePub [PedLkiReadPuk] ret = %d", r);
        else put_le32(static_cast<uint32_t>(pl), out + 8 + room1);
    }
    if (r == 0) {
        r = CurvePackKeyInfo(static_cast<int>(room3), f3);
        if (r != 0) PedLog("ERR: CurveExportHandShakePub [CurvePackKeyInfo] ret = %d", r);
        else put_le32(CURVE_KEYINFO_LEN, out + 12 + room1 + room2);
    }
    // An export is all or nothing: the key files are removed and the reply area is erased, so no
    // half-filled fields remain when the dispatcher writes the error code.
    if (r != 0) {
        remove_file(pub_path);
        remove_file(prv);
        PedWipe(out, 16 + room1 + room2 + room3);
        return r;
    }
    put_le32(0, out);
    *out_len = 16 + room1 + room2 + room3;
    return 0;
}

// The peer certificate's CN field 4 must name sn, and the certificate must be valid today.
int bind_peer(int q, const uint8_t *cert_msg, const char *sn) {
    int pos = 0;
    int cl = iTlvUnPack(q, cert_msg, PED_TAG_D2D_CERT_PUK, 0, nullptr, &pos);
    // The certificate may sit under either of two tags; the second is tried only when the first
    // yields nothing.
    if (cl <= 0) cl = iTlvUnPack(q, cert_msg, PEDRKI_TAG_DEVSIG_PUK, 0, nullptr, &pos);
    if (cl <= 0) return ERR_RKI_TLV_MISSING;
    // Skips the item's tag byte and its two length bytes.
    const uint8_t *cert = cert_msg + pos + 3;
    uint8_t cn[257];
    const int n = X509CertGetSubjectNameField(cl, cert, X509_NAME_CN, cn);
    // A length that fills the buffer is refused together with missing and failed ones.
    if (n <= 0 || n >= static_cast<int>(sizeof cn)) return X509_ERR_ISSUER_FIELD;
    const std::string name(reinterpret_cast<char *>(cn), static_cast<size_t>(n));
    size_t at = 0;
    // Steps over four bars, so fields are counted from 0: in "A|B|C|D|SN1|X" the position ends at
    // "SN1". Fewer than four bars is an error.
    for (int i = 0; i < 4; ++i) {
        at = name.find('|', at);
        if (at == std::string::npos) return X509_ERR_ISSUER_FIELD;
        ++at;
    }
    // Without a further bar the field runs to the end of the name.
    const size_t end = name.find('|', at);
    if (name.substr(at, end == std::string::npos ? std::string::npos : end - at) != sn) {
        PedLog("ERR: CurveImportHandShakePub peer certificate is not of SN %s", sn);
        return X509_ERR_ISSUER_FIELD;
    }
    uint8_t t[7];
    s_GetTimeBcd7(t);
    char today[8];
    // The bytes are BCD, so printing them in hex yields their decimal digits: 0x12 becomes "12".
    // Three bytes make six characters.
    snprintf(today, sizeof today, "%02X%02X%02X", t[0], t[1], t[2]);
    const int r = X509CertCheckValidityDate(cl, cert, today, 1);
    if (r != 0) PedLog("ERR: CurveImportHandShakePub [X509CertCheckValidityDate] ret = %d", r);
    return r;
}

// Accepts the peer's signed public key, its certificate and its key-information block. All checks
// run before the file system is touched, so a rejected import leaves an earlier peer as it was.
int cmd_import(const uint8_t *key, ByteCursor &c) {
    const uint32_t p = c.u32();
    const uint8_t *sig = c.take(p);
    const uint32_t q = c.u32();
    const uint8_t *cert = c.take(q);
    const uint32_t r = c.u32();
    const uint8_t *info = c.take(r);
    // An empty information block is not tested here because CurveUnPackKeyInfo refuses anything
    // under 16 bytes.
    if (!c.ok || p == 0 || q == 0) return ERR_PED_BAD_ARG;
    std::unique_lock<std::mutex> hold;
    const int idx = lock_by_key(key, &hold);
    if (idx < 0) return ERR_CURVE_NO_SESSION;
    CurveSession &s = g_t.slot[idx];
    uint8_t aes[32];
    Wipe wa{aes, sizeof aes};
    if (keyinfo_key(aes) != 0) return ERR_PED_UNSUPPORTED;
    PedLog("INFO: CurveUnPackKeyInfo InfoLen=%d", static_cast<int>(r));
    char sn[16] = {0};
    int rc = CurveUnPackKeyInfo(aes, static_cast<int>(r), info, sn);
    if (rc != 0) {
        PedLog("ERR: CurveImportHandShakePub [CurveUnPackKeyInfo] ret = %d", rc);
        return rc;
    }
    rc = PedLkiCheckL3Cert(static_cast<int>(q), cert);
    if (rc != 0) {
        PedLog("ERR: CurveImportHandShakePub [PedLkiCheckL3Cert]  ret = %d", rc);
        return rc;
    }
    // The serial was taken from the information block; this step ties it to the certificate whose
    // key verifies the signature next.
    if ((rc = bind_peer(static_cast<int>(q), cert, sn)) != 0) return rc;
    const std::string dir = peer_dir(sn), pub = peer_file(sn, "peerPub.pem");
    rc = PedLkiVerifyHandShakePuk(static_cast<int>(p), sig, static_cast<int>(q), cert);
    if (rc != 0) {
        PedLog("ERR: CurveImportHandShakePub [PedLkiVerifyHandShakePuk] %s ret = %d", pub.c_str(), rc);
        return rc;
    }
    // The signed datum, the message's first item, is the peer's 32-byte public key: an item of
    // another tag would store a key that no signature covers.
    if (p < 35 || sig[0] != PED_TAG_D2D_CERT_PUK || (sig[1] | sig[2] << 8) != 32) return ERR_PED_BAD_ARG;
    struct stat st;
    // Clears whatever an earlier import left under this serial. The mkdir below treats an existing
    // entry as a failure, so old contents are not reused.
    if (lstat(term::map_path(dir).c_str(), &st) == 0) iRemoveDir(dir.c_str());
    if (mkdir(term::map_path(dir).c_str(), 0700) != 0) {
        PedLog("ERR: CurveImportHandShakePub mkdir %s: %s", dir.c_str(), strerror(errno));
        return ERR_PED_FILE_OP;
    }
    // The key starts after one tag byte and two length bytes.
    rc = CurveStoreHandShakeKey(pub, 1, sig + 3, 32);
    if (rc != 0) {
        PedLog("ERR: CurveImportHandShakePub [CurveStoreHandShakeKey] ret = %d", rc);
        remove_file(peer_file(sn, "peerCert.pem"));
        remove_file(peer_file(sn, "peerL3Cert.pem"));
        remove_file(pub);
        iRemoveDir(dir.c_str());
        return rc;
    }
    // Set last, because a non-empty serial is what lets CurveDeriveWorkKey go on. All 16 bytes are
    // copied, the terminating zeros included.
    memcpy(s.peer_sn, sn, sizeof s.peer_sn);
    return 0;
}

// The slot's work key of kind into key24 (wiped by the caller).
int work_key(const uint8_t *session, int kind, std::unique_lock<std::mutex> *hold, uint8_t *key24, const char *who) {
    const int idx = lock_by_key(session, hold);
    if (idx < 0) return ERR_CURVE_NO_SESSION;
    WorkKeyRecord rec;
    Wipe w{&rec, sizeof rec};
    const int r = iPedDtdGetKey(g_t.slot[idx], kind, &rec);
    if (r != 0) {
        PedLog("ERR: %s[iPedDtdGetKey] iRet = %d", who, r);
        return r;
    }
    memcpy(key24, rec.key, 24);
    return 0;
}

// Enciphers or deciphers with the slot's TDES work key. The reply is the result, the length and
// the data, so 16 bytes of input give 24.
int cmd_des(const uint8_t *key, ByteCursor &c, uint8_t *out, uint32_t cap, uint32_t *out_len) {
    c.take(9);
    const uint32_t n = c.u32();
    const uint8_t *data = c.take(n);
    const uint8_t mode = c.u8();
    // n is limited to 2048 before n + 8 is formed, so that sum cannot wrap.
    if (!c.ok || n == 0 || n > 2048 || n % 8 != 0 || n + 8 > cap) {
        PedLog("ERR: PedDtdDes[DataInLen: %d]", static_cast<int>(n));
        return ERR_PED_BAD_ARG;
    }
    if (mode > 1) {
        PedLog("ERR: PedDtdDes[Mode: %d]", mode);
        return ERR_PED_BAD_ARG;
    }
    uint8_t k[24];
    Wipe w{k, sizeof k};
    std::unique_lock<std::mutex> hold;
    int r = work_key(key, CURVE_WK_TDES, &hold, k, "PedDtdDes");
    if (r != 0) return r;
    r = iECB(data, out + 8, static_cast<int>(n), k, 24, mode ? 0x21 : 0x20);
    if (r != 0) {
        PedLog("ERR: PedDtdDes Mode=%d, iRet=%d", mode, r);
        return ERR_PED_BAD_ARG;
    }
    put_le32(0, out);
    put_le32(n, out + 4);
    *out_len = 8 + n;
    return 0;
}

// Needs no capacity argument: its reply is 4 + 8 = 12 bytes, and PedCurveCommand has already asked
// for at least 36.
int cmd_mac(const uint8_t *key, ByteCursor &c, uint8_t *out, uint32_t *out_len) {
    c.take(1);
    const uint32_t n = c.u32();
    const uint8_t *data = c.take(n);
    const uint8_t mode = c.u8();
    if (!c.ok || n == 0 || n > 8192 || mode > 2) return ERR_PED_BAD_ARG;
    uint8_t k[24];
    Wipe w{k, sizeof k};
    std::unique_lock<std::mutex> hold;
    int r = work_key(key, CURVE_WK_MAC, &hold, k, "PedDtdGetMac");
    if (r != 0) return r;
    r = iGetMac(k, 24, data, static_cast<int>(n), mode, 0, out + 4);
    if (r != 0) PedLog("ERR: PedDtdGetMac [iGetMac] iRet = %d", r);
    PedLog("INFO: CurveGetMac ret = %d", r);
    if (r != 0) return r;
    put_le32(0, out);
    *out_len = 12;
    return 0;
}

// The work key is 24 bytes long, so this is AES-192, in ECB and therefore on whole 16-byte blocks.
// The key index from the payload appears in the log only; the key follows from the session.
int cmd_aes(const uint8_t *key, ByteCursor &c, uint8_t *out, uint32_t cap, uint32_t *out_len) {
    const uint8_t kidx = c.u8();
    // Stepped over: these 16 bytes do not affect the result.
    c.take(16);
    const uint32_t n = c.u32();
    const uint8_t *data = c.take(n);
    const uint8_t mode = c.u8();
    if (!c.ok || mode > 1) return ERR_PED_BAD_ARG;
    if (n == 0 || n > 2048 || n % 16 != 0 || n + 8 > cap) {
        PedLog("ERR: PedAes[DataInLen: %d]", static_cast<int>(n));
        return ERR_PED_BAD_ARG;
    }
    uint8_t k[24];
    Wipe w{k, sizeof k};
    std::unique_lock<std::mutex> hold;
    int r = work_key(key, CURVE_WK_AES, &hold, k, "PedDtdAes");
    if (r != 0) return r;
    // The same two codes that CurvePackKeyInfo passes to encipher and CurveUnPackKeyInfo to
    // decipher.
    r = iECB(data, out + 8, static_cast<int>(n), k, 24, mode ? 0x31 : 0x30);
    PedLog("INFO: AuthAes ret = %d, KeyIdx=%d, DataInLen=%d, Mode=%d", r, kidx, static_cast<int>(n), mode);
    if (r != 0) return r;
    put_le32(0, out);
    put_le32(n, out + 4);
    *out_len = 8 + n;
    return 0;
}

// Command 10 for the client on sock: the PIN entry runs for that client's uid (the command FIFO is
// handed to it, as for the other entry paths).
int cmd_pin_block(int sock, const uint8_t *key, ByteCursor &c, uint8_t *out, uint32_t *out_len) {
    const uint8_t kidx = c.u8();
    const uint8_t a = c.u8();
    const uint8_t *acct = c.take(a);
    const uint8_t e = c.u8();
    const uint8_t *exp = c.take(e);
    const uint8_t mode = c.u8();
    uint32_t timeout = c.u32();
    if (!c.ok) return ERR_PED_BAD_ARG;
    char list[64] = {0};
    // At most 63 characters, so the zeroed list keeps a terminator.
    if (e > 63) {
        PedLog("ERR: CurveGetPinBlock ExpPinLen longer than 63: %d", e);
        return ERR_PED_BAD_ARG;
    }
    memcpy(list, exp, e);
    PedLog("INFO: Welcome to CurveGetPinBlock KeyIdx = %d, ExpPinLen=%s, Mode=%d, TimeoutMs=%d", kidx, list, mode,
           static_cast<int>(timeout));
    if (mode != 1) {
        PedLog("ERR: CurveGetPinBlock Mode = %d", mode);
        return ERR_PED_BAD_ARG;
    }
    // Zero asks for the default of 30 seconds; the upper limit of 300000 ms is tested afterwards.
    if (timeout == 0) timeout = 30000;
    if (timeout > 300000) {
        PedLog("ERR: CurveGetPinBlock TimeoutMs = %d", static_cast<int>(timeout));
        return ERR_PED_BAD_ARG;
    }
    if (!s_IsValidExpPinLen(list, 0)) {
        PedLog("ERR: CurveGetPinBlock [s_IsValidExpPinLen] error");
        return ERR_PED_BAD_ARG;
    }
    // Stays empty until the PIN is in. The probe below has its own lock, which ends with its
    // block, so the slot is not locked while the user types.
    std::unique_lock<std::mutex> hold;
    {
        // The session must hold a usable PIN work key before the PIN screen shows.
        std::unique_lock<std::mutex> probe;
        uint8_t pk[24];
        Wipe wp{pk, sizeof pk};
        const int pr = work_key(key, CURVE_WK_PIN, &probe, pk, "CurveGetPinBlock ");
        if (pr != 0) return pr;
    }
    char pin[32] = {0};
    uint8_t k[24], block[8];
    Wipe w1{pin, sizeof pin}, w2{k, sizeof k}, w3{block, sizeof block};
    // The PIN-entry limit of every entry path (kind 0), its wait screen included.
    int r = iPedCheckPinInputInterval(0);
    if (r != 0) {
        PedLog("ERR: CurveGetPinBlock[iPedCheckPinInputInterval]: %d", r);
        return r;
    }
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    // Must come before iPedInputPin, which runs for the owner set here. -1 stands for a client
    // whose uid could not be read.
    PedPinEntryOwner(OsGetPeerCred(sock, &pid, &uid, &gid) == 0 ? static_cast<int>(uid) : -1);
    r = iPedInputPin(list, pin, timeout, nullptr, 12);
    if (r != 0) {
        PedLog("ERR: CurveGetPinBlock[iPedInputPin]: %d", r);
        return r;
    }
    // Measured before iMakePlainPin replaces the text with the plain block.
    const int pl = static_cast<int>(strlen(pin));
    if (pl == 0) return ERR_PED_PIN_EMPTY;
    char account[64] = {0};
    // Cut to 63 characters, which leaves the last zero as terminator; an account of 100 bytes is
    // used up to its 63rd.
    memcpy(account, acct, a < 63 ? a : 63);
    r = iMakePlainPin(account, 1, pl, reinterpret_cast<uint8_t *>(pin));
    if (r != 0) {
        PedLog("ERR: CurveGetPinBlock[iMakePlainPin]: %d", r);
        return r;
    }
    memcpy(block, pin, 8);
    // The session may have been closed or its key replaced during the entry, so the key is fetched
    // anew. hold keeps the slot locked until the block is enciphered.
    r = work_key(key, CURVE_WK_PIN, &hold, k, "CurveGetPinBlock ");
    if (r != 0) return r;
    OsDES(block, out + 4, k, 24, 1);
    put_le32(0, out);
    *out_len = 12;
    return 0;
}

// Deciphers a PIN block under the slot's PIN work key and hands it on enciphered by iSekEncode, so
// the plain block stays within this function.
int cmd_offline_pin(const uint8_t *key, ByteCursor &c) {
    const uint8_t mode = c.u8(), tpk = c.u8(), bl = c.u8();
    const uint8_t *block = c.take(bl);
    if (!c.ok) return ERR_PED_BAD_ARG;
    PedLog("INFO: CurveSetOfflinePin Mode = %d, TpkIdx=%d, PinBlockLen=%d", mode, tpk, bl);
    if (mode > 1) {
        PedLog("ERR: CurveSetOfflinePin Mode = %d", mode);
        return ERR_PED_BAD_ARG;
    }
    if (mode == 1 && bl != 8) {
        PedLog("ERR: CurveSetOfflinePin PinBlockLen = %d", bl);
        return ERR_PED_BAD_ARG;
    }
    uint8_t k[24], plain[16] = {0}, enc[16];
    Wipe w1{k, sizeof k}, w2{plain, sizeof plain}, w3{enc, sizeof enc};
    std::unique_lock<std::mutex> hold;
    int r = work_key(key, CURVE_WK_PIN, &hold, k, "CurveSetOfflinePin ");
    if (r != 0) return r;
    // Only the first 8 bytes are deciphered, and the rest of plain is zero. A shorter block,
    // possible in mode 0 only, leaves all 16 bytes zero.
    if (bl >= 8) OsDES(block, plain, k, 24, 0);
    PedWipe(k, sizeof k);
    if ((r = iSekEncode(16, plain, enc)) != 0) {
        PedLog("ERR: CurveSetOfflinePin [iSekEncode] ret = %d", r);
        return r;
    }
    r = PedSetOfflinePin(mode == 0 ? 0 : 3, tpk, enc, 16);
    if (r != 0) PedLog("ERR: CurveSetOfflinePin [PedSetOfflinePin] ret = %d", r);
    return r;
}

// hold keeps the slot lock through close_locked. Of two closes with the same key the second finds
// no session, so the count drops once.
int close_by_key(const uint8_t *key) {
    std::unique_lock<std::mutex> hold;
    const int idx = lock_by_key(key, &hold);
    if (idx < 0) {
        PedLog("ERR: CloseSession session is null");
        PedLog("ERR: CloseSessionByKey no such session ID");
        return ERR_CURVE_NO_SESSION;
    }
    close_locked(idx);
    return 0;
}

}  // namespace

extern "C" {

// Checks and opens a key-information block under key and returns the serial. sn must hold 16
// bytes. The upper limit on r protects the stack buffer, and whole 16-byte blocks are required for
// AES.
int CurveUnPackKeyInfo(const uint8_t *key, int r, const uint8_t *block, char *sn) {
    if (!block || r < 16 || r > CURVE_KEYINFO_MAX || r % 16 != 0) {
        PedLog("ERR: CurveUnPackKeyInfo wrong length %d", r);
        return ERR_CURVE_BAD_KEYINFO;
    }
    uint8_t plain[CURVE_KEYINFO_MAX];
    Wipe w{plain, sizeof plain};
    static const uint8_t magic[7] = {0x02, '2', '5', '5', '1', '9', 0x03};
    // A wrong key deciphers without an error, so the magic is what reveals it.
    if (iECB(block, plain, r, key, 32, 0x30) != 0 || memcmp(plain, magic, 7) != 0) {
        PedLog("ERR: CurveUnPackKeyInfo wrong magic!");
        return ERR_CURVE_BAD_KEYINFO;
    }
    const int m = plain[7];
    // Ensures the serial's length byte lies inside the block before it is read.
    if (8 + m >= r) return ERR_CURVE_BAD_KEYINFO;
    const int s = plain[8 + m];
    // With a model of 4 and a serial of 10 characters the serial occupies bytes 13 to 22, so r
    // must be at least 23.
    if (s < 1 || s > CURVE_SN_MAX || 9 + m + s > r) {
        PedLog("ERR: CurveUnPackKeyInfo serial length %d", s);
        return ERR_CURVE_BAD_KEYINFO;
    }
    // The serial becomes a directory name in peer_dir, so other characters are refused here.
    for (int i = 0; i < s; ++i) {
        if (!sn_char(plain[9 + m + i])) {
            PedLog("ERR: CurveUnPackKeyInfo serial is not alphanumeric");
            return ERR_CURVE_BAD_KEYINFO;
        }
    }
    memset(sn, 0, 16);
    memcpy(sn, plain + 9 + m, static_cast<size_t>(s));
    return 0;
}

// Starts with an empty session table. A failure to make the directory is only logged; storing a
// key would then fail later.
int CurveAuthInit(void) {
    PedLog("INFO: Welcome to CurveAuthInit\n");
    make_dir();
    std::lock_guard<std::mutex> l(g_t.mu);
    reset_slots();
    return 0;
}

// Drops all sessions from memory, as the start-up does, under the table lock.
int CurveAuthFormat(void) {
    make_dir();
    std::lock_guard<std::mutex> l(g_t.mu);
    reset_slots();
    return 0;
}

void PedCurveInstallHooks(void) {
    PedHooks *h = PedHooksTable();
    h->CurveAuthInit = CurveAuthInit;
    h->CurveAuthFormat = CurveAuthFormat;
}

// Null restores the default hook. The pointers are plain globals read without a lock, so they have
// to be set before commands are served.
void PedCurveSetAdmission(PedCurveAdmit admit, PedCurveRelease release) {
    g_admit = admit ? admit : admit_all;
    g_release = release ? release : release_none;
}

// Closes at most one session per call. A socket that opened several needs repeated calls until -1
// reports that none is left.
int CurveCloseSessionBySocket(int sock) {
    for (int i = 0; i < CURVE_SESSIONS; ++i) {
        {
            std::lock_guard<std::mutex> l(g_t.mu);
            if (!g_t.slot[i].in_use || g_t.slot[i].sock != sock) continue;
        }
        // Waits for a command still running on the slot. The owner is tested again afterwards,
        // because the slot may have been closed or reused during the wait.
        std::lock_guard<std::mutex> sl(g_t.slot_mu[i]);
        {
            std::lock_guard<std::mutex> l(g_t.mu);
            if (!g_t.slot[i].in_use || g_t.slot[i].sock != sock) continue;
        }
        close_locked(i);
        return 0;
    }
    PedLog("INFO: CloseSessionBySocket sessions no such socket = %d", sock);
    return -1;
}

// Runs one command and returns a command number; the result code is the first word of out.
// Unsupported numbers from 12 upwards return 12.
uint32_t PedCurveCommand(int sock, uint32_t cmd, const uint8_t *payload, uint32_t len, uint8_t *out, uint32_t cap,
                         uint32_t *out_len) {
    *out_len = 4;
    // 36 bytes are the result and a session key, the reply to command 0. The test also covers the
    // fixed 12-byte replies of commands 8 and 10.
    if (cap < 36) return answer_result(out, out_len, ERR_PED_BAD_ARG);
    if (cmd == 0) {
        int per_uid = CURVE_SESSIONS;
        int r = g_admit(sock, &per_uid);
        if (r != 0) return answer_result(out, out_len, r);
        r = CurveOpen(sock, per_uid, out + 4);
        if (r != 0) {
            // Gives back the admission granted above, since no session came of it.
            g_release();
            return answer_result(out, out_len, r);
        }
        put_le32(0, out);
        *out_len = 36;
        return 0;
    }
    // The comma operator drops answer_result's own 0 and returns the command number.
    if (cmd == 3) return answer_result(out, out_len, ERR_PED_UNSUPPORTED), 3;
    if (cmd > 12 || cmd == 12) return answer_result(out, out_len, ERR_PED_UNSUPPORTED), 12;
    ByteCursor c{payload, len};
    const uint8_t *key = c.take(32);
    if (!key) return answer_result(out, out_len, ERR_PED_BAD_ARG), cmd;
    // Commands with an answer of their own set its length on success.
    *out_len = 0;
    int r = ERR_PED_BAD_ARG;
    switch (cmd) {
        case 1:
            r = close_by_key(key);
            // Only after a real close, so an unknown key does not give back an admission it never
            // had.
            if (r == 0) g_release();
            break;
        case 2: {
            std::unique_lock<std::mutex> hold;
            // Here 1 means the session exists and 0 that it does not; the value is not an error
            // code. The lock ends with this block.
            r = lock_by_key(key, &hold) >= 0 ? 1 : 0;
            break;
        }
        case 4:
            r = cmd_export(key, c, out, cap, out_len);
            break;
        case 5:
            r = cmd_import(key, c);
            break;
        case 6: {
            const uint8_t type = c.u8();
            r = c.ok ? CurveDeriveWorkKey(key, type) : ERR_PED_BAD_ARG;
            break;
        }
        case 7:
            r = cmd_des(key, c, out, cap, out_len);
            break;
        case 8:
            r = cmd_mac(key, c, out, out_len);
            break;
        case 9:
            r = cmd_aes(key, c, out, cap, out_len);
            break;
        case 10:
            r = cmd_pin_block(sock, key, c, out, out_len);
            break;
        case 11:
            r = cmd_offline_pin(key, c);
            break;
    }
    // Errors, the 1 of command 2 and successes that wrote no reply of their own get the four-byte
    // result. Other replies already hold their zero result word.
    if (r != 0 || *out_len == 0) answer_result(out, out_len, r);
    return cmd;
}

}  // extern "C"
