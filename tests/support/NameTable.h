#pragma once
// One table of client names with what each system's confinement makes of them:
// below "/srv/tftp" on POSIX systems and below "C:\tftp" on Windows ("" = refused).
// The Windows rules are plain functions, so every build checks both columns.

#include <string>
#include <vector>

namespace velto::test {

struct NameCase {
    std::string name;
    std::string posix;
    std::string windows;
};

inline const std::string PosixTableRoot = "/srv/tftp";
inline const std::string WindowsTableRoot = "C:\\tftp";

inline const std::vector<NameCase>& NameTable() {
    static const std::vector<NameCase> table = {
        {"a.bin", "/srv/tftp/a.bin", "C:\\tftp\\a.bin"},
        {"/a.bin", "/srv/tftp/a.bin", "C:\\tftp\\a.bin"},
        {"\\a.bin", "/srv/tftp/a.bin", "C:\\tftp\\a.bin"},
        {"sub/a.bin", "/srv/tftp/sub/a.bin", "C:\\tftp\\sub\\a.bin"},
        {"sub\\a.bin", "/srv/tftp/sub/a.bin", "C:\\tftp\\sub\\a.bin"},
        {"sub/../a.bin", "/srv/tftp/a.bin", "C:\\tftp\\a.bin"},
        {"sub\\..\\a.bin", "/srv/tftp/a.bin", "C:\\tftp\\a.bin"},
        {"sub/..\\a.bin", "/srv/tftp/a.bin", "C:\\tftp\\a.bin"},
        {"//x", "/srv/tftp/x", "C:\\tftp\\x"},
        {"\\\\server\\share\\x", "/srv/tftp/server/share/x", "C:\\tftp\\server\\share\\x"},
        {"caf\xC3\xA9.txt", "/srv/tftp/caf\xC3\xA9.txt", "C:\\tftp\\caf\xC3\xA9.txt"},
        {"/", "/srv/tftp/", "C:\\tftp\\"},
        {"", "", ""},
        {".", "", ""},
        {"..", "", ""},
        {"../a.bin", "", ""},
        {"..\\a.bin", "", ""},
        {"sub/../../a.bin", "", ""},
        {"sub\\..\\..\\a.bin", "", ""},
        {"..\\..\\windows\\win.ini", "", ""},
        {"../tftp2/a.bin", "", ""},
        {"..\\TFTP2\\a.bin", "", ""},
        // Back into the root through another spelling of its name: Windows compares
        // names without case, so this is the root itself there.
        {"..\\TFTP\\a.bin", "", "C:\\TFTP\\a.bin"},
        // A drive, a stream and the characters Windows refuses in a name.
        {"C:\\a.bin", "/srv/tftp/C:/a.bin", ""},
        {"C:a.bin", "/srv/tftp/C:a.bin", ""},
        {"a.bin:ads", "/srv/tftp/a.bin:ads", ""},
        {"a.bin::$DATA", "/srv/tftp/a.bin::$DATA", ""},
        {"a?.bin", "/srv/tftp/a?.bin", ""},
        {"a*.bin", "/srv/tftp/a*.bin", ""},
        {"a|b", "/srv/tftp/a|b", ""},
        {"a\"b", "/srv/tftp/a\"b", ""},
        {"a<b>", "/srv/tftp/a<b>", ""},
        {"a\tb", "/srv/tftp/a\tb", ""},
        // Trailing dots and spaces, which Windows drops and so names another file.
        {"a.bin.", "/srv/tftp/a.bin.", ""},
        {"dir.txt.", "/srv/tftp/dir.txt.", ""},
        {"a.bin ", "/srv/tftp/a.bin ", ""},
        {"sub./a.bin", "/srv/tftp/sub./a.bin", ""},
        {"...", "/srv/tftp/...", ""},
        {"... /a.bin", "/srv/tftp/... /a.bin", ""},
        // Devices, in any case, with any extension, in any folder.
        {"CON", "/srv/tftp/CON", ""},
        {"con", "/srv/tftp/con", ""},
        {"NUL", "/srv/tftp/NUL", ""},
        {"nul.txt", "/srv/tftp/nul.txt", ""},
        {"PRN.tar.gz", "/srv/tftp/PRN.tar.gz", ""},
        {"AUX", "/srv/tftp/AUX", ""},
        {"sub/AUX.log", "/srv/tftp/sub/AUX.log", ""},
        {"sub\\aux.log", "/srv/tftp/sub/aux.log", ""},
        {"COM1", "/srv/tftp/COM1", ""},
        {"com9.bin", "/srv/tftp/com9.bin", ""},
        {"LPT1", "/srv/tftp/LPT1", ""},
        {"lpt3.txt", "/srv/tftp/lpt3.txt", ""},
        {"COM1 .log", "/srv/tftp/COM1 .log", ""},
        {"CONIN$", "/srv/tftp/CONIN$", ""},
        {"CON/a.bin", "/srv/tftp/CON/a.bin", ""},
        // Names that only look like devices are ordinary files.
        {"CONSOLE", "/srv/tftp/CONSOLE", "C:\\tftp\\CONSOLE"},
        {"COM10", "/srv/tftp/COM10", "C:\\tftp\\COM10"},
        {"xcon.txt", "/srv/tftp/xcon.txt", "C:\\tftp\\xcon.txt"},
        {"a.con", "/srv/tftp/a.con", "C:\\tftp\\a.con"},
        {"nul_x", "/srv/tftp/nul_x", "C:\\tftp\\nul_x"},
    };
    return table;
}

} // namespace velto::test
