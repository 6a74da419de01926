#include "parsers/hls/RenditionGroupList.h"

namespace orbel::abr {

namespace {

bool matchesMode(const MasterEntry& entry, bool iFrames) {
  return (entry.kind() == MasterEntryKind::IFrameVariant) == iFrames;
}

const HlsVariant* asVariant(const MasterEntry& entry) {
  return entry.kind() == MasterEntryKind::Rendition ? nullptr
                                                    : static_cast<const HlsVariant*>(&entry);
}

}  // namespace

void RenditionGroupList::renditionTracks(std::vector<Rendition>& out) const {
  out.clear();
  out.reserve(groups.size());
  for (const Group& group : groups) {
    for (const auto& entry : group.entries) {
      if (entry->kind() == MasterEntryKind::Rendition) {
        out.push_back(static_cast<const HlsRendition&>(*entry).rendition);
      }
    }
  }
}

void RenditionGroupList::variantRecords(std::vector<VariantRecord>& out, bool iFrames) const {
  out.clear();
  out.reserve(groups.size());
  const MasterEntryKind wanted =
      iFrames ? MasterEntryKind::IFrameVariant : MasterEntryKind::Variant;
  for (const Group& group : groups) {
    for (const auto& entry : group.entries) {
      if (entry->kind() != wanted) continue;
      const auto& variant = static_cast<const HlsVariant&>(*entry);
      if (!variant.audioCodec.empty() && variant.videoCodec.empty()) continue;
      VariantRecord record;
      record.kilobits = static_cast<uint32_t>(variant.bandwidth / 1000);
      record.width = variant.width;
      record.height = variant.height;
      record.name = variant.nameAttribute.empty() ? nullptr : variant.nameAttribute.c_str();
      record.bandwidth = variant.bandwidth;
      out.push_back(record);
    }
  }
}

int32_t RenditionGroupList::countEntries(bool iFrames) const {
  int32_t count = 0;
  for (const Group& group : groups) {
    for (const auto& entry : group.entries) count += matchesMode(*entry, iFrames) ? 1 : 0;
  }
  return count;
}

MasterEntry* RenditionGroupList::findEntry(const std::string& name, bool iFrames) const {
  for (const Group& group : groups) {
    for (const auto& entry : group.entries) {
      if (matchesMode(*entry, iFrames) && entry->trackPath == name) return entry.get();
    }
  }
  return nullptr;
}

MasterEntry* RenditionGroupList::findEntryWithSegments(const std::string& name) const {
  for (const Group& group : groups) {
    for (const auto& entry : group.entries) {
      if (entry->trackPath == name && entry->segments != nullptr) return entry.get();
    }
  }
  return nullptr;
}

std::shared_ptr<SegmentList> RenditionGroupList::segmentsOfEntry(const std::string& name,
                                                                 bool iFrames) const {
  const MasterEntry* entry = findEntry(name, iFrames);
  if (entry != nullptr && entry->segments != nullptr) return entry->segments;
  return std::make_shared<SegmentList>();
}

UriPair RenditionGroupList::uriOfEntry(const std::string& name, bool iFrames) const {
  const MasterEntry* entry = findEntry(name, iFrames);
  return entry != nullptr && entry->uriEntry != nullptr ? entry->uriEntry->uri : UriPair();
}

MasterEntry* RenditionGroupList::firstLoadedEntry(bool iFrames, size_t* position) const {
  for (const Group& group : groups) {
    for (size_t i = 0; i < group.entries.size(); ++i) {
      const auto& entry = group.entries[i];
      if (matchesMode(*entry, iFrames) && entry->segments != nullptr &&
          !entry->segments->segments.empty()) {
        if (position != nullptr) *position = i;
        return entry.get();
      }
    }
  }
  return nullptr;
}

void RenditionGroupList::kindByUrl(std::map<std::string, int32_t>& out) const {
  for (const Group& group : groups) {
    for (const auto& entry : group.entries) {
      const std::string& url =
          entry->uriEntry != nullptr ? entry->uriEntry->uri.resolved : group.url;
      const int32_t kind = entry->kind() == MasterEntryKind::Rendition
                               ? static_cast<const HlsRendition&>(*entry).rendition.kind()
                               : 1;
      out.emplace(url, kind);
    }
  }
}

bool RenditionGroupList::adoptParsedPlaylist(const std::string& url, const std::string& name,
                                             const ParsedMediaPlaylist& parsed) {
  for (Group& group : groups) {
    if (group.url != url) continue;
    MasterEntry* found = nullptr;
    for (const auto& entry : group.entries) {
      if (name.empty() || entry->trackPath == name) {
        found = entry.get();
        break;
      }
    }
    if (found == nullptr) return false;
    if (parsed.succeeded) {
      found->segments = parsed.segments;
      found->playlistKind = parsed.kind;
      found->targetDurationMs = parsed.targetDurationMs;
    }
    return true;
  }
  return false;
}

bool RenditionGroupList::audioCodecForGroup(const std::string& groupId, std::string& out) const {
  out.clear();
  for (const Group& group : groups) {
    for (const auto& entry : group.entries) {
      if (entry->kind() != MasterEntryKind::Variant) continue;
      const auto* variant = asVariant(*entry);
      if (variant->audioGroup == groupId && !variant->audioCodec.empty()) {
        out = variant->audioCodec;
        return true;
      }
    }
  }
  return false;
}

void RenditionGroupList::linkVariantRenditions() {
  std::string codec;
  for (Group& group : groups) {
    for (const auto& entry : group.entries) {
      if (entry->kind() != MasterEntryKind::Rendition) continue;
      auto& rendition = static_cast<HlsRendition&>(*entry);
      if (rendition.rendition.kind() != static_cast<int32_t>(RenditionKind::Audio)) continue;
      if (audioCodecForGroup(rendition.rendition.groupId(), codec)) rendition.setCodec(codec);
    }
  }
}

}  // namespace orbel::abr
