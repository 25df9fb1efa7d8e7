// bindercall: calls binder services as a client program would.
//
//   bindercall NAME CODE [ITEM...] [-- LAYOUT]    one call, the reply printed on one line
//   bindercall --script FILE                      the lines of FILE ("-": standard input)
//
// Items: w:N a word; s:TEXT a buffer of the text; z:TEXT the same with its NUL; x:HEX a
// buffer of bytes; r:N a buffer of N bytes 'a'; n: a null buffer; o: this program's own object.
// LAYOUT tells the reply's items, one letter each: w word, s buffer, o object (kept for
// "object" calls); without it the reply is printed as words. Output: "reply: w:0 s:v o:3", or
// "reply: empty", or "call failed".
//
// Script lines: "call NAME CODE [ITEM...] [-- LAYOUT]", "object CODE [ITEM...] [-- LAYOUT]"
// (calls the object the last reply held), "await CODE WORD" (calls the object with CODE until
// its first reply word is not WORD, and prints that reply), "sleep MS" (terminal time),
// "wait PATH" (until the platform file exists), "die" (ends at once, as a killed program).
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/sysclock.h"
#include "syscore/binder.h"
#include "syscore/termroot.h"

namespace {

BinderState *g_bs = nullptr;
uint32_t g_object = 0;
char g_own;  // the object this program hands out

int own_handler(BinderState *, binder_transaction_data *, BinderIo *, BinderIo *, void *) {
    return 0;
}

std::vector<uint8_t> unhex(const std::string &h) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out.push_back(static_cast<uint8_t>(strtoul(h.substr(i, 2).c_str(), nullptr, 16)));
    return out;
}

bool put_item(BinderIo *msg, const std::string &item) {
    if (item.size() < 2 || item[1] != ':') return false;
    std::string v = item.substr(2);
    switch (item[0]) {
        case 'w':
            bio_put_uint32(msg, static_cast<uint32_t>(strtoll(v.c_str(), nullptr, 0)));
            return true;
        case 's':
            bio_put_buffer(msg, v.data(), v.size());
            return true;
        case 'z':
            bio_put_buffer(msg, v.c_str(), v.size() + 1);
            return true;
        case 'x': {
            auto b = unhex(v);
            bio_put_buffer(msg, b.data(), b.size());
            return true;
        }
        case 'r': {
            std::string b(strtoul(v.c_str(), nullptr, 10), 'a');
            bio_put_buffer(msg, b.data(), b.size());
            return true;
        }
        case 'n':
            bio_put_uint32(msg, 0xFFFFFFFFu);
            return true;
        case 'o':
            bio_put_obj(msg, &g_own);
            return true;
        default:
            return false;
    }
}

std::string print_reply(BinderIo *reply, const std::string &layout) {
    std::string out;
    if (reply->data_avail == 0 && layout.empty()) return "empty";
    if (layout.empty()) {
        while (reply->data_avail >= 4)
            out += (out.empty() ? "w:" : " w:") +
                   std::to_string(static_cast<int32_t>(bio_get_uint32(reply)));
        return out.empty() ? "empty" : out;
    }
    for (char c : layout) {
        if (reply->data_avail == 0) break;
        if (!out.empty()) out += ' ';
        if (c == 'w') {
            out += "w:" + std::to_string(static_cast<int32_t>(bio_get_uint32(reply)));
        } else if (c == 's') {
            size_t len = 0;
            const char *p = static_cast<const char *>(bio_get_buffer(reply, &len));
            out += "s:" + (p ? std::string(p, len) : std::string());
        } else if (c == 'o') {
            uint32_t h = bio_get_ref(reply);
            if (h) {
                binder_acquire(g_bs, h);
                g_object = h;
            }
            out += "o:" + std::to_string(h);
        }
    }
    return out.empty() ? "empty" : out;
}

