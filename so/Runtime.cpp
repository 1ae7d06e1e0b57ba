// The C++ runtime does its locking through the POSIX functions below. The toolchain's own versions cost the
// host two handles and a TLS slot at every load, for good. These keep nothing that outlasts the library.
//
// Only the start-up and exceptions get here, so a contended lock simply polls. Code that needs more of POSIX,
// such as <thread>, brings the toolchain's versions back, and the linker then refuses the duplicates.
#include "so/Runtime.h"

#include "platform/Handle.h"

#include <atomic>
#include <cerrno>
#include <pthread.h>

namespace __gnu_cxx {
// Frees the reserve from which exceptions are allocated when memory has run out.
void __freeres() noexcept;
} // namespace __gnu_cxx

namespace {

// Any other value is a free mutex, as all the static initialisers are.
constexpr pthread_mutex_t locked = 1;

// The runtime keeps all its thread-local variables under one key. Unlike a TLS slot, an FLS slot has its
// values cleaned up, when their thread ends and when the slot is freed.
constinit DWORD slot = FLS_OUT_OF_INDEXES;
using Destructor = void (*)(void*);
constinit Destructor destroyValue = nullptr;

void WINAPI CleanUp(void* value)
{
    if (value && destroyValue)
        destroyValue(value);
}

BOOL WINAPI RunOnce(INIT_ONCE*, void* routine, void**)
{
    reinterpret_cast<void (*)()>(routine)();
    return TRUE;
}

} // namespace

void ReleaseRuntime() noexcept
{
    if (slot != FLS_OUT_OF_INDEXES)
        FlsFree(slot);
    __gnu_cxx::__freeres();
}

int pthread_once(pthread_once_t* once, void (*routine)())
{
    static_assert(sizeof *once == sizeof(INIT_ONCE) && PTHREAD_ONCE_INIT == 0);
    InitOnceExecuteOnce(reinterpret_cast<INIT_ONCE*>(once), RunOnce, reinterpret_cast<void*>(routine),
                        nullptr);
    return 0;
}

int pthread_mutex_init(pthread_mutex_t* mutex, const pthread_mutexattr_t*)
{
    *mutex = PTHREAD_MUTEX_INITIALIZER;
    return 0;
}

int pthread_mutex_destroy(pthread_mutex_t*)
{
    return 0;
}

int pthread_mutex_lock(pthread_mutex_t* mutex)
{
    while (std::atomic_ref{*mutex}.exchange(locked) == locked)
        Sleep(1);
    return 0;
}

int pthread_mutex_unlock(pthread_mutex_t* mutex)
{
    std::atomic_ref{*mutex}.store(PTHREAD_MUTEX_INITIALIZER);
    return 0;
}

// A waiter must expect to wake without cause, so nobody needs to wake it.
int pthread_cond_wait(pthread_cond_t*, pthread_mutex_t* mutex)
{
    pthread_mutex_unlock(mutex);
    Sleep(1);
    return pthread_mutex_lock(mutex);
}

int pthread_cond_broadcast(pthread_cond_t*)
{
    return 0;
}

int pthread_key_create(pthread_key_t* key, void (*destroy)(void*))
{
    if (slot != FLS_OUT_OF_INDEXES)
        return EAGAIN;
    destroyValue = destroy;
    *key = slot = FlsAlloc(CleanUp);
    return slot == FLS_OUT_OF_INDEXES ? EAGAIN : 0;
}

void* pthread_getspecific(pthread_key_t key)
{
    const platform::LastErrorKeeper keeper;
    return FlsGetValue(key);
}

int pthread_setspecific(pthread_key_t key, const void* value)
{
    return FlsSetValue(key, const_cast<void*>(value)) ? 0 : ENOMEM;
}
