#pragma once
// TOwnedSocket: the owner of an open socket handle, closed the system's way
// (closesocket on Windows, close elsewhere) when the owner goes. Moves, never copies;
// used by one thread at a time.

#include <utility>

#include "net/SocketHandle.h"

namespace velto {

class TOwnedSocket {
public:
    TOwnedSocket() = default;
    explicit TOwnedSocket(TSocketHandle handle) : handle_(handle) {}
    ~TOwnedSocket() { Close(); }
    TOwnedSocket(TOwnedSocket&& other) noexcept : handle_(other.Release()) {}
    TOwnedSocket& operator=(TOwnedSocket&& other) noexcept {
        if (this != &other) {
            Close();
            handle_ = other.Release();
        }
        return *this;
    }
    TOwnedSocket(const TOwnedSocket&) = delete;
    TOwnedSocket& operator=(const TOwnedSocket&) = delete;

    bool IsOpen() const { return handle_ != kNoSocket; }
    TSocketHandle Get() const { return handle_; }
    // Gives the handle up without closing it; kNoSocket when none is held.
    TSocketHandle Release() { return std::exchange(handle_, kNoSocket); }
    void Close() {
        if (IsOpen())
            sock::Close(Release());
    }

private:
    TSocketHandle handle_ = kNoSocket;
};

} // namespace velto
