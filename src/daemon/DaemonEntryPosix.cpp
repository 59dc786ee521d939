// The arguments arrive as the bytes the user typed: UTF-8 on every system we serve.
#include "daemon/DaemonMain.h"

int main(int argc, char** argv) {
    return velto::daemon::RunDaemon(argc, argv);
}
