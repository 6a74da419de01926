#include "kestrix/FrameStreamSession.h"

#include "common/RateMeter.h"
#include "kestrix/QuorvinAPICallbacks.h"

#include <chrono>
#include <cstring>

namespace {
int64_t steadyMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void putBig32(uint8_t* at, uint32_t value) {
  at[0] = uint8_t(value >> 24), at[1] = uint8_t(value >> 16), at[2] = uint8_t(value >> 8),
  at[3] = uint8_t(value);
}

// What the pacer reads of the page's report: word 0 the echo value, 1 the received amount
// (count A), 2 the pictures handled late (count C), 3 the dropped pictures (count B, the
// trouble sign), 4 the duration in milliseconds (the period), 5 the last sequence number the
// page acknowledged, 6 the frame rate it knows, 7 the height it knows. Echoed in the order of
// the stream's values: echo, height, frame rate.
PacerReport pacerReport(const ClientReport& report) {
  auto word = [&](int index) { return static_cast<int32_t>(report.values[index]); };
  PacerReport r;
  r.countA = word(1);
  r.countC = word(2);
  r.countB = word(3);
  r.period = report.values[4];
  r.acknowledgedIndex = word(5);
  r.echo[0] = word(0);
  r.echo[1] = word(7);
  r.echo[2] = word(6);
  return r;
}

}  // namespace

FrameStreamSession::Pool::Pool(size_t blockSize, int blocks)
    : memory(new uint8_t[blockSize * blocks]) {
  for (int index = blocks - 1; index >= 0; --index)
    free.push_back(memory.get() + index * blockSize);
}

uint8_t* FrameStreamSession::Pool::take() {
  if (free.empty()) return nullptr;
  uint8_t* block = free.back();
  free.pop_back();
  return block;
}

FrameStreamSession::FrameStreamSession(int32_t connectionId, int32_t player, bool highQuality,
                                       quorvinapi::QuorvinAPICallbacks* callbacks)
    : FrameStreamSession(connectionId, player, highQuality, callbacks, Options{}) {}

FrameStreamSession::FrameStreamSession(int32_t connectionId, int32_t player, bool highQuality,
                                       quorvinapi::QuorvinAPICallbacks* callbacks, Options options)
    : connectionId_(connectionId),
      player_(player),
      highQuality_(highQuality),
      callbacks_(callbacks),
      microseconds_(options.microseconds ? std::move(options.microseconds) : steadyMicroseconds),
      controller_(std::make_shared<FrameModeController>(microseconds_)),
      frames_(std::make_shared<Pool>(kFrameBlockSize, kFrameBlocks)),
      captionPool_(std::make_shared<Pool>(kCaptionBlockSize, kCaptionBlocks)),
      encoder_(options.noEncoder ? nullptr
               : options.encoder ? std::move(options.encoder)
                                 : createFrameEncoder(highQuality ? 95 : 80)),
      rate_(std::make_unique<RateMeter>(5, options.rateMeterThread)) {
  if (!highQuality_) controller_->force(FrameModeController::kEncoded);
}

FrameStreamSession::~FrameStreamSession() { clearCaptions(); }

FrameModeController::StreamState FrameStreamSession::streamState() {
  std::lock_guard lock(mutex_);
  return {static_cast<int32_t>(sequence_.load()) - 1, static_cast<int32_t>(echo_)};
}

void FrameStreamSession::clearCaptions() {
  for (const Caption& caption : captions_) captionPool_->give(caption.block);
  captions_.clear();
}

void FrameStreamSession::countDrop(const FrameMetrics& metrics) {
  {
    std::lock_guard lock(mutex_);
    ++dropped_;
  }
  ++droppedSinceSent_;
  controller_->countDropped(metrics);
}

void FrameStreamSession::countSent(const FrameMetrics& metrics) {
  rate_->add(1);
  droppedSinceSent_ = 0;
  controller_->countSent(metrics);
}

