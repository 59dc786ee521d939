#pragma once
// The transfer port range as the settings file and the daemon's command line write it:
// "LO:HI". Pure functions: any thread may call them.

#include <cstdint>
#include <string>

namespace velto {

// "LO:HI" with two decimal ports 0..65535 and LO <= HI (blanks around each number
// allowed); false for anything else. "" is no range: true with both 0.
bool ParsePortRange(const std::string& text, std::uint16_t& low, std::uint16_t& high);

} // namespace velto
