// Hub module of the signature device: copies the test keys of each class into
// "<root>/sim/verify/keys", starts the device process (simverify) on "<root>/dev/verify", ends it
// with the hub, and adds the "sigdev" verbs: refuse or allow the device's open (EACCES), remove
// the node or bring it back.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "sim/hub.h"
#include "sim/spawn.h"

namespace sim {
namespace {

pid_t g_device = -1;

bool start_device(Hub &h) {
    g_device = spawn_sibling(h.root(), "simverify", {"--root", h.root()});
    return wait_for_path(h.path("/dev/verify"), g_device, 5000);
}

Reply sigdev_verb(Hub &h, const Request &r) {
    std::string sub = r.words.size() > 1 ? r.words[1] : "";
    std::string node = h.path("/dev/verify");
    if (sub == "refuse" || sub == "allow") {
        if (chmod(node.c_str(), sub == "refuse" ? 0 : 0666) != 0)
            return Reply::error("sigdev: no node");
        h.record("sigdev " + sub);
        return Reply::text("ok\n");
    }
    if (sub == "remove") {
        stop_child(g_device);
        g_device = -1;
        unlink(node.c_str());
        h.record("sigdev removed");
        return Reply::text("ok\n");
    }
    if (sub == "restore") {
        if (g_device > 0) return Reply::text("ok\n");
        if (!start_device(h)) return Reply::error("sigdev: the device did not start");
        h.record("sigdev restored");
        return Reply::text("ok\n");
    }
    if (sub == "swap") {
        // The device replaces PATH's bytes with FILE's right after its next answer for PATH.
        if (r.words.size() != 4 || r.words[2].empty() || r.words[2][0] != '/')
            return Reply::error("sigdev swap PATH FILE");
        std::ofstream(h.root() + "/sim/verify/swap", std::ios::app)
            << r.words[2] << '\t' << r.words[3] << '\n';
        h.record("sigdev swap " + r.words[2]);
        return Reply::text("ok\n");
    }
    if (sub.empty() || sub == "status") {
        struct stat st;
        bool present = stat(node.c_str(), &st) == 0;
        return Reply::text(std::string("node ") + (present ? "present" : "absent") +
                           (present && (st.st_mode & 0222) == 0 ? " refused" : "") + "\n");
    }
    return Reply::error("sigdev: status | refuse | allow | remove | restore | swap PATH FILE");
}

void init(Hub &h) {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::string keys = h.root() + "/sim/verify/keys";
    fs::create_directories(keys, ec);
    fs::create_directories(h.root() + "/dev", ec);
    for (int c = 0; c < 4; ++c) {
        std::string name = "class" + std::to_string(c) + ".pub.pem";
        fs::copy_file(std::string(TERM_TESTKEYS_DIR) + "/" + name, keys + "/" + name,
                      fs::copy_options::overwrite_existing, ec);
    }
    h.add_verb("sigdev", "sigdev [status|refuse|allow|remove|restore|swap PATH FILE] - the signature device",
               sigdev_verb);
    g_device = spawn_sibling(h.root(), "simverify", {"--root", h.root()});
    h.when_started([&h] {
        if (!wait_for_path(h.path("/dev/verify"), g_device, 5000))
            h.record("sigdev: the device did not start");
    });
    h.on_shutdown([] {
        stop_child(g_device);
        g_device = -1;
    });
}

}  // namespace

SIM_HUB_MODULE(sigdev, init);

}  // namespace sim
