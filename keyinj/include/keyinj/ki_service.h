// The service's sessions: the binder service "ki.delegate.service" and the server thread.
#pragma once

#include "syscore/binder.h"

#define KI_DELEGATE_NAME "ki.delegate.service"
#define KI_ERR_NOT_PRIVILEGED (-1007)
#define KI_ERR_START (-1014)

// Starts the server thread on a new transport (a running one is stopped first): 0 or -1014.
int ki_start_srv(void);
// Stops the server thread and closes the transport; 0.
int ki_stop_srv(void);
int ki_srv_is_running(void);
// The binder handler of the delegate service.
int ki_delegate_handler(struct BinderState *bs, struct binder_transaction_data *txn, struct BinderIo *msg,
                        struct BinderIo *reply, void *user);
// Starts the binder side and files the delegate service; the binder state, or null.
struct BinderState *ki_delegate_init(void);
