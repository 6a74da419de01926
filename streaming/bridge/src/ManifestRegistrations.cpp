#include "bridge/ManifestRegistrations.h"

#include <mutex>

#include "parsers/ManifestFactory.h"
#include "parsers/dash/DashManifest.h"
#include "parsers/hls/HlsManifest.h"

namespace orbel::abr {

void registerManifestCreators() {
  static std::once_flag once;
  std::call_once(once, [] {
    ManifestFactory& factory = ManifestFactory::instance();
    registerDashManifest(factory);
    registerHlsManifest(factory);
  });
}

}  // namespace orbel::abr
