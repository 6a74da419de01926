#include "engine/AbrConsumer.h"

#include <charconv>
#include <cstring>
#include <string_view>
#include <utility>

#include "engine/EngineTexts.h"

namespace orbel::abr {

using mox::util::MoxStatus;
using mox::util::MoxStatusVal;

namespace {

// A value passes a bound of 0 (none) and is 0 (unknown) or within it.
bool withinBounds(int32_t value, int32_t low, int32_t high) {
  if (value == 0) return true;
  if (low != 0 && value < low) return false;
  if (high != 0 && value > high) return false;
  return true;
}

bool isDiscontinuity(uint32_t flags) {
  return (flags & dataflags::kDiscontinuity) != 0 ||
         ((flags & dataflags::kSpliceA) && (flags & dataflags::kSpliceB));
}

std::string nameOf(const SessionTrackEntry& entry) {
  return entry.name != nullptr ? std::string(entry.name) : std::string();
}

std::string languageOf(const SessionTrackEntry& entry) {
  return std::string(entry.language, strnlen(entry.language, sizeof entry.language));
}

// Transfer-failure answers per stream mode (1 and 2); any type not listed is 0.
int32_t failureAnswer(int32_t streamMode, int32_t type) {
  if (streamMode != 1 && streamMode != 2) return 0;
  switch (type) {
    case 3:
    case 17: return 1;
    case 11: return streamMode == 2 ? 1 : 0;
    default: return 0;
  }
}

uint32_t failureCode(int32_t type) {
  switch (type) {
    case 2:
    case 22: return 8;
    case 4:
    case 11:
    case 19:
    case 21: return 10;
    case 5: return 7;
    case 18:
    case 20: return 12;
    default: return 11;
  }
}

// Finds `needle` in `hay` by explicit lengths (the bytes come off the network and need not
// hold a NUL anywhere).
size_t findBytes(std::string_view hay, std::string_view needle, size_t from = 0) {
  return hay.find(needle, from);
}

}  // namespace

AbrConsumerImpl::AbrConsumerImpl(ElementCallbacks callbacks)
    : callbacks_(std::move(callbacks)),
      audioLanguage_(texts::kDefaultLanguage),
      subtitleLanguage_(texts::kDefaultLanguage),
      lanes_([this](const SourceKeyList& keys) { consumed(keys); }) {}

void AbrConsumerImpl::setStreamMode(int32_t mode) {
  std::lock_guard lock(mutex_);
  streamMode_ = mode;
}

void AbrConsumerImpl::setUrlKind(int32_t kind) {
  std::lock_guard lock(mutex_);
  urlKind_ = kind;
}

void AbrConsumerImpl::setThresholds(const EngineThreshold& low, const EngineThreshold& high) {
  std::lock_guard lock(mutex_);
  low_ = low;
  high_ = high;
}

void AbrConsumerImpl::setLanguages(const std::string& audio, const std::string& subtitle,
                                   bool subtitlesOn) {
  std::lock_guard lock(mutex_);
  audioLanguage_ = audio;
  subtitleLanguage_ = subtitle;
  subtitlesOn_ = subtitlesOn;
}

void AbrConsumerImpl::setAudioChange(int32_t state, int32_t position) {
  std::lock_guard lock(mutex_);
  audioChangeState_ = state;
  audioChangePosition_ = position;
}

void AbrConsumerImpl::setAudioLanguage(const std::string& text) {
  std::lock_guard lock(mutex_);
  audioLanguage_ = text;
}

void AbrConsumerImpl::setSubtitleLanguage(const std::string& text, bool subtitlesOn) {
  std::lock_guard lock(mutex_);
  subtitleLanguage_ = text;
  subtitlesOn_ = subtitlesOn;
}

void AbrConsumerImpl::setLowThreshold(const EngineThreshold& low) {
  std::lock_guard lock(mutex_);
  low_ = low;
}

void AbrConsumerImpl::setHighThreshold(const EngineThreshold& high) {
  std::lock_guard lock(mutex_);
  high_ = high;
}

int32_t AbrConsumerImpl::streamMode() const {
  std::lock_guard lock(mutex_);
  return streamMode_;
}

int32_t AbrConsumerImpl::currentVariantIndex() const {
  std::lock_guard lock(mutex_);
  if (downloadBitrate_ == -1 || !variants_ || variants_->empty()) return -1;
  const uint32_t k = static_cast<uint32_t>(downloadBitrate_) / 1000u;
  for (size_t i = 0; i < variants_->size(); ++i) {
    if (static_cast<uint32_t>((*variants_)[i].bitrate) == k) return static_cast<int32_t>(i);
  }
  return -1;
}

void AbrConsumerImpl::setOutputClock(int64_t clock) {
  std::lock_guard lock(mutex_);
  outputClock_ = clock;
}

int64_t AbrConsumerImpl::readOutputClock() {
  std::lock_guard lock(mutex_);
  return outputClock_;
}

void AbrConsumerImpl::setModeTwoRequester(std::function<void()> request) {
  std::lock_guard lock(mutex_);
  modeTwoRequester_ = std::move(request);
}

int32_t AbrConsumerImpl::targetDuration() const {
  std::lock_guard lock(mutex_);
  return targetDuration_;
}

void AbrConsumerImpl::modeTwoRequest() {
  std::function<void()> request;
  {
    std::lock_guard lock(mutex_);
    request = modeTwoRequester_;
  }
  if (request) request();
}

void AbrConsumerImpl::playlistInfo(const PlaylistRecord* record, int32_t flag) {
  if (record != nullptr) {
    std::lock_guard lock(mutex_);
    targetDuration_ = record->targetDurationMs;
  }
  if (flag == 1) modeTwoRequest();
}

bool AbrConsumerImpl::sessionError() {
  static const MoxStatus failed(MoxStatusVal(3, 12, 13));
  reportStatus(failed);
  return true;
}

AbrConsumerImpl::Snapshot AbrConsumerImpl::snapshot() const {
  std::lock_guard lock(mutex_);
  return {downloadBitrate_,
          duration_,
          durationStatus_,
          audioChangeState_,
          audioChangePosition_,
          qosIbs_,
          qosSblMs_,
          qosDb_,
          qosAb_,
          audioLanguage_,
          subtitleLanguage_,
          outputClock_};
}

bool AbrConsumerImpl::reportStatus(const MoxStatus& status) {
  if (!callbacks_.errorStatus) return false;
  callbacks_.errorStatus(status);
  return true;
}

void AbrConsumerImpl::setConsumedHandler(std::function<void(const SourceKeyList&)> handler) {
  std::lock_guard lock(mutex_);
  consumedHandler_ = std::move(handler);
}

void AbrConsumerImpl::consumed(const SourceKeyList& keys) {
  std::function<void(const SourceKeyList&)> handler;
  {
    std::lock_guard lock(mutex_);
    handler = consumedHandler_;
  }
  if (handler) handler(keys);
}

int32_t AbrConsumerImpl::statusReport(const int32_t* words) {
  if (words == nullptr) return 0;
  const int32_t bitrate = words[10];
  bool notify = false;
  {
    std::lock_guard lock(mutex_);
    notify = bitrate != downloadBitrate_ && bitrate != 0 && callbacks_.downloadBitrate;
    downloadBitrate_ = bitrate;
    qosDb_ = words[15];
    qosIbs_ = words[0];
    qosSblMs_ = words[14];
    qosAb_ = words[3];
  }
  if (notify) callbacks_.downloadBitrate(bitrate);
  return words[3];
}

bool AbrConsumerImpl::allowedLocked(int32_t bitrate, int32_t width, int32_t height) const {
  return streamMode_ == 3 || (withinBounds(bitrate, low_.bitrate, high_.bitrate) &&
                              withinBounds(width, low_.width, high_.width) &&
                              withinBounds(height, low_.height, high_.height));
}

bool AbrConsumerImpl::withinThresholds(int32_t bitrate, int32_t width, int32_t height) const {
  std::lock_guard lock(mutex_);
  return allowedLocked(bitrate, width, height);
}

bool AbrConsumerImpl::variantList(SessionVariantEntry* entries, int32_t count) {
  auto table = std::make_shared<VideoRenditionList>();
  bool anyAllowed = false;
  {
    std::lock_guard lock(mutex_);
    for (int32_t i = 0; entries != nullptr && i < count; ++i) {
      SessionVariantEntry& e = entries[i];
      const bool allowed = allowedLocked(e.bitrate, e.width, e.height);
      e.allowed = allowed ? 1 : 0;
      table->push_back({e.bitrate, e.width, e.height, allowed});
      anyAllowed = anyAllowed || allowed;
    }
    variants_ = std::move(table);
    variantsKnown_ = true;
  }
  if (anyAllowed) return publishTracks();
  static const MoxStatus noVariant(MoxStatusVal(3, 21, 2));
  reportStatus(noVariant);
  return false;
}

bool AbrConsumerImpl::trackList(SessionTrackEntry* entries, int32_t count) {
  if (entries == nullptr) count = 0;
  {
    std::lock_guard lock(mutex_);
    auto audios = std::make_shared<LanguageList>();
    auto subtitles = std::make_shared<LanguageList>();
    selectedTracks_.clear();
    trackKinds_.clear();
    bool hasVideo = false;
    for (int32_t i = 0; i < count; ++i) {
      SessionTrackEntry& e = entries[i];
      e.selected = 0;
      switch (e.type) {
        case SessionTrackType::Audio: trackKinds_[e.identifier] = 2; break;
        case SessionTrackType::Video:
          hasVideo = true;
          selectedTracks_.push_back({e.identifier, e.type, languageOf(e), e.flags, nameOf(e)});
          break;
        case SessionTrackType::Subtitles: trackKinds_[e.identifier] = 3; break;
      }
    }
    if (count == 0 || !hasVideo) trackKinds_[0] = 1;
    SessionTrackEntry* audioChoice = nullptr;
    SessionTrackEntry* subtitleChoice = nullptr;
    bool audioMatch = false, subtitleMatch = false;
    for (int32_t i = 0; i < count; ++i) {
      SessionTrackEntry& e = entries[i];
      const std::string name = nameOf(e);
      switch (e.type) {
        case SessionTrackType::Audio:
          audios->push_back({languageOf(e), name});
          if (!audioMatch) {
            if (audioChoice == nullptr) audioChoice = &e;
            if (e.flags & 1) audioChoice = &e;
            if (name == audioLanguage_) {
              audioChoice = &e;
              audioMatch = true;
            }
          }
          break;
        case SessionTrackType::Subtitles:
          subtitles->push_back({languageOf(e), name});
          if (subtitlesOn_ && !subtitleMatch) {
            if (e.flags & 1) subtitleChoice = &e;
            if (name == subtitleLanguage_) {
              subtitleChoice = &e;
              subtitleMatch = true;
            }
          }
          break;
        case SessionTrackType::Video: trackKinds_[e.identifier] = 1; break;
      }
    }
    for (SessionTrackEntry* choice : {audioChoice, subtitleChoice}) {
      if (choice == nullptr) continue;
      choice->selected = 1;
      selectedTracks_.push_back(
          {choice->identifier, choice->type, languageOf(*choice), choice->flags, nameOf(*choice)});
      (choice == audioChoice ? audioLanguage_ : subtitleLanguage_) = nameOf(*choice);
    }
    audioTracks_ = std::move(audios);
    subtitleTracks_ = std::move(subtitles);
    tracksKnown_ = true;
  }
  const bool published = publishTracks();
  std::lock_guard lock(mutex_);
  if (audioChangeState_ == 1) audioChangeState_ = 2;
  return published;
}

bool AbrConsumerImpl::publishTracks() {
  std::string audio, subtitle;
  std::shared_ptr<const VideoRenditionList> videos;
  std::shared_ptr<const LanguageList> audios, subtitles;
  {
    std::lock_guard lock(mutex_);
    if (!tracksKnown_ || !variantsKnown_ || !callbacks_.tracksInfo) return false;
    audio = audioLanguage_ == texts::kDefaultLanguage ? std::string() : audioLanguage_;
    subtitle = subtitleLanguage_ == texts::kDefaultLanguage ? std::string() : subtitleLanguage_;
    videos = variants_;
    audios = audioTracks_;
    subtitles = subtitleTracks_;
  }
  return callbacks_.tracksInfo(buildTrackInfoJson(audio, subtitle, videos, audios, subtitles));
}

void AbrConsumerImpl::sessionEvent(int32_t code) {
  static const MoxStatus seekFailed(MoxStatusVal(2, 21, 3));
  static const MoxStatus event7(MoxStatusVal(1, 21, 4));
  static const MoxStatus event1(MoxStatusVal(1, 21, 6));
  static const MoxStatus event0(MoxStatusVal(1, 21, 5));
  switch (code) {
    case 6: reportStatus(seekFailed); break;
    case 7: reportStatus(event7); break;
    case 1: reportStatus(event1); break;
    case 0: reportStatus(event0); break;
    default: break;
  }
}

int32_t AbrConsumerImpl::transferFailure(int32_t type) {
  int32_t mode;
  {
    std::lock_guard lock(mutex_);
    mode = streamMode_;
  }
  if (failureAnswer(mode, type) == 1) return 1;
  reportStatus(MoxStatus(MoxStatusVal(3, 25, failureCode(type)),
                         MoxStatusVal(3, 25, static_cast<uint32_t>(type))));
  return 0;
}

int32_t AbrConsumerImpl::urlClass(const char* url, int32_t* out) {
  if (out != nullptr) *out = 10;
  if (url == nullptr) return 20;
  const std::string_view text(url);
  const size_t colon = text.find(':');
  return colon != std::string_view::npos && text.substr(0, colon) == texts::kLocalScheme ? 1 : 20;
}

bool AbrConsumerImpl::duration(const SessionDurationRecord* record, bool notify) {
  if (record == nullptr) return false;
  int32_t reported;
  {
    std::lock_guard lock(mutex_);
    switch (record->kind) {
      case 0: durationStatus_ = streamMode_ == 3 ? 2 : 3; break;
      case 1: durationStatus_ = 1; break;
      case 2: durationStatus_ = 2; break;
      default: durationStatus_ = 0; break;
    }
    if (durationStatus_ != 0) duration_ = record->durationMs;
    reported = record->kind != 0 ? duration_ : 0;
  }
  if (notify && callbacks_.duration) callbacks_.duration(reported);
  return true;
}

bool AbrConsumerImpl::durationNotice(const SessionDurationRecord* record) {
  return duration(record, true);
}

bool AbrConsumerImpl::durationUpdate(const SessionDurationRecord* record) {
  duration(record, false);
  return false;
}

bool AbrConsumerImpl::itemStates(SessionItemState* items, int32_t count) {
  setOutputClock(-1);
  if (items == nullptr || count <= 0) {
    lanes_.clear();
    return false;
  }
  std::vector<DropGroupEntry> entries(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    entries[i].sourceKey = static_cast<uintptr_t>(static_cast<intptr_t>(items[i].identifier));
  }
  lanes_.dropGroups(entries.data(), entries.size());
  for (int32_t i = 0; i < count; ++i) {
    switch (entries[i].result) {
      case 0: items[i].state = 2; break;
      case 1: items[i].state = 0; break;
      case 2: items[i].state = 1; break;
      default: break;
    }
  }
  return true;
}

bool AbrConsumerImpl::audioMuxedLocked() const {
  for (const SelectedTrack& track : selectedTracks_) {
    if (track.type != SessionTrackType::Audio) continue;
    if (track.identifier >= kSeparateAudioIdentifier) return false;
    break;
  }
  return urlKind_ != 2;
}

bool AbrConsumerImpl::audioMuxed() const {
  std::lock_guard lock(mutex_);
  return audioMuxedLocked();
}

bool AbrConsumerImpl::setLaneMarker(int32_t lane, const StreamMarker& marker, bool discontinuity,
                                    bool audioMuxed, bool fragmentedMp4, int32_t bitrate) {
  lanes_.setPendingMarker(lane, marker, discontinuity ? 1 : 0, audioMuxed ? 1 : 0,
                          fragmentedMp4 ? 1 : 0, bitrate);
  return true;
}

bool AbrConsumerImpl::deliverRange(const uint8_t* data, uint32_t length, uint32_t flags,
                                   int32_t kind) {
  const int32_t lane = kind == 1 ? 0 : 1;
  MediaBufferPtr block = MediaBufferQueuePair::createBuffer(length);
  if (length != 0 && block->size == length) std::memcpy(block->data, data, length);
  const bool discontinuity = isDiscontinuity(flags);
  if (discontinuity) block->discontinuity |= 1;
  int32_t fragmentId = -1;
  bool muxed;
  {
    std::lock_guard lock(mutex_);
    auto found = kindValues_.find(kind);
    if (found != kindValues_.end()) {
      fragmentId = found->second;
      if (flags & dataflags::kFragmentStart) kindValues_.erase(found);
    }
    muxed = audioMuxedLocked();
  }
  block->sourceKey = static_cast<uintptr_t>(static_cast<intptr_t>(fragmentId));
  if (flags & dataflags::kFragmentStart) {
    StreamMarker marker;
    marker.flags = StreamMarker::kReportConsumed;  // a fragment starts
    marker.value = 1;
    setLaneMarker(lane, marker, discontinuity, muxed, false, -1);
  }
  return lanes_.push(lane, block);
}

bool AbrConsumerImpl::mainData(const uint8_t* data, uint32_t length, uint32_t flags) {
  return deliverRange(data, length, flags, 1);
}

bool AbrConsumerImpl::subtitlePieces(const SessionPieceRecord& record, const SelectedTrack& track) {
  size_t total = 0;
  for (uint32_t i = 0; i < record.count; ++i) total += record.pieces[i].length;
  uint64_t time = 0;
  if (record.count > 0 && record.pieces[0].data != nullptr) {
    const std::string_view first(reinterpret_cast<const char*>(record.pieces[0].data),
                                 record.pieces[0].length);
    const size_t map = findBytes(first, texts::kSubtitleTimeMap);
    const size_t mpeg =
        map == std::string_view::npos ? map : findBytes(first, texts::kSubtitleMpegTime, map);
    if (mpeg != std::string_view::npos) {
      const char* begin = first.data() + mpeg + texts::kSubtitleMpegTime.size();
      uint64_t value = 0;
      const auto parsed = std::from_chars(begin, first.data() + first.size(), value);
      if (parsed.ec == std::errc()) time = value;
    }
  }
  if (!callbacks_.subtitle) return true;
  std::vector<uint8_t> text(total);
  size_t at = 0;
  for (uint32_t i = 0; i < record.count; ++i) {
    if (record.pieces[i].length == 0) continue;
    std::memcpy(text.data() + at, record.pieces[i].data, record.pieces[i].length);
    at += record.pieces[i].length;
  }
  callbacks_.subtitle(std::to_string(time), text.data(), text.size(), track.language);
  return true;
}

bool AbrConsumerImpl::pieceData(const SessionPieceRecord* record, uint32_t flags) {
  int32_t kind;
  SelectedTrack track{};
  bool found = false;
  {
    std::lock_guard lock(mutex_);
    kind = urlKind_;
    if (record != nullptr) {
      for (const SelectedTrack& t : selectedTracks_) {
        if (t.identifier == record->trackIdentifier) {
          track = t;
          found = true;
          break;
        }
      }
    }
  }
  if (kind != 1 && kind != 2) return kind - 2 != 0;
  if (record == nullptr || !found) return false;
  if (kind == 1) {
    switch (track.type) {
      case SessionTrackType::Audio: {
        bool ok = true;
        for (uint32_t i = 0; i < record->count; ++i) {
          ok = deliverRange(record->pieces[i].data, record->pieces[i].length, flags, 2) && ok;
        }
        return ok;
      }
      case SessionTrackType::Subtitles: return subtitlePieces(*record, track);
      case SessionTrackType::Video: return false;
    }
    return false;
  }
  // Fragmented MP4: one block per fragment, on its track's lane, with a timed marker.
  size_t total = 0;
  for (uint32_t i = 0; i < record->count; ++i) total += record->pieces[i].length;
  if (record->count == 0 || total == 0 || total > UINT32_MAX ||
      track.type == SessionTrackType::Subtitles) {
    return false;
  }
  const int32_t lane = track.type == SessionTrackType::Audio ? 1 : 0;
  MediaBufferPtr block = MediaBufferQueuePair::createBuffer(static_cast<uint32_t>(total));
  if (block->size != 0) {
    size_t at = 0;
    for (uint32_t i = 0; i < record->count; ++i) {
      if (record->pieces[i].length == 0) continue;
      std::memcpy(block->data + at, record->pieces[i].data, record->pieces[i].length);
      at += record->pieces[i].length;
    }
  }
  const bool discontinuity = isDiscontinuity(flags);
  if (discontinuity) block->discontinuity |= 1;
  StreamMarker marker;
  marker.flags = (flags & dataflags::kFragmentStart) ? StreamMarker::kReportConsumed : 0;
  marker.startTime = record->time;
  marker.value = 1;
  setLaneMarker(lane, marker, discontinuity, false, true, -1);
  return lanes_.push(lane, block);
}

bool AbrConsumerImpl::streamConfiguration(const SessionStreamConfiguration* record) {
  if (record == nullptr) return false;
  int32_t kind = 0;
  bool tellPosition = false;
  int32_t position = -1;
  bool muxed;
  int32_t urlKind;
  {
    std::lock_guard lock(mutex_);
    auto found = trackKinds_.find(static_cast<uint32_t>(record->trackIdentifier));
    if (found != trackKinds_.end()) kind = found->second;
    if (audioChangeState_ == 2) {
      audioChangeState_ = 0;
      if (callbacks_.audioChangePosition) {
        tellPosition = true;
        position = audioChangePosition_;
        audioChangePosition_ = -1;
      }
    }
    kindValues_[kind] = record->fragmentId;
    muxed = audioMuxedLocked();
    urlKind = urlKind_;
  }
  if (tellPosition) callbacks_.audioChangePosition(position);
  if (kind != 1 && kind != 2) return false;
  StreamMarker marker;
  marker.flags = StreamMarker::kSegmentStart;  // the time is valid
  marker.startTime = record->time == SessionStreamConfiguration::kNoTime
                         ? static_cast<int64_t>(static_cast<uint32_t>(record->timeMs) * 90u)
                         : record->time;
  marker.value = 1;
  const int32_t lane = muxed ? 0 : (kind == 2 ? 1 : 0);
  return setLaneMarker(lane, marker, false, muxed, urlKind == 2, record->bitrate);
}

bool AbrConsumerImpl::endOfData() {
  lanes_.pushEndOfStream();
  return true;
}

int32_t AbrConsumerImpl::pullBlock(int32_t lane, MediaBufferPtr& out) {
  const int32_t rc = lanes_.pop(lane, out);
  // Lane 0 only, and only on a block whose marker carries a time (a fragment's configuration).
  if (rc != MediaBufferQueue::kPopped || lane != 0 || !out->marker ||
      !(out->marker->flags & StreamMarker::kSegmentStart)) {
    return rc;
  }
  bool notify = false;
  {
    std::lock_guard lock(mutex_);
    if (out->streamTag != playedBitrate_) {
      playedBitrate_ = out->streamTag;
      notify = static_cast<bool>(callbacks_.playedBitrate);
    }
  }
  if (notify) callbacks_.playedBitrate(out->streamTag);
  return rc;
}

}  // namespace orbel::abr
