// The key-management server peer.
#include "kmssrv.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <ctype.h>
#include <string.h>

#include <filesystem>
#include <iterator>
#include <fstream>
#include <sstream>

#include <cjson/cJSON.h>

#include "rkihost.h"
#include "sim/sysclock.h"

namespace kmssrv {

// One connection: the socket, and the TLS session on it when the server speaks TLS.
struct Conn {
    // Owned by Server::serve, which closes it after the session; code that receives a Conn must
    // not close it.
    int fd;
    // Null on a plain connection; read_all, write_all and session choose between the TLS and
    // socket calls by this pointer.
    SSL *ssl;
};

// The host side's keys of one connection: the last handshake's data and transport key, and the
// device encryption key of the last request that carried it.
struct HostState {
    // Filled by different requests and kept for later ones on the same connection: open_auth_block
    // writes atd and tk, 147 writes tmak, and 148 uses tmak up.
    Bytes atd, tk, tmak;  // tmak: the MAC key of the key-v2 agreement (147 to 148)
    // Owned here. host_items frees the old key before storing a new one, and null means that no
    // usable device key has arrived yet.
    EVP_PKEY *enc = nullptr;
    ~HostState() {
        OPENSSL_cleanse(atd.data(), atd.size());
        OPENSSL_cleanse(tk.data(), tk.size());
        OPENSSL_cleanse(tmak.data(), tmak.size());
        EVP_PKEY_free(enc);
    }
};

namespace {

// Wall-clock milliseconds, rounded down: 5 s and 1,999,999 ns give 5001. The cast to 64 bits comes
// before the multiplication so that the product cannot overflow a narrower time_t.
int64_t now_ms() {
    timespec ts;
    plat_clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Upper-case hex, two characters per byte with the high half first, so 0x4B becomes "4B".
std::string hex(const Bytes &b) {
    static const char d[] = "0123456789ABCDEF";
    std::string s;
    for (uint8_t x : b) {
        s += d[x >> 4];
        s += d[x & 15];
    }
    return s;
}

// Builds a reply frame: 0x02, the code, a two-byte big-endian body length, the body and a
// big-endian CRC-32. A body of 300 bytes has the length bytes 01 2C. The length field has 16 bits,
// so a body must stay within 65535 bytes.
Bytes frame(int code, const Bytes &body) {
    Bytes f = {0x02, static_cast<uint8_t>(code), static_cast<uint8_t>(body.size() >> 8),
               static_cast<uint8_t>(body.size())};
    f.insert(f.end(), body.begin(), body.end());
    // The CRC starts at the code byte and leaves out the start byte; session checks incoming
    // frames over the same range.
    uLong c = crc32(0L, f.data() + 1, static_cast<uInt>(f.size() - 1));
    for (int s = 24; s >= 0; s -= 8) f.push_back(static_cast<uint8_t>(c >> s));
    return f;
}

// The code's message type as decimal digits; session packs them with bcd() and compares them with
// the first item of the request. A code that is not listed here is reported as unknown.
const std::map<int, std::string> kTypes = {
    {131, "00005103"}, {132, "00005403"}, {133, "00005104"}, {134, "00005404"}, {135, "00005405"},
    {136, "00005406"}, {137, "00005107"}, {144, "00005407"}, {145, "00005108"}, {146, "00005408"},
    {147, "00005109"}, {148, "00005409"}};
// Tags that follow the three common ones in a request, in the order expected. Needs an entry for
// each code of kTypes, because session looks codes up with at(), which throws on a missing key.
const std::map<int, std::vector<uint32_t>> kRequestItems = {
    {131, {0xFFA404}}, {132, {0xFFA204}}, {133, {0xFFA404, 0xFFA406}}, {134, {0xFFA204}},
    {135, {0xFFA404, 0xFFA406}}, {136, {0xFFA204}}, {137, {0xFFA404}}, {144, {0xFFA204}},
    {145, {0xFFA404}}, {146, {0xFFA204, 0xFFA420}}, {147, {0xFFA404, 0xFFA406}},
    {148, {0xFFA204, 0xFFA423}}};

// Packs two decimal digits into a byte, the first in the high half: "00005406" becomes 00 00 54
// 06. A last digit without a partner is dropped, and the characters must be digits since nothing
// checks them.
Bytes bcd(const std::string &digits) {
    Bytes out;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>((digits[i] - '0') << 4 | (digits[i + 1] - '0')));
    return out;
}

// Reads exactly n bytes or fails. The 5-second wait starts again after each piece that arrives, so
// it limits a pause and not the whole read. On failure the bytes read so far stay in p.
bool read_all(const Conn &c, uint8_t *p, size_t n) {
    while (n) {
        pollfd pf{c.fd, POLLIN, 0};
        // Bytes that OpenSSL has already decrypted no longer show up on the socket, so poll would
        // wait for data that is already here; SSL_pending is asked first.
        if (!(c.ssl && SSL_pending(c.ssl) > 0) && poll(&pf, 1, 5000) <= 0) return false;
        ssize_t r = c.ssl ? SSL_read(c.ssl, p, static_cast<int>(n)) : read(c.fd, p, n);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}
// Repeats until the whole buffer is out, as one call may take just a part of it. On a plain socket
// MSG_NOSIGNAL turns a departed client into an error return, where SIGPIPE would end the process.
bool write_all(const Conn &c, const Bytes &b) {
    size_t off = 0;
    while (off < b.size()) {
        ssize_t r = c.ssl ? SSL_write(c.ssl, b.data() + off, static_cast<int>(b.size() - off))
                          : send(c.fd, b.data() + off, b.size() - off, MSG_NOSIGNAL);
        if (r <= 0) return false;
        off += static_cast<size_t>(r);
    }
    return true;
}

}  // namespace

// Writes a three-byte tag, the length and the value. Lengths up to 128 take one byte, so 128 is
// the single byte 80, which BER would read as an indefinite length. 200 becomes 81 C8 and 300
// becomes 82 01 2C. decode_tlv must keep to the same limits.
Bytes encode_item(uint32_t tag, const Bytes &v) {
    Bytes out = {static_cast<uint8_t>(tag >> 16), static_cast<uint8_t>(tag >> 8), static_cast<uint8_t>(tag)};
    size_t n = v.size();
    if (n <= 128) out.push_back(static_cast<uint8_t>(n));
    else if (n <= 255) out.insert(out.end(), {0x81, static_cast<uint8_t>(n)});
    else out.insert(out.end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
    out.insert(out.end(), v.begin(), v.end());
    return out;
}

// Appends the items to *out as it goes, so after a false return the items before the bad one are
// still there; session records and checks those too. Empty input is valid and gives no items.
bool decode_tlv(const uint8_t *d, size_t len, std::vector<Item> *out) {
    size_t pos = 0;
    while (pos < len) {
        // The smallest item is a three-byte tag, one length byte and no value; this check covers
        // the four reads that follow.
        if (len - pos < 4) return false;
        uint32_t tag = static_cast<uint32_t>(d[pos]) << 16 | d[pos + 1] << 8 | d[pos + 2];
        pos += 3;
        size_t n = d[pos++];
        if (n == 0x81) {
            if (pos >= len) return false;
            n = d[pos++];
        } else if (n == 0x82) {
            if (pos + 2 > len) return false;
            n = static_cast<size_t>(d[pos] << 8 | d[pos + 1]);
            pos += 2;
        } else if (n > 0x80) {
            return false;
        }
        // Compares with the bytes left, since pos + n is not needed and pos never exceeds len
        // here. A value may end exactly at the end of the input.
        if (n > len - pos) return false;
        out->push_back({tag, Bytes(d + pos, d + pos + n)});
        pos += n;
    }
    return true;
}

// The filler sizes also exercise the length forms of encode_item: 32 bytes use the short form, 200
// the 0x81 form and 300 the 0x82 form. In 144 and 146 the token item must stay first, because
// host_items replaces that entry by its position.
Script default_script() {
    auto f = [](size_t n, uint8_t v) { return Bytes(n, v); };
    Script s;
    Bytes puk_sig = f(200, 0xB1), crl = f(300, 0xC2), atc = f(32, 0xA3), token = f(64, 0x70),
          key_file = f(420, 0x4B), kms_id = {'K', 'M', 'S', '-', '0', '0', '0', '7'};
    s.items[131] = {{0xFFA40B, puk_sig}, {0xFFA402, crl}, {0xFFA40A, atc}};
    s.items[132] = {{0xFFA403, token}, {0xFFA21C, kms_id}};
    s.items[133] = s.items[135] = s.items[137] = s.items[145] = {{0xFFA40A, atc}};
    s.items[134] = {{0xFFA403, token}, {0xFFA40B, puk_sig}, {0xFFA402, crl}};
    s.items[136] = {{0xFFA403, token}, {0xFFA402, crl}, {0xFFA40D, key_file}};
    s.items[144] = {{0xFFA403, token}, {0xFFA40D, key_file}};
    s.items[146] = {{0xFFA403, token}, {0xFFA421, f(256, 0xD5)}};
    s.items[147] = {{0xFFA40A, atc}, {0xFFA422, f(65, 0xEC)}};
    s.items[148] = {{0xFFA403, token}, {0xFFA424, f(97, 0x51)}, {0xFFA40D, key_file}};
    return s;
}

namespace {

// Accepts upper and lower case and turns an empty text into no bytes. After a failure *out may
// hold the bytes before the bad pair.
bool unhex(const char *t, Bytes *out) {
    out->clear();
    size_t n = strlen(t);
    if (n % 2) return false;
    for (size_t i = 0; i < n; i += 2) {
        // Both characters are checked before std::stoul, which by itself would accept a sign or a
        // space and would throw on text without digits.
        if (!isxdigit(static_cast<unsigned char>(t[i])) || !isxdigit(static_cast<unsigned char>(t[i + 1])))
            return false;
        out->push_back(static_cast<uint8_t>(std::stoul(std::string(t + i, 2), nullptr, 16)));
    }
    return true;
}

// Each entry needs a "tag" of six hex digits, such as "FFA499", and a value from "hex" or "file";
// "hex" wins when both are given. Items parsed before an error stay in *out.
bool parse_items(const cJSON *arr, std::vector<Item> *out, std::string *err) {
    if (!cJSON_IsArray(arr)) return *err = "items must be an array", false;
    const cJSON *e;
    cJSON_ArrayForEach(e, arr) {
        const cJSON *tag = cJSON_GetObjectItemCaseSensitive(e, "tag");
        const cJSON *hx = cJSON_GetObjectItemCaseSensitive(e, "hex");
        const cJSON *file = cJSON_GetObjectItemCaseSensitive(e, "file");
        Bytes t;
        if (!cJSON_IsString(tag) || !unhex(tag->valuestring, &t) || t.size() != 3)
            return *err = "an item needs a 3-byte hex tag", false;
        Item it{static_cast<uint32_t>(t[0] << 16 | t[1] << 8 | t[2]), {}};
        if (cJSON_IsString(hx)) {
            if (!unhex(hx->valuestring, &it.value)) return *err = "bad hex", false;
        } else if (cJSON_IsString(file)) {
            // The file's bytes become the value as they are, without hex decoding. A relative path
            // is taken from the working directory of the process.
            std::ifstream f(file->valuestring, std::ios::binary);
            if (!f) return *err = std::string("cannot read ") + file->valuestring, false;
            it.value.assign(std::istreambuf_iterator<char>(f), {});
        } else {
            return *err = "an item needs hex or file", false;
        }
        out->push_back(std::move(it));
    }
    return true;
}

// Turns an object key into a frame code, which has to fit the one code byte of a frame: "136"
// gives 136, while "256" and "136x" give -1.
int code_of(const char *key) {
    char *end = nullptr;
    long v = strtol(key, &end, 10);
    return (end && *end == 0 && v >= 0 && v <= 255) ? static_cast<int>(v) : -1;
}

}  // namespace

// Writes straight into *out, replacing the whole list of each code it meets and leaving other
// codes alone. After a false return *out may be partly changed, so a caller should not go on with
// it.
bool parse_script(const std::string &json, Script *out, std::string *err) {
    cJSON *root = cJSON_Parse(json.c_str());
    if (!root) return *err = "not JSON", false;
    bool ok = true;
    const cJSON *answers = cJSON_GetObjectItemCaseSensitive(root, "answers");
    const cJSON *per;
    // The loop walks the members of the object, with the code in per->string. A missing "answers"
    // is no error: the macro runs no rounds on a null pointer.
    cJSON_ArrayForEach(per, answers) {
        int code = code_of(per->string);
        if (code < 0 || !cJSON_IsArray(per)) {
            *err = "answers: a code maps to an array";
            ok = false;
            break;
        }
        std::vector<Answer> list;
        const cJSON *a;
        cJSON_ArrayForEach(a, per) {
            Answer x;
            const cJSON *v;
            if ((v = cJSON_GetObjectItemCaseSensitive(a, "rc")) && cJSON_IsString(v)) x.rc = v->valuestring;
            if ((v = cJSON_GetObjectItemCaseSensitive(a, "desc")) && cJSON_IsString(v)) x.desc = v->valuestring;
            // "items" has to be a boolean here: false leaves the code's normal items out of this
            // answer. The "items" object at the top level is a different thing and replaces those
            // items.
            if ((v = cJSON_GetObjectItemCaseSensitive(a, "items")) && cJSON_IsBool(v)) x.default_items = cJSON_IsTrue(v);
            if ((v = cJSON_GetObjectItemCaseSensitive(a, "silent"))) x.silent = cJSON_IsTrue(v);
            if ((v = cJSON_GetObjectItemCaseSensitive(a, "close"))) x.close = cJSON_IsTrue(v);
            if ((v = cJSON_GetObjectItemCaseSensitive(a, "raw"))) {
                if (!cJSON_IsString(v) || !unhex(v->valuestring, &x.raw_body)) {
                    *err = "raw: hex";
                    ok = false;
                }
                // Set even for an empty hex text, so that an answer with an empty body can be told
                // from an answer without "raw".
                x.raw = true;
            }
            if ((v = cJSON_GetObjectItemCaseSensitive(a, "extra")) && !parse_items(v, &x.extra, err)) ok = false;
            list.push_back(std::move(x));
        }
        out->answers[code] = std::move(list);
    }
    const cJSON *items = cJSON_GetObjectItemCaseSensitive(root, "items");
    cJSON_ArrayForEach(per, items) {
        int code = code_of(per->string);
        std::vector<Item> list;
        if (code < 0 || !parse_items(per, &list, err)) {
            ok = false;
            break;
        }
        out->items[code] = std::move(list);
    }
    // Errors above set ok and leave their loops without returning, so that the parsed tree is
    // freed here on success and failure alike.
    cJSON_Delete(root);
    return ok;
}

// Loads the host side, then TLS, then opens the listener. A failure on the way returns early with
// port() still 0 and no thread running, so a caller should look at host_error(), tls_error() and
// port() before connecting.
Server::Server(std::string root, Script script, TlsOptions tls, HostOptions host)
    : root_(std::move(root)), script_(std::move(script)), tls_(std::move(tls)), host_(std::move(host)) {
    if (!host_.key.empty()) {
        // An empty file counts as read, which is why the callers below test the result for
        // emptiness as well.
        auto slurp = [](const std::string &path, Bytes *out) {
            std::ifstream f(path, std::ios::binary);
            out->assign(std::istreambuf_iterator<char>(f), {});
            return static_cast<bool>(f) || f.eof();
        };
        host_key_ = rkihost::load_key(host_.key);
        Bytes ktk(16), list;
        // The key list built here is thrown away; the trial run finds a bad entry in host_.keys at
        // start-up, before a terminal asks for its key file in 136.
        if (!host_key_ || !slurp(host_.cert, &host_cert_) || host_cert_.empty() ||
            (!host_.crl.empty() && (!slurp(host_.crl, &host_crl_) || host_crl_.empty())) ||
            !rkihost::key_list(host_.keys, ktk, &list)) {
            host_error_ = "cannot load the host's key, certificate, CRL or keys";
            return;
        }
    }
    if (!tls_.cert.empty()) {
        auto *c = SSL_CTX_new(TLS_server_method());
        int version = tls_.tls13_only ? TLS1_3_VERSION : TLS1_2_VERSION;
        // Setting the minimum and the maximum to the same version pins the server to it, so a
        // client that lacks that version fails the handshake.
        if (!c || !SSL_CTX_set_min_proto_version(c, version) || !SSL_CTX_set_max_proto_version(c, version) ||
            SSL_CTX_use_certificate_chain_file(c, tls_.cert.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(c, tls_.key.c_str(), SSL_FILETYPE_PEM) != 1) {
            tls_error_ = "cannot load " + tls_.cert;
            SSL_CTX_free(c);
            return;
        }
        ssl_ctx_ = c;
    }
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t al = sizeof a;
    // The port in the address is 0, so the system picks a free one; getsockname then writes it
    // back into a for port().
    if (bind(listen_fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(listen_fd_, 4) != 0 ||
        getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&a), &al) != 0) {
        close(listen_fd_);
        listen_fd_ = -1;
        return;
    }
    port_ = ntohs(a.sin_port);
    // Started last, when the members that serve() reads without a lock have their final values.
    thread_ = std::thread([this] { serve(); });
}

Server::~Server() {
    // The thread uses the TLS context and the host key, so it has to end before they are freed.
    stop();
    SSL_CTX_free(static_cast<SSL_CTX *>(ssl_ctx_));
    EVP_PKEY_free(static_cast<EVP_PKEY *>(host_key_));
}

// Joins before closing the listener, so serve() cannot poll a descriptor number that has been
// closed and given to something else. A second call does nothing more. Waiting for a frame ends
// within about 50 ms, but a frame half received can hold the join for the 5-second pause of
// read_all. Must not be called from the server thread, which cannot join itself.
void Server::stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listen_fd_ >= 0) close(listen_fd_);
    listen_fd_ = -1;
}

// Handles one connection at a time: the next client waits in the listen queue until the current
// session ends. The 50 ms poll lets the loop notice stop_ without any traffic.
void Server::serve() {
    while (!stop_) {
        pollfd p{listen_fd_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Counted before TLS starts, so a failed handshake shows as accepted() being greater than
        // handshakes().
        accepted_++;
        Conn c{fd, nullptr};
        if (ssl_ctx_ && tls_.stall) {
            // Accept the connection and never answer: wait until the client leaves.
            while (!stop_) {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 50) > 0) {
                    char b[512];
                    if (read(fd, b, sizeof b) <= 0) break;
                }
            }
        } else if (ssl_ctx_) {
            c.ssl = SSL_new(static_cast<SSL_CTX *>(ssl_ctx_));
            SSL_set_fd(c.ssl, fd);
            struct timeval tv = {5, 0};
            // SSL_accept and SSL_read block on the socket themselves; the receive timeout keeps a
            // client that goes quiet in mid-handshake or mid-record from holding the thread for
            // good.
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            if (SSL_accept(c.ssl) == 1) {
                handshakes_++;
                session(c);
                SSL_shutdown(c.ssl);
            }
            // OpenSSL keeps its error queue per thread, and this thread serves the next connection
            // too, so leftovers are dropped here.
            ERR_clear_error();
            SSL_free(c.ssl);
        } else {
            session(c);
        }
        // SSL_set_fd leaves the descriptor with the caller, so SSL_free does not close it and this
        // line serves both kinds of connection.
        close(fd);
    }
}

