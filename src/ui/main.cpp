// velto-tftp: the TFTP server's window. It takes no command-line arguments.
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "platform/OpenFileLimit.h"
#include "ui/Program.h"

namespace {

// Without a display the toolkit would abort with a message of its own (status 134);
// started from the package over ssh, say, the user is pointed to the daemon instead.
bool DisplayAvailable() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != '\0')
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    if (!DisplayAvailable()) {
        std::fputs("velto-tftp: no display to show the window on; run the headless daemon "
                   "instead: velto-tftpd --root DIR (see velto-tftpd(8))\n",
                   stderr);
        return 1;
    }
    // Each transfer holds a socket and a file (see velto-tftpd).
    velto::RaiseOpenFileLimit();
    return velto::ui::RunProgram(argc, argv);
}
