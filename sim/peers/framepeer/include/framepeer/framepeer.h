// A scripted peer of two-byte big-endian length frames on 127.0.0.1 (a port of its own). It
// serves one connection at a time and plays its script on each:
//   echo            read one frame, send it back
//   echo all        the same for every frame until the connection closes
//   answer BYTES    read one frame, send BYTES in one frame
//   raw BYTES       send BYTES as they are (a header of its own, an over-long announced length)
//   pause MS        wait MS real milliseconds
//   silence         read frames and answer nothing
//   close           close the connection
//   reset           close it with a reset (SO_LINGER 0)
// After the script the frames that come are read and kept, unanswered. Every frame read is kept
// in received(); the peer never sends to any other address.
#pragma once

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace framepeer {

using Bytes = std::vector<uint8_t>;

struct Step {
    enum Kind { kEcho, kEchoAll, kAnswer, kRaw, kPause, kSilence, kClose, kReset } kind = kEcho;
    Bytes bytes;
    int ms = 0;
};

// Step helpers.
Step echo();
Step echo_all();
Step answer(Bytes body);
Step raw(Bytes bytes);
Step pause(int ms);
Step silence();
Step close();
Step reset();

// One step from words ("echo", "answer 0102..", "raw 00FF..", "pause 300", ...); false when bad.
bool parse_step(const std::vector<std::string> &words, Step *out);

// Two-byte big-endian length and the body.
Bytes frame(const Bytes &body);

// Reads one frame from the connection fd and puts its body in *body. `wait`, when given, is
// called before every read and may end the wait (false); without it the reads block. False
// when the wait ended, the connection closed or a read failed.
bool read_frame(int fd, Bytes *body, const std::function<bool()> &wait = {});
// Sends the frame of body (length and body) whole; false when the connection failed.
bool write_frame(int fd, const Bytes &body);

class Peer {
  public:
    explicit Peer(std::vector<Step> script);
    ~Peer();
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

    uint16_t port() const { return port_; }
    // The bodies of the frames read so far.
    std::vector<Bytes> received();
    // Waits (real time, at most ms) until n frames were read; false on time-out.
    bool wait_received(size_t n, int ms);
    // Connections accepted so far.
    int connections() const { return connections_.load(); }

  private:
    void run();
    void serve(int fd);
    // One frame, given up when the peer stops; kept in received_.
    bool take_frame(int fd, Bytes *body);

    std::vector<Step> script_;
    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Bytes> received_;
    std::thread thread_;
};

}  // namespace framepeer
