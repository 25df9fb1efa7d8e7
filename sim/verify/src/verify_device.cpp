// simverify: the signature device "/dev/verify" of the simulated terminal, one process per
// terminal (started by the hub) so that a key reload reaches every program. It answers the
// device seam's ioctl messages on a sequenced-packet socket:
//   0xC0047601 / 0xC0047602  VerifyRequest: the file's own trailer / the trailer at byte 264;
//   0x7603                   reload the keys;
//   0xC0047604               PukRequest: judge a public-key file.
// Keys: "<root>/sim/verify/keys/class<N>*.pem" per class; class 2 also takes the user keys in
// the four slots at 0x80000 of "boot_res", read at the first request and on 0x7603. A malformed request
// makes the ioctl fail (EINVAL).
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "os/signed_file.h"
#include "sim/client.h"
#include "sim/sigscheme.h"
#include "sim/spawn.h"
#include "syscore/devio.h"
#include "syscore/mtd.h"
#include "syscore/termroot.h"

namespace {

// Runs a single-threaded server: main polls the listening socket and its connections, unpacks each
// packet into a request, passes it to handle and sends the answer back on the same connection.
// handle works on the keys held in g_keys, which load_keys fills first from the class files and
// then from the flash slots. Both orders matter, because a slot's key counts only if its file
// verifies against class 0. With one request handled at a time, a reload cannot change the keys in
// the middle of a check, and no lock is needed.
std::string g_root;
// Indexed by key class, 0 to 3. The vectors own their keys: clear_keys frees them, so no pointer
// taken from here may be kept across a reload.
std::vector<EVP_PKEY *> g_keys[4];
int g_user_keys = 0;

void clear_keys() {
    for (auto &v : g_keys) {
        for (EVP_PKEY *k : v) EVP_PKEY_free(k);
        v.clear();
    }
}

// Returns false only when the file cannot be opened or its size not read; an empty file gives true
// and an empty vector.
bool read_file(const std::string &path, std::vector<uint8_t> *out) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0;
    out->clear();
    if (ok) out->resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (ok && got < out->size()) {
        ssize_t n = read(fd, out->data() + got, out->size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    // A file that shrank after fstat ends the loop early, so the vector is cut to the bytes really
    // read instead of keeping a tail of zeros.
    out->resize(got);
    return ok;
}

// A public-key file (548 or 550 bytes) whose class-0 trailer verifies: its body.
bool judge_puk(const uint8_t *file, size_t len, PukBody *body) {
    if (len != 548 && len != 550) return false;
    // With a 284-byte trailer, 548 bytes leave a payload of 264 and 550 leave 266; in the longer
    // form the two extra bytes must be zero.
    size_t payload = len - SIGNED_TRAILER_SIZE;
    if (payload == 266 && (file[264] || file[265])) return false;
    SignedFileTrailer t;
    memcpy(&t, file + payload, sizeof t);
    if (!simsig::check(g_keys[0], file, payload, t)) return false;
    memcpy(body, file, sizeof *body);
    // The body is already copied out when these fields are tested, so callers may use it only
    // after a true result.
    return memcmp(body->magic, "SPUK", 4) == 0 && (body->action == 1 || body->action == 2) &&
           body->slot < PUK_SLOTS && body->zero[0] == 0 && body->zero[1] == 0;
}

// Appends to class 2 without clearing it and judges with class 0, so it must run after clear_keys
// and after the class files are loaded. Each early return leaves the terminal with no user keys,
// which is not an error.
void load_user_keys() {
    g_user_keys = 0;
    if (mtd_scan_partitions(nullptr) <= 0) return;
    const MtdPartition *p = mtd_find_partition_by_name("boot_res");
    if (!p) return;
    MtdReadContext *r = mtd_read_partition(p);
    if (!r) return;
    std::vector<uint8_t> slots(PUK_SLOTS * PUK_SLOT_SIZE);
    bool ok = mtd_read_seek(r, PUK_SLOT_REGION) == static_cast<off_t>(PUK_SLOT_REGION) &&
              mtd_read_data(r, reinterpret_cast<char *>(slots.data()), slots.size()) ==
                  static_cast<ssize_t>(slots.size());
    mtd_read_close(r);
    if (!ok) return;
    for (int s = 0; s < PUK_SLOTS; ++s) {
        const uint8_t *slot = slots.data() + s * PUK_SLOT_SIZE;
        PukBody body;
        // The slot does not record its file's length, so both are tried. PUK_SLOT_SIZE must be at
        // least 550, or the second try on the last slot would read past the buffer.
        if (!judge_puk(slot, 548, &body) && !judge_puk(slot, 550, &body)) continue;
        if (body.action != 1) continue;
        if (EVP_PKEY *k = simsig::key_from_modulus(body.modulus)) {
            g_keys[2].push_back(k);
            ++g_user_keys;
        }
    }
}

void load_keys() {
    clear_keys();
    std::string dir = g_root + "/sim/verify/keys";
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            int cls;
            // The number may be followed by anything: "class2-test.pem" gives class 2, while
            // "class12.pem" gives 12 and is skipped. The range test protects the index into
            // g_keys.
            if (sscanf(e->d_name, "class%d", &cls) != 1 || cls < 0 || cls > 3) continue;
            if (EVP_PKEY *k = simsig::load_pem(dir + "/" + e->d_name, false))
                g_keys[cls].push_back(k);
        }
        closedir(d);
    }
    load_user_keys();
}

