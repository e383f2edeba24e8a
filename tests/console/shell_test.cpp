#include "console/shell.h"

#include <gtest/gtest.h>

#include <cstdlib>

// Until pc/dos provides the environment accessor.
namespace pc::dos {
const char* environment(const char* name) { return std::getenv(name); }
}  // namespace pc::dos
