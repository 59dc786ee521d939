#pragma once
// The text form of IP addresses, read without any look-up: for checking a setting
// before anything binds it. Any thread may call it.

#include <string>

namespace velto {

// An IPv4 dotted quad or an IPv6 literal as inet_pton reads them (no port, no brackets,
// no scope, no host name).
bool IsIpAddressLiteral(const std::string& text);

} // namespace velto
