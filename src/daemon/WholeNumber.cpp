/*
 * Checks length, digits and range in turn, storing the value only once all pass.
 */
#include "daemon/WholeNumber.h"

namespace velto::daemon {

bool ParseWholeDigitsInRange(std::string_view text, long low, long high, long& out) {
    // Nine digits give at most 999999999, so even a 32-bit long cannot overflow below.
    if (text.empty() || text.size() > 9)
        return false;
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    if (value < low || value > high)
        return false;
    out = value;
    return true;
}

} // namespace velto::daemon
