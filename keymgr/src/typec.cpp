// The TypeC pad link: ASCII commands in SI/SO frames with an XOR check byte, the ACK/NAK/EOT
// handshake, the baud-rate command and the commands K01 to K13.
#include <string.h>

#include <algorithm>

#include "keymgr/pedrki.h"
#include "kms_export.h"
#include "kms_internal.h"
#include "korva.h"

extern "C" {
// Talks to the key pad over a serial link, one command and one answer at a time. An exported K
// command builds its text in a Cmd, and command() passes it through TypeC_SendRecvPacket:
// TypeC_SendPacket frames it in g_frame, TypeC_SendData sends it until the pad answers ACK, and
// recv_packet collects the answer in g_answer. The pad's closing EOT must be read before the next
// command starts. Both buffers are shared by all commands, so exchanges must not overlap, and
// answer data must be copied out before the next one. The rate below only sets the pause after a
// frame.
__attribute__((visibility("default"))) int gTypeC_Baudrate = 0;
#ifdef KMS_ZQ_CUSTOMIZE
// Non-zero only while TypeC_PedRkiWritePuk runs its command; pause_after_send reads it to choose
// the long wait.
__attribute__((visibility("default"))) unsigned char g_TypecWritePukFlag = 0;
#endif
}

namespace {

constexpr unsigned char SI = 0x0F, SO = 0x0E, STX = 0x02, ETX = 0x03;
constexpr unsigned char ACK = 0x06, NAK = 0x15, EOT = 0x04;
constexpr int kByteWait = 25000;
// Leaves room in g_frame for the start mark, the end mark and the check byte that TypeC_SendPacket
// puts around the payload.
constexpr int kPayloadMax = KMS_TYPEC_BUF_SIZE - 20;
constexpr int kWorkSize = 8192;

// Kept unchanged while TypeC_SendData repeats a frame after a NAK, so each repeat sends the same
// bytes.
unsigned char g_frame[KMS_TYPEC_BUF_SIZE];
// command() hands out pointers into this buffer, so its text lasts only until the next command.
unsigned char g_answer[KMS_TYPEC_BUF_SIZE];

int read_byte(unsigned char *b) { return PinpadPortRecv(b, 1, kByteWait); }
void send_byte(unsigned char b) { PinpadPortSend(&b, 1); }

// Gives the line time to carry the frame, so that the wait for the pad's reply byte does not start
// while the frame is still going out.
void pause_after_send(int frame_len) {
#ifdef KMS_ZQ_CUSTOMIZE
    (void)frame_len;
    if (g_TypecWritePukFlag && gTypeC_Baudrate == 1200) {
        kms_log("waiting......");
        OsSleep(8000);
    } else {
        OsSleep(500);
    }
#else
    // Ten bits per byte and 1000 ms per second: 240 bytes at 9600 baud give 240 * 10000 / 9600 =
    // 250. The product is formed in 64 bits so that it cannot overflow an int, and a rate of 0
    // takes the fixed pause instead of dividing by zero.
    OsSleep(gTypeC_Baudrate > 0 ? static_cast<uint32_t>(static_cast<int64_t>(frame_len) * 10000 / gTypeC_Baudrate)
                                : 500);
#endif
}

// The receive half with the room of the answer buffer.
int recv_packet(unsigned char *answer, int capacity, int *answer_length) {
    // Only a wrong check byte leads to another round, since the NAK asks the pad to send again;
    // every other failure returns at once.
    for (int round = 0; round < 3; ++round) {
        unsigned char b = 0;
        int r = read_byte(&b);
        kms_log("TypeC_RecvPacket,PinpadPortRecv: %d \r\n", r);
        if (r <= 0) {
            send_byte(EOT);
            return -1;
        }
        if (b != STX && b != SI) return -2;
        int stored = 0;
        for (;;) {
            // These three control bytes cannot occur in the answer's text, so one of them here
            // means that the answer broke off.
            if (read_byte(&b) <= 0 || b == EOT || b == ACK || b == NAK) return -3;
            // An answer that does not fit is given up; the pad is told so.
            if (stored >= capacity) {
                send_byte(EOT);
                return -4;
            }
            // The end mark is stored as well, because the check byte covers it; capacity must
            // therefore have room for it.
            answer[stored++] = b;
            if (b == ETX || b == SO) break;
        }
        unsigned char lrc = 0;
        if (read_byte(&lrc) <= 0) {
            send_byte(EOT);
            return -1;
        }
        unsigned char x = 0;
        for (int i = 0; i < stored; ++i) x ^= answer[i];
        if (x == lrc) {
            kms_log("CHECK LRC SUCCESS! \r\n");
            send_byte(ACK);
            // The length leaves out the end mark, which stays in the buffer behind the text.
            if (answer_length) *answer_length = stored - 1;
            return 0;
        }
        send_byte(NAK);
    }
    // Three answers with a wrong check byte: none of them is handed on.
    return -5;
}

// ---- command text ----

struct Cmd {
    char buf[kWorkSize];
    int len = 0;
    bool overflow = false;

