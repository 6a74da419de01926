// The video variants of an HLS playlist in the presentation model, and what the HLS maker
// tells the session of a fetched playlist.

#include "hls/HlsOfferedVariants.h"

#include "HlsStreamTrack.h"

#include <algorithm>
#include <memory>
#include <string>

#include "parsers/hls/HlsManifest.h"
#include "parsers/hls/M3u8Parser.h"
#include "parsers/hls/VariantRecord.h"

namespace orbel::abr {

std::vector<PresentationVariant> presentationVariantsOf(const HlsManifest& manifest, bool iframes) {
  std::vector<VariantRecord> records;
  manifest.variants().variantRecords(records, iframes);
  std::vector<PresentationVariant> out;
  out.reserve(records.size());
  for (const VariantRecord& v : records) {
    PresentationVariant variant;
    variant.key = bitratePathOf(v);
    variant.name = v.name != nullptr ? v.name : "";
    variant.bitrate = static_cast<uint64_t>(std::max<int64_t>(v.bandwidth, 0));
    variant.width = v.width;
    variant.height = v.height;
    // The groups of the entry the variant's key names (the first of that key).
    if (const auto* entry =
            dynamic_cast<const HlsVariant*>(manifest.variants().findEntry(variant.key, iframes))) {
      variant.audioGroup = entry->audioGroup;
      variant.subtitlesGroup = entry->subtitlesGroup;
    }
    out.push_back(std::move(variant));
  }
  return out;
}

bool readOfferedVariants(const MediaStreamRequest& request, OfferedVariants& offered) {
  if (request.body == nullptr) return false;
  const std::vector<uint8_t>& body = *request.body;
  const std::string& url = request.resolvedUrl.empty() ? request.manifestUrl : request.resolvedUrl;
  HlsManifest manifest(hlsstream::directoryOf(url), hlsstream::fileOf(url));
  if (!manifest.load(body.data(), body.size(), url, "", "")) return false;
  offered.variants = presentationVariantsOf(manifest, manifest.iFrameMode());
  // The target duration the document names itself (a lone media playlist's).
  offered.targetDurationMs = 0;
  std::unique_ptr<M3u8Parser> parser = manifest.createParser(body.data(), body.size(), url);
  if (!parser) return true;
  parser->parse();
  if (parser->succeeded() && parser->targetDurationMs() > 0)
    offered.targetDurationMs = parser->targetDurationMs();
  return true;
}

}  // namespace orbel::abr
