// A scripted virtual smart card: answers to reset, PPS, a T=0 or T=1 engine over an APDU table,
// and faults on demand. The reader hands it the terminal's bytes and takes its answer bytes.
//
// Script, one statement a line ('#' starts a comment):
//   atr HEX|silent           answer to a cold reset
//   warm HEX|silent          answer to a warm reset (default: as the cold one)
//   pps echo|silent|HEX      answer to a PPS request (default echo)
//   ifs echo|silent          T=1: answer to the terminal's S(IFS request) (default echo)
//   default SW1SW2           status for commands that no rule matches (default 6D00)
//   apdu PATTERN => RESPONSE [; OPTION...]
//        PATTERN: hex bytes of the command (T=0: header, then data), "??" any byte, a final "*"
//        any rest. RESPONSE: data then SW1 SW2; "HH*N" is the byte HH N times.
//        T=0 options: proc HEX (procedure bytes before INS), each (INS xor FF before every data
//        byte), raw (status at once, no data taken), in (the command carries P3 data bytes).
//        T=1 options: wtx N, abort, sreq PCB[INF] (S-requests sent before the answer).
//   fault N[-[M]] lrc|nad|len|silent|cut|seq   T=1: the card's Nth block since reset (1-based)
//   protocol 0|1             the engine (default: what TD1 of the cold ATR names)
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace simicc {

struct Rule {
    std::vector<int> pattern;  // -1 any byte
    bool rest = false;         // pattern ends with "*"
    std::vector<uint8_t> response;  // data, SW1, SW2
    std::vector<uint8_t> proc;
    std::vector<uint8_t> stall;  // T=0: sent again and again after the header instead of an answer
    bool each = false, raw = false, in = false;
    std::vector<std::vector<uint8_t>> srequests;  // T=1: PCB then information field
};

struct Fault {
    int from = 0, to = 0;  // to 0: open-ended
    std::string kind;
};

class Card {
public:
    // Parses a script; false with *err set when a line is wrong.
    bool load(const std::string &script, std::string *err);
    // Fuzz mode: every byte the card sends comes from data, whatever the terminal sends.
    void load_fuzz(const uint8_t *data, size_t size);

    void reset(bool warm);
    void deactivate();
    bool powered() const { return powered_; }
    void receive(const uint8_t *p, size_t n);
    // The next byte the card sends; false while it stays silent.
    bool pop(uint8_t *b);
    int protocol() const { return protocol_; }

private:
    void on_t0_byte(uint8_t b);
    void on_t1_block();
    void t0_answer();
    void t1_send(uint8_t pcb, const std::vector<uint8_t> &inf, bool fresh = true);
    void t1_send_chunk();
    void t1_next_after_request();
    const Rule *find(const std::vector<uint8_t> &cmd, bool header_only) const;
    void emit(const std::vector<uint8_t> &v) { out_.insert(out_.end(), v.begin(), v.end()); }

    // script
    std::vector<uint8_t> atr_cold_, atr_warm_;
    bool cold_silent_ = false, warm_silent_ = false, warm_set_ = false;
    std::string pps_mode_ = "echo";
    std::vector<uint8_t> pps_answer_;
    bool ifs_silent_ = false;
    uint8_t def_sw1_ = 0x6D, def_sw2_ = 0x00;
    std::vector<Rule> rules_;
    std::vector<Fault> faults_;
    int protocol_ = 0;
    bool fuzz_ = false;
    std::vector<uint8_t> fuzz_bytes_;
    size_t fuzz_pos_ = 0;

    // run state
    bool powered_ = false, fresh_ = false;
    std::deque<uint8_t> out_;
    std::vector<uint8_t> in_;
    // T=0
    const Rule *t0_rule_ = nullptr;
    std::vector<uint8_t> t0_cmd_;
    size_t t0_want_ = 0;
    std::vector<uint8_t> t0_pending_;  // data waiting for GET RESPONSE
    std::vector<uint8_t> stall_;       // repeated while stall_left_ bytes remain, then silence
    size_t stall_left_ = 0;
    // T=1
    int ns_ = 0, nr_ = 0, ifsd_ = 32, blocks_ = 0;
    std::vector<uint8_t> t1_cmd_, t1_resp_;
    size_t t1_off_ = 0;
    bool t1_chaining_ = false;
    std::vector<uint8_t> t1_last_;
    std::deque<std::vector<uint8_t>> t1_sreq_;
};

// Hex helpers shared by the simulator's card tools.
std::string hex(const uint8_t *p, size_t n, const char *sep = " ");
// Parses "3B 00" or "3B00"; false for odd or non-hex text.
bool parse_hex(const std::string &text, std::vector<uint8_t> *out);

}  // namespace simicc
