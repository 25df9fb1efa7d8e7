// See platform_term.h.
#include "platform_term.h"

#include <fstream>
#include <sstream>
#include <vector>

#include "sim/client.h"
#include "syscore/logger.h"
#include "syscore/properties.h"
#include "syscore/termroot.h"

// Gives the tests a text view of the main log and a property setter, both through requests to the
// simulator's hub. The log file is not cut; attaching or clearing moves g_log_from to its current
// end, and the readers look only past that offset. plat_attach has to run first on each new
// terminal, because the offset and the open clients belong to the previous root.
extern "C" void property_client_dtor(void);

namespace pedtest {
namespace {

size_t g_log_from = 0;

std::string main_log() {
    // The flush comes before the read so that the file holds what was logged up to now.
    sim::hub_request({"log", "flush"});
    std::ifstream in(std::string(term_root()) + "/sim/log/main.log", std::ios::binary);
    std::ostringstream o;
    o << in.rdbuf();
    return o.str();
}

// The messages ("<time> <pid> <prio> <tag>: <message>") after the clear point.
std::vector<std::string> messages() {
    std::string all = main_log();
    std::vector<std::string> out;
    // A file shorter than the mark reads as empty; substr would throw there.
    std::istringstream in(all.size() > g_log_from ? all.substr(g_log_from) : std::string());
    std::string line;
    while (std::getline(in, line)) {
        size_t c = line.find(": ");
        // Cuts at the first ": " only, so a later one stays in the message.
        out.push_back(c == std::string::npos ? line : line.substr(c + 2));
    }
    return out;
}

}  // namespace

void plat_attach() {
    property_client_dtor();
    property_init();
    log_close_all();
    g_log_from = main_log().size();
}

void plat_set_property(const char *key, const char *value) {
    if (value && *value)
        sim::hub_request({"prop", "set", key, value});
    else
        sim::hub_request({"prop", "set", key});
}

std::string plat_last_log() {
    auto m = messages();
    return m.empty() ? std::string() : m.back();
}

int plat_log_count(const char *text) {
    int n = 0;
    for (const std::string &m : messages()) n += m.find(text) != std::string::npos;
    return n;
}

void plat_clear_log() { g_log_from = main_log().size(); }

}  // namespace pedtest
