#include "platform/Desktop.h"

#include <cstdlib>
#include <initializer_list>

namespace velto {

bool DesktopAvailable() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != '\0')
            return true;
    }
    return false;
}

} // namespace velto
