/*
 * Exercises the dev_* calls against nodes that are Unix sockets served by a thread of the test
 * process itself. A SocketNode listens on the path the terminal maps for a /dev name and turns
 * each message it receives into one reply through its handler. The tests open that /dev name,
 * check what the calls return, and compare the terminal's call log. The node has to be listening
 * before dev_open, and its client descriptors have to be closed before it is destroyed.
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "syscore/devio.h"
#include "simtest/terminal.h"

namespace {

struct Probe {
    uint32_t in;
    uint32_t out;
};
// The number encodes both transfer directions and the size of Probe, 8 bytes.
constexpr unsigned long kProbeIoctl = _IOWR('t', 7, Probe);

// A socket-served node the way a simulator process serves one: each message is answered with
// its result, error number and output bytes. The default answer doubles a Probe ioctl.
class SocketNode {
public:
    using Handler = std::function<std::vector<unsigned char>(const devio_ioctl_req &, const unsigned char *)>;
    // Bind and listen finish before the constructor returns, so a client can connect at once; the
    // connection waits in the backlog until the thread reaches accept.
    explicit SocketNode(const std::string &path, Handler handler = probe_answer)
        : handler_(std::move(handler)) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        // Sequenced packets keep message boundaries, so one recv yields one whole request and no
        // framing is needed.
        listen_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        struct sockaddr_un a {};
        a.sun_family = AF_UNIX;
        snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        // Binding creates the socket file and fails if the path already exists, so each node needs
        // an unused name.
        EXPECT_EQ(bind(listen_, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        EXPECT_EQ(listen(listen_, 4), 0);
        thread_ = std::thread([this] { serve(); });
    }
    // Shutdown wakes a thread still blocked in accept. A thread already serving a client leaves
    // recv only when the last descriptor of that connection is closed, so join waits for that.
    ~SocketNode() {
        shutdown(listen_, SHUT_RDWR);
        close(listen_);
        thread_.join();
    }

    static std::vector<unsigned char> answer(int result, int err, const void *out, uint32_t len) {
        devio_ioctl_ans ans{DEVIO_IOCTL_MAGIC, result, err, len};
        std::vector<unsigned char> v(sizeof ans + len);
        memcpy(v.data(), &ans, sizeof ans);
        // The guard matters because failure answers pass a null pointer with length 0, and memcpy
        // must not be given null.
        if (len) memcpy(v.data() + sizeof ans, out, len);
        return v;
    }

private:
    static std::vector<unsigned char> probe_answer(const devio_ioctl_req &req, const unsigned char *arg) {
        if (req.request != kProbeIoctl) return answer(-1, ENOTTY, nullptr, 0);
        Probe p{};
        // The copy is bounded by both the bytes sent and the size of Probe; fields that were not
        // sent stay zero.
        memcpy(&p, arg, std::min<size_t>(req.length, sizeof p));
        p.out = p.in * 2;
        return answer(0, 0, &p, sizeof p);
    }
    // Accepts a single connection for the node's whole life. Duplicated or passed descriptors work
    // because they share that connection.
    void serve() {
        int c = accept(listen_, nullptr, nullptr);
        if (c < 0) return;
        unsigned char buf[sizeof(devio_ioctl_req) + DEVIO_IOCTL_MAX];
        ssize_t n;
        while ((n = recv(c, buf, sizeof buf, 0)) > 0) {
            devio_ioctl_req req;
            memcpy(&req, buf, sizeof req);
            // The argument pointer aims into buf just behind the header, so a handler may use it
            // only during the call.
            std::vector<unsigned char> out = handler_(req, buf + sizeof req);
            // Without MSG_NOSIGNAL, a client that has already gone would kill the test process
            // with SIGPIPE.
            send(c, out.data(), out.size(), MSG_NOSIGNAL);
        }
        close(c);
    }
    Handler handler_;
    int listen_ = -1;
    std::thread thread_;
};

TEST(Devio, SocketServedNodeCarriesIoctlsAndPassedDescriptors) {
    simtest::Terminal term;
    term.use_here();
    SocketNode node(term.path("/dev/probe0"));
    int fd = dev_open("/dev/probe0", O_RDWR);
    ASSERT_GE(fd, 0) << strerror(errno);
    Probe p{21, 0};
    EXPECT_EQ(dev_ioctl(fd, kProbeIoctl, &p), 0);
    EXPECT_EQ(p.out, 42u);
    errno = 0;
    // Number 8 is not the probe request, so the handler's ENOTTY must come back through errno.
    EXPECT_EQ(dev_ioctl(fd, _IOR('t', 8, int), &p), -1);
    EXPECT_EQ(errno, ENOTTY);

    // The descriptor travels to another holder by SCM_RIGHTS and is still recognised.
    int sp[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, sp), 0);
    char one = 'x';
    struct iovec iov = {&one, 1};
    // CMSG_SPACE counts the header and padding, and the alignment lets the bytes be used as a
    // cmsghdr. The cmsg_len set below uses CMSG_LEN, which leaves out the trailing padding.
    alignas(struct cmsghdr) char ctl[CMSG_SPACE(sizeof(int))];
    struct msghdr mh {};
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    mh.msg_control = ctl;
    mh.msg_controllen = sizeof ctl;
    struct cmsghdr *c = CMSG_FIRSTHDR(&mh);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(c), &fd, sizeof fd);
    ASSERT_EQ(sendmsg(sp[0], &mh, 0), 1);
    // The same msghdr is reused, so the control buffer now holds the descriptor number created by
    // the receive.
    ASSERT_EQ(recvmsg(sp[1], &mh, 0), 1);
    int got;
    memcpy(&got, CMSG_DATA(CMSG_FIRSTHDR(&mh)), sizeof got);
    // Closing the original first proves that the next ioctl runs through the received descriptor
    // alone.
    close(fd);
    p = Probe{5, 0};
    EXPECT_EQ(dev_ioctl(got, kProbeIoctl, &p), 0);
    EXPECT_EQ(p.out, 10u);
    dev_close(got);
    close(sp[0]);
    close(sp[1]);

    auto opens = term.call_sequence("open(/dev/probe0");
    ASSERT_EQ(opens.size(), 1u);
    // Two ioctls went through the first descriptor, one of them failing, and one through the
    // passed descriptor.
    EXPECT_EQ(term.calls("ioctl(fd").size(), 3u);
}

// A sequenced-packet node is a request-and-answer device: reads, writes and its notice settings
// reach the node as messages (a plain read would wait for ever for bytes nobody sends), and a
// request whose number encodes a pointer carries the record registered for it.
TEST(Devio, SequencedPacketNodeAnswersReadsWritesAndNoticeSettings) {
    struct Record {
        uint32_t word[6];
    };
    constexpr unsigned long kRecordIoctl = _IOR('t', 9, int);  // encodes 4 bytes, carries 24
    // Registered before the first call: the handler accepts only 24 bytes, not the 4 that the
    // request number encodes.
    devio_register_ioctl(kRecordIoctl, sizeof(Record), sizeof(Record));
    simtest::Terminal term;
    term.use_here();
    // The handler changes held and settings on the node's thread. They are declared before the
    // node so that they outlive it, and the test looks at settings only after the calls that fill
    // it have been answered.
    std::string held;  // bytes written and not read yet
    std::vector<std::string> settings;
    SocketNode node(term.path("/dev/probe1"), [&](const devio_ioctl_req &req, const unsigned char *arg) {
        switch (req.magic) {
            case DEVIO_WRITE_MAGIC:
                held.append(reinterpret_cast<const char *>(arg), req.length);
                return SocketNode::answer(static_cast<int>(req.length), 0, nullptr, 0);
            case DEVIO_READ_MAGIC: {
                // A read is all or nothing: request carries the byte count wanted, and a shortfall
                // leaves held untouched.
                if (held.size() < req.request) return SocketNode::answer(-1, 2803, nullptr, 0);
                std::string out = held.substr(0, req.request);
                held.erase(0, req.request);
                return SocketNode::answer(static_cast<int>(out.size()), 0, out.data(),
                                          static_cast<uint32_t>(out.size()));
            }
            // Here request carries the fcntl command and the argument is a 32-bit value.
            case DEVIO_FCNTL_MAGIC: {
                int32_t v;
                memcpy(&v, arg, sizeof v);
                settings.push_back(std::to_string(req.request) + "=" + std::to_string(v));
                return SocketNode::answer(0, 0, nullptr, 0);
            }
            default: {
                Record r{};
                if (req.request != kRecordIoctl || req.length != sizeof r)
                    return SocketNode::answer(-1, EINVAL, nullptr, 0);
                memcpy(&r, arg, sizeof r);
                for (uint32_t &w : r.word) w = ~w;
                return SocketNode::answer(0, 0, &r, sizeof r);
            }
        }
    });
    devio_register_request_node("/dev/probe1");
    int fd = dev_open("/dev/probe1", O_RDWR);
    ASSERT_GE(fd, 0) << strerror(errno);

    // The explicit length is needed because the data starts with a zero byte. After the 3-byte
    // read below, only 0xFE is still held.
    EXPECT_EQ(dev_write(fd, "\x00\xC1\x01\xFE", 4), 4);
    char buf[8] = {0};
    EXPECT_EQ(dev_read(fd, buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), std::string("\x00\xC1\x01", 3));
    errno = 0;
    EXPECT_EQ(dev_read(fd, buf, 2), -1);  // one byte held: the node's own failure comes back
    EXPECT_EQ(errno, 2803);

    Record r{{1, 2, 3, 4, 5, 6}};
    EXPECT_EQ(dev_ioctl(fd, kRecordIoctl, &r), 0);
    EXPECT_EQ(r.word[0], ~1u);
    EXPECT_EQ(r.word[5], ~6u);
    errno = 0;
    EXPECT_EQ(dev_ioctl(fd, kRecordIoctl, nullptr), -1);
    EXPECT_EQ(errno, EFAULT);

    // Notices are the node's: the socket itself must not signal on every answer.
    EXPECT_EQ(dev_fcntl(fd, F_SETOWN, static_cast<long>(getpid())), 0);
    EXPECT_EQ(dev_fcntl(fd, F_SETSIG, 51L), 0);
    EXPECT_EQ(dev_fcntl(fd, F_SETFL, static_cast<long>(O_RDWR | O_ASYNC)), 0);
    // Asks the kernel directly: the socket has neither the async flag nor an owner, so the
    // settings went to the node only.
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_ASYNC, 0);
    EXPECT_EQ(fcntl(fd, F_GETOWN), 0);
    EXPECT_EQ(settings, (std::vector<std::string>{std::to_string(F_SETOWN) + "=" + std::to_string(getpid()),
                                                  std::to_string(F_SETSIG) + "=51",
                                                  std::to_string(F_SETFL) + "=" + std::to_string(O_RDWR | O_ASYNC)}));

    // Any other descriptor of the connection (as one passed by SCM_RIGHTS) reads through it too.
    int got = dup(fd);
    ASSERT_GE(got, 0);
    close(fd);
    // The refused 2-byte read consumed nothing, so 0xFE is still there.
    EXPECT_EQ(dev_read(got, buf, 1), 1);
    EXPECT_EQ(buf[0], '\xFE');
    dev_close(got);
    // 0x80047409 is the read direction, size 4, 't' (0x74) and number 9: the log shows the encoded
    // size, not the 24 bytes carried. The second entry is the null-argument call.
    EXPECT_EQ(term.call_sequence("ioctl(fd"),
              (std::vector<std::string>{"ioctl(fd" + std::to_string(fd) + ",0x80047409) = 0",
                                        "ioctl(fd" + std::to_string(fd) + ",0x80047409) = -1"}));
}

TEST(Devio, MissingNodeFailsLikeTheDevice) {
    simtest::Terminal term;
    term.use_here();
    errno = 0;
    EXPECT_EQ(dev_open("/dev/nothing", O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);
    // Removing the file makes sure the name has nothing behind it, whatever the terminal set up.
    std::filesystem::remove(term.path("/dev/ttyuart3"));
    EXPECT_EQ(dev_open("/dev/ttyuart3", O_RDWR), -1);
    EXPECT_EQ(dev_open("/dev/mtd/mtd99", O_RDONLY), -1);
}

}  // namespace
