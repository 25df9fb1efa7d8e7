// Offline PIN verification with the chip card (commands 4 and 5): the client hands over its open
// card-reader descriptor after an interim answer, the PIN goes to the card in clear or enciphered
// under the card's public key, and the card's status words come back.
#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "os/icc.h"
#include "ped_alg/ped_mem.h"
#include "ped_alg/ped_random.h"
#include "ped_alg/ped_rsa.h"
#include "ped_api/ped_pci.h"
#include "ped_api/ped_pin_core.h"
#include "ped_core/ped_err.h"
#include "ped_core/ped_state.h"
#include "ped_log.h"
#include "platform_os/os_ident.h"
#include "syscore/devio.h"

namespace {

// The descriptor must arrive within the request time-out of the daemon's protocol.
constexpr uint64_t kFdWaitMs = 10000;
// Waiting is cut into short polls so that the deadline is looked at about every 50 ms.
constexpr int kPollSliceMs = 50;
// Five minutes, the longest PIN entry a client may ask for.
constexpr uint32_t kMaxTimeoutMs = 300000;
constexpr const char *kUserCard = "/dev/usercard";

// Lowest byte first whatever the processor's own order: 64 becomes 40 00 00 00.
void put_le32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

bool wait_readable(int sock, uint64_t deadline) {
    for (;;) {
        struct pollfd p = {sock, POLLIN, 0};
        int r = poll(&p, 1, kPollSliceMs);
        if (r > 0) return true;
        // A poll error counts as readable, so the following recvmsg meets the fault and reports
        // it. An interrupted poll just goes round again.
        if (r < 0 && errno != EINTR) return true;
        if (OsMonotonicMs() >= deadline) return false;
    }
}

// The plaintext PIN block for VERIFY: 0x20 + length, the digits as BCD, F fill.
void plain_block(const char *pin, uint8_t *out8) {
    // PIN "1234" gives 24 12 34 FF FF FF FF FF. Seven bytes follow the head, so at most 14 digits
    // fit.
    const int n = static_cast<int>(strlen(pin));
    memset(out8, 0xFF, 8);
    out8[0] = static_cast<uint8_t>(0x20 + n);
    for (int i = 0; i < n; ++i) {
        const uint8_t d = static_cast<uint8_t>(pin[i] - '0');
        uint8_t &b = out8[1 + i / 2];
        // An even position sets the high half and fills the low half with F; an odd position then
        // replaces that F. "123" thus ends in 3F.
        b = i % 2 ? static_cast<uint8_t>((b & 0xF0) | d) : static_cast<uint8_t>((d << 4) | 0x0F);
    }
}

int map_exchange_error(int r) {
    // Translates the reader's codes into three client errors, with everything unlisted falling
    // into the third.
    if (r == -2800) return ERR_PED_ICC_1;
    if (r == -2801 || r == -1006 || r == -1) return ERR_PED_ICC_2;
    return ERR_PED_ICC_3;
}

struct Verify {
    bool cipher;
    const char *name;  // "PedVerifyPlainPin", "PedVerifyCipherPin"
};

// Checks the parameters, obtains the PIN, builds the VERIFY command and exchanges it with the
// card. The PIN and everything made from it stay in two local objects that are wiped on every
// return.
int verify(const Verify &v, int cardFd, uint32_t iccSlot, const char *list, const uint8_t *rsaKey, uint32_t mode,
           uint32_t timeoutMs, uint8_t *sw) {
    PedLog(v.cipher ? "INFO: Welcom to PedVerifyCipherPin ucMode=%d" : "INFO: Welcom to PedVerifyPlainPin ucMode=%d",
           mode);
    PedOfflinePin slot;
    // Tells whether a PIN entered earlier is at hand. If so, the time-out, length list and entry
    // interval are not checked, since no new entry takes place.
    const bool offline = PedTakeOfflinePin(&slot) != 0;
    struct Work {
        char pin[20] = {};
        uint8_t block[8] = {};
        uint8_t buf[256] = {};
        IccApdu apdu;
        IccResponse rsp;
        ~Work() { PedWipe(this, sizeof *this); }
    } w;
    struct WipeSlot {
        PedOfflinePin *s;
        ~WipeSlot() { PedWipe(s, sizeof *s); }
    } wipeSlot{&slot};
    if (iccSlot != 0) {
        if (v.cipher) PedLog("ERR: PedVerifyCipherPin[IccSlot]: %d", iccSlot);
        return ERR_PED_BAD_ARG;
    }
    if (mode != 0) {
        if (v.cipher) PedLog("ERR: PedVerifyCipherPin[Mode]: %d", mode);
        return ERR_PED_BAD_ARG;
    }
    int r;
    if (!offline) {
        if (timeoutMs > kMaxTimeoutMs) {
            if (v.cipher) PedLog("ERR: PedVerifyCipherPin[GENR_TimeoutMs]: %ld", static_cast<long>(timeoutMs));
            return ERR_PED_BAD_ARG;
        }
        if (!s_IsValidExpPinLen(list, 0)) return ERR_PED_BAD_ARG;
        r = iPedCheckPinInputInterval(v.cipher ? 3 : 2);
        if (r != 0) {
            if (!v.cipher) PedLog("ERR: PedVerifyPlainPin[iPedCheckPinInputInterval]: %d", r);
            return r;
        }
    }
    uint32_t modLen = 0;
    if (v.cipher) {
        // Layout of the key record: modulus length at 0, modulus right-aligned in bytes 4 to 259,
        // exponent at 260, length of the card's random number at 264 and the number itself at 268.
        // Lengths are little-endian.
        modLen = le32(rsaKey);
        // Below 17 bytes the block head (7F, PIN block, card number) would not fit.
        if (modLen > 256 || modLen < 17) {
            PedLog("ERR: PedVerifyCipherPin[uiModLen]: %d", modLen);
            return ERR_PED_FORMAT;
        }
        if (le32(rsaKey + 264) != 8) {
            PedLog("ERR: PedVerifyCipherPin[uiIccRandomLen]: %d", le32(rsaKey + 264));
            return ERR_PED_FORMAT;
        }
    }
    r = PedCollectPin(offline, &slot, list, timeoutMs, 12, w.pin, v.name);
    if (r != 0) return r;
    // Collecting can succeed without any digit; nothing is sent to the card in that case.
    if (w.pin[0] == 0) return ERR_PED_PIN_EMPTY;
    plain_block(w.pin, w.block);
    w.apdu.CLA = 0x00;
    w.apdu.INS = 0x20;
    w.apdu.P1 = 0x00;
    w.apdu.Le = 0;
    if (v.cipher) {
        // The block to encipher is 7F, the PIN block, the card's 8-byte number and random fill up
        // to the modulus length. A 128-byte modulus takes 17 + 111 bytes.
        w.buf[0] = 0x7F;
        memcpy(w.buf + 1, w.block, 8);
        memcpy(w.buf + 9, rsaKey + 268, 8);
        if (modLen > 17 && OsGetRandom(w.buf + 17, static_cast<int>(modLen - 17)) != 0) return ERR_PED_FORMAT;
        // Skips the unused front of the modulus field: a 128-byte modulus starts at 4 + 256 - 128
        // = 132. The result is as long as the modulus, which is why Lc is set to modLen.
        r = RSARecoverData(rsaKey + 4 + 256 - modLen, static_cast<int>(modLen), rsaKey + 260, 4, w.buf,
                           w.apdu.data);
        if (r != 0) {
            PedLog("ERR: PedVerifyCipherPin[RsaRecover]: %d", r);
            return ERR_PED_FORMAT;
        }
        // P2 tells the card the PIN format, 0x88 for enciphered and 0x80 for plaintext.
        w.apdu.P2 = 0x88;
        w.apdu.Lc = modLen;
    } else {
        memcpy(w.apdu.data, w.block, 8);
        w.apdu.P2 = 0x80;
        w.apdu.Lc = 8;
    }
    // Slot 0 works on the client's descriptor for this one exchange. The previous one is put back
    // before the result is looked at, so the error path restores it too.
    const int prev = icc_slot_use_fd(0, cardFd);
    r = OsIccExchange(0, 0, &w.apdu, &w.rsp);
    icc_slot_use_fd(0, prev);
    if (r != 0) {
        PedLog(v.cipher ? "ERR: PedVerifyCipherPin[OsIccExchange]: %d" : "ERR: PedVerifyPlainPin[OsIccExchange]: %d",
               r);
        return map_exchange_error(r);
    }
    // A return of 0 means only that the card answered. Whether the PIN was right is in the status
    // words, for example 90 00 for accepted. They are not written on any error.
    sw[0] = w.rsp.SW1;
    sw[1] = w.rsp.SW2;
    return 0;
}

}  // namespace

