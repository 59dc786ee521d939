#pragma once
// Storage for a process-wide object that is never destroyed, for state that threads
// may still touch while the process runs its static destructors at exit.
// Construct it as a function-local static; any thread may use the value.

namespace velto {

template <typename T> union Immortal {
    Immortal() : value() {}
    // Deliberately empty: value outlives every static destructor.
    ~Immortal() {}
    Immortal(const Immortal&) = delete;
    Immortal& operator=(const Immortal&) = delete;

    T value;
};

} // namespace velto