// One call: words[0] is the target (a name, or "@" for the kept object), words[1] the code.
int call(const std::vector<std::string> &words) {
    if (words.size() < 2) return 2;
    uint32_t handle;
    if (words[0] == "@") {
        handle = g_object;
    } else {
        handle = svcmgr_lookup(g_bs, 0, words[0].c_str());
    }
    if (!handle) {
        printf("no service %s\n", words[0].c_str());
        fflush(stdout);
        return 1;
    }
    uint32_t code = static_cast<uint32_t>(strtoul(words[1].c_str(), nullptr, 0));
    alignas(8) char data[8192];
    BinderIo msg, reply;
    bio_init(&msg, data, sizeof data, 8);
    std::string layout;
    for (size_t i = 2; i < words.size(); ++i) {
        if (words[i] == "--") {
            if (i + 1 < words.size()) layout = words[i + 1];
            break;
        }
        if (!put_item(&msg, words[i])) {
            fprintf(stderr, "bindercall: bad item %s\n", words[i].c_str());
            return 2;
        }
    }
    if (binder_call(g_bs, &msg, &reply, handle, code) != 0) {
        printf("call failed\n");
        fflush(stdout);
        return 1;
    }
    printf("reply: %s\n", print_reply(&reply, layout).c_str());
    fflush(stdout);
    binder_done(g_bs, &msg, &reply);
    return 0;
}

std::vector<std::string> split(const std::string &line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

int script(std::istream &in) {
    int rc = 0;
    for (std::string line; std::getline(in, line);) {
        auto w = split(line);
        if (w.empty() || w[0][0] == '#') continue;
        if (w[0] == "call") {
            rc = call({w.begin() + 1, w.end()});
        } else if (w[0] == "object") {
            std::vector<std::string> v{"@"};
            v.insert(v.end(), w.begin() + 1, w.end());
            rc = call(v);
        } else if (w[0] == "await" && w.size() > 2) {
            // Calls the kept object with CODE every 50 ms of terminal time while the reply's
            // first word is WORD; prints the first other reply.
            uint32_t code = static_cast<uint32_t>(strtoul(w[1].c_str(), nullptr, 0));
            int32_t word = static_cast<int32_t>(strtol(w[2].c_str(), nullptr, 0));
            for (;;) {
                alignas(8) char data[256];
                BinderIo msg, reply;
                bio_init(&msg, data, sizeof data, 0);
                if (!g_object || binder_call(g_bs, &msg, &reply, g_object, code) != 0) {
                    printf("call failed\n");
                    rc = 1;
                    break;
                }
                int32_t got = static_cast<int32_t>(bio_get_uint32(&reply));
                binder_done(g_bs, &msg, &reply);
                if (got != word) {
                    printf("reply: w:%d\n", got);
                    rc = 0;
                    break;
                }
                plat_sleep_ns(50 * 1000000LL);
            }
            fflush(stdout);
        } else if (w[0] == "sleep" && w.size() > 1) {
            plat_sleep_ns(strtoll(w[1].c_str(), nullptr, 10) * 1000000LL);
        } else if (w[0] == "wait" && w.size() > 1) {
            std::string p = term::map_path(w[1]);
            // With the caller's effective identity ("simctl run --uid" may have switched it).
            while (faccessat(AT_FDCWD, p.c_str(), F_OK, AT_EACCESS) != 0) usleep(2000);
        } else if (w[0] == "die") {
            fflush(stdout);
            kill(getpid(), SIGKILL);
        } else {
            fprintf(stderr, "bindercall: bad line %s\n", line.c_str());
            return 2;
        }
    }
    return rc;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: bindercall NAME CODE [ITEM...] [-- LAYOUT] | --script FILE\n");
        return 2;
    }
    g_bs = binder_start(1);
    if (!g_bs) {
        fprintf(stderr, "bindercall: no binder\n");
        return 1;
    }
    binder_add_target(g_bs, &g_own, own_handler, nullptr);
    if (!strcmp(argv[1], "--script")) {
        if (argc < 3) return 2;
        if (!strcmp(argv[2], "-")) return script(std::cin);
        std::ifstream f(argv[2]);
        return script(f);
    }
    return call(std::vector<std::string>(argv + 1, argv + argc));
}
