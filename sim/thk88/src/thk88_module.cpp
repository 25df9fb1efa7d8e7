// Hub module "thk88": the simulated cipher chip's node and behaviour (see sim/thk88.h).
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "sim/hub.h"
#include "sim/protocol.h"
#include "sim/thk88.h"

namespace sim {
namespace {

// Lets a test steer the simulated chip through hub commands: it creates or removes the node file
// and stores forced answers and overlong-length switches in a shared region that the chip reads
// while serving requests. init_thk88 must fetch the region first; if that yields null, the command
// replies with an error and the status text is empty. Commands that change something are recorded
// and answered with the new state, while get and log only read.
Thk88Shm *g_region = nullptr;

std::string describe(Hub &h) {
    struct stat st;
    std::string s = "thk88 ";
    s += stat(h.path("/dev/thk88").c_str(), &st) == 0 ? "present" : "absent";
    for (int op = 1; op <= 6; ++op) {
        if (int a = g_region->refuse[op].load()) s += " refuse " + std::to_string(op) + " " + std::to_string(a);
    }
    if (g_region->long_sig.load()) s += " longsig";
    if (g_region->long_out.load()) s += " longout";
    return s + "\n";
}

Reply thk88_verb(Hub &h, const Request &r) {
    if (!g_region) return Reply::error("thk88: no shared region");
    std::string sub = r.words.size() > 1 ? r.words[1] : "";
    std::string a1 = r.words.size() > 2 ? r.words[2] : "", a2 = r.words.size() > 3 ? r.words[3] : "";
    std::string node = h.path("/dev/thk88");
    if (sub.empty() || sub == "get") return Reply::text(describe(h));
    if (sub == "present") {
        mkdir(h.path("/dev").c_str(), 0755);
        // Opening the stream creates the file; success is judged by the access check after it, not
        // by the stream.
        std::ofstream(node).flush();
        if (access(node.c_str(), F_OK) != 0) return Reply::error("thk88: cannot create " + node);
    } else if (sub == "absent") {
        // The result is ignored, so removing an absent node also succeeds.
        unlink(node.c_str());
    } else if (sub == "refuse") {
        auto op = parse_int(a1, 1, 6);
        auto answer = parse_int(a2, INT32_MIN, INT32_MAX);
        if (!op || !answer) return Reply::error("thk88 refuse OP(1..6) ANSWER");
        // Storing 0 lifts the refusal: "refuse 3 5" makes operation 3 answer 5 and "refuse 3 0"
        // restores its real answer.
        g_region->refuse[*op].store(static_cast<int32_t>(*answer));
    } else if (sub == "longsig" || sub == "longout") {
        if (a1 != "on" && a1 != "off") return Reply::error("thk88 " + sub + " on|off");
        (sub == "longsig" ? g_region->long_sig : g_region->long_out).store(a1 == "on" ? 1 : 0);
    } else if (sub == "reset") {
        // Clears the settings only; the node stays as it is.
        for (auto &v : g_region->refuse) v.store(0);
        g_region->long_sig.store(0);
        g_region->long_out.store(0);
    } else if (sub == "log") {
        std::ifstream in(h.path("/sim/calls.log"));
        std::string line, out;
        while (std::getline(in, line)) {
            if (line.find(" thk88_") != std::string::npos) out += line + "\n";
        }
        return Reply::text(out);
    } else {
        return Reply::error("thk88: get | present | absent | refuse OP ANSWER | longsig on|off | longout on|off | "
                            "reset | log");
    }
    // describe ends with a newline, which is cut off for the record.
    h.record(describe(h).substr(0, describe(h).size() - 1));
    return Reply::text(describe(h));
}

void init_thk88(Hub &h) {
    g_region = static_cast<Thk88Shm *>(h.region(kThk88Region, sizeof(Thk88Shm)));
    h.add_verb("thk88", "thk88 [get|present|absent|refuse OP ANSWER|longsig on|off|longout on|off|reset|log] - "
                        "the simulated THK88 cipher chip",
               thk88_verb);
    h.add_status([](Hub &hub) { return g_region ? describe(hub) : std::string(); });
}

}  // namespace

SIM_HUB_MODULE(thk88, init_thk88);

}  // namespace sim