    explicit Cmd(const char *code) { add_text(code); }
    void add_text(const char *t) {
        for (; *t; ++t) add_char(*t);
    }
    void add_char(char c) {
        // Once set, overflow stays set and command() refuses to send, so a cut command never
        // reaches the pad. At most 8191 characters are kept, and the text has no closing NUL: len
        // is what counts.
        if (len >= kWorkSize - 1) {
            overflow = true;
            return;
        }
        buf[len++] = c;
    }
    // A number field: low bits of v, lower-case hex, width 2 or 4; 8 is "0000" + 4.
    void num(uint32_t v, int width) {
        static const char kHex[] = "0123456789abcdef";
        if (width == 8) {
            add_text("0000");
            width = 4;
        }
        // Highest digit first: 0x1F in width 2 gives "1f", and 300 in width 8 gives "0000012c".
        for (int i = width - 1; i >= 0; --i) add_char(kHex[(v >> (4 * i)) & 15]);
    }
    void data(const unsigned char *d, int n) {
        static const char kHex[] = "0123456789ABCDEF";
        // A null pointer or a count of 0 adds no characters.
        for (int i = 0; d && i < n; ++i) {
            add_char(kHex[d[i] >> 4]);
            add_char(kHex[d[i] & 15]);
        }
    }
};

int nibble(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Hex number of n characters; false on a non-hex character.
bool hex_num(const unsigned char *t, int n, uint32_t *v) {
    *v = 0;
    for (int i = 0; i < n; ++i) {
        int d = nibble(t[i]);
        if (d < 0) return false;
        *v = *v << 4 | static_cast<uint32_t>(d);
    }
    return true;
}

// Up to n bytes from the hex text; stops at a non-hex pair. The bytes written.
int hex_bytes(const unsigned char *t, int n, unsigned char *out) {
    for (int i = 0; i < n; ++i) {
        // Reads 2 * n characters in the worst case, so the caller must first limit n to what the
        // answer holds, as bytes_after does.
        int hi = nibble(t[2 * i]), lo = nibble(t[2 * i + 1]);
        if (hi < 0 || lo < 0) return i;
        out[i] = static_cast<unsigned char>(hi << 4 | lo);
    }
    return n;
}

// One command: -1 when the link fails (or the answer is too short to hold a result), else the
// answer's result; *ans / *ans_len give the answer text.
int command(const char *name, const Cmd &c, const unsigned char **ans, int *ans_len) {
    kms_log("------ [%s] ------ \r\n", name);
    if (c.overflow) return -1;
    int n = 0;
    if (TypeC_SendRecvPacket(c.buf, c.len, g_answer, &n, 1, 1) != 0) return -1;
    uint32_t v = 0;
    // The result is the eight hex digits at characters 3 to 10, and any data starts at 11. A
    // shorter answer cannot hold a result.
    if (n < 11 || !hex_num(g_answer + 3, 8, &v)) return -1;
    if (ans) *ans = g_answer;
    if (ans_len) *ans_len = n;
    // The digits are read as a signed number: "fffffffe" becomes -2.
    return static_cast<int32_t>(v);
}

// Bytes the answer holds from character `from`.
int bytes_after(int ans_len, int from) { return ans_len > from ? (ans_len - from) / 2 : 0; }

// Answers with a 4-digit length at character 11 and the data from 15, within the caller's room.
void take_len_data(const unsigned char *ans, int ans_len, unsigned short *out_length, unsigned char *out) {
    uint32_t n = 0;
    if (ans_len < 15 || !hex_num(ans + 11, 4, &n)) {
        *out_length = 0;
        return;
    }
    // The smallest of three limits wins: the length the pad states, the room the caller passed in
    // *out_length, and the bytes really present. With "0010" stated (16), room for 12 and 31
    // characters in all, (31 - 15) / 2 = 8 bytes are taken. With a null out, only the count is
    // returned.
    int room = std::min<int>({static_cast<int>(n), *out_length, bytes_after(ans_len, 15)});
    *out_length = static_cast<unsigned short>(out ? hex_bytes(ans + 15, room, out) : room);
}

}  // namespace

// Sends a finished frame up to three times, repeating only on NAK. Any other reply byte ends the
// loop, and only ACK counts as success; a third NAK or an EOT gives -3.
KMS_EXPORT int TypeC_SendData(const unsigned char *frame, int length) {
    int r = PinpadInitComm();
    if (r != 0) return r;
    unsigned char b = 0;
    for (int i = 0; i < 3; ++i) {
        kms_log("len: %d ", length);
        r = PinpadPortSend(frame, length);
        if (r != 0) return -1;
        kms_log("PinpadPortSend: %d ", r);
        pause_after_send(length);
        if (read_byte(&b) <= 0) return -2;
        if (b != NAK) break;
    }
    if (b == ACK) {
        kms_log("SEND PACKET OK! \r\n");
        return 0;
    }
    return -3;
}

// Builds start mark, payload, end mark and check byte, then hands the frame to TypeC_SendData. A
// refused argument is -1; every link failure is folded into -2.
KMS_EXPORT int TypeC_SendPacket(const unsigned char *payload, int length, int si_so) {
    if (!payload || length < 0 || length > kPayloadMax) return -1;
    memset(g_frame, 0, sizeof g_frame);
    g_frame[0] = si_so ? SI : STX;
    memcpy(g_frame + 1, payload, static_cast<size_t>(length));
    g_frame[1 + length] = si_so ? SO : ETX;
    unsigned char x = 0;
    // The start mark at index 0 is left out and the end mark is included, which matches the check
    // in recv_packet. For the payload "134", 31 ^ 33 ^ 34 ^ 0E gives 38, so the frame is 0F 31 33
    // 34 0E 38.
    for (int i = 1; i <= length + 1; ++i) x ^= g_frame[i];
    g_frame[2 + length] = x;
    return TypeC_SendData(g_frame, length + 3) == 0 ? 0 : -2;
}

KMS_EXPORT int TypeC_RecvPacket(unsigned char *answer, int *answer_length) {
    if (!answer) return -1;
    return recv_packet(answer, KMS_TYPEC_BUF_SIZE, answer_length);
}

KMS_EXPORT int TypeC_RecvEOT(void) {
    unsigned char b = 0;
    if (read_byte(&b) <= 0) return -1;
    if (b != EOT) return -2;
    kms_log("RECVIVED EOT! \r\n");
    return 0;
}

// Runs send, receive and the final EOT in order and stops at the first failure, passing that
// step's code on. The steps use overlapping codes, so -2 alone does not tell which one failed. A
// null answer skips the receive step.
KMS_EXPORT int TypeC_SendRecvPacket(const char *cmd, int length, unsigned char *answer,
                                    int *answer_length, int si_so, int want_eot) {
    if (!cmd) return -1;
    // A length of 0 or less means that cmd is NUL-terminated text and is measured here.
    int len = length > 0 ? length : static_cast<int>(strnlen(cmd, kWorkSize));
    int r = TypeC_SendPacket(reinterpret_cast<const unsigned char *>(cmd), len, si_so);
    if (r != 0) return r;
    if (answer) {
        r = TypeC_RecvPacket(answer, answer_length);
        if (r != 0) return r;
    }
    return want_eot ? TypeC_RecvEOT() : 0;
}

KMS_EXPORT int TypeC_SetBaudRate(int baud) {
    // Any rate outside the list is sent as '6'. gTypeC_Baudrate is not changed here.
    char digit = baud == 1200 ? '1' : baud == 2400 ? '2' : baud == 4800 ? '3' : baud == 9600 ? '4'
                 : baud == 19200 ? '5' : '6';
    const unsigned char payload[3] = {'1', '3', static_cast<unsigned char>(digit)};
    if (TypeC_SendPacket(payload, 3, 1) != 0) return -1;
    OsSleep(3000);
    return 0;
}

KMS_EXPORT int TypeC_PedRkiGenDevAuthData(unsigned char a, unsigned char b) {
    Cmd c("K01");
    c.num(a, 2);
    c.num(b, 2);
    return command("TypeC_PedRkiGenDevAuthData", c, nullptr, nullptr);
}

KMS_EXPORT int TypeC_PedRkiGenDevKey(void) {
    Cmd c("K02");
    return command("TypeC_PedRkiGenDevKey", c, nullptr, nullptr);
}

KMS_EXPORT int TypeC_PedRkiGetDevAuthData(unsigned char index, unsigned short length,
                                          const unsigned char *data, unsigned short *out_length,
                                          unsigned char *out) {
    Cmd c("K03");
    c.num(index, 2);
    c.num(length, 4);
    if (length) c.data(data, length);
    c.num(out_length ? *out_length : 0, 4);
    const unsigned char *ans = nullptr;
    int n = 0;
    int r = command("TypeC_PedRkiGetDevAuthData", c, &ans, &n);
    // Here the result only reports success; the data has its own length field, which take_len_data
    // reads.
    if (r == 0 && ans && out_length) take_len_data(ans, n, out_length, out);
    return r;
}

KMS_EXPORT int TypeC_PedRkiGetDevId(int size, unsigned char *out) {
    Cmd c("K04");
    c.num(static_cast<uint32_t>(size), 2);
    const unsigned char *ans = nullptr;
    int n = 0;
    int r = command("TypeC_PedRkiGetDevId", c, &ans, &n);
    // For this command a positive result is itself the byte count and the data follows at once,
    // without a length field. The copy is also held to the caller's size and to the answer's real
    // length.
    if (r > 0 && ans && out && size > 0) hex_bytes(ans + 11, std::min({r, size, bytes_after(n, 11)}), out);
    return r;
}

KMS_EXPORT int TypeC_PedRkiInjectKey(unsigned short length, const unsigned char *data, unsigned char mode) {
    Cmd c("K05");
    c.num(length, 4);
    if (length && data) c.data(data, length);
    c.num(mode, 2);
    return command("TypeC_PedRkiInjectKey", c, nullptr, nullptr);
}

KMS_EXPORT int TypeC_PedRkiReadInfo(unsigned char index, unsigned char *out) {
    Cmd c("K06");
    c.num(index, 2);
    const unsigned char *ans = nullptr;
    int n = 0;
    int r = command("TypeC_PedRkiReadInfo", c, &ans, &n);
    // The flows read items into 2,048 bytes.
    if (r > 0 && ans && out) hex_bytes(ans + 11, std::min({r, 2048, bytes_after(n, 11)}), out);
    return r;
}

KMS_EXPORT int TypeC_PedRkiReadPuk(unsigned char index, unsigned short *out_length, unsigned char *out) {
    Cmd c("K07");
    c.num(index, 2);
    c.num(out_length ? *out_length : 0, 4);
    const unsigned char *ans = nullptr;
    int n = 0;
    int r = command("TypeC_PedRkiReadPuk", c, &ans, &n);
    if (r == 0 && ans && out && out_length) take_len_data(ans, n, out_length, out);
    return r;
}

KMS_EXPORT int TypeC_PedRkiVerifyDevAuthToken(unsigned char length, const unsigned char *data) {
    Cmd c("K08");
    c.num(length, 2);
    c.data(data, length);
    return command("TypeC_PedRkiVerifyDevAuthToken", c, nullptr, nullptr);
}

KMS_EXPORT int TypeC_PedRkiVerifyPuk(unsigned char index, unsigned short length, const unsigned char *data) {
    Cmd c("K09");
    c.num(index, 2);
    c.num(length, 4);
    if (length) c.data(data, length);
    return command("TypeC_PedRkiVerifyPuk", c, nullptr, nullptr);
}

// Shared body of K10 and K12: index, then each block behind its own length. Index 1 with AB CD and
// 0F gives "01", "0002", "ABCD", "0001", "0F".
static void two_data(Cmd &c, unsigned char index, unsigned short l1, const unsigned char *d1,
                     unsigned short l2, const unsigned char *d2) {
    c.num(index, 2);
    c.num(l1, 4);
    c.data(d1, l1);
    c.num(l2, 4);
    c.data(d2, l2);
}

KMS_EXPORT int TypeC_PedRkiWriteDevAuthKey(unsigned char index, unsigned short l1, const unsigned char *d1,
                                           unsigned short l2, const unsigned char *d2) {
    Cmd c("K10");
    two_data(c, index, l1, d1, l2, d2);
    return command("TypeC_PedRkiWriteDevAuthKey", c, nullptr, nullptr);
}

KMS_EXPORT int TypeC_PedRkiWriteInfo(unsigned char index, unsigned short length, const unsigned char *data) {
    Cmd c("K11");
    c.num(index, 2);
    c.num(length, 4);
    if (length && data) c.data(data, length);
    return command("TypeC_PedRkiWriteInfo", c, nullptr, nullptr);
}

KMS_EXPORT int TypeC_PedRkiWritePuk(unsigned char index, unsigned short l1, const unsigned char *d1,
                                    unsigned short l2, const unsigned char *d2) {
    Cmd c("K12");
    two_data(c, index, l1, d1, l2, d2);
#ifdef KMS_ZQ_CUSTOMIZE
    // Set before the frame goes out, because pause_after_send looks at it during the send, and
    // cleared below whatever the result, so that later commands get the short pause again.
    g_TypecWritePukFlag = 1;
#endif
    int r = command("TypeC_PedRkiWritePuk", c, nullptr, nullptr);
#ifdef KMS_ZQ_CUSTOMIZE
    g_TypecWritePukFlag = 0;
#endif
    return r;
}

KMS_EXPORT int TypeC_PedRkiUnBind(int length, const unsigned char *data) {
    Cmd c("K13");
    c.num(static_cast<uint32_t>(length), 8);
    if (length > 0 && data) c.data(data, length);
    return command("TypeC_PedRkiUnBind", c, nullptr, nullptr);
}
