// Hub verbs of the microphone:
//   mic sim|alsa                    who serves captures: the simulated microphone (default) or
//                                   the sound library (a test's private configuration)
//   mic source zeros|count|file PATH  what the microphone hears
//   mic fail eagain N|short N|overrun N|suspend N|status|open ERRNO   faults of the next opens
//   mic clear                       zeros, no faults
//   mic get                         "sim" or "alsa"; mic script: the lines a capture reads
#include <string>

#include "sim/hub.h"
#include "sim/protocol.h"

namespace sim {
namespace {

struct Mic {
    bool alsa = false;
    std::string source = "zeros";
    std::string faults;  // lines
};
Mic g;

std::string w(const Request &r, size_t i) { return i < r.words.size() ? r.words[i] : ""; }

Reply mic_verb(Hub &h, const Request &r) {
    std::string sub = w(r, 1);
    if (sub == "sim" || sub == "alsa") {
        g.alsa = sub == "alsa";
        return Reply::text("ok\n");
    }
    if (sub == "source") {
        std::string s = w(r, 2);
        if (s == "zeros" || s == "count") {
            g.source = s;
        } else if (s == "file" && !w(r, 3).empty() && w(r, 3)[0] == '/') {
            g.source = "file " + w(r, 3);
        } else {
            return Reply::error("mic source zeros|count|file PATH");
        }
        return Reply::text("ok\n");
    }
    if (sub == "fail") {
        std::string f = w(r, 2);
        if (f == "status") {
            g.faults += "status 1\n";
            return Reply::text("ok\n");
        }
        if (f == "eagain" || f == "short" || f == "overrun" || f == "suspend" || f == "open") {
            auto n = parse_int(w(r, 3), 0, 1000000);
            if (!n) return Reply::error("mic fail " + f + " N");
            g.faults += f + " " + std::to_string(*n) + "\n";
            h.record("mic fault " + f + " " + std::to_string(*n));
            return Reply::text("ok\n");
        }
        return Reply::error("mic fail eagain N|short N|overrun N|suspend N|status|open ERRNO");
    }
    if (sub == "clear") {
        g = Mic{};
        return Reply::text("ok\n");
    }
    if (sub == "script") return Reply::text("source " + g.source + "\n" + g.faults);
    if (sub.empty() || sub == "get") return Reply::text(g.alsa ? "alsa\n" : "sim\n");
    return Reply::error("mic: sim|alsa | source ... | fail ... | clear | get | script");
}

void init_mic(Hub &h) {
    h.add_verb("mic", "mic [sim|alsa|source zeros|count|file P|fail F N|clear|get|script] - the microphone",
               mic_verb);
}

}  // namespace

SIM_HUB_MODULE(mic, init_mic);

}  // namespace sim
