#include "support/StackSize.h"

#include <pthread.h>

namespace velto::test {

std::size_t CurrentThreadStackSize() {
    pthread_attr_t attr;
    std::size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
    }
    return size;
}

} // namespace velto::test
