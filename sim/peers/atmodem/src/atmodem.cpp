// The cellular module's AT side (see atmodem/atmodem.h).
#include "atmodem/atmodem.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>

#include "sim/client.h"
#include "syscore/termroot.h"

namespace atmodem {
namespace {

// The monotonic clock, so a change of the system time can't bend the times in the command log.
int64_t now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The masters are non-blocking, so a full pty buffer shows as EAGAIN; the loop then sleeps 1 ms
// and tries again until the reader has made room. Any other error gives up and leaves the rest
// unsent.
void write_all(int fd, const std::string &s) {
    size_t done = 0;
    while (done < s.size()) {
        ssize_t n = write(fd, s.data() + done, s.size() - done);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            poll(nullptr, 0, 1);
            continue;
        }
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

}  // namespace

Modem::~Modem() { stop(); }

// Does nothing when the thread already runs. After a failure, the lines completed so far stay in
// lines_ until stop() releases them.
bool Modem::start() {
    if (thread_.joinable()) return true;
    t0_ = now_ms();
    for (const char *path : {"/dev/mux1", "/dev/ttyAMA1"}) {
        int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0) return false;
        char name[128];
        if (ptsname_r(m, name, sizeof name) != 0) return false;
        // Raw and without echo from the start: an opener that sets nothing sees bytes as sent.
        struct termios t;
        tcgetattr(m, &t);
        cfmakeraw(&t);
        t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(m, TCSANOW, &t);
        // Keeps read() in run() from blocking the single thread that serves both lines;
        // write_all() copes with the EAGAIN this brings.
        fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK);
        std::string link = term::map_path(path);
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(link).parent_path(), ec);
        // A link left by an earlier run would make symlink() fail, as it doesn't replace an
        // existing name.
        unlink(link.c_str());
        if (symlink(name, link.c_str()) != 0) return false;
        Line l;
        l.master = m;
        // Held open so that the master never reports a hang-up between the terminal's opens.
        l.slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (l.slave >= 0) tcsetattr(l.slave, TCSANOW, &t);
        l.link = link;
        lines_.push_back(l);
    }
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    stop_ = false;
    // Started last: run() uses lines_ and wake_ without a lock, so both must be complete by now
    // and stay unchanged until stop() has joined the thread.
    thread_ = std::thread([this] { run(); });
    return true;
}

// The order matters: raise the flag, wake the thread, join it, and only then close the descriptors
// it was polling.
void Modem::stop() {
    if (thread_.joinable()) {
        stop_ = true;
        // Ends the poll in run() at once instead of after its timeout of up to 200 ms.
        if (write(wake_[1], "x", 1) < 0) {
        }
        thread_.join();
    }
    for (Line &l : lines_) {
        if (l.master >= 0) close(l.master);
        if (l.slave >= 0) close(l.slave);
        unlink(l.link.c_str());
    }
    lines_.clear();
    for (int &fd : wake_) {
        if (fd >= 0) close(fd);
        // Marks the descriptor as closed, so a second stop(), such as the destructor's, doesn't
        // close a number that may have been reused.
        fd = -1;
    }
}

// Compares mapped paths, because lines_ stores the link under the terminal root. Gives -1 for an
// unknown path or before start().
int Modem::master(const std::string &platform_path) const {
    std::string link = term::map_path(platform_path);
    for (const Line &l : lines_)
        if (l.link == link) return l.master;
    return -1;
}

// Replaces any earlier answer for the same command. handle() looks up the exact text, so case and
// inner blanks count.
void Modem::script(const std::string &command, const Answer &a) {
    std::lock_guard<std::mutex> g(mu_);
    scripts_[command] = a;
}

void Modem::clear_scripts() {
    std::lock_guard<std::mutex> g(mu_);
    scripts_.clear();
}

std::vector<LoggedCommand> Modem::commands_logged() {
    std::lock_guard<std::mutex> g(mu_);
    return log_;
}

// Takes no lock itself: commands_logged() does, and mu_ can't be locked twice by one thread.
std::vector<std::string> Modem::commands() {
    std::vector<std::string> out;
    for (auto &c : commands_logged()) out.push_back(c.line);
    return out;
}

