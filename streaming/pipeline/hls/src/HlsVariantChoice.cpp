// The HLS stream's variant choice: the video variants the thresholds allow, the bitrate
// logic's choice among them after each segment, the switch to the chosen variant's playlist,
// the renditions following its groups, and the tracks a variant's segments carry.

#include "hls/HlsStream.h"

#include "HlsStreamTrack.h"
#include "hls/HlsOfferedVariants.h"

#include <algorithm>

#include "pipeline/mp4/Mp4TrackFilter.h"
#include "parsers/hls/TrackPath.h"
#include "parsers/isobmff/FourCc.h"

#include "session/SessionEventQueue.h"

namespace orbel::abr {

using namespace hlsstream;

void HlsVariantChoice::readPresentation() {
  variants_.clear();
  iframeVariants_.clear();
  if (!master_) return;
  variants_ = presentationVariantsOf(*master_, false);
  iframeVariants_ = presentationVariantsOf(*master_, true);
  std::vector<Rendition> renditions;
  master_->variants().renditionTracks(renditions);
  masterRenditions_ = presentationRenditions(renditions);
}

std::vector<BitrateOption> HlsVariantChoice::videoVariants(size_t* count) const {
  const std::vector<PresentationVariant>& variants = modeVariants();
  // Those with a resolution when any has one: an audio-only variant is never taken for video.
  const bool sized = std::any_of(variants.begin(), variants.end(), [](const PresentationVariant& v) {
    return v.width > 0 && v.height > 0;
  });
  std::vector<BitrateOption> all;
  std::vector<BitrateOption> allowed;
  for (const PresentationVariant& v : variants) {
    if (sized && (v.width <= 0 || v.height <= 0)) continue;
    BitrateOption o;
    o.key = v.key;
    o.bitrate = std::max<uint64_t>(v.bitrate, 1);
    o.width = v.width;
    o.height = v.height;
    const auto same = [&](const BitrateOption& e) { return e.key == o.key; };
    if (std::any_of(all.begin(), all.end(), same)) continue;
    all.push_back(o);
    if (variantAllowed(v)) allowed.push_back(o);
  }
  if (count != nullptr) *count = all.size();
  // Thresholds that allow none bound nothing.
  return allowed.empty() ? all : allowed;
}

BitrateLogic& HlsVariantChoice::bitrateLogic() {
  if (logic_ != nullptr) return *logic_;
  if (!ownLogic_) ownLogic_ = std::make_unique<SelectorBitrateLogic>();
  return *ownLogic_;
}

std::string HlsVariantChoice::chooseVariant(bool tuned) {
  if (!master_) return {};
  size_t variants = 0;
  const std::vector<BitrateOption> options = videoVariants(&variants);
  // A lone media playlist or a master of one video variant: nothing to choose.
  if (variants < 2 || options.empty()) return {};
  std::vector<std::string> keys;
  for (const BitrateOption& o : options) keys.push_back(o.key);
  BitrateLogic& logic = bitrateLogic();
  // The logic is told again whenever the thresholds change what it may choose.
  if (keys != logicKeys_) {
    logic.setRepresentations(options, variantName_);
    logicKeys_ = keys;
  }
  int32_t window = 0;
  BitrateChoice choice = logic.choice(*transferBlock(), tuned, window);
  pacingWindowMs_ = window;
  // A choice outside what the thresholds allow now: the highest allowed one below it (below the
  // variant playing when it names none), else the lowest allowed one.
  const uint64_t wanted =
      choice.key.empty() ? mainBitrate_
                         : static_cast<uint64_t>(std::max<int64_t>(trackPathBitrate(choice.key), 0));
  return boundedChoice(options, choice.key, wanted);
}

bool HlsVariantChoice::variantAllowed(const PresentationVariant& variant) const {
  return orbel::abr::variantAllowed(renditionListener_, variant);
}

void HlsVariantChoice::considerSwitch(Track& track) {
  if (services_ == nullptr || playMode_ == 2 || iframeMode_ || track.kind != 1 ||
      track.url != mainUrl_ || !master_)
    return;
  const int32_t now = services_->now();
  const int32_t elapsed = std::max<int32_t>(
      static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(track.segmentRequestMs)),
      1);
  const int32_t level = levels_ != nullptr ? levels_->bufferLevelMs() : 0;
  bitrateLogic().segmentMeasured(variantName_, track.segmentBytes, elapsed, track.segmentDurationMs,
                                 level);
  switchVariant(track, chooseVariant(false));
}

int32_t HlsVariantChoice::followGroups() {
  if (!master_ || iframeMode_) return 0;
  const auto variant = std::find_if(variants_.begin(), variants_.end(),
                                    [&](const PresentationVariant& v) { return v.key == variantName_; });
  if (variant == variants_.end()) return 0;
  return followVariantGroups(renditions_, renditionEnabled_, variant->audioGroup,
                             variant->subtitlesGroup, selection_);
}

