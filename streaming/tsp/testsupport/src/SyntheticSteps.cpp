#include "tsptest/SyntheticSteps.h"

#include <cstring>

#include "tsp/TspSessionImpl.h"

namespace tsptest {

void SyntheticScript::pushVideoFormat(const VideoFormatInfo& format) {
  ScriptItem item;
  item.kind = ScriptItem::Kind::Format;
  item.video = format;
  std::lock_guard<std::mutex> hold(lock_);
  video_.push_back(item);
}

void SyntheticScript::pushPicture(uint32_t number, int64_t pts, uint8_t discontinuity,
                                  int32_t frameDurationUs) {
  ScriptItem item;
  item.number = number;
  item.pts = pts;
  item.discontinuity = discontinuity;
  item.frameDurationUs = frameDurationUs;
  std::lock_guard<std::mutex> hold(lock_);
  video_.push_back(item);
}

void SyntheticScript::pushPictureWithCaption(uint32_t number, int64_t pts, const uint8_t* bytes,
                                             uint32_t count) {
  ScriptItem item;
  item.number = number;
  item.pts = pts;
  item.frameDurationUs = 40000;
  item.sideDataLength = count > sizeof item.sideData ? sizeof item.sideData : count;
  std::memcpy(item.sideData, bytes, item.sideDataLength);
  std::lock_guard<std::mutex> hold(lock_);
  video_.push_back(item);
}

void SyntheticScript::pushVideoEnd() {
  ScriptItem item;
  item.kind = ScriptItem::Kind::EndOfStream;
  std::lock_guard<std::mutex> hold(lock_);
  video_.push_back(item);
}

void SyntheticScript::pushAudioFormat(const AudioFormatInfo& format) {
  ScriptItem item;
  item.kind = ScriptItem::Kind::Format;
  item.audio = format;
  std::lock_guard<std::mutex> hold(lock_);
  audio_.push_back(item);
}

void SyntheticScript::pushTone(uint32_t number, int64_t pts, uint8_t discontinuity) {
  ScriptItem item;
  item.number = number;
  item.pts = pts;
  item.discontinuity = discontinuity;
  std::lock_guard<std::mutex> hold(lock_);
  audio_.push_back(item);
}

void SyntheticScript::pushToneThenFormat(uint32_t number, int64_t pts,
                                         const AudioFormatInfo& format) {
  ScriptItem item;
  item.number = number;
  item.pts = pts;
  item.audio = format;
  item.formatAfter = true;
  std::lock_guard<std::mutex> hold(lock_);
  audio_.push_back(item);
}

void SyntheticScript::pushAudioEnd() {
  ScriptItem item;
  item.kind = ScriptItem::Kind::EndOfStream;
  std::lock_guard<std::mutex> hold(lock_);
  audio_.push_back(item);
}

void SyntheticScript::clear() {
  std::lock_guard<std::mutex> hold(lock_);
  video_.clear();
  audio_.clear();
}

bool SyntheticScript::nextVideo(ScriptItem& item) {
  std::lock_guard<std::mutex> hold(lock_);
  if (video_.empty()) return false;
  item = video_.front();
  video_.pop_front();
  return true;
}

bool SyntheticScript::nextAudio(ScriptItem& item) {
  std::lock_guard<std::mutex> hold(lock_);
  if (audio_.empty()) return false;
  item = audio_.front();
  audio_.pop_front();
  return true;
}

void SyntheticScript::putBackVideo(const ScriptItem& item) {
  std::lock_guard<std::mutex> hold(lock_);
  video_.push_front(item);
}

void SyntheticScript::putBackAudio(const ScriptItem& item) {
  std::lock_guard<std::mutex> hold(lock_);
  audio_.push_front(item);
}

size_t SyntheticScript::videoLeft() const {
  std::lock_guard<std::mutex> hold(lock_);
  return video_.size();
}

size_t SyntheticScript::audioLeft() const {
  std::lock_guard<std::mutex> hold(lock_);
  return audio_.size();
}

namespace {
// With pacing, a unit of the track must be taken up first; false when the track is dry.
bool paced(SyntheticScript& script, TspSessionImpl& session, int32_t track) {
  if (!script.pacedByEngine()) return true;
  AbrUnitRef unit;
  if (!session.fetchUnit(track, unit)) return false;
  session.returnUnit(track, std::move(unit));
  return true;
}
}  // namespace

int32_t SyntheticSteps::demuxVideo(TspSessionImpl& session) {
  ScriptItem item;
  if (!script_->nextVideo(item)) return -1;
  VideoOutput& output = *session.videoOutput();
  switch (item.kind) {
    case ScriptItem::Kind::Format: {
      ProgramEvent event;
      event.kind = ProgramEventKind::VideoFormat;
      event.video = item.video;
      session.onProgramEvent(0x100, event);
      return 0;
    }
    case ScriptItem::Kind::EndOfStream: output.deliver(session, -1, 0, 1); return 0;
    case ScriptItem::Kind::Unit: break;
  }
  uint8_t* destination = nullptr;
  uint32_t size = 0;
  uint8_t* sideData = nullptr;
  uint32_t* sideLength = nullptr;
  if (output.getDestination(&destination, &size, &sideData, &sideLength) != 0 ||
      !paced(*script_, session, 0)) {
    script_->putBackVideo(item);
    return -1;
  }
  const OutputDescriptor requested = output.requestedOutput();
  uint32_t bytes = static_cast<uint32_t>(requested.frameBytes < 0 ? -requested.frameBytes
                                                                  : requested.frameBytes);
  if (bytes > size) bytes = size;
  std::memset(destination, static_cast<int>(item.number & 0xFF), bytes);
  if (bytes >= 4) std::memcpy(destination, &item.number, 4);
  if (item.sideDataLength > 0 && sideData != nullptr && sideLength != nullptr) {
    std::memcpy(sideData, item.sideData, item.sideDataLength);
    *sideLength = item.sideDataLength;
  }
  output.setFrameDuration(item.frameDurationUs);
  output.deliver(session, item.pts, item.discontinuity, 0);
  script_->countPicture();
  return 0;
}

int32_t SyntheticSteps::demuxAudio(TspSessionImpl& session) {
  ScriptItem item;
  if (!script_->nextAudio(item)) return -1;
  AudioOutput& output = *session.audioOutput();
  switch (item.kind) {
    case ScriptItem::Kind::Format: {
      ProgramEvent event;
      event.kind = ProgramEventKind::AudioFormat;
      event.audio = item.audio;
      session.onProgramEvent(0x101, event);
      return 0;
    }
    case ScriptItem::Kind::EndOfStream: output.deliver(session, -1, 0, 1); return 0;
    case ScriptItem::Kind::Unit: break;
  }
  uint8_t* destination = nullptr;
  uint32_t size = 0;
  if (output.getDestination(&destination, &size) != 0 || !paced(*script_, session, 1)) {
    script_->putBackAudio(item);
    return -1;
  }
  const int16_t sample = static_cast<int16_t>(item.number);
  for (uint32_t i = 0; i + 1 < size; i += 2) std::memcpy(destination + i, &sample, 2);
  if (item.formatAfter) output.setDecodedFormat(item.audio);
  output.deliver(session, item.pts, item.discontinuity, 0);
  script_->countTone();
  return 0;
}

namespace {
class RecordingRouter : public DecoderRouterControl {
 public:
  explicit RecordingRouter(std::shared_ptr<std::atomic<int32_t>> outputEvents)
      : outputEvents_(std::move(outputEvents)) {}
  void start() override {}
  int32_t stop() override { return 0; }
  void reset() override {}
  int32_t onProgramEvent(int32_t, const ProgramEvent& event) override {
    if (event.kind == ProgramEventKind::OutputDescriptor) outputEvents_->fetch_add(1);
    return 0;
  }

