#include "parsers/hls/HlsPlaylistBuilder.h"

#include <algorithm>

#include "parsers/UrlHelpers.h"

namespace orbel::abr {

namespace {

constexpr const char* kMixMessage =
    "Playlist contains a mix of representation data and media source data.";

}  // namespace

HlsSegmentBuilder& HlsPlaylistBuilder::mediaSegments() {
  if (kind_ != PlaylistKind::Undecided && kind_ != PlaylistKind::Media) {
    report_.reportError(kMixMessage);
  } else {
    kind_ = PlaylistKind::Media;
  }
  return segments_;
}

HlsRepresentationBuilder& HlsPlaylistBuilder::representations() {
  if (kind_ != PlaylistKind::Undecided && kind_ != PlaylistKind::Master) {
    report_.reportError(kMixMessage);
  } else {
    kind_ = PlaylistKind::Master;
  }
  return representations_;
}

void HlsPlaylistBuilder::addUri(const std::shared_ptr<UriEntry>& uri,
                                const std::shared_ptr<UriEntry>& initSection,
                                int32_t& mediaSequence, int32_t targetDurationMs, int32_t version,
                                bool iFramesOnly, bool discontinuity,
                                int32_t discontinuitySequence) {
  switch (kind_) {
    case PlaylistKind::Undecided:
      report_.reportError("Found URI but no associated EXTINF or EXT-X-STREAM-INF tag.");
      return;
    case PlaylistKind::Media:
      addMediaSegment(uri, initSection, mediaSequence, targetDurationMs, version, iFramesOnly,
                      discontinuity, discontinuitySequence);
      return;
    case PlaylistKind::Master: representations_.addRepresentation(uri, version); return;
  }
}

void HlsPlaylistBuilder::addMediaSegment(const std::shared_ptr<UriEntry>& uri,
                                         const std::shared_ptr<UriEntry>& initSection,
                                         int32_t& mediaSequence, int32_t targetDurationMs,
                                         int32_t version, bool iFramesOnly, bool discontinuity,
                                         int32_t discontinuitySequence) {
  if (uri != nullptr && (initSection == nullptr || initSection->uri.resolved.empty())) {
    const std::string extension = getUrlExtension(uri->uri.resolved);
    if (extension == "mp4" || extension == "m4s") {
      report_.reportError("Found fMP4 segment without init section defined by EXT-X-MAP tag.");
      return;
    }
  }
  if (key_ == nullptr) {
    key_ =
        std::make_shared<const HlsKey>(HlsKeyMethod::None, std::string(), std::vector<uint8_t>());
    ivPerSegment_ = false;
  } else if (ivPerSegment_) {
    key_ = std::make_shared<const HlsKey>(
        key_->method, key_->uri, makeSequenceIv(static_cast<uint32_t>(mediaSequence)), key_->lines);
  }
  if (!pendingKeyLines_.empty()) {
    key_ = std::make_shared<const HlsKey>(key_->method, key_->uri, key_->iv,
                                          std::move(pendingKeyLines_));
    pendingKeyLines_.clear();
  }
  segments_.addSegment(uri, initSection, mediaSequence, key_, targetDurationMs, version,
                       iFramesOnly, discontinuity, discontinuitySequence);
}

void HlsPlaylistBuilder::addKey(HlsKeyMethod method, std::string uri, std::vector<uint8_t> iv) {
  auto key = std::make_shared<const HlsKey>(method, std::move(uri), std::move(iv));
  ivPerSegment_ = key->iv.empty() && method != HlsKeyMethod::None;
  if (key_ == nullptr || *key_ != *key) key_ = std::move(key);
}

void HlsPlaylistBuilder::recordKeyLine(TextSpan attributes) {
  std::string line = "#EXT-X-KEY:";
  line.append(attributes.view());
  if (std::find(pendingKeyLines_.begin(), pendingKeyLines_.end(), line) == pendingKeyLines_.end()) {
    pendingKeyLines_.push_back(std::move(line));
  }
}

void HlsPlaylistBuilder::finish() {
  if (list_ == nullptr && groups_.empty()) {
    report_.reportError("Playlist contains neither representation data nor media source data.");
  }
}

}  // namespace orbel::abr
