#include "parsers/hls/HlsRepresentationBuilder.h"

#include <algorithm>
#include <array>
#include <vector>

#include "base/TextSpan.h"

namespace orbel::abr {

namespace {

struct CodecPrefix {
  std::string_view prefix;
  CodecKind kind;
};

// The codec prefixes of the CODECS attribute (RFC 6381 sample entry names); no prefix starts
// another.
constexpr std::array<CodecPrefix, 17> kCodecPrefixes = {{
    {"avc1.", CodecKind::Video},
    {"avc2.", CodecKind::Video},
    {"avc3.", CodecKind::Video},
    {"avc4.", CodecKind::Video},
    {"hev1.", CodecKind::Video},
    {"hvc1.", CodecKind::Video},
    {"mp4v.", CodecKind::Video},
    {"dvav.", CodecKind::Video},
    {"dvhe.", CodecKind::Video},
    {"drac.", CodecKind::Video},
    {"mp4a.", CodecKind::Audio},
    {"ac-3", CodecKind::Audio},
    {"ec-3", CodecKind::Audio},
    {"ac-4", CodecKind::Audio},
    {"dts", CodecKind::Audio},
    {"alac.", CodecKind::Audio},
    {"dra1.", CodecKind::Audio},
}};

}  // namespace

CodecKind codecKindOf(std::string_view codec) {
  for (const CodecPrefix& entry : kCodecPrefixes) {
    if (codec.substr(0, entry.prefix.size()) == entry.prefix) return entry.kind;
  }
  return CodecKind::Unknown;
}

void splitCodecs(HlsVariant& variant, std::string_view codecs) {
  std::vector<std::string_view> unknown;
  size_t from = 0;
  for (;;) {
    const size_t comma = codecs.find(',', from);
    TextSpan piece(codecs.substr(from, comma == std::string_view::npos ? comma : comma - from));
    piece.trim();
    const std::string_view text = piece.view();
    switch (codecKindOf(text)) {
      case CodecKind::Video:
        if (variant.videoCodec.empty()) variant.videoCodec = text;
        break;
      case CodecKind::Audio:
        if (variant.audioCodec.empty()) variant.audioCodec = text;
        break;
      case CodecKind::Unknown: unknown.push_back(text); break;
    }
    if (comma == std::string_view::npos) break;
    from = comma + 1;
  }
  for (auto it = unknown.rbegin(); it != unknown.rend(); ++it) {
    if (variant.audioCodec.empty()) {
      variant.audioCodec = *it;
    } else if (variant.videoCodec.empty()) {
      variant.videoCodec = *it;
    }
  }
}

void HlsRepresentationBuilder::addRepresentation(const std::shared_ptr<UriEntry>& uri,
                                                 int32_t version) {
  if (groups_.version == -1) groups_.version = version;
  std::shared_ptr<MasterEntry> entry;
  if (mediaPending_) {
    const bool withoutUri = uri == nullptr || uri->uri.resolved.empty();
    entry = std::make_shared<HlsRendition>(uri, media_.name(),
                                           withoutUri ? idWithoutUri_ : idWithUri_, media_);
    mediaPending_ = false;
  } else {
    std::shared_ptr<HlsVariant> variant;
    if (iFramePending_) {
      variant =
          std::make_shared<HlsIFrameVariant>(uri, name_, idWithUri_, bandwidth_, width_, height_);
    } else {
      variant = std::make_shared<HlsVariant>(uri, name_, idWithUri_, bandwidth_, width_, height_);
      variant->audioGroup = audioGroup_;
      variant->subtitlesGroup = subtitlesGroup_;
    }
    if (!codecs_.empty()) splitCodecs(*variant, codecs_);
    variant->videoGroup = videoGroup_;
    entry = std::move(variant);
  }
  fileByUri(std::move(entry));
  ++idWithUri_;
  ++idWithoutUri_;
  reset();
}

void HlsRepresentationBuilder::fileByUri(std::shared_ptr<MasterEntry> entry) {
  const std::string url =
      entry->uriEntry != nullptr ? entry->uriEntry->uri.resolved : std::string();
  for (RenditionGroupList::Group& group : groups_.groups) {
    if (group.url != url) continue;
    auto equal = [&entry](const std::shared_ptr<MasterEntry>& other) {
      if (other->kind() != entry->kind()) return false;
      if (entry->kind() != MasterEntryKind::Variant) return true;
      const auto& a = static_cast<const HlsVariant&>(*entry);
      const auto& b = static_cast<const HlsVariant&>(*other);
      return a.videoGroup == b.videoGroup && a.audioGroup == b.audioGroup &&
             a.subtitlesGroup == b.subtitlesGroup && a.videoCodec == b.videoCodec &&
             a.audioCodec == b.audioCodec;
    };
    const auto it = std::find_if(group.entries.begin(), group.entries.end(), equal);
    if (it != group.entries.end()) group.entries.erase(it);
    group.entries.push_back(std::move(entry));
    return;
  }
  groups_.groups.push_back({url, {std::move(entry)}});
}

void HlsRepresentationBuilder::reset() {
  iFramePending_ = false;
  mediaPending_ = false;
  codecs_.clear();
  audioGroup_.clear();
  videoGroup_.clear();
  subtitlesGroup_.clear();
  name_.clear();
  bandwidth_ = 0;
  width_ = 0;
  height_ = 0;
  iFrameUri_ = UriPair();
}

}  // namespace orbel::abr
