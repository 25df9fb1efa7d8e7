// The external key-loading PIN pad on a simulated serial line: it connects to the relay socket of
// "simctl serial add /dev/ttyAMA3 relay /dev/socket/kmspad" and answers the TypeA frames or the
// TypeC commands of the key-management library from a scripted PED. Set up with control words
// (the library's control(), or "kmspad ctl WORDS" against the command's control socket):
//
//   mode a|c                 which protocol it speaks (a at the start)
//   answer SUB STATUS [HEX]  TypeA sub-command SUB (1-15) answers STATUS and one item per HEX;
//                            TypeC command Knn answers the result STATUS and the data HEX
//   fault WHAT [N]           TypeA: class08 (a class-0x08 answer first; the real one after the
//                            echo), silence, lrc, kind, class, cmd, flag, b1short (the key reply is
//                            the single byte N), b1zero (an all-zero key);
//                            TypeC: nak N, badlrc N, strayack, noeot, answerlen N (answer data
//                            padded with '0' to N characters), stx (answers framed STX/ETX)
//   clear                    no faults, no answers
//   frames                   the decoded frames, one a line: "+MS < TEXT" or "+MS > TEXT"
//   transcript               every byte run: "+S.mmm > HEX ..."
//
// The transport key it hands out for a 0xB1 request is 16 random bytes, put in a 64-byte block
// 00 10 KEY 00... raised to the received exponent modulo the received modulus. Flagged requests
// are deciphered, and flagged answers enciphered, with triple DES (K1 K2 K1) in ECB mode.
#pragma once

#include <stdint.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "serialpeer/serialpeer.h"

namespace kmspad {

using Bytes = std::vector<uint8_t>;

class Pad {
  public:
    Pad() = default;
    ~Pad();
    Pad(const Pad &) = delete;
    Pad &operator=(const Pad &) = delete;

    // Connects to the relay socket (a platform path) and starts answering; false when it never
    // answers.
    bool start(const std::string &relay_path, int timeout_ms = 3000);
    void stop();

    // One control command; "ok\n", an answer text, or "error: ...\n".
    std::string control(const std::vector<std::string> &words);

    std::vector<std::string> frames();
    std::string transcript_text() { return peer_.transcript_text(); }
    // The transport key handed out last (empty before).
    Bytes transport_key();
    // The deciphered data of the last flagged request.
    Bytes last_plain();

  private:
    void run();
    void run_a();
    void run_c();
    void note(char dir, const std::string &text);
    bool take_exact(size_t n, int timeout_ms, Bytes *out);
    void answer_a(const Bytes &frame);
    void answer_c(const std::string &payload);
    void send_c_frame(const std::string &payload, bool good);

    serialpeer::Peer peer_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    char mode_ = 'a';
    std::map<std::string, std::pair<int32_t, std::vector<Bytes>>> answers_;
    std::map<std::string, int> faults_;
    std::vector<std::string> frames_;
    Bytes key_;
    Bytes plain_;
    Bytes held_;  // a TypeA answer held back until after the echo
    int64_t start_ms_ = 0;
};

// "0A0b" -> bytes; false on anything else.
bool unhex(const std::string &text, Bytes *out);

}  // namespace kmspad
