#include "platform/Caught.h"

#include <exception>
#include <memory>
#include <mutex>

#include "platform/Immortal.h"

namespace velto::caught {
namespace {

// Immortal: a self-freeing thread may still report while the process exits.
struct State {
    std::mutex mu;
    std::shared_ptr<const Handler> handler;
};

State& state() {
    static Immortal<State> s;
    return s.value;
}

std::string Describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an exception of unknown type";
    }
}

} // namespace

void SetHandler(Handler handler) {
    std::shared_ptr<const Handler> next;
    if (handler)
        next = std::make_shared<const Handler>(std::move(handler));
    std::lock_guard lk(state().mu);
    state().handler.swap(next);
}

void Report(const char* where) noexcept {
    try {
        std::shared_ptr<const Handler> handler;
        {
            std::lock_guard lk(state().mu);
            handler = state().handler;
        }
        const std::exception_ptr error = std::current_exception();
        if (handler && error)
            (*handler)(where, Describe(error));
    } catch (...) {
        // A report that fails (no memory, a throwing handler) must not take the
        // reporting thread down with it.
    }
}

} // namespace velto::caught
