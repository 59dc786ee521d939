#include "platform/Desktop.h"

namespace velto {

bool DesktopAvailable() {
    return true;
}

} // namespace velto
