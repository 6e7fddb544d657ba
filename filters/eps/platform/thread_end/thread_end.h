// Thread-end notifications that stay safe while their module is unloaded.
//
// A pthread key's destructor runs on the ending thread with no lock of the
// loader's: a thread that ends while another one unloads the module holding
// the destructor may call it beside the module's own unload work, or after
// dlclose has unmapped it. This small library, which the dynamic loader
// never unloads (it is linked with -z nodelete), owns the keys and one
// process-wide lock instead: the destructor it gives each key is its own
// code, takes the lock, and calls the module's handler only while the slot
// is still made. A module that takes the lock for each of its notifications
// and deletes its slots before its unload ends is never called again, and
// no thread is left inside its code or on its memory.
//
// POSIX only; every function returns an int code: 1 for success, 0 for failure.
#ifndef VX_THREAD_END_H
#define VX_THREAD_END_H

#include <stdint.h>

#define THREAD_END_API extern "C" __attribute__((visibility("default")))

// Called on a thread that ends while its value of slot is value (not null),
// with the lock held. The value has been cleared already, as pthread does.
typedef void (*ThreadEndHandler)(void *owner, int32_t slot, void *value);

// The lock that each notification holds; recursive.
THREAD_END_API int32_t threadEndLock(void);
THREAD_END_API int32_t threadEndUnlock(void);

// A new slot whose value is null on every thread, for owner; handler runs
// for each thread that ends with a value set. 0 when none is left.
THREAD_END_API int32_t threadEndCreate(ThreadEndHandler handler, void *owner, int32_t *slot);
// Deletes one slot, or every slot of owner; no handler of theirs runs once
// this returns. Takes the lock.
THREAD_END_API int32_t threadEndDelete(int32_t slot);
THREAD_END_API int32_t threadEndDeleteAll(void *owner);
// The calling thread's value of a made slot.
THREAD_END_API int32_t threadEndGetValue(int32_t slot, void **value);
THREAD_END_API int32_t threadEndSetValue(int32_t slot, void *value);

#endif
