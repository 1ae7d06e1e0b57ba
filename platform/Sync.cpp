#include "platform/Sync.h"

#include <stdexcept>

namespace platform {
namespace {

Handle required(HANDLE created)
{
    if (!created)
        throw std::runtime_error{"cannot create a synchronisation object"};
    return Handle{created};
}

} // namespace

Event::Event(Reset reset) : handle{required(CreateEventW(nullptr, reset == Reset::Manual, FALSE, nullptr))} {}

Semaphore::Semaphore(long maximum) : handle{required(CreateSemaphoreW(nullptr, 0, maximum, nullptr))} {}

} // namespace platform
