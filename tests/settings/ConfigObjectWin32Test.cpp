// The settings store's saves on Windows, where the POSIX cases have no counterpart.

#include "settings/ConfigObject.h"

#include <string>

#include <gtest/gtest.h>

namespace velto {
namespace {

TEST(ConfigObject, SaveReplacesExistingFileAndKeepsItsMode) {
    GTEST_SKIP() << "Windows files have no permission bits; ReplaceFileW keeps the "
                    "existing file's security instead";
}

TEST(ConfigObject, WriteFailureLeavesOldFileWhole) {
    GTEST_SKIP() << "Windows has no file-size limit (RLIMIT_FSIZE) to cut a write short";
}

} // namespace
} // namespace velto
