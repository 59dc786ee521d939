/*
 * Lowers the two capability bits in the constructor and raises them again in the destructor, which
 * acts only if the lowering worked.
 */
#include "support/ReadRights.h"

#include <cstdint>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace velto::test {

namespace {

constexpr std::uint32_t kBypass = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);

bool Effective(bool bypass) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    // The permitted set is left alone when dropping, so the bits can come back; capset refuses
    // effective bits outside it.
    if (bypass)
        data[0].effective |= kBypass & data[0].permitted;
    else
        data[0].effective &= ~kBypass;
    return ::syscall(SYS_capset, &header, data) == 0;
}

} // namespace

ReadRightsEnforced::ReadRightsEnforced() : dropped_(::geteuid() == 0 && Effective(false)) {}

ReadRightsEnforced::~ReadRightsEnforced() {
    if (dropped_)
        Effective(true);
}

} // namespace velto::test
