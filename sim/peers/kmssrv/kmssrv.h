// The key-management server a terminal loads its keys from: a TCP server on loopback that checks
// every request frame (start byte, code, length, CRC-32, the type, sequence and device items and
// the items of the code) and answers from a script per code and occurrence. Every frame goes to
// a ledger, raw and decoded, with the terminal's time.
#pragma once

#include <stdint.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kmssrv {

using Bytes = std::vector<uint8_t>;

struct Item {
    uint32_t tag;
    Bytes value;
};

// One answer.
struct Answer {
    std::string rc = "00";
    std::string desc;          // FF9064 when not empty
    bool default_items = true; // the code's items (Script::items) after the return code
    std::vector<Item> extra;   // added after them (unknown or repeated tags too)
    bool raw = false;          // send raw_body as the body instead
    Bytes raw_body;
    bool silent = false;       // no answer
    bool close = false;        // close the connection instead of answering
};

struct Script {
    std::map<int, std::vector<Answer>> answers;  // code -> answers by occurrence (then "00")
    std::map<int, std::vector<Item>> items;      // code -> items of an accepted answer
};
// The items a server of the test setup answers with (fixed bytes per tag).
Script default_script();
// Applies a JSON script to *out (on top of its items):
//   {"answers": {"136": [{"rc": "49", "desc": "text", "items": false,
//                         "extra": [{"tag": "FFA499", "hex": "01"} | {"tag": ..., "file": path}],
//                         "raw": "HEX", "silent": true, "close": true}, ...]},
//    "items": {"131": [{"tag": "FFA40B", "hex": "..."}, ...]}}
// false (with a reason) on a malformed text.
bool parse_script(const std::string &json, Script *out, std::string *err);

struct Decoded {
    int64_t ms;
    int code;
    Bytes raw;
    std::vector<Item> tlv;
    std::vector<std::string> problems;  // what the frame or body got wrong
};

// TLV items of data[0..len) (the peer's own decoder); false when malformed.
bool decode_tlv(const uint8_t *data, size_t len, std::vector<Item> *out);
Bytes encode_item(uint32_t tag, const Bytes &value);

// TLS 1.2 on the connections (none when cert is empty).
struct TlsOptions {
    std::string cert;         // PEM: the server certificate, then any chain certificates
    std::string key;          // PEM private key
    bool tls13_only = false;  // TLS 1.3 and nothing else
    bool stall = false;       // accept the connection, never answer the handshake
};

// The host side of remote key injection (command option --host rkihost): the items of the bind
// and download codes come from the rkihost library instead of the script: the host certificate
// and CRL (131, 134), the token built from the terminal's device authentication data (132, 134,
// 136, 144, 146, 148), a format-08 key file for the device encryption key of 135 (136), the unbind
// message of a key list under the transport key (144), the certificate of the terminal's request
// of its customer key pair, issued by the device CA (146), and key v2's P-521 agreement: a MAC key
// under the device encryption key of 147, the device's point checked, the host's point, and the
// keys as version-D blocks under the shared secret (format 0C inside 08) (148).
struct HostOptions {
    std::string key;                // PEM: the host's RKI authentication key ("" for no host side)
    std::string cert;               // DER: its certificate
    std::string crl;                // DER: a CRL of the certificate's issuer ("" for none)
    std::vector<std::string> keys;  // USAGE:SLOT:KEYHEX entries of the key file
    std::string kms_id = "KMS-0007";  // 8, 16, 24 or 32 characters; sent under the transport key
    std::string unbind;  // hex: 144's unbind list (key type, slot from 1; "" keeps the script's item)
    // The device CA that certifies the terminal's requests (146): its DER certificate and PEM key
    // ("" keeps the script's certificate item).
    std::string dev_ca_cert, dev_ca_key;
};

struct Conn;
struct HostState;

class Server {
  public:
    // root: the terminal root for the ledger ("" for none).
    Server(std::string root, Script script, TlsOptions tls = {}, HostOptions host = {});
    ~Server();
    int port() const { return port_; }
    // Why the TLS set-up failed ("" when it did not).
    const std::string &tls_error() const { return tls_error_; }
    // Why the host side cannot run ("" when it can or is not asked for).
    const std::string &host_error() const { return host_error_; }
    int accepted() const { return accepted_.load(); }
    int handshakes() const { return handshakes_.load(); }
    void stop();
    std::vector<Decoded> ledger() const;
    std::vector<int> codes() const;

  private:
    void serve();
    void session(const Conn &c);
    // The host side's items for a request (false: it refuses, with the reason in *why).
    bool key_v2_items(HostState &st, const Decoded &d, std::vector<Item> *items, std::string *why);
    bool host_items(HostState &st, const Decoded &d, std::vector<Item> *items, std::string *why);
    Bytes device_certificate(const Bytes &request) const;
    void record(const Decoded &d);
    std::string root_;
    Script script_;
    TlsOptions tls_;
    void *ssl_ctx_ = nullptr;
    std::string tls_error_;
    HostOptions host_;
    void *host_key_ = nullptr;
    Bytes host_cert_, host_crl_;
    std::string host_error_;
    std::atomic<int> accepted_{0}, handshakes_{0};
    int listen_fd_ = -1, port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mu_;
    std::vector<Decoded> ledger_;
    std::map<int, int> seen_;
};

}  // namespace kmssrv
