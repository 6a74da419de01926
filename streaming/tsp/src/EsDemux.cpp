#include "tsp/EsDemux.h"

#include <cstring>

#include "common/Log.h"
#include "tsp/TspDecoderRouter.h"
#include "tsp/TspScatterArena.h"
#include "tsp/TspSessionImpl.h"

namespace orbel::tsp {

namespace {

constexpr int32_t kAacStreamType = 0x0F;
constexpr int32_t kDefaultFrameDurationUs = 40000;

// ISO/IEC 13818-2 Table 6-4, frame_rate_code 1 to 8, as frame durations in microseconds.
constexpr int32_t kMpegFrameDurations[9] = {0,     41708, 41666, 40000, 33366,
                                            33333, 20000, 16683, 16666};

int32_t chromaCodeOf(int32_t chromaFormat) {
  switch (chromaFormat) {
    case 1: return 3;
    case 2: return 4;
    case 3: return 5;
    default: return 0;
  }
}

int64_t ceilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

}  // namespace

int32_t frameBytes(int32_t width, int32_t height, int32_t colourFormat) {
  if (colourFormat < 2 || colourFormat > 10) return 0;
  const int64_t pixels = int64_t(width) * height;
  switch (colourFormat) {
    case 3: return int32_t(pixels * 3 / 2);
    case 5:
    case 7: return int32_t(pixels * 3);
    case 6: return int32_t(pixels * 4);
    case 10: return int32_t(pixels);
    default: return int32_t(pixels * 2);
  }
}

TspScatterArena& EsDemux::sharedArena() { return TspScatterArena::shared(); }

EsDemux::EsDemux(TspScatterArena& arena) : arena_(arena) {
  clearVideoFormat();
  videoHandler_ = std::make_unique<TsProgramHandler>(*this, true, false);
  audioHandler_ = std::make_unique<TsProgramHandler>(*this, false, true);
  packedAudio_ = std::make_unique<PackedAudioReader>(*this);
  armRawAudio();
  armRawVideo();
}

EsDemux::~EsDemux() {
  audioHandler_.reset();
  videoHandler_.reset();
  packedAudio_.reset();
  rawAudio_.context.reset();
  rawVideo_.context.reset();
}

void EsDemux::attach(TspSessionImpl& session) {
  session_ = &session;
  router_ = dynamic_cast<TspDecoderRouter*>(session.router());
  // The handlers' PSI parsers report caption descriptors to this session from now on.
  videoHandler_->reset();
  audioHandler_->reset();
}

void EsDemux::armRawAudio() {
  rawAudio_.context = std::make_unique<EsStreamSlots>(nullptr, this, arena_);
  rawAudio_.context->armRawAudio();
  rawAudio_.announcePending = 1;  // the first consume call announces the stream
  setAudioStreamType(kAacStreamType);
}

void EsDemux::armRawVideo() {
  rawVideo_.context = std::make_unique<EsStreamSlots>(nullptr, this, arena_);
  rawVideo_.context->armRawVideo();
  rawVideo_.announcePending = 1;
}

VideoFormatInfo EsDemux::load(const FormatWords& w) {
  return {w[0].load(), w[1].load(), w[2].load(), w[3].load(),
          w[4].load(), w[5].load(), w[6].load()};
}

void EsDemux::storeFormat(FormatWords& w, const VideoFormatInfo& f) {
  const int32_t words[7] = {
      f.height,          f.width,     f.chromaCode, f.aspectNumerator, f.aspectDenominator,
      f.frameDurationUs, f.frameBytes};
  for (int i = 0; i < 7; ++i) w[i].store(words[i]);
}

void EsDemux::clearVideoFormat() {
  VideoFormatInfo f;
  f.aspectNumerator = 4;
  f.aspectDenominator = 3;
  storeFormat(videoFormat_, f);
  storeFormat(announcedFormat_, VideoFormatInfo{});
}

void EsDemux::setAudioStreamType(int32_t type) {
  {
    std::lock_guard<std::mutex> hold(streamTypeLock_);
    audioStreamType_.store(type);
  }
  streamTypeChanged_.notify_all();
}

int32_t EsDemux::waitStreamTypeChange(int32_t seen, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> hold(streamTypeLock_);
  streamTypeChanged_.wait_for(hold, timeout, [&] { return audioStreamType_.load() != seen; });
  return audioStreamType_.load();
}

void EsDemux::start(bool afterSeek) {
  if (afterSeek) {
    videoHandler_->requestReset();
    audioHandler_->requestReset();
    packedAudio_->requestReset();
    rawVideo_.flushPending = 1;
    rawAudio_.flushPending = 1;
  }
  runState_.store(static_cast<int32_t>(DemuxRunState::Running));
}

int32_t EsDemux::stop() {
  unsupportedVideoReported_.store(false);
  unsupportedAudioReported_.store(false);
  clearVideoFormat();
  setAudioStreamType(kNoAudioStreamType);
  videoHandler_->reset();
  audioHandler_->reset();
  packedAudio_->reset();
  armRawAudio();
  armRawVideo();
  return 0;
}

void EsDemux::flush() {
  if (runState() == DemuxRunState::Flushing) return;
  runState_.store(static_cast<int32_t>(DemuxRunState::Flushing));
  if (audioStreamType() == kNoAudioStreamType) setAudioStreamType(0);
  // An audio job holds the audio lock while it runs and may be waiting for video: it is let
  // go first. The router's audio fields, which its steps write, are reset under that lock,
  // once the job has seen the flush and ended.
  if (router_) router_->releaseAudioWait();
  {
    std::unique_lock<std::mutex> hold;
    if (session_) hold = std::unique_lock<std::mutex>(session_->audioLock);
    if (router_) router_->resetAudio();
    audioHandler_->flush();
    packedAudio_->flush();
  }
  std::unique_lock<std::mutex> hold;
  if (session_) hold = std::unique_lock<std::mutex>(session_->videoLock);
  videoHandler_->flush();
}

DemuxRunState EsDemux::runState() const { return static_cast<DemuxRunState>(runState_.load()); }

void EsDemux::markDiscontinuity() {
  for (TsProgramHandler* h : {videoHandler_.get(), audioHandler_.get()}) {
    h->audioContinuityArmed = 1;
    h->videoContinuityArmed = 1;
  }
}

void EsDemux::useRawStreams() {
  inputFormat_.store(static_cast<int32_t>(DemuxInputFormat::RawStreams));
  inputHint_.store(2);
}

void EsDemux::resetAudio() {
  audioHandler_->reset();
  packedAudio_->reset();
  armRawAudio();
  if (router_) router_->resetAudio();
}

void EsDemux::setInputHint(int32_t hint) {
  if (hint == inputHint_.load()) return;
  inputHint_.store(hint);
  inputFormat_.store(static_cast<int32_t>(DemuxInputFormat::None));
  audioHandler_->resetAudioPath();
  packedAudio_->reset();
  armRawAudio();
  if (router_) router_->resetAudio();
}

void EsDemux::selectInputHint(uint8_t kind) { setInputHint(kind != 0 ? 1 : 2); }

void EsDemux::setAudioLanguage(const std::string& language) {
  std::lock_guard<std::mutex> hold(languageLock_);
  audioLanguage_ = language;
}

std::string EsDemux::audioLanguage() const {
  std::lock_guard<std::mutex> hold(languageLock_);
  return audioLanguage_;
}

bool EsDemux::detectFormat(const uint8_t* data, size_t count) {
  if (!data || count == 0) return false;
  const int32_t before = inputFormat_.load();
  int32_t now = before;
  if (count >= 2 * kTsPacketSize && data[0] == 0x47 && data[kTsPacketSize] == 0x47)
    now = static_cast<int32_t>(DemuxInputFormat::TransportStream);
  else if (inputHint_.load() != 1 && count > 9 && std::memcmp(data, "ID3", 3) == 0)
    now = static_cast<int32_t>(DemuxInputFormat::PackedAudio);
  inputFormat_.store(now);
  if (before != -1 && before != 0 && now != before) resetAudio();
  return now != -1 && now != 0;
}

EsStreamSlots& EsDemux::audioContext() {
  switch (inputFormat()) {
    case DemuxInputFormat::PackedAudio: return packedAudio_->context();
    case DemuxInputFormat::RawStreams: return *rawAudio_.context;
    default: return audioHandler_->context();
  }
}

EsStreamSlots& EsDemux::videoContext() {
  return inputFormat() == DemuxInputFormat::RawStreams ? *rawVideo_.context
                                                       : videoHandler_->context();
}

std::string EsDemux::sessionName() const { return session_ ? session_->name() : std::string(); }

int32_t EsDemux::announceStream(int32_t streamType, int32_t pid) {
  ProgramEvent event;
  event.kind = ProgramEventKind::StreamAnnounced;
  event.streamType = streamType;
  return onStreamInfo(pid, event);
}

int32_t EsDemux::onStreamInfo(int32_t pid, const ProgramEvent& event) {
  const int32_t result = session_ ? session_->onProgramEvent(pid, event) : 0;
  VideoFormatInfo f = load(videoFormat_);
  switch (event.kind) {
    case ProgramEventKind::Mpeg2SequenceHeader: {
      const auto& h = *static_cast<const MpegSequenceHeader*>(event.reader);
      f.height = h.verticalSize;
      f.width = h.horizontalSize;
      switch (h.aspectRatioInformation) {
        case 2: f.aspectNumerator = 4, f.aspectDenominator = 3; break;
        case 3: f.aspectNumerator = 16, f.aspectDenominator = 9; break;
        case 4: f.aspectNumerator = 221, f.aspectDenominator = 100; break;
        default: f.aspectNumerator = 1, f.aspectDenominator = 1; break;
      }
      const int32_t code = h.frameRateCode;
      f.frameDurationUs = code >= 1 && code <= 8 ? kMpegFrameDurations[code] : 0;
      break;
    }
    case ProgramEventKind::Mpeg2SequenceExtension:
      f.chromaCode =
          chromaCodeOf(static_cast<const MpegSequenceExtension*>(event.reader)->chromaFormat);
      break;
    case ProgramEventKind::H264SequenceParameters: {
      const auto& s = *static_cast<const H264SequenceInfo*>(event.reader);
      // What our H.264 decoder refuses at activation (H264Activation.cpp): 4:2:2, 4:4:4 and
      // samples of more than 8 bits. It would end the stream with no picture and no word.
      if ((s.chromaFormatIdc >= 2 || s.bitDepthLuma > 8 ||
           (s.chromaFormatIdc != 0 && s.bitDepthChroma > 8)) &&
          !unsupportedVideoReported_.exchange(true)) {
        SV_LOG(WRN, "TSP.demux", "H.264 of chroma format %d, %d/%d bits: not decoded",
               s.chromaFormatIdc, s.bitDepthLuma, s.bitDepthChroma);
        if (session_ && session_->owner()) session_->owner()->notify(kUnsupportedStreamCode, 1, 0, 0);
      }
      f.height = s.height;
      f.width = s.width;
      f.aspectNumerator = s.width * s.sarWidth;
      f.aspectDenominator = s.height * s.sarHeight;
      f.chromaCode = chromaCodeOf(s.chromaFormatIdc);
      // In 64 bits: num_units_in_tick x 2 x 10^6 passes 32 bits for 1500/90000 already.
      f.frameDurationUs = s.timeScale != 0
                              ? int32_t(ceilDiv(int64_t(s.numUnitsInTick) * 2000000, s.timeScale))
                              : kDefaultFrameDurationUs;
      break;
    }
    default: return result;
  }
  storeFormat(videoFormat_, f);
  const VideoFormatInfo last = load(announcedFormat_);
  if ((f.height == last.height && f.width == last.width && f.chromaCode == last.chromaCode &&
       f.aspectNumerator == last.aspectNumerator &&
       f.aspectDenominator == last.aspectDenominator) ||
      f.chromaCode == 0 || f.width == 0 || f.height == 0)
    return result;
  f.frameBytes = frameBytes(f.width, f.height, colourFormat_.load());
  storeFormat(videoFormat_, f);
  ProgramEvent format;
  format.kind = ProgramEventKind::VideoFormat;
  format.video = f;
  storeFormat(announcedFormat_, f);
  return onStreamInfo(pid, format);
}

int32_t EsDemux::onAudioFormat(int32_t pid, const AudioHeaderInfo& info) {
  if (audioStreamType() == kAacStreamType) return 0;  // AAC formats come from the decoder
  // MPEG audio Layer III: our decoder takes its frames without sound (mpa/mpadec.h).
  if (info.layer == 3 && (audioStreamType() == 0x03 || audioStreamType() == 0x04) &&
      !unsupportedAudioReported_.exchange(true)) {
    SV_LOG(WRN, "TSP.demux", "MPEG audio Layer III: not decoded, the pictures play in silence");
    if (session_ && session_->owner()) session_->owner()->notify(kUnsupportedAudioCode, 1, 0, 0);
  }
  if (info.sampleRate <= 0) return -1;                // no duration without a rate
  ProgramEvent event;
  event.kind = ProgramEventKind::AudioFormat;
  AudioFormatInfo& a = event.audio;
  a.frameLength = info.frameLength;
  a.sampleRate = info.sampleRate;
  a.samplesPerFrame = info.samplesPerFrame;
  a.channels = info.channels;
  a.bitsPerSample = info.bitsPerSample;
  a.blockBytes = int32_t(int64_t(info.bitsPerSample) * info.channels * info.samplesPerFrame / 8);
  // ceil(10^6 x samples / rate) in 64 bits: 1000000 / (rate / samples) in integers truncates.
  a.blockDurationUs = int32_t(ceilDiv(int64_t(1000000) * info.samplesPerFrame, info.sampleRate));
  a.bitrate = info.bitrateKbps;
  a.codedFrameLength = info.codedFrameLength;
  a.layer = info.layer;
  return onStreamInfo(pid, event);
}

namespace {
ProgramEvent readerEvent(ProgramEventKind kind, const void* record) {
  ProgramEvent event;
  event.kind = kind;
  event.reader = record;
  return event;
}
}  // namespace

int32_t EsDemux::onH264Parameters(int32_t pid, const H264SequenceInfo& info) {
  return onStreamInfo(pid, readerEvent(ProgramEventKind::H264SequenceParameters, &info));
}
int32_t EsDemux::onPesHeader(int32_t pid, const PesHeaderInfo& info) {
  return onStreamInfo(pid, readerEvent(ProgramEventKind::PesHeader, &info));
}
int32_t EsDemux::onSequenceExtension(int32_t pid, const MpegSequenceExtension& info) {
  return onStreamInfo(pid, readerEvent(ProgramEventKind::Mpeg2SequenceExtension, &info));
}
int32_t EsDemux::onSequenceHeader(int32_t pid, const MpegSequenceHeader& info) {
  return onStreamInfo(pid, readerEvent(ProgramEventKind::Mpeg2SequenceHeader, &info));
}

}  // namespace orbel::tsp