// Works on state gathered over the connection: 136 needs the device key of an earlier request, and
// 148 needs the key and MAC key of 147. On a refusal *items may already be partly filled; session
// clears it.
bool Server::host_items(HostState &st, const Decoded &d, std::vector<Item> *items, std::string *why) {
    // Gives the first item with the tag and leaves *v alone when there is none.
    auto value = [&d](uint32_t tag, Bytes *v) {
        for (const Item &i : d.tlv)
            if (i.tag == tag) return *v = i.value, true;
        return false;
    };
    auto cat = [](Bytes a, const Bytes &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // The certificate message of the host's key (format 2) and the CRL message.
    const Bytes cert = cat(rkihost::tlv(27, {2}), rkihost::tlv(31, host_cert_));
    const Bytes crl = host_crl_.empty() ? Bytes() : rkihost::tlv(33, host_crl_);
    // The handshake: the terminal's block opened with the host key, the token from its data.
    Bytes token;
    // Refreshes st.atd and st.tk from this request. It must run before anything that encrypts
    // under st.tk, or the reply would use the transport key of an earlier handshake.
    auto handshake = [&]() {
        Bytes auth, serial;
        if (!value(0xFFA204, &auth) ||
            !rkihost::open_auth_block(static_cast<EVP_PKEY *>(host_key_), auth, &st.atd, &st.tk, &serial))
            return *why = "authentication block refused", false;
        token = rkihost::token(st.atd, st.tk);
        return true;
    };
    Bytes puk5;
    // Done before the switch because several codes (133, 135 and 147) carry this item, and the key
    // must outlast the request. A new item replaces the old key even if request_key yields none,
    // and later steps then refuse.
    if (value(0xFFA406, &puk5)) {
        EVP_PKEY_free(st.enc);
        st.enc = rkihost::request_key(puk5, 28);
    }
    switch (d.code) {
    case 131:
        *items = {{0xFFA40B, cert}, {0xFFA402, crl}, {0xFFA40A, {}}};
        return true;
    case 133: case 135: case 137: case 145: case 147:
        // No host data: the device block carries the device's data alone.
        *items = {{0xFFA40A, {}}};
        for (const Item &i : script_.items[d.code])
            if (i.tag != 0xFFA40A) items->push_back(i);
        if (d.code == 147) {
            // Key v2: a fresh MAC key under the device encryption key, with its check value.
            if (!st.enc) return *why = "no device encryption key", false;
            // Replaces any earlier MAC key, so a repeated 147 starts the agreement afresh and a
            // device point made under the old key no longer matches.
            st.tmak.assign(16, 0);
            RAND_bytes(st.tmak.data(), static_cast<int>(st.tmak.size()));
            for (Item &i : *items)
                if (i.tag == 0xFFA422) i.value = rkihost::ecdh_request(st.enc, st.tmak);
        }
        return true;
    case 148:
        return key_v2_items(st, d, items, why);
    case 132:
        if (!handshake()) return false;
        *items = {{0xFFA403, token}, {0xFFA21C, rkihost::kms_id(Bytes(host_.kms_id.begin(), host_.kms_id.end()), st.tk)}};
        return true;
    case 134:
        if (!handshake()) return false;
        *items = {{0xFFA403, token}, {0xFFA40B, cert}, {0xFFA402, crl}};
        return true;
    case 136: {
        if (!handshake()) return false;
        if (!st.enc) return *why = "no device encryption key", false;
        Bytes ktk(16), list;
        // A new random key for each file; fmt08 gets it together with the list built under it, so
        // both calls must see the same bytes. It is wiped once the file exists.
        RAND_bytes(ktk.data(), static_cast<int>(ktk.size()));
        rkihost::key_list(host_.keys, ktk, &list);
        Bytes file = rkihost::fmt08(st.enc, ktk, st.tk, static_cast<uint32_t>(host_.keys.size()), list);
        OPENSSL_cleanse(ktk.data(), ktk.size());
        if (file.empty()) return *why = "no key file", false;
        *items = {{0xFFA403, token}, {0xFFA402, crl}, {0xFFA40D, file}};
        return true;
    }
    default:
        *items = script_.items[d.code];
        if (d.code == 144 || d.code == 146 || d.code == 148) {
            if (!handshake()) return false;
            (*items)[0] = {0xFFA403, token};
        }
        if (d.code == 146 && !host_.dev_ca_cert.empty()) {
            Bytes request;
            if (!value(0xFFA420, &request)) return *why = "no certificate request", false;
            Bytes cert = device_certificate(request);
            if (cert.empty()) return *why = "certificate request refused", false;
            for (Item &i : *items)
                if (i.tag == 0xFFA421) i.value = cert;
        }
        if (d.code == 144 && !host_.unbind.empty()) {
            Bytes list;
            // Entries are two bytes, so the byte count must be even and not zero: eight hex digits
            // describe two entries.
            if (!unhex(host_.unbind.c_str(), &list) || list.empty() || list.size() % 2)
                return *why = "bad unbind list", false;
            for (Item &i : *items)
                if (i.tag == 0xFFA40D) i.value = rkihost::unbind_list(list, st.tk);
        }
        return true;
    }
}

// The certificate message of the customer pair (146): the request message's PKCS#10 request
// (item 72) certified by the device CA for "ZUN|D|C01|" and the device's identifier after "ZUN|"
// in the request's common name; format 2 and the certificate as item 72. Empty when the request
// cannot be read or signed.
Bytes Server::device_certificate(const Bytes &request) const {
    constexpr uint8_t kC01 = 72;
    Bytes csr;
    if (!rkihost::tlv_find(request, kC01, &csr)) return {};
    // d2i_X509_REQ moves the pointer it is given past the parsed data, so it gets a copy.
    const unsigned char *p = csr.data();
    X509_REQ *req = d2i_X509_REQ(nullptr, &p, static_cast<long>(csr.size()));
    if (!req) return {};
    char cn[256] = "";
    // The subject name belongs to req, so the text is copied out before req is freed. With no
    // common name cn does not start with the prefix and the request is refused below.
    X509_NAME_get_text_by_NID(X509_REQ_get_subject_name(req), NID_commonName, cn, sizeof cn);
    X509_REQ_free(req);
    std::string id = cn;
    if (id.rfind("ZUN|", 0) != 0) return {};
    // substr(4) cuts off "ZUN|": a request for "ZUN|T123" gets the name "ZUN|D|C01|T123".
    Bytes cert = rkihost::issue(csr, host_.dev_ca_cert, host_.dev_ca_key, "/C=CN/O=ZUN/CN=ZUN|D|C01|" + id.substr(4),
                                -1, 365, 200);
    if (cert.empty()) return {};
    Bytes out = rkihost::tlv(27, {2});
    Bytes item = rkihost::tlv(kC01, cert);
    out.insert(out.end(), item.begin(), item.end());
    return out;
}

// Key v2: the device's P-521 point checked under the MAC key of 147, the host's point, and the
// keys as version-D blocks under the first 32 bytes of the shared secret (format 0C inside 08).
bool Server::key_v2_items(HostState &st, const Decoded &d, std::vector<Item> *items, std::string *why) {
    Bytes auth, point, serial;
    for (const Item &i : d.tlv) {
        if (i.tag == 0xFFA204) auth = i.value;
        if (i.tag == 0xFFA423) point = i.value;
    }
    // A missing item leaves auth empty, and it is left to open_auth_block to refuse it. A refusal
    // here or in the two checks below keeps st.tmak, so the terminal can send 148 again without a
    // new 147.
    if (!rkihost::open_auth_block(static_cast<EVP_PKEY *>(host_key_), auth, &st.atd, &st.tk, &serial))
        return *why = "authentication block refused", false;
    if (st.tmak.empty() || !st.enc) return *why = "no agreement started (147)", false;
    EVP_PKEY *dev = rkihost::ecdh_device_point(point, st.tmak, st.tk);
    if (!dev) return *why = "device point refused", false;
    // A fresh key pair per exchange, so the shared secret differs each time even for the same
    // device point.
    EVP_PKEY *mine = EVP_EC_gen("P-521");
    Bytes secret = mine ? rkihost::ecdh_secret(mine, dev) : Bytes(), list, ktk(16);
    // A P-521 coordinate has 521 bits, which takes 66 bytes. A failed key generation or derivation
    // gives another size, and the steps below are then skipped.
    bool ok = secret.size() == 66;
    for (size_t k = 0; ok && k < host_.keys.size(); k++)
        ok = rkihost::key_item(host_.keys[k], 'D', Bytes(secret.begin(), secret.begin() + 32), &list);
    Bytes file;
    if (ok) {
        RAND_bytes(ktk.data(), static_cast<int>(ktk.size()));
        // The outer count is 1 because the format-0C block is a single item; the number of keys is
        // written inside that block.
        file = rkihost::fmt08(st.enc, ktk, st.tk, 1,
                              rkihost::tlv(84, rkihost::counted(0x0C, static_cast<uint32_t>(host_.keys.size()), list)));
        *items = {{0xFFA403, rkihost::token(st.atd, st.tk)},
                  {0xFFA424, rkihost::ecdh_reply(mine, st.tmak, st.tk)},
                  {0xFFA40D, file}};
    }
    // Reached on success and on failure. Clearing st.tmak after the wipe makes the agreement
    // single-use: another 148 is refused until a new 147 has run.
    for (Bytes *b : {&secret, &ktk, &list, &st.tmak}) OPENSSL_cleanse(b->data(), b->size());
    st.tmak.clear();
    EVP_PKEY_free(mine);
    EVP_PKEY_free(dev);
    if (!ok || file.empty()) return *why = "no key-v2 key file", false;
    return true;
}

// Reads, checks, records and answers frames until the client leaves, a read or write fails, a
// scripted close comes up or stop_ is set. Findings go into d.problems for the ledger and do not
// stop the answer, so a frame with a wrong CRC still gets its reply.
void Server::session(const Conn &fd) {
    // Lives as long as the connection, so a terminal that reconnects has to send its device key
    // and handshake again.
    HostState st;
    while (!stop_) {
        pollfd p{fd.fd, POLLIN, 0};
        int pr = fd.ssl && SSL_pending(fd.ssl) > 0 ? 1 : poll(&p, 1, 50);
        if (pr == 0) continue;
        if (pr < 0) return;
        uint8_t head[4];
        if (!read_all(fd, head, 4)) return;
        Decoded d;
        d.ms = now_ms();
        d.code = head[1];
        size_t len = static_cast<size_t>(head[2] << 8 | head[3]);
        d.raw.assign(head, head + 4);
        // Sized for header, body and CRC before reading. If the frame is cut short, the ledger
        // still shows the full length, with zeros for bytes that did not arrive.
        d.raw.resize(4 + len + 4);
        if (!read_all(fd, d.raw.data() + 4, len + 4)) {
            d.problems.push_back("frame cut short");
            record(d);
            return;
        }
        if (head[0] != 0x02) d.problems.push_back("start byte");
        // len + 3 covers the code, the two length bytes and the body: a three-byte body gives six
        // bytes under the CRC.
        uLong c = crc32(0L, d.raw.data() + 1, static_cast<uInt>(len + 3));
        const uint8_t *t = d.raw.data() + 4 + len;
        if (static_cast<uint32_t>(t[0] << 24 | t[1] << 16 | t[2] << 8 | t[3]) != static_cast<uint32_t>(c))
            d.problems.push_back("crc");
        Bytes body(d.raw.begin() + 4, d.raw.begin() + 4 + static_cast<long>(len));
        // The end message is recorded but gets no reply and uses up no scripted answer; the
        // connection stays open until the client closes it.
        if (d.code == 240) {
            if (body != Bytes{'E', 'O', 'T'}) d.problems.push_back("end body");
            record(d);
            continue;
        }
        auto type = kTypes.find(d.code);
        if (type == kTypes.end()) d.problems.push_back("unknown code");
        if (!decode_tlv(body.data(), body.size(), &d.tlv)) d.problems.push_back("tlv");
        if (type != kTypes.end()) {
            std::vector<uint32_t> want = {0xFF9000, 0xFF9003, 0xFFA400};
            const auto &more = kRequestItems.at(d.code);
            want.insert(want.end(), more.begin(), more.end());
            std::vector<uint32_t> got;
            for (const auto &i : d.tlv) got.push_back(i.tag);
            // Compares the whole tag list, so a missing, extra, repeated or reordered item is a
            // problem. For 133 the list is FF9000, FF9003, FFA400, FFA404, FFA406.
            if (got != want) d.problems.push_back("items");
            if (!d.tlv.empty() && d.tlv[0].value != bcd(type->second)) d.problems.push_back("type");
            if (d.tlv.size() > 1 && d.tlv[1].value.size() != 3) d.problems.push_back("sequence");
        }
        Answer a;
        {
            std::lock_guard<std::mutex> g(mu_);
            // Counts requests per code over the life of the server, not per connection. With two
            // scripted answers for 136, the third request gets the default Answer, even after a
            // reconnect.
            int occ = seen_[d.code]++;
            auto it = script_.answers.find(d.code);
            if (it != script_.answers.end() && occ < static_cast<int>(it->second.size())) a = it->second[occ];
        }
        // Placed before the close and silent cases so that unanswered requests are in the ledger
        // too, and after the block above because record() takes the same non-recursive mutex.
        record(d);
        if (a.close) return;
        if (a.silent) continue;
        Bytes reply;
        if (a.raw) {
            reply = a.raw_body;
        } else {
            // The type and sequence items back, then the return code and the items.
            for (size_t i = 0; i < 2 && i < d.tlv.size(); i++) {
                Bytes x = encode_item(d.tlv[i].tag, d.tlv[i].value);
                reply.insert(reply.end(), x.begin(), x.end());
            }
            std::vector<Item> items;
            std::string why;
            // The host side runs just for an answer that would be accepted with its normal items.
            // A scripted code such as "49" skips it, so that request does not renew the keys in
            // st. A refusal becomes return code 05 with the reason as its description.
            if (host_key_ && a.rc == "00" && a.default_items && !host_items(st, d, &items, &why)) {
                a.rc = "05";
                a.desc = why;
                items.clear();
            } else if (!host_key_ && a.rc == "00" && a.default_items) {
                items = script_.items[d.code];
            }
            Bytes rc = encode_item(0xFF9010, Bytes(a.rc.begin(), a.rc.end()));
            reply.insert(reply.end(), rc.begin(), rc.end());
            if (!a.desc.empty()) {
                Bytes x = encode_item(0xFF9064, Bytes(a.desc.begin(), a.desc.end()));
                reply.insert(reply.end(), x.begin(), x.end());
            }
            // Extra items come last and are added to refusals as well.
            items.insert(items.end(), a.extra.begin(), a.extra.end());
            for (const auto &i : items) {
                Bytes x = encode_item(i.tag, i.value);
                reply.insert(reply.end(), x.begin(), x.end());
            }
        }
        if (!write_all(fd, frame(d.code, reply))) return;
    }
}

// Keeps the frame in memory and, when a root is set, appends one JSON line to the ledger file.
// Callers must not hold mu_.
void Server::record(const Decoded &d) {
    std::lock_guard<std::mutex> g(mu_);
    ledger_.push_back(d);
    if (root_.empty()) return;
    std::string dir = root_ + "/sim/kmssrv";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::ostringstream line;
    line << "{\"ms\":" << d.ms << ",\"code\":" << d.code << ",\"raw\":\"" << hex(d.raw) << "\",\"tlv\":[";
    for (size_t i = 0; i < d.tlv.size(); i++) {
        char tag[8];
        // Six digits and the terminating zero fit the eight bytes, because decode_tlv builds tags
        // from three bytes.
        snprintf(tag, sizeof tag, "%06X", d.tlv[i].tag);
        line << (i ? "," : "") << "{\"tag\":\"" << tag << "\",\"value\":\"" << hex(d.tlv[i].value) << "\"}";
    }
    line << "],\"problems\":[";
    // The problem texts go in without JSON escaping, so a new one must not contain quotes,
    // backslashes or control characters.
    for (size_t i = 0; i < d.problems.size(); i++) line << (i ? "," : "") << "\"" << d.problems[i] << "\"";
    line << "]}\n";
    // The temporary stream closes at the end of the statement, so the line is written out before
    // session sends its reply.
    std::ofstream(dir + "/ledger.jsonl", std::ios::app) << line.str();
}

// Returns a copy made under the lock, so a caller can go through it while the server thread adds
// frames.
std::vector<Decoded> Server::ledger() const {
    std::lock_guard<std::mutex> g(mu_);
    return ledger_;
}

// Works on the copy from ledger(), which takes mu_ itself; locking here as well would deadlock.
// End messages appear as 240.
std::vector<int> Server::codes() const {
    std::vector<int> out;
    for (const auto &d : ledger()) out.push_back(d.code);
    return out;
}

}  // namespace kmssrv
