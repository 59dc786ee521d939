#pragma once
// The part of a scattered read: the system's iovec, or one of the same shape where
// the system has none (Windows), so that the file calls read alike everywhere.

#include <sys/types.h>

#ifdef _WIN32
#include <cstddef>
struct iovec {
    void* iov_base;
    std::size_t iov_len;
};
#else
#include <sys/uio.h>
#endif
