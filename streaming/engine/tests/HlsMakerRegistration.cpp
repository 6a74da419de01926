// The engine's test programs play HLS as the element does: every session's HLS maker is the
// one the bridge installs, in place before the first session is made.

#include "bridge/CoreHlsMaker.h"

namespace {

const bool kInstalled = [] {
  installCoreHlsMaker();
  return true;
}();

}  // namespace
