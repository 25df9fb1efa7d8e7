// The management server: frames checked with zlib's crc32, the login answered under the keys of
// "/data/KestrumKeys.cfg", the scripted task table and blocks, faults, and a ledger of frames.
#include "mgmtsrv.h"

#include "sim/sysclock.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <zlib.h>

#include <cjson/cJSON.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace mgmtsrv {

namespace {

// ---- LZARI encoder, from the published description of LZSS with arithmetic coding ----
constexpr int kN = 4096, kF = 60, kThreshold = 2, kSymbols = 256 - kThreshold + kF;
// The coder's interval is 17 bits wide, split into quarters. Model totals must stay below kQ1
// (32768): between symbols the interval is wider than that, so a count of 1 still gets a nonempty
// share.
constexpr uint64_t kQ1 = 1ull << 15, kQ2 = 2 * kQ1, kQ3 = 3 * kQ1, kQ4 = 4 * kQ1;

// Adaptive arithmetic coder for one stream: symbol takes a literal or a length code, position
// follows a length code, and finish is called once at the end. A decoder has to repeat the same
// model updates in the same order, so a change to the tables or to adapt must be made on both
// sides.
class Encoder {
  public:
    Encoder() {
        // cum_ runs downward: cum_[0] is the total, and symbol s owns the span from cum_[s] to
        // cum_[s - 1]. With one count for each symbol the total starts at 314.
        cum_[kSymbols] = 0;
        for (int s = kSymbols; s >= 1; s--) {
            to_sym_[s - 1] = s;
            to_char_[s] = s - 1;
            freq_[s] = 1;
            cum_[s - 1] = cum_[s] + 1;
        }
        // Index 0 belongs to no symbol. Its zero count stops the scan for equal counts in adapt,
        // because real counts are at least 1.
        freq_[0] = 0;
        pos_cum_[kN] = 0;
        // Distances have a fixed model that favours near ones: position 0 weighs 10000 / 201 = 49,
        // position 4095 weighs 10000 / 4296 = 2.
        for (int i = kN; i >= 1; i--) pos_cum_[i - 1] = pos_cum_[i] + 10000 / (i + 200);
    }
    void symbol(int ch) {
        int s = to_sym_[ch];
        // The interval is narrowed with the counts as they stood before this symbol, and only then
        // do they change; a decoder cannot adapt before it knows the symbol.
        narrow(cum_[s - 1], cum_[s], cum_[0]);
        adapt(s);
    }
    void position(int p) { narrow(pos_cum_[p], pos_cum_[p + 1], pos_cum_[0]); }
    std::vector<uint8_t> finish() {
        // One more bit and its opposites name a quarter that lies inside the final interval: the
        // second one when low_ is below kQ1, otherwise the third. Zeros then fill the last byte.
        pending_++;
        emit(low_ < kQ1 ? 0 : 1);
        while (nbits_ != 0) put(0);
        return out_;
    }