// A swap asked for with "simctl sigdev swap PATH FILE": after the answer for PATH, its bytes are
// replaced by FILE's (once). Lets tests change a file between its check and its use.
void apply_swap(const std::string &path) {
    std::string list = g_root + "/sim/verify/swap";
    std::ifstream in(list);
    if (!in) return;
    std::string line, rest;
    bool done = false;
    while (std::getline(in, line)) {
        size_t tab = line.find('\t');
        if (!done && tab != std::string::npos && line.substr(0, tab) == path) {
            std::vector<uint8_t> data;
            if (read_file(line.substr(tab + 1), &data)) {
                std::ofstream out(term::map_path(path), std::ios::binary | std::ios::trunc);
                out.write(reinterpret_cast<const char *>(data.data()),
                          static_cast<std::streamsize>(data.size()));
            }
            // The entry is used up even when FILE could not be read. Only the first match is
            // taken: of two lines for the same path, the second stays in the list for the next
            // request.
            done = true;
            continue;
        }
        rest += line + "\n";
    }
    // Closed before the same file is truncated and rewritten with the lines that remain.
    in.close();
    if (done) std::ofstream(list, std::ios::trunc) << rest;
}

// One request: the ioctl's result (-1 with *err for a malformed one); arg is updated in place.
int handle(uint32_t request, std::vector<uint8_t> &arg, int *err) {
    *err = 0;
    static bool loaded = false;  // keys are read at the first request, so the device starts at once
    // A reload as the very first request skips this, since its own branch below loads the keys;
    // otherwise they would be loaded twice.
    if (!loaded && request != IOC_RELOAD_KEYS) load_keys();
    loaded = true;
    if (request == IOC_VERIFY_SIGN || request == IOC_VERIFY_SIGN_EXTERNAL) {
        if (arg.size() != sizeof(VerifyRequest)) return *err = EINVAL, -1;
        VerifyRequest req;
        memcpy(&req, arg.data(), sizeof req);
        // The path may fill its whole array without a terminating zero, so its length is bounded
        // by the array.
        std::string path(req.path, strnlen(req.path, sizeof req.path));
        if (req.key_class > 3 || path.empty()) return *err = EINVAL, -1;
        std::vector<uint8_t> data;
        bool ok = read_file(term::map_path(path), &data);
        if (ok && request == IOC_VERIFY_SIGN) {
            // Without this test the subtraction below would wrap around to a huge payload length.
            if (data.size() < SIGNED_TRAILER_SIZE) {
                ok = false;
            } else {
                size_t payload = data.size() - SIGNED_TRAILER_SIZE;
                SignedFileTrailer t;
                memcpy(&t, data.data() + payload, sizeof t);
                ok = simsig::check(g_keys[req.key_class], data.data(), payload, t);
            }
        } else if (ok) {
            // Here the whole file is the payload, and the trailer comes from the request.
            ok = simsig::check(g_keys[req.key_class], data.data(), data.size(), req.trailer);
        }
        // A failed check or an unreadable file is a verdict, not an ioctl error: result is 1 while
        // the call itself returns 0.
        req.result = ok ? 0 : 1;
        memcpy(arg.data(), &req, sizeof req);
        sim::calllog("verify_device", req.result, "0x%x,%s,%u", request, path.c_str(),
                     req.key_class);
        // The verdict is already in arg, and main sends it only after this returns, so a caller
        // that opens the path on getting its answer finds the swapped bytes.
        apply_swap(path);
        return 0;
    }
    if (request == IOC_RELOAD_KEYS) {
        load_keys();
        sim::calllog("verify_device", g_user_keys, "0x%x,reload", request);
        return 0;
    }
    if (request == IOC_INSTALL_PUK) {
        if (arg.size() != sizeof(PukRequest)) return *err = EINVAL, -1;
        PukRequest req;
        memcpy(&req, arg.data(), sizeof req);
        // judge_puk tests the length too, but there it would only give result 1; a wrong length
        // has to fail the ioctl.
        if (req.file_len != 548 && req.file_len != 550) return *err = EINVAL, -1;
        PukBody body;
        if (judge_puk(req.file, req.file_len, &body)) {
            req.result = 0;
            req.action = body.action;
            req.slot = body.slot;
        } else {
            req.result = 1;
            req.action = req.slot = 0;
        }
        memcpy(arg.data(), &req, sizeof req);
        sim::calllog("verify_device", req.result, "0x%x,puk", request);
        return 0;
    }
    *err = EINVAL;
    return -1;
}

