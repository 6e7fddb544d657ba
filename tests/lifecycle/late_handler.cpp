// The platform layer's notifications reach a handler registered after the
// process attach came: the attach as the handler is registered, then a
// thread's detach and the process detach as they come. The platform layer is
// loaded with dlopen on its own (late_handler_probe.cpp), so that nothing
// registers a handler before the test does.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "filters/eps/platform/notifications.h"
#include "filters/eps/platform/services.h"

namespace {

// Changed under the platform layer's notification lock; read by the test
// between notifications.
std::vector<uint32_t> reasons;

int32_t RecordNotification(void *, uint32_t reason, void *)
{
    reasons.push_back(reason);
    return 1;
}

TEST(LateHandlerTest, AnAttachBeforeTheRegistrationIsDeliveredAtTheRegistration)
{
    reasons.clear();
    void *probe = dlopen(LATE_HANDLER_PROBE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(probe, nullptr) << dlerror();
    auto registerHandler = reinterpret_cast<void (*)(NotificationHandler)>(dlsym(probe, "probeRegister"));
    auto services = reinterpret_cast<const ModuleServices *(*)()>(dlsym(probe, "probeServices"));
    ASSERT_NE(registerHandler, nullptr);
    ASSERT_NE(services, nullptr);
    EXPECT_TRUE(reasons.empty()); // loaded, but nothing to deliver to yet

    registerHandler(RecordNotification);
    EXPECT_EQ(reasons, (std::vector<uint32_t>{NOTIFY_PROCESS_ATTACH}));

    // A thread that ends with a value in one of the layer's slots.
    const uint32_t slot = services()->TlsAlloc();
    ASSERT_NE(slot, uint32_t(SERVICES_NO_SLOT));
    static int value;
    std::thread([&] { EXPECT_EQ(services()->TlsSetValue(slot, &value), 1); }).join();
    EXPECT_EQ(reasons, (std::vector<uint32_t>{NOTIFY_PROCESS_ATTACH, NOTIFY_THREAD_DETACH}));

    // The unload's process detach also gives back the slot still made.
    ASSERT_EQ(dlclose(probe), 0);
    EXPECT_EQ(reasons, (std::vector<uint32_t>{NOTIFY_PROCESS_ATTACH, NOTIFY_THREAD_DETACH, NOTIFY_PROCESS_DETACH}));
}

} // namespace
