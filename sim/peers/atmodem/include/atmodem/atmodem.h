// The cellular module's AT side. It makes one pty per line, links the slaves at "/dev/mux1" and
// "/dev/ttyAMA1" under the terminal root (as `socat PTY,link=...` does), holds the masters and
// keeps the lines raw with echo off, so a program that opens them without settings sees the bytes
// as sent. A command ends at CR; it is answered "\r\n<answer>\r\n\r\nOK\r\n" from the module's
// state (SIM, IMSI, ICCID, signal, registration, operator, cells: by default the hub's cellular
// module "wl", so they agree with the OsWl* calls) unless the scenario replaces,
// delays, splits or garbles the answer, drops "OK" or stays silent. Every command is logged with
// its time.
//
//   atmodem::Modem m;
//   m.start();                                  // ptys linked under TERMINAL_ROOT
//   m.state.csq = "20,99";
//   m.script("AT+CIMI", {.text = "310260000000001"});
//   ... the terminal's AT exchange ...
//   m.commands();                               // {"AT%TSIM", "AT+CSQ"}
#pragma once

#include <stdint.h>

#include <atomic>
#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace atmodem {

struct Answer {
    std::string text;          // the answer's body (the module's own when use_default)
    bool use_default = false;  // answer from the module state
    bool ok = true;            // "OK" after the body
    bool silent = false;       // no answer at all
    int delay_ms = 0;          // real time before the answer
    int split_at = -1;         // the answer in two writes, 50 ms apart, cut at this byte
    bool garble = false;       // every byte of the answer inverted
    bool repeat = true;        // stays for later commands (false: used once)
};

// What the module reports. Each field starts unset: then the hub's cellular module ("wl at": SIM
// presence of the selected slot, its IMSI and ICCID, the signal as "+CSQ", registration, operator,
// the cells' country and network codes) answers, or without a hub the built-in value of Facts.
// A field the scenario sets wins.
struct State {
    std::optional<bool> sim_present;
    std::optional<std::string> imsi;
    std::optional<std::string> iccid;
    std::optional<std::string> csq;
    std::optional<std::string> cgreg;
    std::optional<std::string> cops;
    std::optional<std::string> manufacturer;
    std::optional<std::string> model;
    std::optional<std::string> revision;
    std::optional<std::string> mcc;
    std::optional<std::string> mnc;
};

struct Facts {
    bool sim_present = true;
    std::string imsi = "432110123456789";
    std::string iccid = "89981100000000000012";
    std::string csq = "20,99";
    std::string cgreg = "0,1";
    std::string cops = "0,0,\"IR-TCI\",2";
    std::string manufacturer = "Zerolink";
    std::string model = "MG323-B";
    std::string revision = "11.810.01.00.00";
    std::string mcc = "432";
    std::string mnc = "11";
};

struct LoggedCommand {
    int64_t ms;  // real time since start
    std::string line;
};

class Modem {
  public:
    Modem() = default;
    ~Modem();
    Modem(const Modem &) = delete;
    Modem &operator=(const Modem &) = delete;

    // Makes the ptys and links them under the root ("/dev/mux1", "/dev/ttyAMA1"); false on failure.
    bool start();
    void stop();
    // The master of the line at a platform path (tests read the line settings through it).
    int master(const std::string &platform_path) const;

    // Scenario: the answer to one command (its text before the CR, e.g. "AT+CSQ").
    void script(const std::string &command, const Answer &a);
    void clear_scripts();
    // All commands answered silently.
    std::atomic<bool> all_silent{false};

    State state;  // set before the exchange
    // Answers from the hub's cellular module where the scenario set nothing (false: Facts only).
    std::atomic<bool> use_hub{true};
    // What the module reports now: Facts, then the hub's module, then the fields of state.
    Facts facts();
    std::vector<LoggedCommand> commands_logged();
    std::vector<std::string> commands();
    void clear_log();

    // The module's own answer body to a command ("" for one it does not know: "ERROR").
    std::string default_answer(const std::string &command, bool *known);

  private:
    struct Line {
        int master = -1;
        int slave = -1;
        std::string link;
        std::string pending;
    };
    void run();
    void handle(Line &l, const std::string &cmd);

    std::vector<Line> lines_;
    std::map<std::string, Answer> scripts_;
    std::vector<LoggedCommand> log_;
    std::mutex mu_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    int wake_[2] = {-1, -1};
    int64_t t0_ = 0;
};

}  // namespace atmodem
