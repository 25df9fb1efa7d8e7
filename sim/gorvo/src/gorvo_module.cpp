// Hub verbs of libgorvo:
//   gorvo mode [script|daemon]  where the calls go (default daemon: the PIN daemon)
//   gorvo keys HEX ...          in script mode, the inventory: 16-byte records in hex
//   gorvo result CODE           in script mode, the result of every call (default 0)
//   gorvo next CALL             (the library) "RESULT script|daemon HEX|-"
#include <ctype.h>

#include <string>

#include "sim/hub.h"
#include "sim/protocol.h"

namespace sim {
namespace {

std::string g_keys;
int64_t g_result = 0;
bool g_daemon = true;

Reply gorvo_verb(Hub &h, const Request &r) {
    const char *usage = "gorvo: mode [script|daemon] | keys HEX ... | result CODE | next CALL";
    const std::string sub = r.words.size() > 1 ? r.words[1] : "";
    const std::string arg = r.words.size() > 2 ? r.words[2] : "";
    if (sub == "mode") {
        if (arg == "script" || arg == "daemon") {
            g_daemon = arg == "daemon";
            h.record("gorvo mode " + arg);
        } else if (!arg.empty()) {
            return Reply::error(usage);
        }
        return Reply::text(std::string(g_daemon ? "daemon" : "script") + "\n");
    }
    if (sub == "keys") {
        std::string all;
        for (size_t i = 2; i < r.words.size(); ++i) {
            const std::string &k = r.words[i];
            if (k.size() != 32) return Reply::error(usage);
            for (char c : k)
                if (!isxdigit(static_cast<unsigned char>(c))) return Reply::error(usage);
            all += k;
        }
        g_keys = all;
        h.record("gorvo keys " + std::to_string(all.size() / 32));
        return Reply::text("ok\n");
    }
    if (sub == "result") {
        auto v = parse_int(arg, INT32_MIN, INT32_MAX);
        if (!v) return Reply::error(usage);
        g_result = *v;
        h.record("gorvo result " + arg);
        return Reply::text("ok\n");
    }
    if (sub == "next") {
        return Reply::text(std::to_string(g_result) + (g_daemon ? " daemon " : " script ") +
                           (g_keys.empty() ? std::string("-") : g_keys) + "\n");
    }
    return Reply::error(usage);
}

void init_gorvo(Hub &h) {
    h.add_verb("gorvo", "gorvo [mode [script|daemon]|keys HEX ...|result CODE|next CALL] - key inventory library",
               gorvo_verb);
}

}  // namespace

SIM_HUB_MODULE(gorvo, init_gorvo);

}  // namespace sim
