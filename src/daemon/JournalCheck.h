#pragma once
// Whether the daemon's standard error goes to the systemd journal, which stamps each
// line itself. Any thread.

namespace velto::daemon {

// True when JOURNAL_STREAM names the file behind standard error ("device:inode").
bool StderrIsJournal();

} // namespace velto::daemon
