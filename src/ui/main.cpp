// velto-tftp: the TFTP server's window. It takes no command-line arguments.
#include "ui/Program.h"

int main(int argc, char** argv) {
    return velto::ui::RunProgram(argc, argv);
}
