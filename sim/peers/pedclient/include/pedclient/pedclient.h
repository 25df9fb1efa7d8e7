// A client of the PIN-entry daemon's socket "/tmp/PED_DAEMON_SERVER" (under the terminal root):
// requests {component, command, payload} with the 12-byte little-endian header, raw bytes, sent
// whole or in pieces, and answers read back with a time-out.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace pedclient {

struct Answer {
    uint32_t component = 0, command = 0, length = 0;
    std::vector<uint8_t> payload;
    // The leading result code (0 when the payload is shorter than 4 bytes).
    int32_t result() const;
};

enum Status { kAnswer = 0, kError = 2, kClosed = 3, kTimeout = 4 };

class Client {
  public:
    Client() = default;
    ~Client();
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    // Connects to the daemon's socket (path: a platform path, mapped through the root).
    // 0, or -1 with errno set.
    int connect(const std::string &platform_path = "/tmp/PED_DAEMON_SERVER");
    // Sends bytes whole, or in pieces of chunk bytes with gap_ms between them. 0 or -1.
    int send_raw(const std::vector<uint8_t> &bytes, size_t chunk = 0, int gap_ms = 0);
    int send_request(uint32_t component, uint32_t command, const std::vector<uint8_t> &payload,
                     size_t chunk = 0, int gap_ms = 0);
    // Sends one data byte carrying fd as SCM_RIGHTS ancillary data (fd < 0: the byte alone).
    int send_fd(int fd);
    // Waits for one whole answer, at most timeout_ms of real time.
    Status receive(Answer *answer, int timeout_ms);
    Status exchange(uint32_t component, uint32_t command, const std::vector<uint8_t> &payload,
                    Answer *answer, int timeout_ms);
    void close();
    int fd() const { return fd_; }

  private:
    int fd_ = -1;
};

// A connection kept by a client library between calls: made on first use; a request that fails
// on a kept connection is sent once more on a new one (the daemon drops idle connections).
class KeptClient {
  public:
    // The answer's result, or -1 when the daemon cannot be reached or answers less than a
    // result; answer (when given) receives the payload. close_after ends the connection.
    int request(uint32_t component, uint32_t command, const std::vector<uint8_t> &payload,
                std::vector<uint8_t> *answer, int timeout_ms, bool close_after = false);

  private:
    std::mutex mu_;
    Client client_;
};

std::vector<uint8_t> request_bytes(uint32_t component, uint32_t command,
                                   const std::vector<uint8_t> &payload);
// Hex text (blanks ignored) to bytes; false for a bad digit or an odd count.
bool from_hex(std::string_view hex, std::vector<uint8_t> *out);
std::string to_hex(const uint8_t *p, size_t n);

}  // namespace pedclient
