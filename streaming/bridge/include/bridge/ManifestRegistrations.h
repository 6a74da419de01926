#pragma once
// Files the HLS and DASH manifest creators in the manifest factory: the six registrations
// (two MIME types and two extensions for HLS, one of each for DASH), made once per process
// however often it is asked. The bridge files them, as it registers the stream makers: the
// engine's assembly reads no manifest format.

namespace orbel::abr {

void registerManifestCreators();

}  // namespace orbel::abr
