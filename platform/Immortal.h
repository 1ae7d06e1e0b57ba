#pragma once

namespace platform {

// A global whose destructor never runs. At process exit the other threads have been killed wherever they
// stood, so tearing down what they used could hang or crash.
template <typename T>
class Immortal {
public:
    constexpr Immortal() : value{} {}
    Immortal(const Immortal&) = delete;
    Immortal& operator=(const Immortal&) = delete;
    ~Immortal() {}

    T& operator*() { return value; }
    T* operator->() { return &value; }

private:
    union {
        T value;
    };
};

} // namespace platform
