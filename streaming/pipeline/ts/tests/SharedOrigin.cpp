#include "SharedOrigin.h"

#include "enginetest/StreamFixtures.h"

namespace tsreadtest {

enginetest::OriginServer& sharedOrigin() {
  static enginetest::OriginServer origin(enginetest::fixturesRoot());
  return origin;
}

}  // namespace tsreadtest
