// One origin for the whole test program, started by its first user and ended at exit: the
// readers' tests fetch from it without paying for a start of their own each.
#pragma once

#include "enginetest/OriginServer.h"

namespace tsreadtest {

enginetest::OriginServer& sharedOrigin();

}  // namespace tsreadtest
