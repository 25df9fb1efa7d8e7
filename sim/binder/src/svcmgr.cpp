// sim-svcmgr: the service manager of the simulated terminal, built on the binder client. It is
// the context manager (handle 0) and answers code 1 and 2 (look a name up: a handle object, or
// the word 0), 3 (add: status word 0, or -1 when the name is refused by
// "<root>/sim/binder/svcmgr.rules") and 5 (delete: 0, or -1 for an unknown name). Every message
// must start with the word 0 and the 16-bit text "android.os.IServiceManager". A name whose owner
// dies is dropped.
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "syscore/binder.h"
#include "syscore/termroot.h"

namespace {

struct Entry {
    uint32_t handle;
    std::unique_ptr<BinderDeath> death;
};

std::mutex g_mu;
std::map<std::string, Entry> g_services;
// Notices of links that may still fire (a deleted or replaced name): kept for the process's life.
std::vector<std::unique_ptr<BinderDeath>> g_retired;

void retire(std::map<std::string, Entry>::iterator it) {
    g_retired.push_back(std::move(it->second.death));
    g_services.erase(it);
}

std::string text16(BinderIo *msg, bool *ok) {
    size_t n = 0;
    uint16_t *s = bio_get_text16(msg, &n);
    *ok = s != nullptr;
    std::string out;
    for (size_t i = 0; s && i < n; ++i) {
        if (s[i] > 0x7F) *ok = false;
        out += static_cast<char>(s[i]);
    }
    return out;
}

bool refused(const std::string &name) {
    std::ifstream in(std::string(term_root()) + "/sim/binder/svcmgr.rules");
    for (std::string line; std::getline(in, line);)
        if (line == name) return true;
    return false;
}

void on_death(BinderState *bs, void *ptr) {
    uint32_t handle = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ptr));
    std::lock_guard<std::mutex> g(g_mu);
    for (auto it = g_services.begin(); it != g_services.end();) {
        if (it->second.handle == handle) {
            binder_release(bs, handle);
            fprintf(stderr, "svcmgr: %s died\n", it->first.c_str());
            auto dead = it++;
            retire(dead);
        } else {
            ++it;
        }
    }
}

int handler(BinderState *bs, binder_transaction_data *txn, BinderIo *msg, BinderIo *reply, void *) {
    bool ok1 = false, ok2 = false;
    uint32_t policy = bio_get_uint32(msg);
    std::string iface = text16(msg, &ok1);
    std::string name = text16(msg, &ok2);
    if (policy != 0 || !ok1 || iface != SVC_MGR_NAME || !ok2 || name.empty() ||
        (msg->flags & BIO_F_OVERFLOW)) {
        bio_put_uint32(reply, static_cast<uint32_t>(-1));
        return -1;
    }
    std::lock_guard<std::mutex> g(g_mu);
    switch (txn->code) {
        case SVC_MGR_GET_SERVICE:
        case SVC_MGR_CHECK_SERVICE: {
            auto it = g_services.find(name);
            if (it == g_services.end())
                bio_put_uint32(reply, 0);
            else
                bio_put_handle(reply, it->second.handle);
            return 0;
        }
        case SVC_MGR_ADD_SERVICE: {
            uint32_t handle = bio_get_ref(msg);
            if (!handle || refused(name)) {
                bio_put_uint32(reply, static_cast<uint32_t>(-1));
                return -1;
            }
            auto old = g_services.find(name);
            if (old != g_services.end()) {
                binder_release(bs, old->second.handle);
                retire(old);
            }
            binder_acquire(bs, handle);
            Entry e{handle, std::make_unique<BinderDeath>()};
            e.death->func = on_death;
            e.death->ptr = reinterpret_cast<void *>(static_cast<uintptr_t>(handle));
            binder_link_to_death(bs, handle, e.death.get());
            g_services[name] = std::move(e);
            bio_put_uint32(reply, 0);
            return 0;
        }
        case SVC_MGR_DEL_SERVICE: {
            auto it = g_services.find(name);
            if (it == g_services.end()) {
                bio_put_uint32(reply, static_cast<uint32_t>(-1));
                return -1;
            }
            binder_release(bs, it->second.handle);
            retire(it);
            bio_put_uint32(reply, 0);
            return 0;
        }
        default:
            bio_put_uint32(reply, static_cast<uint32_t>(-1));
            return -1;
    }
}

}  // namespace

int main() {
    // Signals wait for the main thread (the loopers inherit the mask).
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    BinderState *bs = binder_start(1);
    if (!bs) return 1;
    binder_add_target(bs, nullptr, handler, nullptr);
    if (binder_become_manager(bs) != 0) {
        perror("svcmgr: become manager");
        return 1;
    }
    std::ofstream(std::string(term_root()) + "/sim/binder/svcmgr.ready") << getpid() << "\n";
    int sig;
    sigwait(&set, &sig);
    _exit(0);  // the loopers still run: no exit handlers
}
