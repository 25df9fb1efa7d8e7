// The async-call source: a main-loop source on a descriptor, with no time-out, that runs its
// action whenever the descriptor is readable.
#include "qel/qel_internal.h"

namespace {

struct AsyncPriv {
    int fd;
    FtkTimer action;
    void *ctx;
};

int async_fd(FtkSource *s) { return static_cast<AsyncPriv *>(s->priv)->fd; }
int async_check(FtkSource *) { return -1; }

Ret async_dispatch(FtkSource *s) {
    if (s->disable) return RET_OK;
    auto *priv = static_cast<AsyncPriv *>(s->priv);
    return_val_if_fail(priv->action != NULL, RET_REMOVE);
    priv->action(priv->ctx);
    return RET_OK;
}

}  // namespace

extern "C" FtkSource *ftk_source_asyncall_create(int fd, FtkTimer action, void *ctx) {
    return_val_if_fail(action != NULL, nullptr);
    FtkSource *s = ftk_source_alloc(sizeof(AsyncPriv));
    if (!s) return nullptr;
    *static_cast<AsyncPriv *>(s->priv) = AsyncPriv{fd, action, ctx};
    s->get_fd = async_fd;
    s->check = async_check;
    s->dispatch = async_dispatch;
    return s;
}
