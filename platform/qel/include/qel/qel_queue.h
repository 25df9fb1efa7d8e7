/* QelQueue: the one-producer queue that hands call requests and key codes between threads.
 *
 * One producer thread at a time pushes; pushing never blocks and frees the nodes that consumers
 * have finished with. Several consumers may pop: each pop attempt takes a short consumer lock
 * (never held while waiting), so a popper never reads a node that the producer frees under it,
 * and each value goes to exactly one popper. Values are opaque and owned by the queue's users. */
#ifndef QEL_QUEUE_H
#define QEL_QUEUE_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QelQueue QelQueue;

/* A new empty queue (one dummy node), or NULL when memory runs out. */
QelQueue *QelQueueCreate(void);
/* Appends value; 0 on success, -1 when no node could be allocated (or queue is NULL). */
int QelQueuePush(QelQueue *queue, void *value);
/* 1 with the oldest value stored through out, 0 when the queue is empty (out untouched). */
int QelQueuePop(QelQueue *queue, void **out);
/* Non-zero when a value waits. */
int QelQueueNotEmpty(QelQueue *queue);
/* Frees every node and the queue; values still queued are not freed. */
void QelQueueDestroy(QelQueue *queue);

/* Tests only: allocation hooks for the queue's nodes (NULL restores malloc/free). */
void QelQueueSetAllocator(void *(*alloc_fn)(unsigned long size), void (*free_fn)(void *p));

#ifdef __cplusplus
}
#endif
#endif
