// Immediate process exit without static destructors.
#include "Process.h"

#include <cstdio>
#include <cstdlib>

namespace platform {

void exitImmediately(int status)
{
    std::fflush(nullptr);
    std::_Exit(status);
}

} // namespace platform
