// binder_probe: a second process for the binder tests.
//   binder_probe serve NAME   registers NAME and answers:
//     code 7: words {code, sender pid, sender euid, the word received}, then the buffer received;
//     code 8: calls back code 10 on the object of the request and answers the callback's word;
//     code 9: sends code 10 one-way to the object of the request and answers the word 0;
//     code 11: answers the number of one-way messages it has received (code 12, any target).
//   Writes "<status of the add>" to "<root>/sim/probe.<pid>.ready" once registered.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>

#include "syscore/binder.h"
#include "syscore/termroot.h"

namespace {

int g_token;
std::atomic<int> g_one_way{0};

int serve(BinderState *bs, binder_transaction_data *txn, BinderIo *msg, BinderIo *reply, void *) {
    if (txn->flags & TF_ONE_WAY) {
        ++g_one_way;
    } else if (txn->code == 11) {
        bio_put_uint32(reply, static_cast<uint32_t>(g_one_way.load()));
    } else if (txn->code == 9) {
        uint32_t h = bio_get_ref(msg);
        alignas(8) char data[64];
        BinderIo m;
        bio_init(&m, data, sizeof data, 0);
        struct __attribute__((packed)) {
            uint32_t cmd;
            binder_transaction_data txn;
        } w{};
        w.cmd = BC_TRANSACTION;
        w.txn.target.handle = h;
        w.txn.code = 10;
        w.txn.flags = TF_ONE_WAY;
        w.txn.data_buffer = reinterpret_cast<uintptr_t>(m.data0);
        w.txn.data_offsets = reinterpret_cast<uintptr_t>(m.offs0);
        binder_write_cmds(bs, &w, sizeof w);
        bio_put_uint32(reply, 0);
    } else if (txn->code == 7) {
        uint32_t w = bio_get_uint32(msg);
        size_t len = 0;
        void *buf = bio_get_buffer(msg, &len);
        bio_put_uint32(reply, txn->code);
        bio_put_uint32(reply, static_cast<uint32_t>(txn->sender_pid));
        bio_put_uint32(reply, txn->sender_euid);
        bio_put_uint32(reply, w);
        bio_put_buffer(reply, buf, len);
    } else if (txn->code == 8) {
        uint32_t h = bio_get_ref(msg);
        alignas(8) char data[256];
        BinderIo m, r;
        bio_init(&m, data, sizeof data, 4);
        uint32_t answer = 0xDEAD;
        if (h && binder_call(bs, &m, &r, h, 10) == 0) {
            answer = bio_get_uint32(&r);
            binder_done(bs, &m, &r);
        }
        bio_put_uint32(reply, answer);
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3 || strcmp(argv[1], "serve") != 0) return 2;
    BinderState *bs = binder_start(1);
    if (!bs) return 1;
    binder_add_target(bs, &g_token, serve, nullptr);
    int st = svcmgr_add_service(bs, 0, argv[2], &g_token);
    std::ofstream(std::string(term_root()) + "/sim/probe." + std::to_string(getpid()) + ".ready")
        << st << "\n";
    for (;;) pause();
}
