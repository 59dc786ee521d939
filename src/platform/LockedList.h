#pragma once
// A list guarded by one mutex: LockList() hands out the list together with the
// lock, which is released when the returned guard goes out of scope, on every path.
// Any thread may use it; hold a guard only for a short scan or update.

#include <mutex>
#include <vector>

namespace velto {

template <typename T> class TThreadList {
public:
    class Locked {
    public:
        explicit Locked(TThreadList& owner) : lock_(owner.mu_), items_(owner.items_) {}
        std::vector<T>& operator*() { return items_; }
        std::vector<T>* operator->() { return &items_; }

    private:
        std::lock_guard<std::mutex> lock_;
        std::vector<T>& items_;
    };

    Locked LockList() { return Locked(*this); }

private:
    std::mutex mu_;
    std::vector<T> items_;
};

} // namespace velto
