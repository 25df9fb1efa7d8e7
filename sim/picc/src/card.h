// A scripted contactless card and the field of the simulated reader: ISO/IEC 14443 A or B
// activation, an APDU table for ISO 14443-4 cards and phones, MIFARE Classic 1K memory with its
// sector keys and access bits, and faults.
//
// Script, one statement a line ('#' starts a comment):
//   type A|B                  (default A)
//   uid HEX                   4, 7 or 10 bytes (type B: the 4-byte PUPI); zero bytes allowed
//   atqa HEX                  2 bytes (default by the UID size: 04 00, 44 00, 84 00)
//   sak HEX                   1 byte (default 08 for MIFARE Classic, else 20)
//   ats HEX                   type A ISO 14443-4 answer to select (default 05 78 80 70 02)
//   atqb HEX                  12 bytes (default 50, PUPI, 00 00 00 00, 00 71 85)
//   attrib HEX                1 byte, type B answer to ATTRIB (default 00)
//   mifare 1k                 MIFARE Classic 1K: 64 blocks, transport keys FF..FF, access FF 07 80 69
//   block N HEX               16 bytes into block N
//   value N VALUE             block N as a value block (addr N)
//   key SECTOR A|B HEX        the sector's key A or B (6 bytes)
//   access SECTOR HEX         the sector's access bytes 6..9 of its trailer
//   default SW1SW2            status of an APDU no rule matches (default 6D00)
//   apdu PATTERN => RESPONSE  PATTERN: the APDU bytes (header, Lc and data, Le), "??" any byte, a
//                             final "*" any rest; RESPONSE: data then SW1 SW2, "HH*N" N times
//   frame PATTERN => RESPONSE a raw frame of the transfer call and its answer
//   fault activation silent   the card never answers the activation
//   fault timeout N           the Nth APDU (1-based) gets no answer
//   fault leave N             the card leaves the field after its Nth operation
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace simpicc {

// Codes of the reader calls (korva_err.h).
enum : int {
    kStillThere = -2901,
    kBlockZero = -2904,
    kNoAuth = -2906,
    kWrongKey = -2907,
    kValue = -2908,
    kTimeout = -2910,
    kArg = -2951,
    kNoCard = -2953,
    kMulti = -2954,
    kActivate = -2955,
};

struct Rule {
    std::vector<int> pattern;  // -1 any byte
    bool rest = false;
    std::vector<uint8_t> response;
};

enum class State { Idle, Polled, Selected, Active, Halt };

struct Card {
    // script
    char type = 'A';
    std::vector<uint8_t> uid, atqa, sak, ats, atqb, attrib;
    bool mifare = false;
    std::array<std::array<uint8_t, 16>, 64> blocks{};
    std::vector<Rule> apdus, frames;
    uint8_t sw[2] = {0x6D, 0x00};
    bool silent_activation = false;
    int timeout_at = 0, leave_after = 0;
    // run
    State state = State::Idle;
    int auth_sector = -1;
    char auth_key = 0;
    int apdus_seen = 0, ops = 0;
};

// Parses a card script; false with *err set when a line is wrong.
bool parse_card(const std::string &script, Card *card, std::string *err);

struct Answer {
    int rc = 0;
    std::vector<uint8_t> data;
    char type = 0;
};

// The reader's field: the cards in it and every operation on them. Log lines go to log.
class Field {
  public:
    void put(Card c);
    void remove_all();
    size_t count() const { return cards_.size(); }

    Answer poll();
    Answer b_request();
    Answer antisel(char type, uint8_t atq0);
    Answer activate();
    Answer apdu(int cid, const std::vector<uint8_t> &command);
    Answer removal(char mode, int cid);
    Answer reset_carrier();
    Answer transfer(const std::vector<uint8_t> &frame);
    Answer authority(const std::vector<uint8_t> &serial, int block, char key_type,
                     const std::vector<uint8_t> &key);
    Answer operate(char op, int block, const std::vector<uint8_t> &data, int target);

    std::string dump() const;
    std::vector<std::string> log;

  private:
    Card *selected(bool active);
    bool halted() const;  // a card waits in the field for a new detection
    void counted(Card *c);  // one more operation: the card may leave
    void note(const std::string &line) { log.push_back(line); }
    std::vector<Card> cards_;
};

std::string hex(const uint8_t *p, size_t n);
inline std::string hex(const std::vector<uint8_t> &v) { return hex(v.data(), v.size()); }
// "12 00 34" or "120034"; false for odd or non-hex text.
bool parse_hex(const std::string &text, std::vector<uint8_t> *out);

}  // namespace simpicc
