/*
 * Turns one framed device message into a call on the Reader and writes the framed answer into the
 * caller's buffer. The header's magic selects ioctl, read, write or fcntl, and lengths are checked
 * before any argument is used. Output data is placed directly behind the space for the answer
 * header, which is filled in last, when the result is known. The connection object carries the
 * notice settings from one fcntl message to the next.
 */
#include "simicc/node.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>

namespace simicc {

namespace {

// The argument bytes each driver request carries in and out.
bool request_sizes(uint32_t req, uint32_t *in, uint32_t *out) {
    *in = *out = 0;
    // For the requests accepted here, at most one of the two sizes is non-zero; an unknown request
    // becomes ENOTTY in the caller.
    switch (req) {
        case ICC_REQ_GET_PARAMS: *out = sizeof(IccParams); return true;
        case ICC_REQ_SET_PARAMS: *in = sizeof(IccParams); return true;
        case ICC_REQ_PRESENCE: *out = sizeof(int32_t); return true;
        case ICC_REQ_COLD_RESET:
        case ICC_REQ_WARM_RESET:
        case ICC_REQ_DEACTIVATE:
        case ICC_REQ_SAM_TAKE:
        case ICC_REQ_SAM_RELEASE: return true;
        default: return false;
    }
}

// Splits a result into the return value and errno a caller of the system call would see: -22
// becomes result -1, errno 22 and no data, while 0 with olen 4 becomes result 0 and 4 data bytes.
// The data must already lie behind the header, since only the header is written here; the return
// value is the size of both.
size_t answer(uint8_t *ans, int result, uint32_t olen) {
    devio_ioctl_ans a{DEVIO_IOCTL_MAGIC, result < 0 ? -1 : result, result < 0 ? -result : 0,
                      result < 0 ? 0 : olen};
    memcpy(ans, &a, sizeof a);
    return sizeof a + a.length;
}

// The notice settings of a connection took effect: the reader signals its owner (or no one).
int notice_settings(Reader &reader, NodeConn &c, uint32_t cmd, int32_t arg) {
    // Notices are active only with both O_ASYNC and an owner, so the state before and after the
    // change is compared and the fcntl calls may come in any order.
    bool was = c.async && c.owner != 0;
    pid_t old_owner = c.owner;
    int old_sig = c.sig;
    switch (cmd) {
        case F_SETOWN:
            // One process, never a process group: the simulator signals no one else's processes.
            if (arg < 0) return -EINVAL;
            c.owner = arg;
            break;
        case F_SETSIG:
            if (arg < 0 || arg > SIGRTMAX) return -EINVAL;
            c.sig = arg;
            break;
        case F_SETFL: c.async = (arg & O_ASYNC) != 0; break;
        default: return -EINVAL;
    }
    bool now = c.async && c.owner != 0;
    // Active notices are registered again when the owner or signal changes; repeating the same
    // settings does nothing. Signal 0 stands for SIGIO.
    if (now && (!was || c.owner != old_owner || c.sig != old_sig))
        return reader.notify(c.index, c.id, c.owner, c.sig ? c.sig : SIGIO);
    if (was && !now) return reader.notify(c.index, c.id, 0, 0);
    return 0;
}

}  // namespace

size_t node_answer(Reader &reader, NodeConn &c, const uint8_t *msg, size_t n, uint8_t *ans) {
    uint8_t *out = ans + sizeof(devio_ioctl_ans);
    devio_ioctl_req h;
    if (n < sizeof h) return answer(ans, -EINVAL, 0);
    memcpy(&h, msg, sizeof h);
    const uint8_t *arg = msg + sizeof h;
    // The message must hold exactly the header and the announced bytes; both short and overlong
    // ones are refused.
    if (h.length > DEVIO_IOCTL_MAX || n != sizeof h + h.length) return answer(ans, -EINVAL, 0);
    switch (h.magic) {
        case DEVIO_IOCTL_MAGIC: {
            uint32_t in, olen;
            if (!request_sizes(h.request, &in, &olen)) return answer(ans, -ENOTTY, 0);
            if (h.length != in) return answer(ans, -EINVAL, 0);
            // One buffer serves as argument and result. Clearing it first keeps old bytes of the
            // answer buffer from going out if the reader fills in nothing.
            memset(out, 0, olen);
            memcpy(out, arg, in);
            return answer(ans, reader.ioctl(c.index, c.id, h.request, out), olen);
        }
        case DEVIO_READ_MAGIC: {
            // For a read, the request field carries the wanted byte count, so it needs the same
            // limit as a length.
            if (h.length != 0 || h.request > DEVIO_IOCTL_MAX) return answer(ans, -EINVAL, 0);
            int r = reader.read(c.index, c.id, out, static_cast<int>(h.request));
            return answer(ans, r, r > 0 ? static_cast<uint32_t>(r) : 0);
        }
        case DEVIO_WRITE_MAGIC:
            return answer(ans, reader.write(c.index, c.id, arg, static_cast<int>(h.length)), 0);
        case DEVIO_FCNTL_MAGIC: {
            int32_t v;
            if (h.length != sizeof v) return answer(ans, -EINVAL, 0);
            memcpy(&v, arg, sizeof v);
            return answer(ans, notice_settings(reader, c, h.request, v), 0);
        }
        default:
            return answer(ans, -EINVAL, 0);
    }
}

}  // namespace simicc
