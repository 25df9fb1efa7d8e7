// The key-injection tool: builds classic frames (STX/ETX or SI/SO with their LRC) and plays the
// tool's side of ACK, NAK and EOT, over TCP or a pty of its own; chunked hex requests and the
// reassembly of chunked answers; RKI TLV items; mode-2 binary frames (ACK or NAK 05), with
// scripted bad LRCs, lies about lengths and silence.
#pragma once

#include <stdint.h>
#include <termios.h>

#include <string>
#include <string_view>
#include <vector>

namespace kitool {

using Bytes = std::vector<uint8_t>;

enum : uint8_t { kStx = 0x02, kEtx = 0x03, kEot = 0x04, kV2Nak = 0x05, kAck = 0x06, kSo = 0x0E, kSi = 0x0F, kNak = 0x15 };

uint8_t lrc(const uint8_t *p, size_t n);
// start, payload, end, LRC over payload and end.
Bytes frame(uint8_t start, std::string_view payload, uint8_t end);
std::string hex(const Bytes &b);
// Upper-case hex digits without spaces, and back (false on an odd count or a bad digit).
std::string hex_text(const Bytes &b);
bool from_hex_text(std::string_view s, Bytes *out);

// RKI TLV items: a 3-byte tag, the length in one byte (0x80 reads as 128), or 0x81 and one byte,
// or 0x82 and two big-endian bytes, then the value.
enum class LenForm { Shortest, OneByte, Form81, Form82 };
Bytes tlv(uint32_t tag, const Bytes &value, LenForm form = LenForm::Shortest);
struct Tlv {
    uint32_t tag = 0;
    Bytes value;
};
// The items of data; false for an unknown length form or an item running past the end.
bool tlv_read(const Bytes &data, std::vector<Tlv> *items);

// The texts of a chunked request of cmd (two characters): total, offset and length as 4 hex
// digits each, then the chunk's bytes as hex; chunks of at most `chunk` bytes (an empty request
// is one empty chunk).
std::vector<std::string> chunk_texts(std::string_view cmd, const Bytes &data, size_t chunk = 1024);

// A chunked answer: frames of cmd + status (8 hex digits, two's complement) + total + offset +
// length + hex. A non-zero status comes alone.
struct Chunked {
    bool ok = false;  // every frame well formed, in order, and the collection complete
    std::string cmd;
    int32_t status = 0;
    Bytes data;
    int frames = 0;
};
// Adds one answer text to the collection; false when it does not fit it (ok stays false).
bool chunk_answer_add(const std::string &text, Chunked *c);
bool chunk_answer_done(const Chunked &c);

// A mode-2 frame: STX, class, command, the data length (16 bits, big-endian), data, LRC over
// everything after STX. length >= 0 declares another length; bad_lrc flips the LRC's bits.
Bytes frame2(uint8_t cls, uint8_t cmd, const Bytes &data, int length = -1, bool bad_lrc = false);
struct Answer2 {
    uint8_t link = 0;  // ACK, the mode-2 NAK 05, or 0 for nothing
    Bytes frame;       // the answer frame (empty: none)
    bool lrc_ok = false;
    int32_t status = 0;
    Bytes data;        // after the status
};

struct Answer {
    bool link_ack = false;  // the service acknowledged the request
    Bytes frame;            // the answer frame (empty: none)
    bool eot = false;       // EOT after the tool's ACK
    std::string text() const;  // the answer's payload
};

class Tool {
  public:
    Tool() = default;
    ~Tool();
    Tool(const Tool &) = delete;
    Tool &operator=(const Tool &) = delete;

    // Connects to the service's port (9753) as the simulated network mapped it. At most ms of
    // real time of retries while the service comes up.
    bool connect_tcp(int port = 9753, int ms = 10000);
    // Makes a pty and links its slave at the platform path (under the root); the tool holds the
    // master.
    bool open_pty(const std::string &platform_link = "/dev/ttydev");
    bool line_settings(struct termios *t) const;
    const std::string &slave_name() const { return slave_; }

    bool send(const Bytes &b);
    // Sends b in pieces of chunk bytes with gap_ms of simulated time between them.
    bool send_pieces(const Bytes &b, size_t chunk, int gap_ms);
    // Up to n bytes, waiting at most ms of real time for each arrival.
    Bytes read(size_t n, int ms);
    // Sends a request frame and plays the tool's side: reads the link ACK, the answer frame,
    // NAKs the first naks answers, then ACKs (unless no_ack) and reads the EOT. answer_ms bounds
    // each wait.
    Answer request(const Bytes &frame, int naks = 0, int answer_ms = 5000, bool no_ack = false);
    // A chunked request of cmd: every chunk but the last gets only the link ACK; after the last the
    // answer frames are read, each acknowledged before the next, until the collection is whole.
    Chunked request_chunked(std::string_view cmd, const Bytes &data, int answer_ms = 5000);
    // The answer frames of a request already sent and acknowledged (first: the first answer).
    Chunked read_chunked(const Answer &first, int answer_ms = 5000);
    // Sends a mode-2 frame, reads the link byte and (after an ACK) the answer frame, NAKs (05) the
    // first naks answers, then ACKs it unless no_ack.
    Answer2 request2(const Bytes &frame, int naks = 0, int answer_ms = 5000, bool no_ack = false);
    void close();
    int fd() const { return fd_; }

  private:
    // One classic answer frame (start to LRC); empty when none comes within ms.
    Bytes read_frame(int ms);
    // One line of the ledger "<root>/sim/kitool/ledger.jsonl", with the simulated time.
    void ledger(const std::string &json_fields);
    int fd_ = -1;
    std::string slave_, link_;
};

}  // namespace kitool