void HlsVariantChoice::followGroupChange() {
  const int32_t changed = followGroups();
  // The kinds that follow a rendition of the old group take its equivalent's playlist at
  // their next fetch and go on from where they are.
  for (auto& t : tracks_) {
    if (t->carried || t->retired) continue;
    if (t->kind == 0 && (changed & kAudioSelectionChanged) != 0) t->pendingUrl = selection_.audioUrl;
    if (t->kind == 2 && (changed & kSubtitleSelectionChanged) != 0)
      t->pendingUrl = selection_.subtitleUrl;
  }
}

void HlsVariantChoice::switchVariant(Track& track, const std::string& key) {
  if (key.empty() || key == variantName_ || !master_) return;
  UriPair location;
  master_->locationOf(location, key);
  if (location.resolved.empty()) return;
  variantName_ = key;
  followGroupChange();
  if (location.resolved == track.url) return;
  track.pendingUrl = location.resolved;
  track.pendingBitrate = static_cast<uint64_t>(std::max<int64_t>(trackPathBitrate(key), 0));
}

bool HlsVariantChoice::chooseMainVariant() {
  const std::vector<PresentationVariant>& variants = modeVariants();
  if (iframeMode_ && variants.empty()) return false;
  // A master playlist names its variants' playlists; a lone media playlist is its own. Normal
  // play starts with the first variant the listener allows (the first when it allows none).
  UriPair location;
  if (!variants.empty()) {
    const PresentationVariant* start = &variants.front();
    if (!iframeMode_) {
      for (const PresentationVariant& v : variants) {
        if (variantAllowed(v)) {
          start = &v;
          break;
        }
      }
    }
    variantName_ = start->key;
    master_->locationOf(location, variantName_);
    mainBitrate_ = start->bitrate;
  }
  mainUrl_ = location.resolved.empty() || location.resolved == documentUrl_ ? documentUrl_
                                                                            : location.resolved;
  return true;
}

void HlsVariantChoice::takeChoice(const std::string& key) {
  if (key.empty() || key == variantName_ || !master_) return;
  UriPair location;
  master_->locationOf(location, key);
  if (location.resolved.empty()) return;
  variantName_ = key;
  mainUrl_ = location.resolved;
  mainBitrate_ = static_cast<uint64_t>(std::max<int64_t>(trackPathBitrate(key), 0));
}

void HlsVariantChoice::noteVariantTracks(const std::vector<uint8_t>& init) {
  const std::vector<Mp4TrackEntry> tracks = listMp4Tracks(init.data(), init.size());
  const bool several = tracks.size() > 1;
  variantVideoTrack_ = several ? firstMp4TrackOf(tracks, fourCc("vide")) : 0;
  variantAudioTrack_ = several ? firstMp4TrackOf(tracks, fourCc("soun")) : 0;
  // A later section without the audio ends the carried audio (the groups stop expecting it).
  if (Track* carried = carriedAudio(); carried != nullptr && variantAudioTrack_ == 0)
    carried->ended = true;
  // Trick play shows the video alone; an audio rendition (or the carried audio) already
  // follows; groups already formed without audio do not take it in later.
  if (variantAudioTrack_ == 0 || playMode_ == 2 || trackOfKind(0) != nullptr || groupOpen_)
    return;
  for (const Mp4TrackEntry& t : tracks)
    if (t.trackId == variantAudioTrack_) variantAudioLanguage_ = t.language;
  // No rendition names the variant's audio: it is listed once, for the element to choose.
  if (!variantAudioListed_ && !selection_.variantAudio) {
    variantAudioListed_ = true;
    refreshTracks();
  }
  if (!selection_.variantAudio || !selection_.audioUrl.empty()) return;
  auto carried = std::make_unique<Track>(*this, 0, std::string());
  carried->carried = true;
  carried->loaded = true;
  tracks_.push_back(std::move(carried));
}

bool HlsVariantChoice::refreshRepresentations() {
  if (!master_ || master_->variants().empty()) return !mainUrl_.empty();
  const std::vector<BitrateOption> options = videoVariants();
  std::vector<std::string> keys;
  for (const BitrateOption& o : options) keys.push_back(o.key);
  // The thresholds changed what the choice may fall on: the logic is told, and the main
  // variant follows its choice at the next fetch.
  if (keys != logicKeys_ && streamState_ == 2 && playMode_ != 2 && !iframeMode_) {
    if (Track* video = trackOfKind(1)) switchVariant(*video, chooseVariant(false));
  }
  return !options.empty() || !mainUrl_.empty();
}

}  // namespace orbel::abr
