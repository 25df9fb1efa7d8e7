// A scripted peer on a simulated serial line: it connects to the relay socket that the hub
// serves for a port, sends bytes, waits, expects bytes within a time, and keeps a time-stamped
// transcript of both directions. A reader thread collects what the terminal sends at all times.
//
//   serialpeer::Peer pad;
//   pad.connect("/dev/socket/pinpad");            // a platform path, mapped under the root
//   pad.send({0x02, 0x00, 0x03, 0x41});
//   bool ok = pad.expect({0x06}, 500);            // within 500 ms of real time
//   std::cout << pad.transcript_text();           // "+0.012 > 02 00 03 41" ...
#pragma once

#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace serialpeer {

using Bytes = std::vector<uint8_t>;

struct Entry {
    int64_t us;     // since the connection, real time
    char dir;       // '>' peer to terminal, '<' terminal to peer
    Bytes bytes;
};

class Peer {
  public:
    Peer() = default;
    ~Peer();
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

    // Connects to the relay socket at a platform path (through the terminal root); retried until
    // timeout_ms passes. False when it never answers.
    bool connect(const std::string &platform_path, int timeout_ms = 2000);
    void close();
    bool connected() const { return fd_ >= 0; }

    bool send(const Bytes &bytes);
    bool send(const std::string &text) { return send(Bytes(text.begin(), text.end())); }
    // Sends the bytes one at a time, gap_ms apart.
    bool send_slowly(const Bytes &bytes, int gap_ms);
    void wait_ms(int ms);

    // Waits up to timeout_ms for the next want.size() received bytes and compares them; the bytes
    // are consumed either way. True when they came and match.
    bool expect(const Bytes &want, int timeout_ms);
    // The next n received bytes (fewer when timeout_ms passes first), consumed.
    Bytes take(size_t n, int timeout_ms);
    // Everything received and not yet taken.
    Bytes pending();

    std::vector<Entry> transcript();
    // One line per entry: "+S.mmm > HEX HEX ...".
    std::string transcript_text();

  private:
    void reader();

    int fd_ = -1;
    int wake_[2] = {-1, -1};
    int64_t start_us_ = 0;
    std::thread thread_;
    std::mutex mu_;
    std::condition_variable cv_;
    Bytes inbox_;
    std::vector<Entry> log_;
};

// "02 00 0A", "02000a" or "02,00,0a" to bytes; false on anything else.
bool parse_hex(const std::string &text, Bytes *out);
std::string hex(const Bytes &bytes);

}  // namespace serialpeer