// Sends an interim answer, then waits for a one-byte message that carries the descriptor. Returns
// a descriptor the caller must close, or -1. The text in who is a format with one %d.
extern "C" int PedReceiveClientFd(int sock, uint32_t component, uint32_t command, const char *who) {
    uint8_t interim[14];
    put_le32(interim, component);
    put_le32(interim + 4, command);
    // The length of the "ok" that follows, so the message is 4 + 4 + 4 + 2 = 14 bytes.
    put_le32(interim + 8, 2);
    interim[12] = 'o';
    interim[13] = 'k';
    int fd = -1;
    // MSG_NOSIGNAL turns a vanished client into an error instead of a SIGPIPE that would end the
    // process. A partial send counts as failure.
    if (sock >= 0 && send(sock, interim, sizeof interim, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof interim) &&
        wait_readable(sock, OsMonotonicMs() + kFdWaitMs)) {
        uint8_t byte = 0;
        struct iovec iov = {&byte, 1};
        alignas(struct cmsghdr) uint8_t control[CMSG_SPACE(sizeof(int))];
        memset(control, 0, sizeof control);
        struct msghdr msg {};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        // Does not block, even if the wait ended on a poll error. The close-on-exec flag is set on
        // arrival, so no child process can inherit the descriptor.
        ssize_t n = recvmsg(sock, &msg, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
        if (n == 1) {
            // Exactly one descriptor is taken; any other that came along is closed.
            for (struct cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
                if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
                // One control message can carry several descriptors, so their number is worked out
                // from its length.
                const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                for (size_t i = 0; i < count; ++i) {
                    int got;
                    memcpy(&got, CMSG_DATA(c) + i * sizeof(int), sizeof got);
                    if (fd < 0)
                        fd = got;
                    else
                        close(got);
                }
            }
            if ((msg.msg_flags & MSG_CTRUNC) && fd >= 0) {  // a truncated message counts as missing
                close(fd);
                fd = -1;
            }
        }
    }
    if (fd < 0) {
        PedLog(who, fd);
        return -1;
    }
    return fd;
}

extern "C" int PedVerifyPin(int sock, uint32_t command, uint32_t iccSlot, const char *list, const uint8_t *rsaKey,
                            uint32_t mode, uint32_t timeoutMs, uint8_t *sw) {
    // Command 5 selects the enciphered PIN; any other value takes the plaintext path.
    const bool cipher = command == 5;
    int fd = PedReceiveClientFd(sock, 64, command,
                                cipher ? "ERR: [VerifyCipher]icc_fd=%d error\n" : "ERR: [VerifyPlain]icc_fd=%d error\n");
    if (fd < 0) return ERR_PED_ICC_2;
    // Only the user-card reader may receive the PIN: any other descriptor (a pipe, a file, another
    // node) would hand the clear PIN block to the client.
    if (!dev_fd_is_node(fd, kUserCard)) {
        PedLog(cipher ? "ERR: [VerifyCipher]icc_fd=%d error\n" : "ERR: [VerifyPlain]icc_fd=%d error\n", fd);
        close(fd);
        return ERR_PED_ICC_2;
    }
    const Verify v{cipher, cipher ? "PedVerifyCipherPin" : "PedVerifyPlainPin"};
    int r = verify(v, fd, iccSlot, list, rsaKey, mode, timeoutMs, sw);
    // The descriptor belongs to this function and is closed on every path after it was received.
    // By now verify has put the slot's earlier descriptor back.
    close(fd);
    return r;
}
