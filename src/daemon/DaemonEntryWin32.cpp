// Windows hands the arguments over as UTF-16 (wmain): they become UTF-8, the program's
// text everywhere, before anything reads them; and the console is told to show UTF-8,
// so that a non-ASCII root or file name prints as it is. A first option naming a
// service command (--install-service, --uninstall-service, or --run-service from the
// service manager) goes to the service's own code.
#include <string>
#include <vector>

#include <windows.h>

#include "daemon/DaemonMain.h"
#include "daemon/WindowsService.h"
#include "platform/Win32Support.h"

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i)
        arguments.push_back(velto::WideToUtf8(argv[i]));
    std::vector<char*> pointers;
    for (std::string& argument : arguments)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    ::SetConsoleOutputCP(CP_UTF8);
    using namespace velto::daemon;
    switch (ServiceCommandOf(argc, pointers.data())) {
    case ServiceCommand::Install:
        return InstallService(argc, pointers.data());
    case ServiceCommand::Uninstall:
        return UninstallService();
    case ServiceCommand::Run:
        return RunAsService(argc, pointers.data());
    case ServiceCommand::None:
        break;
    }
    return RunDaemon(argc, pointers.data());
}