  private:
    void put(int b) {
        acc_ = static_cast<uint8_t>(acc_ << 1 | b);
        if (++nbits_ == 8) {
            out_.push_back(acc_);
            acc_ = 0;
            nbits_ = 0;
        }
    }
    // Held-back bits are the opposite of the bit that settles them: a 1 with two pending is
    // written as 1 0 0.
    void emit(int b) {
        put(b);
        for (; pending_ > 0; pending_--) put(!b);
    }
    void narrow(uint64_t hi_cum, uint64_t lo_cum, uint64_t total) {
        uint64_t range = high_ - low_;
        // high_ is set first because both lines need low_ as it was on entry. A first symbol of
        // byte 0 owns counts 313 to 314 of 314 and leaves the interval 130654 to 131072.
        high_ = low_ + range * hi_cum / total;
        low_ = low_ + range * lo_cum / total;
        for (;;) {
            // high_ is exclusive, so an interval that ends exactly at the midpoint lies wholly in
            // the lower half.
            if (high_ <= kQ2) {
                emit(0);
            } else if (low_ >= kQ2) {
                emit(1);
                low_ -= kQ2;
                high_ -= kQ2;
            } else if (low_ >= kQ1 && high_ <= kQ3) {
                // The interval straddles the midpoint within the two middle quarters, so the next
                // bit is not known yet. It is counted, and the interval is stretched around the
                // middle.
                pending_++;
                low_ -= kQ1;
                high_ -= kQ1;
            } else {
                break;
            }
            low_ *= 2;
            high_ *= 2;
        }
    }
    void adapt(int s) {
        // At a total of 32767 the counts are halved, rounding up so that none reaches 0, and cum_
        // is rebuilt from the highest index down.
        if (cum_[0] >= kQ1 - 1) {
            unsigned c = 0;
            for (int i = kSymbols; i > 0; i--) {
                cum_[i] = c;
                freq_[i] = (freq_[i] + 1) / 2;
                c += freq_[i];
            }
            cum_[0] = c;
        }
        // Counts are kept in descending order. The symbol trades places with the first one of
        // equal count, so that adding 1 keeps the order: raising the last of 5 3 3 3 gives 5 4 3
        // 3.
        int i = s;
        while (freq_[i] == freq_[i - 1]) i--;
        if (i < s) {
            int a = to_char_[i], b = to_char_[s];
            to_char_[i] = b;
            to_char_[s] = a;
            to_sym_[a] = s;
            to_sym_[b] = i;
        }
        // The totals at lower indexes include this symbol, so they rise with it.
        freq_[i]++;
        while (--i >= 0) cum_[i]++;
    }
    // Codes are 0-based outside and 1-based ranks inside: to_sym_ gives the rank of a code,
    // to_char_ the code at a rank.
    int to_sym_[kSymbols], to_char_[kSymbols + 1];
    unsigned freq_[kSymbols + 1], cum_[kSymbols + 1], pos_cum_[kN + 1];
    uint64_t low_ = 0, high_ = kQ4;
    // Bits held back until the next settled bit shows their value.
    int pending_ = 0;
    uint8_t acc_ = 0;
    int nbits_ = 0;
    std::vector<uint8_t> out_;
};

// ---- helpers ----
std::string hex(const uint8_t *p, size_t n) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

// Needs exactly 16 hex digits. With another length k stays as it was, so a key loaded earlier
// remains in force.
bool parse_key(const std::string &t, uint8_t k[8]) {
    if (t.size() != 16) return false;
    for (int i = 0; i < 8; i++) k[i] = static_cast<uint8_t>(std::stoul(t.substr(2 * i, 2), nullptr, 16));
    return true;
}

void des(const uint8_t in[8], uint8_t out[8], const uint8_t key[8], bool enc) {
    uint8_t k3[24];
    // With the same key three times, two of the three DES passes cancel out and the result is
    // single DES.
    for (int i = 0; i < 3; i++) memcpy(k3 + 8 * i, key, 8);
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(c, EVP_des_ede3_ecb(), nullptr, k3, nullptr, enc ? 1 : 0);
    // With padding on, a decrypting update would hold back the last block until a final call; off,
    // 8 bytes in give 8 bytes out.
    EVP_CIPHER_CTX_set_padding(c, 0);
    int n = 0;
    EVP_CipherUpdate(c, out, &n, in, 8);
    EVP_CIPHER_CTX_free(c);
}

// The terminal's wall clock (the hub's, under a terminal root).
int64_t now_ms() {
    timespec ts;
    plat_clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Writes exactly n bytes: longer text is cut and shorter text is filled with zeros, so the fields
// behind it keep their offsets. Text of n bytes or more gets no closing zero.
void put_text(std::vector<uint8_t> *v, const std::string &s, size_t n) {
    for (size_t i = 0; i < n; i++) v->push_back(i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
}
void put_be32(std::vector<uint8_t> *v, uint32_t x) {
    for (int i = 3; i >= 0; i--) v->push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// A socket read may return only part of what was asked, so it is repeated. End of stream and
// errors both give false.
bool read_full(int fd, uint8_t *p, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = read(fd, p + got, n - got);
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

}  // namespace

// Greedy LZSS: the longest match found is sent as a length code and a distance, otherwise one byte
// goes out as a literal. The result does not carry the original length, so session sends that
// beside it.
std::vector<uint8_t> lzari_encode(const uint8_t *data, size_t len) {
    Encoder enc;
    // The ring starts as 4,036 spaces: the text is matched against them and itself.
    const size_t pre = kN - kF;
    // Spaces and data share one flat buffer, so the ring needs no wrap-around and a distance is a
    // plain difference of indexes.
    std::vector<uint8_t> v(pre + len, ' ');
    if (len) memcpy(v.data() + pre, data, len);
    constexpr size_t kHash = 1 << 14;
    // head holds the latest index for each hash and prev the one before it with the same hash; -1
    // ends a chain. Walking a chain therefore goes from near to far.
    std::vector<int64_t> head(kHash, -1), prev(v.size(), -1);
    auto hash = [&](size_t i) {
        // Reads three bytes, so i + 2 must lie inside the buffer; insert and the search both check
        // this first.
        return ((v[i] << 10) ^ (v[i + 1] << 5) ^ v[i + 2]) & (kHash - 1);
    };
    auto insert = [&](size_t i) {
        if (i + 2 >= v.size()) return;
        size_t h = hash(i);
        prev[i] = head[h];
        head[h] = static_cast<int64_t>(i);
    };
    for (size_t i = 0; i < pre; i++) insert(i);
    size_t p = pre;
    while (p < v.size()) {
        size_t max_len = std::min<size_t>(kF, v.size() - p);
        size_t best = 0, best_src = 0;
        if (max_len > static_cast<size_t>(kThreshold) && p + 2 < v.size()) {
            int64_t c = head[hash(p)];
            // At most 256 candidates are tried, which bounds the time on repetitive data. A longer
            // match farther away may be missed; the stream is then larger but still correct.
            for (int chain = 0; c >= 0 && chain < 256; chain++, c = prev[c]) {
                size_t s = static_cast<size_t>(c);
                // Later candidates are farther still, so the first one out of reach ends the
                // search. Distances of 1 to 4096 are sent as 0 to 4095.
                if (p - s > static_cast<size_t>(kN)) break;
                // The source may run into the bytes being coded: with s = p - 1 a run of one byte
                // matches itself, as a decoder copies byte by byte.
                size_t k = 0;
                while (k < max_len && v[s + k] == v[p + k]) k++;
                // Of equally long matches the nearest stays, since near distances cost fewer bits.
                if (k > best) {
                    best = k;
                    best_src = s;
                    if (k == max_len) break;
                }
            }
        }
        size_t step;
        if (best > static_cast<size_t>(kThreshold)) {
            // Codes 0 to 255 are literals and 256 to 313 are match lengths 3 to 60: a match of 3
            // is sent as 255 - 2 + 3 = 256.
            enc.symbol(static_cast<int>(255 - kThreshold + best));
            enc.position(static_cast<int>((p - best_src - 1) & (kN - 1)));
            step = best;
        } else {
            enc.symbol(v[p]);
            step = 1;
        }
        // Positions inside a match are indexed too, so later matches can start there.
        for (size_t k = 0; k < step; k++) insert(p + k);
        p += step;
    }
    return enc.finish();
}

bool parse_script(const std::string &json, Script *out, std::string *err) {
    cJSON *j = cJSON_Parse(json.c_str());
    if (!j) {
        *err = "not JSON";
        return false;
    }
    // Filled apart from *out, so a failed parse leaves the caller's script untouched.
    Script s;
    // A member that is missing or of another type gives the default.
    auto num = [](cJSON *o, const char *k, int def) {
        cJSON *x = cJSON_GetObjectItem(o, k);
        return cJSON_IsNumber(x) ? x->valueint : def;
    };
    auto str = [](cJSON *o, const char *k) {
        cJSON *x = cJSON_GetObjectItem(o, k);
        return cJSON_IsString(x) ? std::string(x->valuestring) : std::string();
    };
    // Each pair of digits is read as hex, so "31" is stored as 0x31 and not as 31. A text of
    // another length keeps the default.
    if (cJSON *d = cJSON_GetObjectItem(j, "date"); cJSON_IsString(d) && strlen(d->valuestring) == 12)
        for (int i = 0; i < 6; i++)
            s.date[i] = static_cast<uint8_t>(std::stoul(std::string(d->valuestring + 2 * i, 2), nullptr, 16));
    s.parts = num(j, "parts", 1);
    if (!str(j, "blocks").empty()) s.blocks = str(j, "blocks");
    s.ready5 = static_cast<uint8_t>(num(j, "ready5", 0));
    s.ready6 = static_cast<uint8_t>(num(j, "ready6", 0));
    s.wrong_echo = num(j, "wrong_echo", 0);
    s.close_after_block = num(j, "close_after_block", -1);
    s.silent_ready = num(j, "silent_ready", 0);
    s.ready_delay_ms = num(j, "ready_delay_ms", 0);
    s.wrong_proof = cJSON_IsTrue(cJSON_GetObjectItem(j, "wrong_proof"));
    s.length_mismatch = cJSON_IsTrue(cJSON_GetObjectItem(j, "length_mismatch"));
    auto from_hex = [](const std::string &h) {
        std::vector<uint8_t> v;
        for (size_t i = 0; i + 1 < h.size(); i += 2)
            v.push_back(static_cast<uint8_t>(std::stoul(h.substr(i, 2), nullptr, 16)));
        return v;
    };
    // Only 16 digits are accepted, because the eight bytes are copied into a fixed array;
    // otherwise the default stays.
    if (std::string h = str(j, "session_bytes"); h.size() == 16) {
        auto v = from_hex(h);
        std::copy(v.begin(), v.end(), s.session_bytes);
    }
    s.table_override = from_hex(str(j, "table_hex"));
    // Per-command faults: {"37": value} with the command in hex.
    auto per_cmd = [&](const char *k, auto *m, auto conv) {
        // The loop macro walks an object's members as well as an array's and does nothing for
        // null, so an absent table needs no check.
        cJSON *o = cJSON_GetObjectItem(j, k);
        cJSON *e;
        cJSON_ArrayForEach(e, o) {
            int cmd = static_cast<int>(strtol(e->string, nullptr, 16));
            (*m)[cmd] = conv(e);
        }
    };
    per_cmd("status", &s.status, [](cJSON *e) { return e->valueint; });
    per_cmd("extra_bytes", &s.extra_bytes, [](cJSON *e) { return e->valueint; });
    per_cmd("bad_crc", &s.bad_crc, [](cJSON *e) { return cJSON_IsTrue(e) != 0; });
    per_cmd("long_length", &s.long_length, [](cJSON *e) { return cJSON_IsTrue(e) != 0; });
    per_cmd("silent", &s.silent, [](cJSON *e) { return cJSON_IsTrue(e) != 0; });
    cJSON *tasks = cJSON_GetObjectItem(j, "tasks");
    cJSON *t;
    cJSON_ArrayForEach(t, tasks) {
        Task k;
        k.type = static_cast<uint8_t>(num(t, "type", 12));
        k.id = static_cast<uint8_t>(num(t, "id", 1));
        k.app = str(t, "app");
        k.file = str(t, "file");
        k.version = str(t, "version");
        k.des_ver = str(t, "des_ver");
        std::string content = str(t, "content");
        // The file is read now, so a later change to it has no effect until a script is parsed
        // again.
        if (!content.empty()) {
            std::ifstream in(content, std::ios::binary);
            if (!in) {
                *err = "content file " + content;
                cJSON_Delete(j);
                return false;
            }
            k.content.assign(std::istreambuf_iterator<char>(in), {});
        }
        // A negative size makes table_data announce the content's real length; any other value is
        // announced as given, even if it differs from what is served.
        k.size = num(t, "size", -1);
        s.tasks.push_back(k);
    }
    cJSON_Delete(j);
    *out = s;
    return true;
}

// Writes the members parse_script reads. A Task keeps the content's bytes and not its path, so
// content_files supplies the paths by task index; a task without one is written without content.
std::string script_json(const Script &s, const std::vector<std::string> &content_files) {
    cJSON *j = cJSON_CreateObject();
    cJSON_AddStringToObject(j, "date", hex(s.date, 6).c_str());
    cJSON_AddNumberToObject(j, "parts", s.parts);
    cJSON_AddStringToObject(j, "blocks", s.blocks.c_str());
    cJSON_AddNumberToObject(j, "ready5", s.ready5);
    cJSON_AddNumberToObject(j, "ready6", s.ready6);
    cJSON_AddNumberToObject(j, "wrong_echo", s.wrong_echo);
    cJSON_AddNumberToObject(j, "close_after_block", s.close_after_block);
    cJSON_AddNumberToObject(j, "silent_ready", s.silent_ready);
    cJSON_AddNumberToObject(j, "ready_delay_ms", s.ready_delay_ms);
    cJSON_AddBoolToObject(j, "wrong_proof", s.wrong_proof);
    cJSON_AddBoolToObject(j, "length_mismatch", s.length_mismatch);
    cJSON_AddStringToObject(j, "session_bytes", hex(s.session_bytes, 8).c_str());
    if (!s.table_override.empty())
        cJSON_AddStringToObject(j, "table_hex",
                                hex(s.table_override.data(), s.table_override.size()).c_str());
    auto per_cmd = [&](const char *k, const auto &m, auto make) {
        if (m.empty()) return;
        cJSON *o = cJSON_AddObjectToObject(j, k);
        for (const auto &[cmd, v] : m) {
            char c[8];
            // Hex without a prefix, as parse_script reads it back: command 55 becomes "37".
            snprintf(c, sizeof c, "%02x", cmd);
            cJSON_AddItemToObject(o, c, make(v));
        }
    };
    per_cmd("status", s.status, [](int v) { return cJSON_CreateNumber(v); });
    per_cmd("extra_bytes", s.extra_bytes, [](int v) { return cJSON_CreateNumber(v); });
    per_cmd("bad_crc", s.bad_crc, [](bool v) { return cJSON_CreateBool(v); });
    per_cmd("long_length", s.long_length, [](bool v) { return cJSON_CreateBool(v); });
    per_cmd("silent", s.silent, [](bool v) { return cJSON_CreateBool(v); });
    cJSON *tasks = cJSON_AddArrayToObject(j, "tasks");
    for (size_t i = 0; i < s.tasks.size(); i++) {
        const Task &t = s.tasks[i];
        cJSON *o = cJSON_CreateObject();
        cJSON_AddNumberToObject(o, "type", t.type);
        cJSON_AddNumberToObject(o, "id", t.id);
        cJSON_AddStringToObject(o, "app", t.app.c_str());
        cJSON_AddStringToObject(o, "file", t.file.c_str());
        cJSON_AddStringToObject(o, "version", t.version.c_str());
        cJSON_AddStringToObject(o, "des_ver", t.des_ver.c_str());
        if (i < content_files.size() && !content_files[i].empty())
            cJSON_AddStringToObject(o, "content", content_files[i].c_str());
        cJSON_AddNumberToObject(o, "size", static_cast<double>(t.size));
        cJSON_AddItemToArray(tasks, o);
    }
    char *text = cJSON_Print(j);
    // cJSON_Print gives null on failure, which becomes an empty string here.
    std::string out = text ? text : "";
    cJSON_free(text);
    cJSON_Delete(j);
    return out;
}

Server::Server(std::string root, Script script)
    : root_(std::move(root)), script_(std::make_shared<const Script>(std::move(script))) {
    // These defaults hold until a line of the file with a key of the right length replaces them; a
    // missing file leaves them in force.
    parse_key("1A2B3C4D5E6F7081", key1_);
    parse_key("8192A3B4C5D6E7F0", key2_);
    std::ifstream keys(root_ + "/data/KestrumKeys.cfg");
    for (std::string line; std::getline(keys, line);) {
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string v = line.substr(eq + 1);
        while (!v.empty() && (v.back() == '\r' || v.back() == ' ')) v.pop_back();
        // The name must reach the '=' without a space, while spaces and a carriage return after
        // the value have been dropped.
        if (line.substr(0, eq) == "auth_key1") parse_key(v, key1_);
        if (line.substr(0, eq) == "auth_key2") parse_key(v, key2_);
    }
    // The script is shared as const, so faults that get used up are counted down in separate
    // members.
    ready_silent_left_ = script_->silent_ready;
    echo_faults_left_ = script_->wrong_echo;
    listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The port stays 0, so the system picks a free one, and getsockname then tells which. The
    // loopback address keeps other machines out.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    listen(listen_fd_, 4);
    // Started last, because serve uses the socket, the keys and the script straight away.
    th_ = std::thread([this] { serve(); });
}

Server::~Server() { stop(); }

void Server::stop() {
    // A second call, such as the destructor's after an explicit stop, returns at once. The thread
    // is joined before the socket is closed because serve still polls it.
    if (stop_.exchange(true)) return;
    if (th_.joinable()) th_.join();
    close(listen_fd_);
}

void Server::set_script(const Script &s) {
    std::lock_guard<std::mutex> l(mu_);
    // The old script lives on until session or answer lets go of its pointer. The counters start
    // again with the new one.
    script_ = std::make_shared<const Script>(s);
    ready_silent_left_ = s.silent_ready;
    echo_faults_left_ = s.wrong_echo;
    blocks_sent_ = 0;
}

std::shared_ptr<const Script> Server::script() const {
    std::lock_guard<std::mutex> l(mu_);
    return script_;
}

std::vector<Frame> Server::frames() const {
    // The list is copied under the lock, so the caller can walk it while more frames arrive.
    std::lock_guard<std::mutex> l(mu_);
    return frames_;
}
std::vector<std::string> Server::uploads(uint8_t cmd) const {
    std::lock_guard<std::mutex> l(mu_);
    auto it = uploads_.find(cmd);
    return it == uploads_.end() ? std::vector<std::string>{} : it->second;
}
std::vector<uint8_t> Server::last_stamp() const {
    std::lock_guard<std::mutex> l(mu_);
    return stamp_;
}

void Server::record(const std::vector<uint8_t> &raw, bool crc_ok) {
    // The list and the ledger are written under one lock, so both hold the frames in the same
    // order.
    std::lock_guard<std::mutex> l(mu_);
    Frame f{now_ms(), raw.size() > 1 ? raw[1] : uint8_t(0), raw, crc_ok};
    frames_.push_back(f);
    char cmd[8];
    snprintf(cmd, sizeof cmd, "%02x", f.cmd);
    std::ostringstream line;
    line << "{\"ms\": " << f.ms << ", \"cmd\": \"" << cmd << "\", \"hex\": \""
         << hex(raw.data(), raw.size()) << "\", \"crc\": " << (crc_ok ? "true" : "false");
    // Decoded fields: the data length, and what a request of the session names.
    if (raw.size() >= 4) {
        const uint8_t *d = raw.data() + 4;
        // Four header bytes and four CRC bytes surround the data: a 47-byte frame gives n = 39.
        size_t n = raw.size() - 4 >= 4 ? raw.size() - 8 : 0;  // without the CRC
        line << ", \"len\": " << (raw[2] << 8 | raw[3]);
        // Stops at the first zero byte and turns quotes, backslashes and bytes outside printable
        // ASCII into '?', so the JSON line needs no escaping.
        auto text = [&](size_t at, size_t len) {
            std::string t;
            for (size_t i = at; i < at + len && i < n && d[i]; i++)
                t += d[i] >= 0x20 && d[i] < 0x7F && d[i] != '"' && d[i] != '\\' ? static_cast<char>(d[i]) : '?';
            return t;
        };
        if (f.cmd == 0x37 && n >= 31)
            line << ", \"serial\": \"" << text(0, 10) << "\", \"terminal\": \"" << text(23, 8) << "\"";
        // These offsets are the ones session reads, so the two must change together.
        if (f.cmd == 0x3C && n >= 12) line << ", \"part\": [" << int(d[10]) << ", " << int(d[11]) << "]";
        if (f.cmd == 0x36 && n >= 38)
            line << ", \"task\": " << (d[31] << 8 | d[32]) << ", \"percent\": " << int(d[33])
                 << ", \"offset\": "
                 << (static_cast<uint32_t>(d[34]) << 24 | d[35] << 16 | d[36] << 8 | d[37]);
    }
    line << "}";
    ledger_line(line.str());
}

// One line of the ledger file (the caller holds mu_).
void Server::ledger_line(const std::string &line) {
    if (root_.empty()) return;
    std::string dir = root_ + "/sim/mgmtsrv";
    mkdir((root_ + "/sim").c_str(), 0755);
    mkdir(dir.c_str(), 0755);
    // Opened and closed for each line, so a reader finds the line in the file once this returns.
    std::ofstream led(dir + "/ledger.jsonl", std::ios::app);
    led << line << "\n";
}

// A decoded event of the ledger: {"ms": T, NAME: VALUE} with VALUE a JSON value.
void Server::ledger_event(const char *name, cJSON *value) {
    cJSON *o = cJSON_CreateObject();
    cJSON_AddNumberToObject(o, "ms", static_cast<double>(now_ms()));
    // The object takes ownership of value, and deleting it below frees both. As this ends in
    // ledger_line, the caller must hold mu_.
    cJSON_AddItemToObject(o, name, value);
    char *t = cJSON_PrintUnformatted(o);
    if (t) ledger_line(t);
    cJSON_free(t);
    cJSON_Delete(o);
}

void Server::serve() {
    while (!stop_) {
        pollfd p{listen_fd_, POLLIN, 0};
        // The short wait bounds how long an idle server takes to notice stop_.
        if (poll(&p, 1, 50) <= 0) continue;
        int c = accept(listen_fd_, nullptr, nullptr);
        if (c < 0) continue;
        int n = ++connections_;
        {
            // The lock is dropped before session runs, because session takes the same mutex
            // itself.
            std::lock_guard<std::mutex> l(mu_);
            ledger_event("connect", cJSON_CreateNumber(n));
        }
        // Connections are served one at a time; the next client waits in the listen queue.
        session(c);
        close(c);
        // The connection's end: every frame of it is in the ledger above this line.
        std::lock_guard<std::mutex> l(mu_);
        ledger_event("closed", cJSON_CreateNumber(n));
    }
}

std::vector<uint8_t> Server::table_data(const Script &s) const {
    // The override replaces the whole table, byte for byte.
    if (!s.table_override.empty()) return s.table_override;
    std::vector<uint8_t> v;
    for (const auto &t : s.tasks) {
        uint32_t size = t.size >= 0 ? static_cast<uint32_t>(t.size) : static_cast<uint32_t>(t.content.size());
        // The id is written as a word, the form in which a block request names it: task 5 is 00
        // 05. The type then decides which fields follow.
        v.push_back(0);
        v.push_back(t.id);
        v.push_back(t.type);
        switch (t.type) {
        case 3: put_text(&v, t.version, 20); put_text(&v, t.app, 32); break;
        case 5:
            put_be32(&v, size); put_text(&v, t.app, 32); put_text(&v, t.file, 16);
            // An empty text here yields 14 zero bytes of filler.
            put_text(&v, "", 14); put_text(&v, t.version, 20);
            break;
        case 23:
            put_be32(&v, size); put_text(&v, t.app, 32);
            // The file name has its own length byte in this type, where type 5 gives it a fixed 16
            // bytes.
            v.push_back(static_cast<uint8_t>(t.file.size()));
            put_text(&v, t.file, t.file.size()); put_text(&v, t.version, 20);
            break;
        case 13:
            put_text(&v, t.version, 20); put_text(&v, t.des_ver, 20); put_be32(&v, size);
            put_text(&v, t.app, 32);
            break;
        case 24: put_text(&v, t.version, 20); put_be32(&v, size); put_text(&v, t.file, 128); break;
        case 1: case 7: break;
        // Type 12, the default of parse_script, ends up here: 3 + 20 + 4 + 32 = 59 bytes for an
        // entry.
        default: put_text(&v, t.version, 20); put_be32(&v, size); put_text(&v, t.app, 32); break;
        }
    }
    return v;
}

bool Server::answer(int fd, uint8_t cmd, const std::vector<uint8_t> &data, bool control) {
    auto sp = script();
    const Script &s = *sp;
    auto flag = [&](const std::map<int, bool> &m) {
        auto it = m.find(cmd);
        return it != m.end() && it->second;
    };
    auto value = [&](const std::map<int, int> &m) {
        auto it = m.find(cmd);
        return it == m.end() ? 0 : it->second;
    };
    // Staying silent counts as success, so session keeps the connection; false means that sending
    // failed.
    if (flag(s.silent)) return true;
    std::vector<uint8_t> payload;
    // Answers start with a status byte, 0 unless the script sets one. Control frames have none.
    if (!control) payload.push_back(static_cast<uint8_t>(value(s.status)));
    payload.insert(payload.end(), data.begin(), data.end());
    size_t L = payload.size();
    std::vector<uint8_t> f{0x02, cmd, static_cast<uint8_t>(L >> 8), static_cast<uint8_t>(L)};
    // The header announces 24577 bytes while the real payload follows. The CRC is taken
    // afterwards, so it matches the altered header.
    if (flag(s.long_length)) {
        f[2] = 24577 >> 8;
        f[3] = 24577 & 0xFF;
    }
    f.insert(f.end(), payload.begin(), payload.end());
    // Covers the command, the length and the payload, L + 3 bytes, but not the STX.
    uint32_t c = static_cast<uint32_t>(crc32(0, f.data() + 1, static_cast<uInt>(L + 3)));
    if (flag(s.bad_crc)) c ^= 1;
    put_be32(&f, c);
    // These bytes come after the CRC and are not counted in the length.
    for (int i = 0; i < value(s.extra_bytes); i++) f.push_back(0x55);
    size_t sent = 0;
    while (sent < f.size()) {
        // Without MSG_NOSIGNAL a peer that has gone would end the process by SIGPIPE. A send may
        // also take only part of the frame, hence the loop.
        ssize_t w = send(fd, f.data() + sent, f.size() - sent, MSG_NOSIGNAL);
        if (w <= 0) return false;
        sent += static_cast<size_t>(w);
    }
    return true;
}

void Server::session(int fd) {
    // In force until a login names another size, and set anew for each connection.
    uint16_t block = 8000;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        int pr = poll(&p, 1, 100);
        if (stop_) return;
        if (pr <= 0) continue;
        uint8_t head[4];
        // Hunt for STX.
        if (!read_full(fd, head, 1)) return;
        // Stray bytes are dropped one at a time until an STX turns up.
        if (head[0] != 0x02) continue;
        if (!read_full(fd, head + 1, 3)) return;
        size_t L = static_cast<size_t>(head[2] << 8 | head[3]);
        std::vector<uint8_t> raw(head, head + 4);
        // The length field counts the data alone, so header and CRC are added.
        raw.resize(4 + L + 4);
        if (!read_full(fd, raw.data() + 4, L + 4)) return;
        uint32_t want = static_cast<uint32_t>(crc32(0, raw.data() + 1, static_cast<uInt>(L + 3)));
        const uint8_t *t = raw.data() + 4 + L;
        uint32_t got = static_cast<uint32_t>(t[0]) << 24 | t[1] << 16 | t[2] << 8 | t[3];
        // The CRC result is only recorded; the dispatch below does not depend on it.
        record(raw, want == got);
        const uint8_t *pl = raw.data() + 4;
        uint8_t cmd = head[1];
        // Fetched for each frame, so a script set between two frames applies to the second.
        auto sp = script();
        const Script &s = *sp;
        if (cmd == 0xF0) {
            if (L == 7 && memcmp(pl, "READY", 5) == 0) {
                bool quiet;
                {
                    std::lock_guard<std::mutex> l(mu_);
                    // With silent_ready at 2 the first two READY frames get no answer and the
                    // third does.
                    quiet = ready_silent_left_ > 0;
                    if (quiet) ready_silent_left_--;
                }
                // The delay runs on the terminal's clock, as the terminal's waits do.
                if (!quiet && s.ready_delay_ms > 0)
                    plat_sleep_ns(static_cast<int64_t>(s.ready_delay_ms) * 1000000);
                if (!quiet) answer(fd, 0xF0, {'R', 'E', 'A', 'D', 'Y', s.ready5, s.ready6}, true);
            }
            continue;
        }
        // 70 bytes reach just past the 8-byte block at offset 62 that both key operations use.
        if (cmd == 0x37 && L >= 70) {
            // The login names the block size for this connection's downloads: 1F 40 is 8000.
            block = static_cast<uint16_t>(pl[20] << 8 | pl[21]);
            uint8_t stamp[8], proof[8], sk[8];
            // Decrypting the block with the first key gives the stamp for last_stamp; encrypting
            // the same block with the second key gives the proof sent back.
            des(pl + 62, stamp, key1_, false);
            des(pl + 62, proof, key2_, true);
            if (s.wrong_proof) proof[0] ^= 0xFF;
            // The session bytes themselves go out in clear; their encryption under the second key
            // is only kept in expect_key_.
            des(s.session_bytes, sk, key2_, true);
            {
                std::lock_guard<std::mutex> l(mu_);
                stamp_.assign(stamp, stamp + 8);
                memcpy(expect_key_, sk, 8);
            }
            std::vector<uint8_t> d(16);
            memcpy(d.data(), s.session_bytes, 8);
            memcpy(d.data() + 8, proof, 8);
            answer(fd, cmd, d);
            continue;
        }
        if (cmd == 0x3C && L >= 12) {
            std::vector<uint8_t> all = table_data(s);
            // At least one part, as the count is a divisor below.
            int parts = std::max(1, s.parts);
            int idx = pl[11];
            // Rounded up so that the parts cover the whole table: 250 bytes in 3 parts are sent as
            // 84, 84 and 82.
            size_t per = (all.size() + static_cast<size_t>(parts) - 1) / static_cast<size_t>(parts);
            // Both ends are held to the table's size, so a part number beyond it gets the date and
            // the two numbers with no table bytes.
            size_t from = std::min(all.size(), per * static_cast<size_t>(idx));
            size_t to = std::min(all.size(), from + per);
            std::vector<uint8_t> d(s.date, s.date + 6);
            d.push_back(static_cast<uint8_t>(parts));
            d.push_back(static_cast<uint8_t>(idx));
            d.insert(d.end(), all.begin() + static_cast<long>(from), all.begin() + static_cast<long>(to));
            answer(fd, cmd, d);
            continue;
        }
        if (cmd == 0x36 && L >= 39) {
            int id = pl[31] << 8 | pl[32];
            uint32_t off = static_cast<uint32_t>(pl[34]) << 24 | pl[35] << 16 | pl[36] << 8 | pl[37];
            const Task *task = nullptr;
            // The loop does not stop at a hit, so of tasks with the same id the last one is
            // served.
            for (const auto &k : s.tasks)
                if (k.id == id) task = &k;
            // Task, percent and offset are sent back as they came, seven bytes in all.
            std::vector<uint8_t> d(pl + 31, pl + 38);
            bool wrong;
            {
                std::lock_guard<std::mutex> l(mu_);
                wrong = echo_faults_left_ > 0;
                if (wrong) echo_faults_left_--;
            }
            // Flips the lowest bit of the echoed offset: 8000 comes back as 8001.
            if (wrong) d[6] ^= 0x01;
            std::vector<uint8_t> chunk;
            // An unknown task or an offset at or past the end leaves the chunk empty. The last
            // block may be short: 20000 bytes in blocks of 8000 end with 4000.
            if (task && off < task->content.size()) {
                size_t n = std::min<size_t>(block, task->content.size() - off);
                chunk.assign(task->content.begin() + off, task->content.begin() + off + static_cast<long>(n));
            }
            // With "alternate" the first block is compressed, the second plain, and so on by
            // offset.
            bool comp = s.blocks == "lzari" || (s.blocks == "alternate" && (off / block) % 2 == 0);
            if (comp && !chunk.empty()) {
                d.push_back(1);
                uint32_t n = static_cast<uint32_t>(chunk.size());
                // Only the 16-bit length is made one too small; the 32-bit length after it stays
                // right, so the two disagree.
                uint16_t n16 = static_cast<uint16_t>(s.length_mismatch ? n - 1 : n);
                d.push_back(static_cast<uint8_t>(n16 >> 8));
                d.push_back(static_cast<uint8_t>(n16));
                put_be32(&d, n);
                auto z = lzari_encode(chunk.data(), chunk.size());
                d.insert(d.end(), z.begin(), z.end());
            } else {
                d.push_back(0);
                d.insert(d.end(), chunk.begin(), chunk.end());
            }
            if (!answer(fd, cmd, d)) return;
            int sent;
            {
                std::lock_guard<std::mutex> l(mu_);
                // Blocks with a spoiled echo are not counted.
                sent = wrong ? blocks_sent_ : ++blocks_sent_;
            }
            // The count runs on across connections, so the cut happens once until set_script
            // resets it.
            if (s.close_after_block > 0 && sent == s.close_after_block && !wrong) {
                shutdown(fd, SHUT_RDWR);
                return;
            }
            continue;
        }
        if ((cmd == 0x3D || cmd == 0xF1) && L >= 2) {
            {
                std::lock_guard<std::mutex> l(mu_);
                // The first two bytes of the data are not part of the stored text.
                uploads_[cmd].push_back(std::string(reinterpret_cast<const char *>(pl + 2), L - 2));
                cJSON *u = cJSON_CreateObject();
                cJSON_AddStringToObject(u, "cmd", cmd == 0x3D ? "3d" : "f1");
                cJSON_AddStringToObject(u, "json", uploads_[cmd].back().c_str());
                // ledger_event needs mu_, still held here, and takes over u.
                ledger_event("upload", u);
            }
            answer(fd, cmd, {0});
            continue;
        }
        // 0x3A and anything else: recorded, no answer.
    }
}

}  // namespace mgmtsrv
