// The management server the terminal fetches its software from: a TCP server on loopback that
// speaks the management-host frames, with a scripted task table, block coding and faults.
#pragma once

#include <stdint.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct cJSON;

namespace mgmtsrv {

// LZSS + adaptive arithmetic coding (ring 4,096, look-ahead 60, threshold 2).
std::vector<uint8_t> lzari_encode(const uint8_t *data, size_t len);

struct Task {
    uint8_t type = 12, id = 1;
    std::string app, file, version, des_ver;
    std::vector<uint8_t> content;
    int64_t size = -1;  // announced size; -1: the content's
};

struct Script {
    uint8_t date[6] = {0x25, 0x03, 0x12, 0x10, 0x30, 0x00};  // BCD YY MM DD hh mm ss
    std::vector<Task> tasks;
    int parts = 1;
    std::string blocks = "plain";  // plain | lzari | alternate
    std::vector<uint8_t> table_override;  // raw records instead of the tasks' (when not empty)
    uint8_t ready5 = 0x00, ready6 = 0x00;
    uint8_t session_bytes[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    // Faults.
    std::map<int, int> status;       // command -> status byte of its answers
    std::map<int, bool> bad_crc;     // command -> a wrong CRC in its answers
    std::map<int, int> extra_bytes;  // command -> bytes sent after the CRC
    std::map<int, bool> long_length; // command -> length field 24,577
    std::map<int, bool> silent;      // command -> no answer
    int silent_ready = 0;            // READY requests left unanswered first
    int ready_delay_ms = 0;          // the READY answer comes this late
    int wrong_echo = 0;              // download answers with a wrong echo first
    bool length_mismatch = false;    // compressed blocks: 16-bit length one short
    int close_after_block = -1;      // close the connection after sending block k (from 1)
    bool wrong_proof = false;
};

// Parses a JSON script (see docs/tms.md); false on a malformed text.
bool parse_script(const std::string &json, Script *out, std::string *err);
// The JSON script of s; task i's content is read from content_files[i] (none when absent/empty).
std::string script_json(const Script &s, const std::vector<std::string> &content_files);

struct Frame {
    int64_t ms;
    uint8_t cmd;
    std::vector<uint8_t> raw;
    bool crc_ok;
};

class Server {
  public:
    // root: the terminal root ("" for none), for the keys file and the ledger.
    Server(std::string root, Script script);
    ~Server();
    int port() const { return port_; }
    void stop();
    std::vector<Frame> frames() const;
    std::vector<std::string> uploads(uint8_t cmd) const;  // JSON texts of 0x3D / 0xF1
    // The time stamp of the last 0x37, deciphered under key 1.
    std::vector<uint8_t> last_stamp() const;
    int connections() const { return connections_.load(); }
    void set_script(const Script &s);

  private:
    void serve();
    void session(int fd);
    bool answer(int fd, uint8_t cmd, const std::vector<uint8_t> &data, bool control = false);
    void record(const std::vector<uint8_t> &raw, bool crc_ok);
    void ledger_line(const std::string &line);
    void ledger_event(const char *name, ::cJSON *value);
    std::vector<uint8_t> table_data(const Script &s) const;
    std::shared_ptr<const Script> script() const;

    std::string root_;
    std::shared_ptr<const Script> script_;  // replaced whole, never changed in place
    int listen_fd_ = -1, port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread th_;
    mutable std::mutex mu_;
    std::vector<Frame> frames_;
    std::map<int, std::vector<std::string>> uploads_;
    std::vector<uint8_t> stamp_;
    uint8_t key1_[8], key2_[8];
    uint8_t expect_key_[8] = {};
    int echo_faults_left_ = 0, ready_silent_left_ = 0, blocks_sent_ = 0;
};

}  // namespace mgmtsrv
