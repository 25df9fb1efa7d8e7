#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "syscore/devio.h"
#include "simtest/terminal.h"

namespace {

struct Probe {
    uint32_t in;
    uint32_t out;
};
constexpr unsigned long kProbeIoctl = _IOWR('t', 7, Probe);

// A socket-served node the way a simulator process serves one: each ioctl message is answered
// with its result, error number and output bytes.
class SocketNode {
public:
    explicit SocketNode(const std::string &path) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        listen_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        struct sockaddr_un a {};
        a.sun_family = AF_UNIX;
        snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        EXPECT_EQ(bind(listen_, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        EXPECT_EQ(listen(listen_, 4), 0);
        thread_ = std::thread([this] { serve(); });
    }
    ~SocketNode() {
        shutdown(listen_, SHUT_RDWR);
        close(listen_);
        thread_.join();
    }

private:
    void serve() {
        int c = accept(listen_, nullptr, nullptr);
        if (c < 0) return;
        unsigned char buf[256];
        ssize_t n;
        while ((n = recv(c, buf, sizeof buf, 0)) > 0) {
            devio_ioctl_req req;
            memcpy(&req, buf, sizeof req);
            Probe p{};
            memcpy(&p, buf + sizeof req, std::min<size_t>(req.length, sizeof p));
            devio_ioctl_ans ans{DEVIO_IOCTL_MAGIC, 0, 0, sizeof p};
            if (req.request != kProbeIoctl) {
                ans = devio_ioctl_ans{DEVIO_IOCTL_MAGIC, -1, ENOTTY, 0};
            } else {
                p.out = p.in * 2;
            }
            unsigned char out[64];
            memcpy(out, &ans, sizeof ans);
            memcpy(out + sizeof ans, &p, ans.length);
            send(c, out, sizeof ans + ans.length, MSG_NOSIGNAL);
        }
        close(c);
    }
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
    EXPECT_EQ(dev_ioctl(fd, _IOR('t', 8, int), &p), -1);
    EXPECT_EQ(errno, ENOTTY);

    // The descriptor travels to another holder by SCM_RIGHTS and is still recognised.
    int sp[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, sp), 0);
    char one = 'x';
    struct iovec iov = {&one, 1};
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
    ASSERT_EQ(recvmsg(sp[1], &mh, 0), 1);
    int got;
    memcpy(&got, CMSG_DATA(CMSG_FIRSTHDR(&mh)), sizeof got);
    close(fd);
    p = Probe{5, 0};
    EXPECT_EQ(dev_ioctl(got, kProbeIoctl, &p), 0);
    EXPECT_EQ(p.out, 10u);
    dev_close(got);
    close(sp[0]);
    close(sp[1]);

    auto opens = term.call_sequence("open(/dev/probe0");
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(term.calls("ioctl(fd").size(), 3u);
}

TEST(Devio, MissingNodeFailsLikeTheDevice) {
    simtest::Terminal term;
    term.use_here();
    errno = 0;
    EXPECT_EQ(dev_open("/dev/nothing", O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);
    std::filesystem::remove(term.path("/dev/ttyuart3"));
    EXPECT_EQ(dev_open("/dev/ttyuart3", O_RDWR), -1);
    EXPECT_EQ(dev_open("/dev/mtd/mtd99", O_RDONLY), -1);
}

}  // namespace
