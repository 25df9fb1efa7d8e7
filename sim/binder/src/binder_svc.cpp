// sim-binder-svc: a recording stand-in for binder services.
//
//   sim-binder-svc [--pm] [--quiet] [--reply CODE=W1,W2,...]... [NAME...]
//
// Registers every NAME (with --pm, "drovak.system.pm" as well) at the service manager, logs each
// transaction to "<root>/sim/binder/services.log" (service, code, sender pid and euid, data words,
// objects; not with --quiet) and answers with the scripted words of its code (an empty reply when none). In
// power-manager mode, code 1 whose scripted status is 0 asks the hub for a reboot; the terminal
// then reboots and the calling program ends with the reboot exit status. A refused reboot is
// answered with status 16. "ready" in "<root>/sim/binder/svc.<pid>.ready" once registered.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sim/client.h"
#include "syscore/binder.h"
#include "syscore/termroot.h"

namespace {

constexpr const char *kPmName = "drovak.system.pm";

std::map<uint32_t, std::vector<uint32_t>> g_replies;
std::vector<std::string> g_names;
bool g_pm = false;
bool g_quiet = false;
std::mutex g_log_mu;

std::string hex_words(const BinderIo *msg) {
    std::string out;
    char buf[12];
    size_t n = msg->data_avail;
    const uint8_t *p = reinterpret_cast<const uint8_t *>(msg->data0);
    for (size_t i = 0; i < n; ++i) {
        snprintf(buf, sizeof buf, "%02x", p[i]);
        if (i && i % 4 == 0) out += ' ';
        out += buf;
    }
    return out;
}

std::string objects(const BinderIo *msg) {
    std::string out;
    for (size_t i = 0; i < msg->offs_avail; ++i) {
        uint32_t off;
        memcpy(&off, msg->offs0 + i, 4);
        if (off + 16 > msg->data_avail) continue;
        flat_binder_object o;
        memcpy(&o, msg->data0 + off, sizeof o);
        char buf[48];
        snprintf(buf, sizeof buf, "%s%08x:%u", out.empty() ? "" : ",", o.type, o.pointer);
        out += buf;
    }
    return out;
}

int handler(BinderState *, binder_transaction_data *txn, BinderIo *msg, BinderIo *reply,
            void *user) {
    const char *name = static_cast<const char *>(user);
    if (!g_quiet) {
        std::lock_guard<std::mutex> g(g_log_mu);
        std::ofstream(std::string(term_root()) + "/sim/binder/services.log", std::ios::app)
            << "name=" << name << " code=" << txn->code << " pid=" << txn->sender_pid
            << " euid=" << txn->sender_euid << " data=" << msg->data_avail << " ["
            << hex_words(msg) << "] objects=[" << objects(msg) << "]\n";
    }
    auto it = g_replies.find(txn->code);
    std::vector<uint32_t> words = it == g_replies.end() ? std::vector<uint32_t>{} : it->second;
    if (g_pm && !strcmp(name, kPmName)) {
        if (words.empty()) words = {0};
        if (txn->code == 1 && words[0] == 0) {
            std::string body;
            int r = sim::hub_request({"power", "reboot"}, &body);
            if (r != 0 || atoi(body.c_str()) != 0) words[0] = 16;
        }
    }
    for (uint32_t w : words) bio_put_uint32(reply, w);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--pm")) {
            g_pm = true;
        } else if (!strcmp(argv[i], "--quiet")) {
            g_quiet = true;
        } else if (!strcmp(argv[i], "--reply") && i + 1 < argc) {
            std::string reply = argv[++i];
            size_t eq = reply.find('=');
            if (eq == std::string::npos) {
                fprintf(stderr, "sim-binder-svc: --reply CODE=W1,W2,...\n");
                return 2;
            }
            uint32_t code = static_cast<uint32_t>(strtoul(reply.substr(0, eq).c_str(), nullptr, 0));
            std::vector<uint32_t> words;
            size_t at = eq + 1;
            while (at < reply.size()) {
                size_t comma = reply.find(',', at);
                if (comma == std::string::npos) comma = reply.size();
                words.push_back(static_cast<uint32_t>(
                    strtol(reply.substr(at, comma - at).c_str(), nullptr, 0)));
                at = comma + 1;
            }
            g_replies[code] = words;
        } else {
            g_names.push_back(argv[i]);
        }
    }
    if (g_pm) g_names.push_back(kPmName);
    if (g_names.empty()) {
        fprintf(stderr, "usage: sim-binder-svc [--pm] [--reply CODE=W1,...]... NAME...\n");
        return 2;
    }
    BinderState *bs = binder_start(4);
    if (!bs) return 1;
    for (auto &n : g_names) {
        void *token = const_cast<char *>(n.c_str());
        binder_add_target(bs, token, handler, token);
        int st = svcmgr_add_service(bs, 0, n.c_str(), token);
        if (st != 0) {
            fprintf(stderr, "sim-binder-svc: cannot register %s (%d)\n", n.c_str(), st);
            return 1;
        }
    }
    std::ofstream(std::string(term_root()) + "/sim/binder/svc." + std::to_string(getpid()) +
                  ".ready")
        << "ready\n";
    for (;;) pause();
}
