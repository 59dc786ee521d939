#include "support/SparseFile.h"

#include <windows.h>
#include <winioctl.h>

#include "platform/Win32Support.h"

namespace velto::test {

bool MakeSparseFile(const std::string& path, std::uint64_t size) {
    const HANDLE file = ::CreateFileW(Utf8ToWide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                      nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    // Marked sparse first, the end set far out allocates nothing on NTFS. A file
    // system without sparse files refuses the mark: the size is then set all the same.
    DWORD bytes = 0;
    ::DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &bytes, nullptr);
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(size);
    const bool sized = ::SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && ::SetEndOfFile(file);
    return ::CloseHandle(file) && sized;
}

} // namespace velto::test
