// One request of the 0xFF command families: its items, the exchange and the answer's items.
#pragma once

#include <string.h>

#include <initializer_list>
#include <memory>

#include "mpinpad/link.h"

namespace pinpad_detail {

struct ItemRequest {
    std::unique_ptr<PinpadCommand> c{new PinpadCommand()};
    bool too_long = false;
    ItemRequest(uint8_t cls, uint8_t sub) {
        memset(c.get(), 0, sizeof *c);
        c->frameKind = 0xFF;
        c->cmdClass = cls;
        c->cmdNumber = sub;
    }
    // Bytes as they are (no length before them).
    ItemRequest &raw(const void *bytes, int length) {
        if (length < 0 || length > PINPAD_DATA_MAX - c->sendLength) {
            too_long = true;
        } else if (length > 0) {
            memcpy(c->sendData + c->sendLength, bytes, static_cast<size_t>(length));
            c->sendLength += length;
        }
        return *this;
    }
    ItemRequest &block(const void *bytes, int length) {
        if (length < 0 || length > PINPAD_DATA_MAX - 2 - c->sendLength) {
            too_long = true;
            return *this;
        }
        c->sendLength += SetParam(c->sendData + c->sendLength, bytes, length);
        return *this;
    }
    ItemRequest &text(const char *t) { return block(t, t ? static_cast<int>(strnlen(t, PINPAD_DATA_MAX)) : 0); }
    ItemRequest &integer(int32_t v) {
        uint32_t u = static_cast<uint32_t>(v);
        const uint8_t b[4] = {static_cast<uint8_t>(u >> 24), static_cast<uint8_t>(u >> 16),
                              static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u)};
        return block(b, 4);
    }
    // The exchange's non-zero result, else 0 (the status is in c->status).
    int exchange(int timeoutMs = 1000, int watch = 0) {
        if (too_long) return PINPAD_ERR_TOO_LONG;
        return DataExchange(c.get(), timeoutMs, watch);
    }
    // Item index of the answer into out (at most max bytes): the count, or -1 when it is missing.
    int item(int index, void *out, int max) {
        return GetParam(c->replyData, c->replyLength, index, static_cast<unsigned char *>(out), max);
    }
    // Answer items copied first, in item order; -1 as soon as one is missing, else the status.
    struct Out {
        int index;
        void *out;
        int max;
    };
    int items_then_status(std::initializer_list<Out> outs, int timeoutMs = 1000, int watch = 0) {
        int r = exchange(timeoutMs, watch);
        if (r != 0) return r;
        for (const Out &o : outs)
            if (item(o.index, o.out, o.out ? o.max : 0) < 0) return -1;  // no buffer: presence only
        return c->status;
    }
    // The exchange, then on status 0 item 0 into out (at most max): the exchange's result or the
    // status.
    int run(void *out = nullptr, int max = 0, int timeoutMs = 1000, int watch = 0) {
        int r = exchange(timeoutMs, watch);
        if (r != 0) return r;
        if (c->status == 0 && out) item(0, out, max);
        return c->status;
    }
};

}  // namespace pinpad_detail
