// icc_probe: a program of the terminal that uses the smart-card layer the way a client does.
//   icc_probe notice           opens the user card, waits for one card notice, prints
//                              "notice <detect result>" and exits 0
//   icc_probe send-fd SOCKET   opens and resets the user card (ISO rules), sends its reader
//                              descriptor over SCM_RIGHTS to the Unix socket SOCKET, exits 0
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "os/icc.h"

int main(int argc, char **argv) {
    if (argc >= 2 && !strcmp(argv[1], "notice")) {
        sigset_t block, old;
        sigemptyset(&block);
        sigaddset(&block, ICC_SIGNAL);
        sigprocmask(SIG_BLOCK, &block, &old);
        int r = icc_slot_open(0);
        printf("open %d\n", r);
        fflush(stdout);
        if (r) return 1;
        sigset_t wait = old;
        sigdelset(&wait, ICC_SIGNAL);
        sigsuspend(&wait);  // returns once the notice was caught by the layer's handler
        printf("notice %d\n", OsIccDetect(0));
        return 0;
    }
    if (argc >= 3 && !strcmp(argv[1], "send-fd")) {
        uint8_t atr[64];
        int r = icc_slot_open(0);
        if (!r) r = icc_slot_reset(0, 0x20, atr);
        if (r) {
            printf("reset %d\n", r);
            return 1;
        }
        int s = socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        snprintf(addr.sun_path, sizeof addr.sun_path, "%s", argv[2]);
        if (connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) return 1;
        int fd = *icc_slot_fd(0);
        char byte = 'F';
        struct iovec iov = {&byte, 1};
        union {
            char buf[CMSG_SPACE(sizeof(int))];
            struct cmsghdr align;
        } u {};
        struct msghdr msg {};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = u.buf;
        msg.msg_controllen = sizeof u.buf;
        struct cmsghdr *c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        memcpy(CMSG_DATA(c), &fd, sizeof fd);
        if (sendmsg(s, &msg, 0) != 1) return 1;
        printf("sent\n");
        return 0;
    }
    fprintf(stderr, "usage: icc_probe notice | send-fd SOCKET\n");
    return 2;
}
