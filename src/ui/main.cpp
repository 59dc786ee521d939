// velto-tftp: the TFTP server's window. It takes no command-line arguments.
#include <cstdio>
#include <cstdlib>

#include "platform/Desktop.h"
#include "platform/OpenFileLimit.h"
#include "ui/Program.h"

namespace {

// Without a display the toolkit would abort with a message of its own (status 134);
// started from the package over ssh, say, the user is pointed to the daemon instead.
// A platform named for the toolkit (offscreen, for tests) needs no display.
bool DisplayAvailable() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    return velto::DesktopAvailable() || (platform != nullptr && platform[0] != '\0');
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
