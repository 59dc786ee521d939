#include "support/Wine.h"

namespace velto::test {

bool RunsUnderWine() {
    return false;
}

} // namespace velto::test
