// The platform layer on its own in a shared object, with no frame that
// registers a handler while the object's statics are initialised: the test
// registers one when it chooses, after the platform layer's process attach.
#include "filters/eps/platform/notifications.h"
#include "filters/eps/platform/services.h"

#define PROBE_API extern "C" __attribute__((visibility("default")))

PROBE_API void probeRegister(NotificationHandler handler) { RegisterNotificationHandler(handler); }

PROBE_API const ModuleServices *probeServices() { return &platformServices; }