 private:
  std::shared_ptr<std::atomic<int32_t>> outputEvents_;
};
}  // namespace

SyntheticProcessor::SyntheticProcessor(std::shared_ptr<SyntheticScript> script) {
  auto outputEvents = outputEvents_;
  previous_ = setTspProcessorFactory([this, script, outputEvents] {
    TspProcessorParts parts;
    auto demux = std::make_unique<BasicEsDemux>();
    lastDemux_.store(demux.get());
    parts.demux = std::move(demux);
    parts.router = std::make_unique<RecordingRouter>(outputEvents);
    parts.steps = std::make_unique<SyntheticSteps>(script);
    return parts;
  });
}

SyntheticProcessor::~SyntheticProcessor() { setTspProcessorFactory(std::move(previous_)); }

VideoFormatInfo videoFormat(int32_t width, int32_t height, int32_t frameDurationUs) {
  VideoFormatInfo format;
  format.height = height;
  format.width = width;
  format.chromaCode = 3;
  format.aspectNumerator = 16;
  format.aspectDenominator = 9;
  format.frameDurationUs = frameDurationUs;
  format.frameBytes = width * height * 3 / 2;
  return format;
}

AudioFormatInfo audioFormat(int32_t rate, int32_t channels, int32_t blockBytes,
                            int32_t blockDurationUs) {
  AudioFormatInfo format;
  format.frameLength = 0;
  format.sampleRate = rate;
  format.samplesPerFrame = blockBytes / (2 * channels);
  format.channels = channels;
  format.bitsPerSample = 16;
  format.blockBytes = blockBytes;
  format.blockDurationUs = blockDurationUs;
  return format;
}

}  // namespace tsptest
