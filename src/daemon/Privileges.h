#pragma once
// Giving up root: the switch to an unprivileged user and its group once the listening
// socket is bound, checked afterwards, and the rule against storing uploads as root.
// Windows has neither: a program there runs as the account that starts it.
// Main thread only, before any request is served.

#include <string>

namespace velto::daemon {

// Whether this system can switch the process to another user at all; false with
// error saying so (and what to do instead) where --user has no meaning.
bool UserSwitchAvailable(std::string& error);

// Switches the whole process to user name and its primary group (supplementary
// groups dropped) and verifies that no way back to the old ids is left. False with
// error set when the user is unknown, the process may not switch, or the check fails.
bool SwitchToUser(const std::string& name, std::string& error);

// Whether the process runs with root's effective user id.
bool RunningAsRoot();

} // namespace velto::daemon
