// Hub module "random": switches the terminal's random call between the PC's getrandom(2), a seeded
// deterministic stream and failures (see sim/random.h).
#include <string>

#include "sim/hub.h"
#include "sim/protocol.h"
#include "sim/random.h"

namespace sim {
namespace {

// Stays null until init_random has run. The verb and the status line both test it before calling
// describe(), which dereferences it unchecked.
RandomShm *g_region = nullptr;

std::string describe() {
    static const char *names[] = {"real", "seeded", "fail"};
    uint32_t m = g_region->mode.load();
    // The bound keeps an unexpected mode in the shared region from indexing past the three names.
    std::string s = "random " + std::string(m < 3 ? names[m] : "?");
    if (m == kRandomSeeded) s += " seed " + std::to_string(g_region->seed.load());
    if (m == kRandomFail) s += " after " + std::to_string(g_region->fail_after.load());
    s += " chunk " + std::to_string(g_region->chunk.load()) + "\n";
    return s;
}

Reply random_verb(Hub &h, const Request &r) {
    if (!g_region) return Reply::error("random: no shared region");
    std::string sub = r.words.size() > 1 ? r.words[1] : "";
    std::string arg = r.words.size() > 2 ? r.words[2] : "";
    // Returns before the generation is raised, so looking at the settings does not restart any
    // program's stream.
    if (sub.empty() || sub == "get") return Reply::text(describe());
    if (sub == "real") {
        g_region->mode.store(kRandomReal);
    } else if (sub == "seed") {
        auto v = parse_int(arg, 0, INT64_MAX);
        if (!v) return Reply::error("random seed N (N from 0)");
        g_region->seed.store(static_cast<uint64_t>(*v));
        g_region->mode.store(kRandomSeeded);
    } else if (sub == "chunk") {
        auto v = parse_int(arg, 0, 1 << 30);
        if (!v) return Reply::error("random chunk C (0: no limit)");
        // The chunk is independent of the mode: it stays in force through later real, seed and
        // fail commands until set to 0.
        g_region->chunk.store(static_cast<uint32_t>(*v));
    } else if (sub == "fail") {
        // Without AFTER the budget is 0, so the next call already fails. The upper limit, 1 << 30,
        // fits the 32-bit field.
        auto v = arg.empty() ? std::optional<int64_t>(0) : parse_int(arg, 0, 1 << 30);
        if (!v) return Reply::error("random fail [AFTER]");
        g_region->fail_after.store(static_cast<uint32_t>(*v));
        g_region->mode.store(kRandomFail);
    } else {
        return Reply::error("random: get | real | seed N | chunk C | fail [AFTER]");
    }
    // Raised after the new values are stored, so a client that loads the new count also loads the
    // seed that belongs to it.
    g_region->generation.fetch_add(1);
    // Drops the newline that ends describe(), leaving a bare line for the record.
    h.record(describe().substr(0, describe().size() - 1));
    return Reply::text(describe());
}

void init_random(Hub &h) {
    g_region = static_cast<RandomShm *>(h.region(kRandomRegion, sizeof(RandomShm)));
    h.add_verb("random", "random [get|real|seed N|chunk C|fail [AFTER]] - the terminal's random source",
               random_verb);
    // The status callback outlives this function, so it reads the global pointer each time and
    // gives an empty string if there is no region.
    h.add_status([](Hub &) { return g_region ? describe() : std::string(); });
}

}  // namespace

SIM_HUB_MODULE(random, init_random);

}  // namespace sim
