// Windows gives a program the rights of the account that starts it, and has no root
// whose files an upload could end up owned by: there is nothing to switch or refuse.
#include "daemon/Privileges.h"

namespace velto::daemon {

bool UserSwitchAvailable(std::string& error) {
    error = "--user has no meaning on Windows: start velto-tftpd as the account it should "
            "run as (for the service: sc config velto-tftpd obj= ACCOUNT)";
    return false;
}

bool SwitchToUser(const std::string&, std::string& error) {
    return UserSwitchAvailable(error);
}

bool RunningAsRoot() {
    return false;
}

} // namespace velto::daemon
