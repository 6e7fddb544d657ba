#include "thread_end.h"

#include <pthread.h>

#include <atomic>
#include <utility>

namespace {

// A fixed table of slots. Each has a destructor of its own, so that the
// destructor knows its slot.
constexpr int32_t SLOT_COUNT = 64;
enum : int32_t { FREE = 0, MADE = 1, MAKING = 2 };

struct Slot {
    pthread_key_t key;
    std::atomic<int32_t> state; // FREE, MAKING while the key is made, MADE
    ThreadEndHandler handler;   // these two change under the lock only
    void *owner;
};
Slot slots[SLOT_COUNT];
std::atomic<int32_t> nextSlot{0};

pthread_once_t lockOnce = PTHREAD_ONCE_INIT;
pthread_mutex_t lock;

void MakeLock()
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&lock, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

void Lock()
{
    pthread_once(&lockOnce, MakeLock);
    pthread_mutex_lock(&lock);
}
void Unlock() { pthread_mutex_unlock(&lock); }

bool Made(int32_t slot) { return slot >= 0 && slot < SLOT_COUNT && slots[slot].state.load() == MADE; }

// A key's destructor may still be called after the key was deleted (pthread
// looks the key up before the call), so the slot is looked at again here.
template <int32_t I>
void SlotEnded(void *value)
{
    Lock();
    if (slots[I].state.load() == MADE && slots[I].handler) slots[I].handler(slots[I].owner, I, value);
    Unlock();
}

using Destructor = void (*)(void *);
template <typename Sequence>
struct DestructorTable;
template <int32_t... I>
struct DestructorTable<std::integer_sequence<int32_t, I...>> {
    static constexpr Destructor entries[] = {&SlotEnded<I>...};
};
constexpr const Destructor *destructors = DestructorTable<std::make_integer_sequence<int32_t, SLOT_COUNT>>::entries;

void DeleteLocked(int32_t i)
{
    pthread_key_delete(slots[i].key);
    slots[i].handler = nullptr;
    slots[i].owner = nullptr;
    slots[i].state.store(FREE);
}

} // namespace

int32_t threadEndLock(void)
{
    Lock();
    return 1;
}

int32_t threadEndUnlock(void)
{
    Unlock();
    return 1;
}

int32_t threadEndCreate(ThreadEndHandler handler, void *owner, int32_t *slot)
{
    // The search begins after the slot made last, so that a slot just
    // deleted is made again only when every other one is taken: a thread
    // that was about to end with a value of the deleted one finds it free.
    const int32_t start = nextSlot.load();
    for (int32_t k = 0; k < SLOT_COUNT; ++k) {
        const int32_t i = (start + k) % SLOT_COUNT;
        int32_t expected = FREE;
        if (!slots[i].state.compare_exchange_strong(expected, MAKING)) continue;
        if (pthread_key_create(&slots[i].key, destructors[i]) != 0) {
            slots[i].state.store(FREE);
            return 0;
        }
        Lock();
        slots[i].handler = handler;
        slots[i].owner = owner;
        slots[i].state.store(MADE);
        Unlock();
        nextSlot.store((i + 1) % SLOT_COUNT);
        *slot = i;
        return 1;
    }
    return 0;
}

int32_t threadEndDelete(int32_t slot)
{
    Lock();
    bool made = Made(slot);
    if (made) DeleteLocked(slot);
    Unlock();
    return made ? 1 : 0;
}

int32_t threadEndDeleteAll(void *owner)
{
    Lock();
    for (int32_t i = 0; i < SLOT_COUNT; ++i)
        if (slots[i].state.load() == MADE && slots[i].owner == owner) DeleteLocked(i);
    Unlock();
    return 1;
}

int32_t threadEndGetValue(int32_t slot, void **value)
{
    if (!Made(slot)) return 0;
    *value = pthread_getspecific(slots[slot].key);
    return 1;
}

int32_t threadEndSetValue(int32_t slot, void *value)
{
    return Made(slot) && pthread_setspecific(slots[slot].key, value) == 0 ? 1 : 0;
}
