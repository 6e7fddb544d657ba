// The module's load and unload notifications, as the platform layer delivers
// them where no loader calls DllMain: on POSIX systems always, on Windows
// where the module's objects are linked into a program. The platform layer
// hands each notification to the one handler registered here, one at a time.
#ifndef EPS_PLATFORM_NOTIFICATIONS_H
#define EPS_PLATFORM_NOTIFICATIONS_H

#include <stdint.h>

// Notification reasons, as DllMain receives them.
enum { NOTIFY_PROCESS_DETACH = 0, NOTIFY_PROCESS_ATTACH = 1, NOTIFY_THREAD_ATTACH = 2, NOTIFY_THREAD_DETACH = 3 };

// Receives a notification: the module's handle, the reason, and a value of
// the platform's (null). Its result answers a process attach; a refused
// attach cannot stop a load here, and the result is not used.
typedef int32_t (*NotificationHandler)(void *module, uint32_t reason, void *reserved);

// Registers the handler, once, while the module's statics are initialised.
// The process attach comes from an initialiser of the platform layer's own,
// which may run before or after the registration: one that came first is
// handed to the handler as it is registered. Until then nothing is delivered.
void RegisterNotificationHandler(NotificationHandler handler);

#endif
