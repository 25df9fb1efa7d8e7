// Hub module "screen": the screen model, snapshots of the headless framebuffers, and the input
// nodes. Each input node is a sequenced-packet socket under the root; every record any client
// writes, and every record injected by "key"/"touch"/"input", goes to every client of that node
// (as evdev hands one event to all readers), one record a packet.
#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "ftk/sim_input.h"
#include "ftk/sim_screen.h"
#include "sim/hub.h"
#include "simscreen/keypad.h"

namespace {

struct Node {
    std::string platform;
    int listen_fd = -1;
    std::vector<int> clients;
    std::map<int, long> sent;  // records sent to each client
    FILE *record = nullptr;  // "input record": every record as a replayable script line
    int64_t record_last = 0;
};

struct State {
    sim::Hub *hub = nullptr;
    std::mutex mu;
    std::vector<Node> nodes;
    int wake[2] = {-1, -1};
    std::atomic<bool> stop{false};
    std::thread relay;
    // Background key releases and scripts; each sets its flag last, and finished ones are joined
    // whenever another starts.
    struct Script {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Script> scripts;
    sim::Hub::Verb lights;  // the core's "screen" verb
    // Display updates reported by the drawing programs, counted in the shared page.
    int frames_fd = -1;
    simscreen::ScreenShm *shared = nullptr;
};

State &st() {
    static State *s = new State;
    return *s;
}

void mkdirs(const std::string &dir) {
    for (size_t i = 1; i <= dir.size(); i++)
        if (i == dir.size() || dir[i] == '/') mkdir(dir.substr(0, i).c_str(), 0755);
}

// One more frame (and, for a model or source change, one more layout) for the viewers.
void bump_frame(bool layout) {
    simscreen::ScreenShm *sh = st().shared;
    if (!sh) return;
    if (layout) sh->layout.fetch_add(1);
    sh->frame.fetch_add(1);
    syscall(SYS_futex, &sh->frame, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

// Reads every pending report of the drawing programs; they count as one frame.
void drain_frames() {
    char b[64];
    bool any = false;
    while (recv(st().frames_fd, b, sizeof b, MSG_DONTWAIT) >= 0) any = true;
    if (any) bump_frame(false);
}

int listen_at(const std::string &path) {
    sockaddr_un a{};
    if (path.size() >= sizeof a.sun_path) return -1;
    mkdirs(path.substr(0, path.rfind('/')));
    unlink(path.c_str());
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    a.sun_family = AF_UNIX;
    memcpy(a.sun_path, path.c_str(), path.size() + 1);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 16) != 0) {
        close(fd);
        return -1;
    }
    chmod(path.c_str(), 0666);
    return fd;
}

// Takes the clients that connected but were not accepted yet (lock held), so that a record
// injected right after a program opened the node reaches it.
void accept_pending(Node &n) {
    for (int c; (c = accept4(n.listen_fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
        n.clients.push_back(c);
        n.sent[c] = 0;
    }
}

// Sends records to every client of a node (lock held).
void fanout(Node &n, const FtkInputRecord *recs, size_t count) {
    accept_pending(n);
    for (size_t i = 0; n.record && i < count; i++) {
        int64_t t = (int64_t)recs[i].time.tv_sec * 1000 + recs[i].time.tv_usec / 1000;
        int64_t delay = n.record_last && t > n.record_last ? t - n.record_last : 0;
        n.record_last = t;
        fprintf(n.record, "%lld raw %u %u %d %s\n", (long long)delay, recs[i].type, recs[i].code,
                recs[i].value, n.platform.c_str());
        fflush(n.record);
    }
    for (size_t i = 0; i < count; i++)
        for (size_t c = 0; c < n.clients.size();) {
            if (send(n.clients[c], &recs[i], sizeof recs[i], MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
                if (errno != EAGAIN) {
                    n.sent.erase(n.clients[c]);
                    close(n.clients[c]);
                    n.clients.erase(n.clients.begin() + (long)c);
                    continue;
                }
            } else {
                n.sent[n.clients[c]]++;
            }
            c++;
        }
}

Node *node_of(const std::string &platform) {
    for (Node &n : st().nodes)
        if (n.platform == platform) return &n;
    return nullptr;
}

void relay_loop() {
    State &s = st();
    while (!s.stop) {
        std::vector<pollfd> fds{{s.wake[0], POLLIN, 0}, {s.frames_fd, POLLIN, 0}};
        std::vector<std::pair<int, int>> who;  // node index, client index (-1: listener)
        {
            std::lock_guard<std::mutex> g(s.mu);
            for (size_t i = 0; i < s.nodes.size(); i++) {
                fds.push_back({s.nodes[i].listen_fd, POLLIN, 0});
                who.push_back({(int)i, -1});
                for (size_t c = 0; c < s.nodes[i].clients.size(); c++) {
                    fds.push_back({s.nodes[i].clients[c], POLLIN, 0});
                    who.push_back({(int)i, (int)c});
                }
            }
        }
        if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
        if (fds[0].revents) {
            char b[64];
            (void)!read(s.wake[0], b, sizeof b);
        }
        if (fds[1].revents) drain_frames();
        std::lock_guard<std::mutex> g(s.mu);
        std::vector<int> gone;
        for (size_t k = 2; k < fds.size(); k++) {
            if (!fds[k].revents) continue;
            Node &n = s.nodes[(size_t)who[k - 2].first];
            if (who[k - 2].second < 0) {
                accept_pending(n);
                continue;
            }
            int fd = fds[k].fd;
            unsigned char buf[sizeof(FtkInputRecord) * 64];
            ssize_t got = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (got <= 0) {
                if (got == 0 || (errno != EAGAIN && errno != EINTR)) gone.push_back(fd);
                continue;
            }
            std::vector<FtkInputRecord> recs((size_t)got / sizeof(FtkInputRecord));
            memcpy(recs.data(), buf, recs.size() * sizeof(FtkInputRecord));
            fanout(n, recs.data(), recs.size());
        }
        for (int fd : gone)
            for (Node &n : s.nodes)
                for (size_t c = 0; c < n.clients.size(); c++)
                    if (n.clients[c] == fd) {
                        n.sent.erase(fd);
                        close(fd);
                        n.clients.erase(n.clients.begin() + (long)c);
                        break;
                    }
    }
}

FtkInputRecord rec(sim::Hub &h, int type, int code, int value) {
    FtkInputRecord r{};
    int64_t ns = h.mono_ns();
    r.time.tv_sec = (time_t)(ns / 1000000000);
    r.time.tv_usec = (suseconds_t)(ns % 1000000000 / 1000);
    r.type = (uint16_t)type;
    r.code = (uint16_t)code;
    r.value = value;
    return r;
}

bool inject(sim::Hub &h, const std::string &node, const std::vector<FtkInputRecord> &recs) {
    std::lock_guard<std::mutex> g(st().mu);
    Node *n = node_of(node);
    if (!n) return false;
    std::vector<FtkInputRecord> stamped = recs;
    FtkInputRecord now = rec(h, 0, 0, 0);
    for (auto &r : stamped) r.time = now.time;
    fanout(*n, stamped.data(), stamped.size());
    return true;
}

bool parse_int(const std::string &s, long lo, long hi, long *out) {
    char *end = nullptr;
    errno = 0;
    long v = strtol(s.c_str(), &end, 10);
    if (s.empty() || *end || errno || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// Starts fn in the background after joining the background threads that have finished (lock held).
template <class F>
void start_script(F fn) {
    auto &list = st().scripts;
    for (size_t i = 0; i < list.size();) {
        if (list[i].done->load()) {
            list[i].thread.join();
            list.erase(list.begin() + (long)i);
            continue;
        }
        i++;
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    list.push_back({std::thread([fn, done] {
                        fn();
                        done->store(true);
                    }),
                    done});
}

// Waits until the simulated clock reaches due (or the hub stops).
void sim_wait_until(sim::Hub &h, int64_t due) {
    while (!st().stop && h.mono_ns() < due) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The node a key or touch without NODE goes to: the PED's while its switch reads 1.
std::string default_node(sim::Hub &h, const char *attr, const char *app, const char *ped) {
    std::ifstream in(h.path(attr));
    int v = 0;
    return in >> v && v == 1 ? ped : app;
}

// One injection command: key down|up|press KEY [HOLD] [NODE] / key type DIGITS [NODE] / touch down|move|up SLOT X Y [TOOL]
// [NODE]. Returns "" or an error. press with a hold waits on the simulated clock in a thread.
std::string run_input(sim::Hub &h, const std::vector<std::string> &w, size_t at, bool wait_inline) {
    if (w.size() < at + 3) return "usage";
    const std::string &kind = w[at], &act = w[at + 1];
    long v[4] = {0, 0, 0, 0};
    if (kind == "key" && act == "type") {
        // Each digit's key down and up in turn, in order, before the answer.
        const std::string &digits = w[at + 2];
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
            return "usage: key type DIGITS [NODE]";
        std::string node = at + 3 < w.size() ? w[at + 3]
                                              : default_node(h, "/sys/devices/platform/keypad/ped", "/dev/keypad",
                                                             "/dev/keypad_ped");
        if (!node_of(node)) return "no node " + node;
        for (char c : digits) {
            int code = simscreen::keypad_digit(c - '0');
            inject(h, node, {rec(h, EV_KEY, code, 1), rec(h, EV_SYN, SYN_REPORT, 0)});
            inject(h, node, {rec(h, EV_KEY, code, 0), rec(h, EV_SYN, SYN_REPORT, 0)});
        }
        return "";
    }
    if (kind == "key") {
        // Any key code (a number is always a code: "6" is digit 5's key), or a key's name (enter,
        // cancel, ... of simscreen::kKeypadKeys).
        const simscreen::KeypadKey *k = nullptr;
        if (parse_int(w[at + 2], 0, KEY_MAX, &v[0])) {
        } else if ((k = simscreen::keypad_key(w[at + 2])) != nullptr) v[0] = k->code;
        else return "bad key " + w[at + 2];
        size_t rest = at + 3;
        long hold = 100;
        if (act == "press" && rest < w.size() && parse_int(w[rest], 0, 3600000, &hold)) rest++;
        std::string node = rest < w.size() ? w[rest]
                                            : default_node(h, "/sys/devices/platform/keypad/ped", "/dev/keypad",
                                                           "/dev/keypad_ped");
        if (!node_of(node)) return "no node " + node;
        auto key = [&h, node, code = (int)v[0]](int value) {
            inject(h, node, {rec(h, EV_KEY, code, value), rec(h, EV_SYN, SYN_REPORT, 0)});
        };
        if (act == "down") key(1);
        else if (act == "up") key(0);
        else if (act == "press") {
            key(1);
            int64_t due = h.mono_ns() + hold * 1000000;  // from the command, not the thread's start
            if (wait_inline) {
                sim_wait_until(h, due);
                key(0);
            } else {
                std::lock_guard<std::mutex> g(st().mu);
                start_script([&h, key, due] {
                    sim_wait_until(h, due);
                    key(0);
                });
            }
        } else return "bad key action";
        return "";
    }
    if (kind == "touch") {
        if (w.size() < at + 5 || !parse_int(w[at + 2], 0, 9, &v[0]) || !parse_int(w[at + 3], 0, 65535, &v[1]) ||
            !parse_int(w[at + 4], 0, 65535, &v[2]))
            return "usage: touch down|move|up SLOT X Y [TOOL] [NODE]";
        size_t rest = at + 5;
        if (rest < w.size() && parse_int(w[rest], 0, 15, &v[3])) rest++;
        std::string node = rest < w.size() ? w[rest]
                                            : default_node(h, "/sys/devices/platform/touch_panel/ped", "/dev/tp",
                                                           "/dev/tp_ped");
        if (!node_of(node)) return "no node " + node;
        std::vector<FtkInputRecord> r{rec(h, EV_ABS, ABS_MT_SLOT, (int)v[0])};
        if (act == "down") {
            r.push_back(rec(h, EV_ABS, ABS_MT_TRACKING_ID, (int)v[0] + 1));
            r.push_back(rec(h, EV_ABS, ABS_MT_TOOL_TYPE, (int)v[3]));
        } else if (act == "up") {
            r.push_back(rec(h, EV_ABS, ABS_MT_TRACKING_ID, -1));
        } else if (act != "move") {
            return "bad touch action";
        }
        r.push_back(rec(h, EV_ABS, ABS_MT_POSITION_X, (int)v[1]));
        r.push_back(rec(h, EV_ABS, ABS_MT_POSITION_Y, (int)v[2]));
        if (v[0] == 0) {
            r.push_back(rec(h, EV_ABS, ABS_X, (int)v[1]));
            r.push_back(rec(h, EV_ABS, ABS_Y, (int)v[2]));
            if (act != "move") r.push_back(rec(h, EV_KEY, BTN_TOUCH, act == "down"));
        }
        r.push_back(rec(h, EV_SYN, SYN_REPORT, 0));
        inject(h, node, r);
        return "";
    }
    if (kind == "raw") {  // raw TYPE CODE VALUE [NODE], as "input record" writes them
        if (w.size() < at + 4 || !parse_int(w[at + 1], 0, EV_MAX, &v[0]) ||
            !parse_int(w[at + 2], 0, 0xffff, &v[1]) || !parse_int(w[at + 3], INT32_MIN, INT32_MAX, &v[2]))
            return "usage: raw TYPE CODE VALUE [NODE]";
        std::string node = w.size() > at + 4 ? w[at + 4] : "/dev/keypad";
        if (!node_of(node)) return "no node " + node;
        inject(h, node, {rec(h, (int)v[0], (int)v[1], (int)v[2])});
        return "";
    }
    return "unknown input kind " + kind;
}

// input unread [NODE]: "read R behind B": of the node's clients that were sent records, R have read
// every one and B have some not read yet (the kernel holds a sent record against the sending socket
// until the reader's recv takes it). A program that opened the node only to write to it is always
// behind. The node is the one a key without NODE goes to.
sim::Reply unread_verb(sim::Hub &h, const std::vector<std::string> &w) {
    std::string node = w.size() > 2 ? w[2]
                                     : default_node(h, "/sys/devices/platform/keypad/ped", "/dev/keypad",
                                                    "/dev/keypad_ped");
    std::lock_guard<std::mutex> g(st().mu);
    Node *n = node_of(node);
    if (!n) return sim::Reply::error("no node " + node);
    accept_pending(*n);
    int read = 0, behind = 0;
    for (int c : n->clients) {
        int queued = 0;
        if (ioctl(c, SIOCOUTQ, &queued) == 0 && queued > 0) behind++;
        else if (n->sent[c] > 0) read++;
    }
    return sim::Reply::text("read " + std::to_string(read) + " behind " + std::to_string(behind));
}

// input record NODE FILE | input record NODE off
sim::Reply record_verb(const std::vector<std::string> &w) {
    std::lock_guard<std::mutex> g(st().mu);
    Node *n = w.size() == 4 ? node_of(w[2]) : nullptr;
    if (!n) return sim::Reply::error("usage: input record NODE FILE|off");
    if (n->record) fclose(n->record);
    n->record = nullptr;
    n->record_last = 0;
    if (w[3] == "off") return sim::Reply::text("");
    n->record = fopen(w[3].c_str(), "w");
    return n->record ? sim::Reply::text("") : sim::Reply::error("cannot write " + w[3]);
}

// A script: lines "<delay ms> key|touch ...", each delay on the simulated clock after the
// previous line; '#' starts a comment. Runs in the background.
sim::Reply run_script(sim::Hub &h, const std::string &file) {
    std::ifstream in(file);
    if (!in) return sim::Reply::error("cannot read " + file);
    std::vector<std::pair<long, std::vector<std::string>>> lines;
    std::string line;
    int no = 0;
    while (std::getline(in, line)) {
        no++;
        line = line.substr(0, line.find('#'));
        std::istringstream ls(line);
        std::vector<std::string> words;
        for (std::string w; ls >> w;) words.push_back(w);
        if (words.empty()) continue;
        long delay;
        if (words.size() < 3 || !parse_int(words[0], 0, 3600000, &delay))
            return sim::Reply::error("line " + std::to_string(no) + ": bad line");
        lines.push_back({delay, std::vector<std::string>(words.begin() + 1, words.end())});
    }
    std::lock_guard<std::mutex> g(st().mu);
    int64_t start = h.mono_ns();
    start_script([&h, lines, start] {
        int64_t at = start;
        for (auto &[delay, words] : lines) {
            at += delay * 1000000;
            sim_wait_until(h, at);
            if (st().stop) return;
            run_input(h, words, 0, true);
        }
    });
    return sim::Reply::text("");
}

sim::Reply verb_screen(sim::Hub &h, const sim::Request &r) {
    const auto &w = r.words;
    if (w.size() >= 3 && w[1] == "model") {
        long bpp = 32;
        if (w.size() >= 4 && !parse_int(w[3], 16, 32, &bpp)) return sim::Reply::error("bad bpp");
        simscreen::Model m;
        if (!simscreen::model_by_name(w[2], (int)bpp, &m)) return sim::Reply::error("unknown model " + w[2]);
        std::string err;
        if (!simscreen::set_model(h.root(), m, &err)) return sim::Reply::error(err);
        h.record("screen model " + m.name + " " + std::to_string(m.bpp));
        bump_frame(true);
        return sim::Reply::text("");
    }
    if (w.size() == 2 && w[1] == "info") {
        simscreen::Model m = simscreen::current();
        std::ostringstream o;
        o << m.name << ' ' << m.width << ' ' << m.height << ' ' << m.bpp << " statusbar " << m.status_bar
          << " lcd " << simscreen::lcd_node() << '\n';
        return sim::Reply::text(o.str());
    }
    if (w.size() >= 3 && w[1] == "shot") {
        std::string err;
        if (!simscreen::snapshot_png(w.size() >= 4 ? w[3] : "lcd", w[2], &err)) return sim::Reply::error(err);
        return sim::Reply::text("");
    }
    if (w.size() == 3 && w[1] == "ped" && (w[2] == "0" || w[2] == "1")) {
        std::string p = h.path("/sys/devices/platform/lcd_fb/ped");
        mkdirs(p.substr(0, p.rfind('/')));
        std::ofstream(p, std::ios::trunc) << w[2] << '\n';
        bump_frame(true);
        return sim::Reply::text("");
    }
    if (w.size() == 3 && w[1] == "stuck" &&
        (w[2] == "keypad" || w[2] == "touch" || w[2] == "lcd" || w[2] == "none")) {
        std::string p = h.path("/sim/screen_stuck");  // SIM_PED_SWITCH_STUCK of sim/hid.h
        mkdirs(p.substr(0, p.rfind('/')));
        std::ofstream(p, std::ios::trunc) << w[2] << '\n';
        return sim::Reply::text("");
    }
    if (w.size() == 2 && w[1] == "live") return sim::Reply::error("the live window is the program simwin");
    if (st().lights) return st().lights(h, r);  // brightness, kblight
    return sim::Reply::error("usage: screen model NAME [16|32] | info | shot FILE [lcd|NODE] | ped 0|1 | stuck keypad|touch|lcd|none");
}

sim::Reply verb_input(sim::Hub &h, const sim::Request &r) {
    std::string err = run_input(h, r.words, 0, false);
    return err.empty() ? sim::Reply::text("") : sim::Reply::error(err);
}

void init_screen(sim::Hub &h) {
    State &s = st();
    s.hub = &h;
    if (pipe2(s.wake, O_CLOEXEC) != 0) return;
    // The default model's framebuffers exist from the start, so that a viewer and "screen shot"
    // work on a fresh terminal. The model file stays unwritten: that is "no model set".
    simscreen::Model def;
    simscreen::model_by_name("keypad320", 32, &def);
    struct stat model_st {};
    if (stat(h.path("/sim/screen").c_str(), &model_st) != 0)
        for (const char *fb : {"/dev/fb", "/dev/fb_ped", "/dev/graphics/fb0"}) simscreen::ensure_fb_file(h.path(fb), def);
    s.shared = static_cast<simscreen::ScreenShm *>(h.region(simscreen::kScreenRegion, sizeof(simscreen::ScreenShm)));
    {  // the drawing programs' pass sequence words, all even
        std::string seq = h.path(simscreen::kFrameSeqFile);
        mkdirs(seq.substr(0, seq.rfind('/')));
        int fd = open(seq.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd >= 0) {
            if (ftruncate(fd, 64) != 0) unlink(seq.c_str());
            fchmod(fd, 0666);
            close(fd);
        }
    }
    {
        sockaddr_un a{};
        std::string fp = h.path(simscreen::kFrameSocket);
        if (fp.size() < sizeof a.sun_path) {
            mkdirs(fp.substr(0, fp.rfind('/')));
            unlink(fp.c_str());
            s.frames_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            a.sun_family = AF_UNIX;
            memcpy(a.sun_path, fp.c_str(), fp.size() + 1);
            if (s.frames_fd >= 0 && bind(s.frames_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0)
                chmod(fp.c_str(), 0666);
            else if (s.frames_fd >= 0) {
                close(s.frames_fd);
                s.frames_fd = -1;
            }
        }
    }
    for (const char *const *n = ftk_sim_input_nodes; *n; n++) {
        Node node;
        node.platform = *n;
        node.listen_fd = listen_at(h.path(*n));
        if (node.listen_fd >= 0) s.nodes.push_back(node);
    }
    s.relay = std::thread(relay_loop);
    s.lights = h.verb("screen");
    h.add_verb("screen", "screen [brightness N|kblight N] | model NAME [16|32]|info|shot FILE [lcd|NODE]|ped 0|1|stuck keypad|touch|lcd|none - the screen", verb_screen);
    h.add_verb("key",
               "key press KEY [HOLD_MS] [NODE] | key down|up KEY [NODE] | key type DIGITS [NODE] - inject keys; "
               "KEY a key code (a number) or a name; the keypad's codes: " +
                   simscreen::keypad_key_list() + "; type presses and releases each digit's key in turn",
               verb_input);
    h.add_verb("touch", "touch down|move|up SLOT X Y [TOOL] [NODE] - inject touches", verb_input);
    h.add_verb("input",
               "input script FILE | record NODE FILE|off | unread [NODE] - timed key/touch/raw lines in "
               "the background; recording writes such lines for replay; unread: \"read R behind B\", "
               "the node's programs that read all sent to them and those that did not",
               [](sim::Hub &hub, const sim::Request &r) {
                   if (r.words.size() == 3 && r.words[1] == "script") return run_script(hub, r.words[2]);
                   if (r.words.size() >= 2 && r.words[1] == "record") return record_verb(r.words);
                   if (r.words.size() <= 3 && r.words.size() >= 2 && r.words[1] == "unread")
                       return unread_verb(hub, r.words);
                   return sim::Reply::error("usage: input script FILE | record NODE FILE|off | unread [NODE]");
               });
    h.on_shutdown([] {
        State &s = st();
        s.stop = true;
        (void)!write(s.wake[1], "x", 1);
        if (s.relay.joinable()) s.relay.join();
        std::vector<State::Script> scripts;
        {
            std::lock_guard<std::mutex> g(s.mu);
            scripts.swap(s.scripts);
        }
        for (auto &t : scripts) t.thread.join();
        for (Node &n : s.nodes) {
            if (n.record) fclose(n.record);
            for (int c : n.clients) close(c);
            close(n.listen_fd);
        }
        if (s.frames_fd >= 0) close(s.frames_fd);
    });
}

}  // namespace

SIM_HUB_MODULE(screen, init_screen);