bool FrameStreamSession::onVideoFrame(const WebGLFrame& frame) {
  const FrameMetrics metrics{frame.width, frame.height, frame.frameInterval};
  const int mode = controller_->update(metrics, microseconds_());
  if (controller_->shouldSkip(metrics, streamState()) || connectionId_ == -1 || frame.size < 0 ||
      (frame.size > 0 && !frame.data)) {
    countDrop(metrics);
    return false;
  }
  uint64_t captionBytes = 0;
  for (const Caption& caption : captions_) captionBytes += caption.length + 4;
  const uint64_t packetSize = kHeaderSize + uint64_t(frame.size) + captionBytes;
  uint8_t* block = packetSize <= kFrameBlockSize ? frames_->take() : nullptr;
  if (!block) {
    countDrop(metrics);
    return false;
  }
  std::memcpy(block + kHeaderSize, frame.data, frame.size);
  uint32_t payloadSize = static_cast<uint32_t>(frame.size);
  uint32_t format = frame.format == FramePixelFormat::yuv ? 1 : 0;
  uint32_t encodeMilliseconds = 0;
  if (mode == FrameModeController::kEncoded) {
    uint8_t* encoded = frames_->take();
    bool ok = encoded && encoder_ && frame.format == FramePixelFormat::yuv;
    if (ok) {
      int32_t size = static_cast<int32_t>(payloadSize);  // the picture's size is the capacity
      uint8_t* output = encoded + kHeaderSize;
      const int64_t start = microseconds_();
      ok = encoder_->encode(block + kHeaderSize, frame.width, frame.height, &output, &size) != -1;
      encodeMilliseconds = static_cast<uint32_t>((microseconds_() - start) / 1000);
      if (ok) {
        frames_->give(block);
        block = encoded;
        encoded = nullptr;
        payloadSize = static_cast<uint32_t>(size);
        format = 2;
      }
    }
    if (encoded) frames_->give(encoded);
    if (!ok) {
      frames_->give(block);
      countDrop(metrics);
      return false;
    }
  }
  uint32_t echo;
  {
    std::lock_guard lock(mutex_);
    echo = echo_;
  }
  const uint32_t captionOffset = captions_.empty() ? 0 : kHeaderSize + payloadSize;
  const uint32_t header[19] = {kHeaderSize,
                               sequence_++,
                               echo,
                               payloadSize,
                               static_cast<uint32_t>(frame.width),
                               static_cast<uint32_t>(frame.height),
                               static_cast<uint32_t>(frame.displayWidth),
                               format,
                               0,
                               0,
                               0,
                               8,
                               droppedSinceSent_,
                               encodeMilliseconds,
                               static_cast<uint32_t>(frame.frameInterval),
                               static_cast<uint32_t>(frame.tag),
                               static_cast<uint32_t>(player_),
                               static_cast<uint32_t>(captions_.size()),
                               captionOffset};
  for (int index = 0; index < 19; ++index) putBig32(block + 4 * index, header[index]);
  uint8_t* at = block + kHeaderSize + payloadSize;
  for (const Caption& caption : captions_) {
    putBig32(at, caption.length);
    std::memcpy(at + 4, caption.block, caption.length);
    at += 4 + caption.length;
  }
  const uint32_t length = static_cast<uint32_t>(at - block);
  const bool delivered = callbacks_ && callbacks_->sendRaw(connectionId_, block, length);
  frames_->give(block);  // the delivery has sent or copied the bytes
  if (!delivered) {
    countDrop(metrics);
    return false;
  }
  countSent(metrics);
  clearCaptions();
  return true;
}

bool FrameStreamSession::onCaptionData(const WebGLCaptionData& captions) {
  if (captions.tag != captionTag_) {
    clearCaptions();
    captionTag_ = captions.tag;
  }
  if (captions.size == 0) return true;
  if (captions.size < 0 || static_cast<uint32_t>(captions.size) > kCaptionBlockSize ||
      !captions.data)
    return false;
  uint8_t* block = captionPool_->take();
  if (!block) return false;
  std::memcpy(block, captions.data, captions.size);
  captions_.push_back({block, static_cast<uint32_t>(captions.size)});
  return true;
}

int32_t FrameStreamSession::droppedFrames() {
  std::lock_guard lock(mutex_);
  return dropped_;
}

int32_t FrameStreamSession::reportedDrops() {
  std::lock_guard lock(mutex_);
  return reportedDrops_;
}

int32_t FrameStreamSession::sentFrameRate() { return rate_->average(); }

int32_t FrameStreamSession::resetStatistics() {
  {
    std::lock_guard lock(mutex_);
    dropped_ = 0;
  }
  rate_->reset();
  return 0;
}

void FrameStreamSession::onClientReport(const ClientReport& report) {
  const uint32_t echo = report.values[0], received = report.values[1];
  const uint32_t drops = report.values[3], duration = report.values[4];
  std::function<void()> callback;
  {
    std::lock_guard lock(mutex_);
    if (drops != 0) {
      dropped_ += static_cast<int32_t>(drops);
      reportedDrops_ += static_cast<int32_t>(drops);
    }
    if (echo != 0) echo_ = echo;
    callback = reportCallback_;
  }
  if (drops != 0) rate_->add(-static_cast<int>(drops));
  // A duration of 0 feeds no detector; the pacer finds such a report stale.
  controller_->onReport(received, duration, pacerReport(report), streamState());
  if (callback) callback();
}

void FrameStreamSession::setReportCallback(std::function<void()> callback) {
  std::lock_guard lock(mutex_);
  reportCallback_ = std::move(callback);
}
