// Link transfer: send, receive, receive one byte, reset, close; the TLS 1.2 client.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <string>

#include "oslog.h"
#include "syscore/plat.h"
#include "syscore/termroot.h"
#include "tms_internal.h"

namespace tms {

namespace {

// Moves bytes over the one active link, whose kind g_link.type selects: a socket, a serial port or
// a modem. KestrumEnableTLS puts a TLS session on a connected socket; from then on sending and
// receiving go through g_ssl while g_tls_switch is 1, until ReleaseSSL ends it. There is one
// context and one session for the process, so a second TLS link cannot run beside the first.
// CommExitCloseResult takes a link down from the top: TLS, socket, then the network connection
// below.
SSL_CTX *g_ctx = nullptr;
SSL *g_ssl = nullptr;

// Types handled with send and recv, or with TLS on top of them.
bool is_socket_type(int t) { return (t >= 2 && t <= 6) || t == 8; }
// The switch alone is not enough: it can be on while no session object exists yet.
bool tls_on() { return g_tls_switch == 1 && g_ssl; }

void print_ssl_errors() { ERR_print_errors_fp(stderr); }

// exchange reads and clears the flag in one step, so a signal arriving in between is not lost and
// one already logged is not logged again.
void note_sigpipe() {
    if (g_sigpipe_seen.exchange(0)) tms_log(1, "SIGPIPE is sent, we need ignore");
}

// The link's receive time-out counted on the terminal's monotonic clock: true once the socket
// has something to read (or an error recv will report), false when the time-out passed first
// (errno EAGAIN, as the socket's own SO_RCVTIMEO gives, which stays the outer bound). Short
// polls, so that a clock running faster than the PC's is followed.
bool wait_readable(int fd) {
    // Bytes OpenSSL has already decrypted no longer show on the socket; polling for them could
    // wait out the whole time-out with data at hand.
    if (tls_on() && SSL_pending(g_ssl) > 0) return true;
    const int64_t end = plat_mono_ns() + static_cast<int64_t>(kPolicy.socket_timeout_s) * 1000000000;
    for (;;) {
        int64_t left_ms = (end - plat_mono_ns()) / 1000000;
        if (left_ms <= 0) {
            errno = EAGAIN;
            return false;
        }
        pollfd p = {fd, POLLIN, 0};
        // Waits 10 ms at most, or what is left when that is less: with 3 ms left it polls for 3.
        int r = poll(&p, 1, left_ms < 10 ? static_cast<int>(left_ms) : 10);
        if (r > 0 || (r < 0 && errno != EINTR)) return true;
    }
}

}  // namespace

// Returns 0 only when all len bytes were accepted. A short send counts as a failure and is not
// continued here. The cancel key is looked at once, before anything is sent.
int CommSendPack(int handle, const void *data, int len) {
    // Also reports a signal raised since the last call, for instance by a TLS write, which does
    // not have the protection MSG_NOSIGNAL gives send.
    note_sigpipe();
    if (cancel_pressed()) return set_error(kPolicy.cancel_code, kPolicy.cancel_code);
    int t = g_link.type;
    if (is_socket_type(t)) {
        if (tls_on()) {
            // The socket is blocking again after the handshake, so SSL_write normally returns only
            // when everything is written; any other count is an error.
            int r = SSL_write(g_ssl, data, len);
            if (r != len) {
                tms_log(3, "SSL_write return %d, error %d", r, SSL_get_error(g_ssl, r));
                print_ssl_errors();
                return set_error(309, r);
            }
            return 0;
        }
        int r = static_cast<int>(send(handle, data, static_cast<size_t>(len), MSG_NOSIGNAL));
        note_sigpipe();
        if (r != len) {
            tms_log(3, "send() need send len:%d,   send len:%d", len, r);
            return set_error(309, r);
        }
        return 0;
    }
    if (t == TMS_LINK_SERIAL || t == TMS_LINK_USBSERIAL) {
        int r = OsPortSend(handle, data, len);
        return r != 0 ? set_error(202, r) : 0;
    }
    if (t == TMS_LINK_MODEM) {
        int r = OsModemSend(data, static_cast<uint16_t>(len)) & 0xFF;
        if (r != 0) return set_error(103, r);
        // Accepting the data does not prove the line is still up, so the modem state is checked
        // after the send; answers other than 0 and 8 fail with 103.
        int c = OsModemCheck() & 0xFF;
        if (c == 0 || c == 8) return 0;
        OsSleep(300);
        return set_error(103, c);
    }
    return set_error(601, 601);
}

// Returns the number of bytes read, which may be less than size, so callers that need a full block
// must call again. Zero or a negative value means no data or a failed link; unlike CommRecvByte,
// this sets no error pair. Modem links are not served and give -1.
int CommRecvPack(int handle, void *buf, int size, int flags) {
    int t = g_link.type;
    if (is_socket_type(t)) {
        // What is there already is taken at once (one call on the busy path of a download);
        // otherwise the wait runs on the terminal's clock.
        if (!tls_on() && !(flags & MSG_DONTWAIT)) {
            int r = static_cast<int>(recv(handle, buf, static_cast<size_t>(size), flags | MSG_DONTWAIT));
            if (r >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                if (r <= 0) {
                    // Save errno before logging, since the calls made for the log line may change
                    // it.
                    int e = errno;
                    tms_log(3, "recv() failed..  Result: %s , ErrCode:%d", strerror(e), e);
                }
                return r;
            }
        }
        if (!(flags & MSG_DONTWAIT) && !wait_readable(handle)) {
            tms_log(3, "recv() failed..  Result: %s , ErrCode:%d", strerror(EAGAIN), EAGAIN);
            return -1;
        }
        if (tls_on()) {
            int r = SSL_read(g_ssl, buf, size);
            if (r <= 0) {
                tms_log(3, "SSL_read return %d, error %d", r, SSL_get_error(g_ssl, r));
                print_ssl_errors();
            }
            return r;
        }
        int r = static_cast<int>(recv(handle, buf, static_cast<size_t>(size), flags));
        if (r <= 0) {
            int e = errno;
            tms_log(3, "recv() failed..  Result: %s , ErrCode:%d", strerror(e), e);
        }
        return r;
    }
    if (t == TMS_LINK_SERIAL || t == TMS_LINK_USBSERIAL) {
        // Timer 4 runs for 10 tenths, so an idle port is retried for about one second. The
        // software timers are shared by number; a caller must not rely on timer 4 across this
        // call.
        TimerSet(4, 10);
        int r;
        do {
            r = OsPortRecv(handle, buf, size, 100);
        } while (r <= 0 && TimerCheck(4) > 0);
        return r;
    }
    return -1;
}

// Returns 0 with one byte stored. Serial and modem links are polled every 10 ms until the time-out
// (602), a port error or the cancel key. A socket makes a single pass: its wait is bounded by
// socket_timeout_s of the policy, and any failure there gives 310.
int CommRecvByte(int handle, uint8_t *byte, int timeout_tenths) {
    int t = g_link.type;
    int tenths = timeout_tenths;
    // Over a modem line the time is doubled after bit 15 is dropped: 50 tenths become 100, that is
    // 10 seconds.
    if (t == TMS_LINK_MODEM || t == TMS_LINK_PPP) tenths = (timeout_tenths & 0x7FFF) * 2;
    TimerSet(3, tenths);
    for (;;) {
        if (TimerCheck(3) == 0) return set_error(602, 602);
        if (is_socket_type(t)) {
            // Through TLS while it is on: the raw socket would give record bytes.
            int r = !wait_readable(handle) ? -1
                    : tls_on()             ? SSL_read(g_ssl, byte, 1)
                                           : static_cast<int>(recv(handle, byte, 1, 0));
            if (r > 0) return 0;
            int e = errno;
            tms_log(3, "recv()  handle:%d", handle);
            tms_log(3, "recv()  ch:%c", *byte);
            tms_log(3, "recv()  ret:%d\n %s (%d)", r, strerror(e), e);
            return set_error(310, r);
        }
        int r;
        if (t == TMS_LINK_SERIAL || t == TMS_LINK_USBSERIAL) {
            r = OsPortRecv(handle, byte, 1, 0);
            if (r == 1) return 0;
            if (r < 0) return set_error(204, r);
        } else if (t == TMS_LINK_MODEM) {
            r = OsModemRecv(byte, 1, 0);
            if (r == 1) return 0;
            if (r < 0) return set_error(105, r);
        } else {
            return set_error(601, 601);
        }
        if (cancel_pressed()) return set_error(kPolicy.cancel_code, kPolicy.cancel_code);
        OsSleep(10);
    }
}

// Throws away input that is still waiting, so an old answer is not taken for the next one. The
// modem is read until it has nothing more; socket links are left alone.
void CommReset(int handle) {
    int t = g_link.type;
    if (t == TMS_LINK_SERIAL || t == TMS_LINK_USBSERIAL) {
        OsPortReset(handle);
    } else if (t == TMS_LINK_MODEM) {
        uint8_t junk[256];
        while (OsModemRecv(junk, sizeof junk, 0) > 0) {
        }
    }
}

// A connection marked as existing is left up, except during a reconnect, when it must be taken
// down to be built again. OsWifiClose follows only a successful disconnect, and the result of the
// disconnect is returned.
int WIFI_CloseComPort() {
    if (!g_link.reconnecting && g_link.existing) return 0;
    int r = OsWifiDisconnect();
    tms_log(1, "[_WIFI_CloseComPort] OsWifiDisconnect=%d", r);
    if (r == 0) OsWifiClose();
    return r;
}

// Only Wi-Fi can return something other than 0; failures when closing the other links are not
// passed on.
int CommExitCloseResult(int handle) {
    int t = g_link.type;
    switch (t) {
    case TMS_LINK_SERIAL:
    case TMS_LINK_USBSERIAL:
        OsPortClose(handle);
        RestoreSerialBridge();
        return 0;
    case TMS_LINK_MODEM:
        OsModemHangup();
        OsModemClose();
        return 0;
    case TMS_LINK_LAN:
    case TMS_LINK_USBTCP:
    case TMS_LINK_GPRS:
    case TMS_LINK_CDMA:
    case TMS_LINK_PPP:
    case TMS_LINK_WIFI:
        // The TLS session ends while its socket is still open: its close notice must not go to
        // a descriptor that another thread opened in the meantime.
        if (g_tls_switch) ReleaseSSL();
        close(handle);
        break;
    default: return 0;
    }
    if (t == TMS_LINK_GPRS || t == TMS_LINK_CDMA) {
        // Same rule as for Wi-Fi: an existing login is kept unless the session is reconnecting.
        if (g_link.reconnecting || !g_link.existing) {
            tms_log(1, "[CommExitClose] OsWlLogout()");
            OsWlLogout();
            // The logout goes on in the background, so wait for it before the unlock.
            wait_while_2(OsWlCheck);
            OsWlUnLock();
        }
    } else if (t == TMS_LINK_PPP) {
        // PPP runs over the modem line, so it is logged out before the line is hung up.
        OsPppomLogout();
        wait_while_2(OsPppomCheck);
        OsModemHangup();
    } else if (t == TMS_LINK_WIFI) {
        return WIFI_CloseComPort();
    }
    return 0;
}

void CommExitClose(int handle) { CommExitCloseResult(handle); }

// May be called at any time, also twice or after a failed start, as each pointer is tested and
// then cleared. SSL_shutdown sends the close notice, so the socket must still be open.
void ReleaseSSL() {
    if (g_ssl) {
        SSL_shutdown(g_ssl);
        SSL_free(g_ssl);
        g_ssl = nullptr;
    }
    if (g_ctx) {
        SSL_CTX_free(g_ctx);
        g_ctx = nullptr;
    }
}

int handshake(int sock);

std::string tls_version() { return g_ssl ? SSL_get_version(g_ssl) : ""; }

// Starts TLS on the connected socket and returns 0 when the handshake is done. Set-up faults and
// hard handshake failures give 327; running out of time is recorded as -914. A failed start leaves
// its objects in place, to be freed by ReleaseSSL, which also runs first here.
int KestrumEnableTLS(int sock) {
    ReleaseSSL();
    g_ctx = SSL_CTX_new(TLS_client_method());
    if (!g_ctx) {
        tms_log(3, "SSL_CTX_new failed");
        return 327;
    }
    // Equal lower and upper bounds allow TLS 1.2 and nothing else.
    SSL_CTX_set_min_proto_version(g_ctx, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(g_ctx, TLS1_2_VERSION);
    // With a CA file only that file is trusted, not the default store. The client certificate is
    // loaded in this branch alone, and only when both its file and the key file are named.
    if (g_ca_file[0]) {
        tms_log(1, "%s(%d) gCAFile=%s", __FILE__, __LINE__, g_ca_file);
        if (SSL_CTX_load_verify_locations(g_ctx, term::map_path(g_ca_file).c_str(), nullptr) != 1) {
            tms_log(3, "SSL_CTX_load_verify_locations failed");
            return 327;
        }
        if (g_cert_file[0] && g_key_file[0]) {
            tms_log(1, "%s(%d) gCertFile=%s, gKeyFile=%s", __FILE__, __LINE__, g_cert_file,
                    g_key_file);
            if (SSL_CTX_use_certificate_file(g_ctx, term::map_path(g_cert_file).c_str(),
                                             SSL_FILETYPE_PEM) < 1 ||
                SSL_CTX_use_PrivateKey_file(g_ctx, term::map_path(g_key_file).c_str(),
                                            SSL_FILETYPE_PEM) < 1) {
                print_ssl_errors();
                return 327;
            }
            if (!SSL_CTX_check_private_key(g_ctx)) {
                tms_log(3, "Private key does not match the certificate public key");
                return 327;
            }
        }
    } else if (SSL_CTX_set_default_verify_paths(g_ctx) != 1) {
        // No CA file: the default trust store (SSL_CERT_FILE / SSL_CERT_DIR are honoured).
        tms_log(3, "SSL_CTX_set_default_verify_paths failed");
        return 327;
    }
    // SSL_new copies these settings from the context, so they must be made before it. With
    // SSL_VERIFY_PEER a client ends the handshake when the server's certificate does not verify.
    SSL_CTX_set_verify(g_ctx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_verify_depth(g_ctx, 3);
    g_ssl = SSL_new(g_ctx);
    if (!g_ssl) {
        tms_log(3, "SSL_new failed");
        return 327;
    }
    // The server must be the host the caller named (the check both libraries share).
    std::string refused = mgmtlink::check_server(g_ssl, g_link.tls_host);
    // This runs before the handshake, when no certificate has arrived yet; a non-empty text is the
    // reason for refusing and ends the start.
    if (!refused.empty()) {
        tms_log(3, "%s", refused.c_str());
        return 327;
    }
    SSL_set_fd(g_ssl, sock);
    SSL_set_connect_state(g_ssl);
    // The handshake polls a non-blocking socket, so that the timer alone bounds it.
    int fl = fcntl(sock, F_GETFL, 0);
    if (fl >= 0) fcntl(sock, F_SETFL, fl | O_NONBLOCK);
    int r = handshake(sock);
    // Back to blocking mode: CommSendPack treats a partial write as a failure and relies on
    // SSL_write waiting until all is sent.
    if (fl >= 0) fcntl(sock, F_SETFL, fl & ~O_NONBLOCK);
    return r;
}

// Repeats SSL_do_handshake on the non-blocking socket, waiting in between for the direction
// OpenSSL asks for. A handshake that completes counts as success even if the timer has just run
// out, because r is looked at first.
int handshake(int sock) {
    ST_TIMER timer;
    OsTimerSet(&timer, static_cast<uint32_t>(kPolicy.tls_handshake_ms));
    short events = POLLIN | POLLOUT | POLLERR;
    for (;;) {
        int r = SSL_do_handshake(g_ssl);
        bool running = OsTimerCheck(&timer) > 0;
        if (r == 1 || !running) {
            tms_log(1, "in the end, SSL_do_handshake return %d", r);
            if (r == 1) {
                tms_log(1, "ssl connected ");
                return 0;
            }
            return set_error(-914, -914);
        }
        // SSL_get_error must follow the failed call directly, before another OpenSSL call changes
        // the error queue it looks at.
        int e = SSL_get_error(g_ssl, r);
        if (e == SSL_ERROR_WANT_WRITE) {
            events = POLLOUT | POLLERR;
            tms_log(1, "return want write set events %d", events);
        } else if (e == SSL_ERROR_WANT_READ) {
            events = POLLIN | POLLERR;
            tms_log(1, "return want read set events %d", events);
        } else {
            // A hard failure (a refused certificate, a closed connection) ends the start at once.
            long v = SSL_get_verify_result(g_ssl);
            // ERR_peek_error leaves the entry in the queue, so print_ssl_errors below can still
            // print it.
            tms_log(3, "SSL_do_handshake return %d error %d errno %d msg %s", r, e, errno,
                    ERR_reason_error_string(ERR_peek_error()));
            if (v != X509_V_OK)
                tms_log(3, "certificate verify failed: %s", X509_verify_cert_error_string(v));
            print_ssl_errors();
            return 327;
        }
        struct pollfd pfd = {sock, events, 0};
        // Short slices of 100 ms let the terminal's timer end the wait. After it runs out, the
        // outer loop makes one last attempt before giving up.
        while (OsTimerCheck(&timer) > 0 && poll(&pfd, 1, 100) == 0) {
        }
    }
}

}  // namespace tms
