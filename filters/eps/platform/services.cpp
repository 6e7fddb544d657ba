// The record of module services in force.
#include "filters/eps/platform/services.h"

#include <atomic>

namespace {
std::atomic<const ModuleServices *> inForce{&platformServices};
}

const ModuleServices &Services() { return *inForce.load(std::memory_order_acquire); }

const ModuleServices *ReplaceServices(const ModuleServices *services)
{
    return inForce.exchange(services ? services : &platformServices, std::memory_order_acq_rel);
}
