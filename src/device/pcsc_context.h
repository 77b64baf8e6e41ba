/* The one PC/SC context of the process, kept in the library state. A failure
 * to reach the PC/SC service is not an error: the context stays empty and is
 * tried again by the next slot refresh.
 */
#ifndef TOLVEX_DEVICE_PCSC_CONTEXT_H
#define TOLVEX_DEVICE_PCSC_CONTEXT_H

struct pcsc_context_t;

/* Establishes the context if there is none; also starts the socket layer
 * where the platform needs that. */
void pcsc_context_ensure(void);
/* Releases the context only: the refresh calls it when the PC/SC service
 * goes away, which must not touch the network partitions' sockets. */
void pcsc_context_release(void);
/* Drops the pointer without releasing it: a forked child must not touch the
 * parent's connection to the PC/SC service. */
void pcsc_context_forget(void);

#endif
