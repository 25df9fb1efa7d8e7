// The PIN pad's answers.
#include "pinpadpeer/pinpadpeer.h"

namespace pinpadpeer {

uint8_t lrc(const Bytes &bytes, size_t from, size_t to) {
    uint8_t x = 0;
    for (size_t i = from; i < bytes.size() && i < to; ++i) x ^= bytes[i];
    return x;
}

namespace {
Bytes classic(uint8_t command, const Bytes &data) {
    Bytes f{command, static_cast<uint8_t>(data.size())};
    f.insert(f.end(), data.begin(), data.end());
    f.push_back(lrc(f));
    return f;
}

Bytes item(const Bytes &data) {
    Bytes b{static_cast<uint8_t>(data.size() >> 8), static_cast<uint8_t>(data.size())};
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

Bytes ff(uint8_t cls, uint8_t sub, int32_t status, const Bytes &items) {
    size_t n = items.size() + 6;
    Bytes f{0xFF, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n), cls, sub};
    uint32_t s = static_cast<uint32_t>(status);
    for (int i = 3; i >= 0; --i) f.push_back(static_cast<uint8_t>(s >> (8 * i)));
    f.insert(f.end(), items.begin(), items.end());
    f.push_back(lrc(f));
    return f;
}

// Item index of an item sequence, if whole.
std::optional<Bytes> get_item(const Bytes &data, size_t from, int index) {
    size_t off = from;
    for (int i = 0; off + 2 <= data.size(); ++i) {
        size_t len = static_cast<size_t>(data[off] << 8 | data[off + 1]);
        if (off + 2 + len > data.size()) return std::nullopt;
        if (i == index) return Bytes(data.begin() + static_cast<long>(off + 2),
                                     data.begin() + static_cast<long>(off + 2 + len));
        off += 2 + len;
    }
    return std::nullopt;
}
}  // namespace

std::optional<Bytes> Pad::answer(const Bytes &r) {
    std::lock_guard<std::mutex> hold(mu_);
    if (r.size() < 3) return std::nullopt;
    uint8_t lead = r[0];
    // The 0x02 request's check byte leaves the 0x02 out.
    uint8_t want = lead == 0x02 ? lrc(r, 1, r.size() - 1) : lrc(r, 0, r.size() - 1);
    if (want != r.back()) {
        state_.log.push_back("bad check byte");
        return std::nullopt;
    }
    if (lead == 0xFF) {
        if (r.size() < 6) return std::nullopt;
        uint8_t cls = r[3], sub = r[4];
        Bytes data(r.begin() + 5, r.end() - 1);
        state_.log.push_back("class " + std::to_string(cls) + " sub " + std::to_string(sub));
        if (cls == 1 && sub == 1) {
            if (auto c = get_item(data, 0, 0)) state_.clock = *c;
            return ff(cls, sub, 0, {});
        }
        if (cls == 1 && sub == 2) return ff(cls, sub, 0, item(state_.clock));
        if (cls == 1 && sub == 15) state_.lines.clear();
        return ff(cls, sub, 0, {});
    }
    if (lead == 0x02 || lead == 0xF1 || lead < 0x80) return std::nullopt;  // not this pad's
    Bytes data(r.begin() + 2, r.end() - 1);
    switch (lead) {
        case 0x88: case 0x8E:
            state_.lines.clear();
            if (lead == 0x8E) return std::nullopt;  // the cancel command is not answered
            break;
        case 0x8A: case 0x8B: case 0x97: case 0x99: case 0x9A:
            if (data.size() >= 2) {
                Bytes shown{data[0]};
                shown.insert(shown.end(), data.begin() + 2, data.end());
                state_.lines[data[1]] = shown;
            }
            break;
        case 0xB6:
            if (data.size() == 5)
                state_.beeps.emplace_back(data[0], static_cast<uint32_t>(data[1]) << 24 | data[2] << 16 |
                                                       data[3] << 8 | data[4]);
            break;
        case 0x90: return classic(lead, Bytes(state_.version.begin(), state_.version.end()));
        case 0xB0: return classic(lead, Bytes(state_.serial.begin(), state_.serial.end()));
        case 0xBA: {
            int it = data.empty() ? -1 : data[0];
            auto c = state_.caps.find(it);
            return classic(lead, Bytes{static_cast<uint8_t>(c == state_.caps.end() ? 'N' : c->second)});
        }
        default: break;
    }
    return classic(lead, {});
}

Pad::~Pad() { stop(); }

void Pad::silent(int n) {
    std::lock_guard<std::mutex> hold(mu_);
    silent_ = n;
}
void Pad::badlrc() {
    std::lock_guard<std::mutex> hold(mu_);
    badlrc_ = true;
}
void Pad::flip() {
    std::lock_guard<std::mutex> hold(mu_);
    flip_ = true;
}
void Pad::wrongcmd() {
    std::lock_guard<std::mutex> hold(mu_);
    wrongcmd_ = true;
}
void Pad::raw(const Bytes &bytes) {
    std::lock_guard<std::mutex> hold(mu_);
    raw_ = bytes;
}

bool Pad::start(const std::string &platform_path, int timeout_ms) {
    if (!line_.connect(platform_path, timeout_ms)) return false;
    stop_ = false;
    thread_ = std::thread([this] { run(); });
    return true;
}

void Pad::stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    line_.close();
}

std::vector<std::string> Pad::transcript() {
    std::lock_guard<std::mutex> hold(mu_);
    return transcript_;
}

void Pad::run() {
    while (!stop_) {
        Bytes f = line_.take(1, 100);
        if (f.empty()) continue;
        Bytes head = line_.take(2, 1000);
        f.insert(f.end(), head.begin(), head.end());
        if (f.size() < 3) continue;
        size_t total;
        switch (f[0]) {
            case 0x02: total = static_cast<size_t>(f[1] << 8 | f[2]) + 5; break;
            case 0xF1: case 0xFF: total = static_cast<size_t>(f[1] << 8 | f[2]) + 4; break;
            default: total = static_cast<size_t>(f[1]) + 3; break;
        }
        Bytes rest = line_.take(total - 3, 1000);
        f.insert(f.end(), rest.begin(), rest.end());
        {
            std::lock_guard<std::mutex> hold(mu_);
            transcript_.push_back("< " + serialpeer::hex(f));
        }
        if (f.size() != total) continue;
        auto a = answer(f);
        if (!a) continue;
        {
            std::lock_guard<std::mutex> hold(mu_);
            if (silent_ > 0) {
                --silent_;
                continue;
            }
            if (raw_) {
                a = *raw_;
                raw_.reset();
            } else if (wrongcmd_ && (*a)[0] >= 0x80 && (*a)[0] < 0xF0) {
                wrongcmd_ = false;
                (*a)[0] = static_cast<uint8_t>((*a)[0] + 1);
                a->back() = lrc(*a, 0, a->size() - 1);
            } else if (flip_ && a->size() > 4) {
                flip_ = false;
                (*a)[a->size() - 2] ^= 0x01;  // the last data byte; the check byte is kept
            } else if (badlrc_) {
                badlrc_ = false;
                a->back() ^= 0xFF;
            }
            transcript_.push_back("> " + serialpeer::hex(*a));
        }
        line_.send(*a);
    }
}

}  // namespace pinpadpeer
