#include "daemon/Privileges.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace velto::daemon {
namespace {

std::string OsText(int error) {
    return std::strerror(error);
}

// Every user id and group id of the process is the wanted one, its only group is
// gid, and (unless the target is root itself) root's id cannot be taken back.
bool Verify(uid_t uid, gid_t gid, std::string& error) {
    uid_t ruid = 0, euid = 0, suid = 0;
    gid_t rgid = 0, egid = 0, sgid = 0;
    if (::getresuid(&ruid, &euid, &suid) != 0 || ::getresgid(&rgid, &egid, &sgid) != 0) {
        error = "cannot read the process's ids: " + OsText(errno);
        return false;
    }
    if (ruid != uid || euid != uid || suid != uid || rgid != gid || egid != gid || sgid != gid) {
        error = "the user and group ids did not all change";
        return false;
    }
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(count > 0 ? static_cast<std::size_t>(count) : 0);
    if (count < 0 || ::getgroups(count, groups.data()) != count) {
        error = "cannot read the supplementary groups: " + OsText(errno);
        return false;
    }
    for (gid_t g : groups) {
        if (g != gid) {
            error = "a supplementary group was kept";
            return false;
        }
    }
    if (uid != 0 && (::setuid(0) == 0 || ::seteuid(0) == 0)) {
        error = "root's user id could be taken back";
        return false;
    }
    return true;
}

} // namespace

bool UserSwitchAvailable(std::string&) {
    return true;
}

bool SwitchToUser(const std::string& name, std::string& error) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> scratch(16384);
    const int rc = ::getpwnam_r(name.c_str(), &entry, scratch.data(), scratch.size(), &found);
    if (rc != 0 || found == nullptr) {
        error = "--user: no user named \"" + name + "\"" + (rc != 0 ? ": " + OsText(rc) : "");
        return false;
    }
    const uid_t uid = entry.pw_uid;
    const gid_t gid = entry.pw_gid;
    // Groups first, then the group, then the user: once the user id has changed, the
    // process may no longer change its groups.
    if (::setgroups(1, &gid) != 0) {
        error = "--user " + name + ": cannot set the groups (start as root): " + OsText(errno);
        return false;
    }
    if (::setgid(gid) != 0) {
        error = "--user " + name + ": cannot switch group: " + OsText(errno);
        return false;
    }
    if (::setuid(uid) != 0) {
        error = "--user " + name + ": cannot switch user: " + OsText(errno);
        return false;
    }
    if (!Verify(uid, gid, error)) {
        error = "--user " + name + ": " + error;
        return false;
    }
    return true;
}

bool RunningAsRoot() {
    return ::geteuid() == 0;
}

} // namespace velto::daemon
