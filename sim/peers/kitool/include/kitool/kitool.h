// The key-injection tool: builds classic frames (STX/ETX or SI/SO with their LRC) and plays the
// tool's side of ACK, NAK and EOT, over TCP or a pty of its own.
#pragma once

#include <stdint.h>
#include <termios.h>

#include <string>
#include <string_view>
#include <vector>

namespace kitool {

using Bytes = std::vector<uint8_t>;

enum : uint8_t { kStx = 0x02, kEtx = 0x03, kEot = 0x04, kAck = 0x06, kSo = 0x0E, kSi = 0x0F, kNak = 0x15 };

uint8_t lrc(const uint8_t *p, size_t n);
// start, payload, end, LRC over payload and end.
Bytes frame(uint8_t start, std::string_view payload, uint8_t end);
std::string hex(const Bytes &b);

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
    void close();
    int fd() const { return fd_; }

  private:
    // One line of the ledger "<root>/sim/kitool/ledger.jsonl", with the simulated time.
    void ledger(const std::string &json_fields);
    int fd_ = -1;
    std::string slave_, link_;
};

}  // namespace kitool
