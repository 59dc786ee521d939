#include "platform/Locale.h"

#include <langinfo.h>

namespace velto {

char DateSeparator() {
    return DateSeparatorOf(nl_langinfo(D_FMT));
}

} // namespace velto