volatile sig_atomic_t g_stop = 0;

}  // namespace

int main(int argc, char **argv) {
    for (int i = 1; i + 1 < argc; ++i)
        if (!strcmp(argv[i], "--root")) g_root = argv[i + 1];
    if (g_root.empty()) {
        fprintf(stderr, "usage: simverify --root DIR\n");
        return 2;
    }
    std::string path = g_root + "/dev/verify";
    int lfd = sim::serve_node(path, &g_stop);
    if (lfd < 0) return 1;
    std::vector<int> conns;
    std::vector<uint8_t> buf(sizeof(devio_ioctl_req) + DEVIO_IOCTL_MAX);
    while (!g_stop) {
        std::vector<pollfd> fds{{lfd, POLLIN, 0}};
        for (int c : conns) fds.push_back({c, POLLIN, 0});
        // The time-out makes the loop look at g_stop at least about every half second when idle;
        // an interrupted poll goes back to that test at once.
        if (poll(fds.data(), fds.size(), 500) < 0) continue;
        if (fds[0].revents & POLLIN) {
            int c = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) conns.push_back(c);
        }
        // fds is a snapshot, so erasing from conns inside this loop is harmless, and a connection
        // accepted just above is first polled in the next round.
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            int c = fds[i].fd;
            ssize_t n = recv(c, buf.data(), buf.size(), MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (n <= 0) {
                close(c);
                std::erase(conns, c);
                continue;
            }
            devio_ioctl_req req;
            // Starts as a failure, so a packet that is too short or has a wrong magic or length is
            // still answered, with EINVAL, and the caller is not left waiting.
            devio_ioctl_ans ans{DEVIO_IOCTL_MAGIC, -1, EINVAL, 0};
            std::vector<uint8_t> arg;
            if (static_cast<size_t>(n) >= sizeof req) {
                memcpy(&req, buf.data(), sizeof req);
                // The length must match the packet exactly, which also rejects a request cut off
                // by the size of buf. The subtraction is unsigned and relies on the size test
                // above.
                if (req.magic == DEVIO_IOCTL_MAGIC && req.length == n - sizeof req) {
                    arg.assign(buf.begin() + sizeof req, buf.begin() + n);
                    int err;
                    ans.result = handle(req.request, arg, &err);
                    ans.err = err;
                }
            }
            // A failed request sends back the header alone, with length 0.
            if (ans.result < 0) arg.clear();
            ans.length = static_cast<uint32_t>(arg.size());
            std::vector<uint8_t> out(sizeof ans + arg.size());
            memcpy(out.data(), &ans, sizeof ans);
            if (!arg.empty()) memcpy(out.data() + sizeof ans, arg.data(), arg.size());
            send(c, out.data(), out.size(), MSG_NOSIGNAL);
        }
    }
    clear_keys();
    unlink(path.c_str());
    return 0;
}