void Modem::clear_log() {
    std::lock_guard<std::mutex> g(mu_);
    log_.clear();
}

// Built in three layers, each overwriting the one before: built-in values, the hub's report, the
// scenario's fields. If the hub request fails, the built-in values stand.
Facts Modem::facts() {
    Facts f;
    std::string body;
    if (use_hub && sim::hub_request({"wl", "at"}, &body) == 0) {
        size_t a = 0;
        while (a < body.size()) {
            size_t nl = body.find('\n', a);
            const std::string line = body.substr(a, nl == std::string::npos ? std::string::npos : nl - a);
            // Only the first blank separates key from value, so a value may contain blanks. A line
            // without one is all key, with an empty value.
            const size_t sp = line.find(' ');
            const std::string key = line.substr(0, sp), value = sp == std::string::npos ? "" : line.substr(sp + 1);
            if (key == "sim") f.sim_present = value == "1";
            else if (key == "imsi") f.imsi = value;
            else if (key == "iccid") f.iccid = value;
            else if (key == "csq") f.csq = value;
            else if (key == "cgreg") f.cgreg = value;
            else if (key == "cops") f.cops = value;
            else if (key == "mcc") f.mcc = value;
            else if (key == "mnc") f.mnc = value;
            // The last line may lack a newline. Without this break, npos + 1 would wrap to 0 and
            // the loop would start over for ever.
            if (nl == std::string::npos) break;
            a = nl + 1;
        }
    }
    // Read on the module's thread without mu_, so the fields have to be set before commands
    // arrive.
    const State &s = state;
    if (s.sim_present) f.sim_present = *s.sim_present;
    // Tests whether the optional is set, not whether its text is empty, so a scenario can also
    // force an empty value.
    for (auto [from, to] : {std::pair{&s.imsi, &f.imsi}, {&s.iccid, &f.iccid}, {&s.csq, &f.csq}, {&s.cgreg, &f.cgreg},
                            {&s.cops, &f.cops}, {&s.manufacturer, &f.manufacturer}, {&s.model, &f.model},
                            {&s.revision, &f.revision}, {&s.mcc, &f.mcc}, {&s.mnc, &f.mnc}})
        if (*from) *to = **from;
    return f;
}

// known separates two kinds of empty body: "AT+COPS=3,0" is understood and gets a bare OK, while
// an unknown command gets ERROR.
std::string Modem::default_answer(const std::string &c, bool *known) {
    *known = true;
    // Collected anew for each command, so a change in the hub shows in the very next answer.
    const Facts s = facts();
    const std::string cell = s.mcc + "," + s.mnc + ",";
    if (c == "AT%TSIM") return s.sim_present ? "%TSIM 1" : "%TSIM 0";
    if (c == "AT+CSQ") return "+CSQ: " + s.csq;
    if (c == "AT+CIMI") return s.sim_present ? s.imsi : "+CME ERROR: 10";
    if (c == "AT+CCID") return "+CCID: " + s.iccid;
    if (c == "ATI")
        return "Manufacture: " + s.manufacturer + "\r\nModel: " + s.model + "\r\nRevision: " + s.revision;
    if (c == "AT+CGMI") return "+CGMI: " + s.manufacturer;
    if (c == "AT+CGMR") return "+CGMR: " + s.revision;
    if (c == "AT+CGREG?") return "+CGREG: " + s.cgreg;
    if (c == "AT+COPS=3,0") return "";
    if (c == "AT+COPS?") return "+COPS: " + s.cops;
    if (c == "AT^SMOND")
        return "^SMOND: " + cell + "1A2B,3C4D,25,62,40,0,0,0,0,0,0," + cell + "1A2C,3C4E,26,63,30," + cell +
               "1A2D,3C4F,27,64,28," + cell + "1A2E,3C50,28,65,26," + cell + "1A2F,3C51,29,66,24," + cell +
               "1A30,3C52,30,67,22," + cell + "1A31,3C53,31,68,20,";
    if (c == "AT+CCED=0,1") return "+CCED: " + cell + "1A2B,3C4D,25,62,40,0,0,0,0,0,0";
    if (c == "AT+MCELL=0,21") {
        // Seven records that differ only in the digit i: for i = 2 the line has LAC:1A22, ID:3C42,
        // ARFCN:62 and RxLev:42.
        std::string out;
        for (int i = 0; i < 7; ++i)
            out += "MCC:" + s.mcc + ", MNC:" + s.mnc + ", LAC:1A2" + std::to_string(i) + ", ID:3C4" + std::to_string(i) +
                   ", BSIC:25, ARFCN:6" + std::to_string(i) + ", RxLev:4" + std::to_string(i) + "\r\n";
        return out;
    }
    *known = false;
    return "";
}

