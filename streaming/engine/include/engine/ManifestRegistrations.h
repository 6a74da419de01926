#pragma once
// Files the HLS and DASH manifest creators in the manifest factory: the six registrations
// (two MIME types and two extensions for HLS, one of each for DASH), made once per process
// however often the session core asks.

namespace orbel::abr {

void registerManifestCreators();

}  // namespace orbel::abr
