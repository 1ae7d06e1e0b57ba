// No exception may reach the host or the system: every export, dispatch method, window procedure and thread
// entry runs its work through one of these.
#pragma once

namespace platform {

template <typename Result, typename Work>
Result resultOr(Result onException, Work&& work) noexcept
{
    try {
        return work();
    } catch (...) {
        return onException;
    }
}

// False when the work threw.
template <typename Work>
bool attempt(Work&& work) noexcept
{
    return resultOr(false, [&] {
        work();
        return true;
    });
}

} // namespace platform
