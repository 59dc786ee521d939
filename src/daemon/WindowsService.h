#pragma once
// velto-tftpd as a Windows service: registering it with the Service Control Manager
// (the options given are stored with it), removing it, and the run the manager starts,
// which serves until told to stop, re-reads its settings on a parameter-change control,
// writes its log to a file beside its settings file and its start and stop to the event
// log. Windows only; called from the entry point on the main thread.

namespace velto::daemon {

// The service's name with the Service Control Manager and the event log.
inline constexpr const wchar_t* kServiceName = L"velto-tftpd";

// What the first argument asks of the service, if anything.
enum class ServiceCommand { None, Install, Uninstall, Run };
ServiceCommand ServiceCommandOf(int argc, char** argv);

// Each returns the exit status; argv holds the command line, UTF-8, its first option
// being the service command.
int InstallService(int argc, char** argv);
int UninstallService();
int RunAsService(int argc, char** argv);

// The service's controls, which reach the daemon the way the console's events do:
// a stop (running transfers finish; a second one cuts them short) and a re-read of the
// settings (as SIGHUP does on Linux). Defined beside the console's handler.
void RequestStop();
void RequestReload();

} // namespace velto::daemon