void Modem::handle(Line &l, const std::string &cmd) {
    Answer a;
    bool scripted = false;
    {
        // The lock covers only the log and the lookup. It is released before the hub request, the
        // delays and the writes, so tests can reach the log meanwhile. A command is logged even if
        // it then gets no answer.
        std::lock_guard<std::mutex> g(mu_);
        log_.push_back({now_ms() - t0_, cmd});
        auto it = scripts_.find(cmd);
        if (it != scripts_.end()) {
            a = it->second;
            scripted = true;
            // a is already a copy, so erasing the entry doesn't touch it. A one-time answer is
            // used up even while all_silent holds it back.
            if (!a.repeat) scripts_.erase(it);
        }
    }
    if (all_silent || a.silent) return;
    bool known = true;
    std::string body = scripted && !a.use_default ? a.text : default_answer(cmd, &known);
    std::string out = body.empty() ? "" : "\r\n" + body + "\r\n";
    if (!known && !scripted) out = "\r\nERROR\r\n";
    else if (a.ok) out += "\r\nOK\r\n";
    // Done after the framing, so the line ends and "OK" are inverted too: CR, 0x0D, goes out as
    // 0xF2.
    if (a.garble)
        for (char &ch : out) ch = static_cast<char>(~static_cast<unsigned char>(ch));
    // Sleeps on the module's only thread, so the other line waits as well.
    if (a.delay_ms > 0) poll(nullptr, 0, a.delay_ms);
    // The cut counts from the leading CR LF: 4 sends "\r\n+C" first and "SQ: ..." after the pause.
    // A position at or past the end sends everything in one write.
    if (a.split_at >= 0 && static_cast<size_t>(a.split_at) < out.size()) {
        write_all(l.master, out.substr(0, static_cast<size_t>(a.split_at)));
        poll(nullptr, 0, 50);
        write_all(l.master, out.substr(static_cast<size_t>(a.split_at)));
    } else {
        write_all(l.master, out);
    }
}

void Modem::run() {
    while (!stop_) {
        std::vector<struct pollfd> p;
        // Rebuilt each round in the order of lines_, so p[i] belongs to lines_[i]; the wake pipe
        // comes last and is never read, since stop_ is set before it is written.
        for (Line &l : lines_) p.push_back({l.master, POLLIN, 0});
        p.push_back({wake_[0], POLLIN, 0});
        if (poll(p.data(), p.size(), 200) < 0 && errno != EINTR) break;
        for (size_t i = 0; i < lines_.size(); ++i) {
            Line &l = lines_[i];
            if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
            char buf[512];
            ssize_t n = read(l.master, buf, sizeof buf);
            if (n <= 0) {
                // No slave open (EIO after the last close): wait a little before polling again.
                if (p[i].revents & POLLHUP) poll(nullptr, 0, 5);
                continue;
            }
            l.pending.append(buf, static_cast<size_t>(n));
            size_t cr;
            // A read may bring half a command or several. Each complete one is answered in turn,
            // and an unfinished tail stays in pending for the next read.
            while ((cr = l.pending.find('\r')) != std::string::npos) {
                std::string cmd = l.pending.substr(0, cr);
                l.pending.erase(0, cr + 1);
                while (!cmd.empty() && (cmd[0] == '\n' || cmd[0] == ' ')) cmd.erase(0, 1);
                // A bare CR leaves nothing to handle and is neither logged nor answered.
                if (!cmd.empty()) handle(l, cmd);
            }
            // Drops the LF that a sender ending its lines with CR LF leaves behind.
            if (l.pending == "\n") l.pending.clear();
        }
    }
}

}  // namespace atmodem
