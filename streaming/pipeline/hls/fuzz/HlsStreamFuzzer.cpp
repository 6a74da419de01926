// The HLS stream driven by hostile input: the tune's body, then for every request the stream
// makes an answer taken from the input (a playlist body, a failure, or a segment's bytes in
// pieces), with the element's answers, the rendition choices and whether the session reads
// transport streams only from the input too. The stream's own posts (positions, ends, pauses,
// frames, seeks) are acted on as the session would. A tune's body that starts with a sync
// byte is the head of a transport-stream file whose length (as a ranged answer gives it) comes
// from the input too, played through the factory's made playlist: its tail and byte-range
// segments are answered from the input like any other request. A playlist's stream comes from
// the maker, which tells its variants first. Nothing may crash, leak or read outside the input.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "hls/HlsStream.h"
#include "pipeline/DeliverySink.h"
#include "session/SessionEventQueue.h"
#include "session/SessionEvents.h"
#include "session/SessionInterfaces.h"
#include "session/SessionTask.h"
#include "session/StreamRecord.h"

namespace {

using namespace orbel::abr;

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t word() { return static_cast<uint16_t>(byte() | byte() << 8); }
  std::vector<uint8_t> bytes(size_t n) {
    n = std::min(n, size_ - std::min(at_, size_));
    std::vector<uint8_t> out(data_ + at_, data_ + at_ + n);
    at_ += n;
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

class Queue : public SessionEventQueue, public StatusSink {
 public:
  explicit Queue(Input& in) : in_(in) {}
  void handleEvent(std::shared_ptr<SessionEvent> event) override {
    events.push_back(std::move(event));
  }
  void handleEventDelayed(std::shared_ptr<SessionTask>&, int32_t delayMs,
                          std::shared_ptr<SessionEvent> event) override {
    now_ += delayMs > 0 && delayMs < 100000 ? delayMs : 0;
    events.push_back(std::move(event));
  }
  int32_t now() override { return now_; }
  void handleEventAbsolute(std::shared_ptr<SessionTask>&, int32_t,
                           std::shared_ptr<SessionEvent> event) override {
    events.push_back(std::move(event));
  }
  CoreServices* coreServices() override { return nullptr; }
  AbrSession* session() override { return nullptr; }
  DocumentTransfers* documentTransfers() override { return nullptr; }
  const std::string& sessionText() override { return text_; }
  void setSessionText(const std::string& text) override { text_ = text; }
  StatusSink* statusSink() override { return this; }
  int32_t reportStatus(int32_t) override { return in_.byte() & 1; }

  std::deque<std::shared_ptr<SessionEvent>> events;

 private:
  Input& in_;
  int32_t now_ = 1000;
  std::string text_;
};

class Dropping : public DeliverySink {
 public:
  void deliver(std::shared_ptr<StreamOperation>) override {}
};

class Element : public RenditionListener {
 public:
  explicit Element(Input& in) : in_(in) {}
  void renditionList(std::vector<RenditionDescription>& list) override {
    for (auto& d : list) d.enabled = (in_.byte() & 3) != 0;
  }

 private:
  Input& in_;
};

// One answer to a fragment request: its bytes in up to four pieces through the stream's
// entries, then the completion or a failure.
void answerFragment(HlsStream& stream, EStartFragmentTransfer& request, Input& in) {
  FragmentRequester* requester = request.requester;
  if (requester == nullptr) return;
  const uint8_t how = in.byte();
  if ((how & 7) == 0) {
    EFragmentTransferFailed failed;
    failed.result = -1;
    failed.status = 400 + in.byte();
    requester->onFragmentFailed(failed);
    return;
  }
  std::vector<std::vector<uint8_t>> pieces;
  for (int i = 0, n = 1 + (how >> 6); i < n; ++i) pieces.push_back(in.bytes(in.word() % 4096));
  StreamRecord slot(request.streamId);
  for (auto& piece : pieces) {
    EFragmentPieceReceived e;
    e.requestContext = requester;
    e.piece = {piece.data(), static_cast<uint32_t>(piece.size())};
    stream.splitFragmentSamples(slot, e);
  }
  // What the pipeline does with each entry once through preprocessing: its sink takes it.
  for (PreprocessEntry& entry : slot.entries) {
    if (entry.sink == nullptr) continue;
    uint64_t first = kNoMediaTime;
    uint64_t last = kNoMediaTime;
    std::vector<FragmentTimeItem> items;
    const int32_t scanKind = entry.kind == 1 ? 3 : entry.kind == 2 ? 2 : 0;
    scanFragmentTimes(scanKind, entry.data, entry.length, first, last, items);
    if (!entry.sink->deliverEntry(0, entry.description, first, 0, entry.data, entry.length))
      break;
  }
  EFragmentTransferComplete done;
  requester->onFragmentComplete(done, 0, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  Queue queue(in);
  Dropping sink;
  Element element(in);
  const std::vector<uint8_t> body = in.bytes(in.word() % 8192);
  const bool mediaFile = !body.empty() && body[0] == 0x47;
  MediaStreamRequest request;
  request.services = &queue;
  request.manifestUrl = request.resolvedUrl = mediaFile ? "http://origin.test/p/file.ts"
                                                        : "http://origin.test/p/master.m3u8";
  request.body = &body;
  std::shared_ptr<HlsStream> stream;
  StreamEventSink events;  // the stream's events, the variants the maker tells first among them
  if (mediaFile) {
    // 0: the whole file (no ranged answer); else up to 2^40 bytes, small segments and tails.
    uint64_t length = 0;
    for (int i = 0; i < 5; ++i) length = length << 8 | in.byte();
    request.resourceLength = length;
    HlsStreamFactory factory(nullptr, &element, &sink);
    factory.setFileSegmentBytes(in.word());
    factory.setFileProbeBytes(in.word());
    stream = std::dynamic_pointer_cast<HlsStream>(factory.createMediaFileStream(request));
    if (!stream) return 0;
  } else {
    // Through the maker, which reads the playlist's variants for the session first.
    HlsStreamFactory factory(nullptr, &element, &sink);
    factory.setStreamEvents(&events);
    stream = std::dynamic_pointer_cast<HlsStream>(factory.createHlsStream(request));
    if (!stream) return 0;
  }
  if (stream->open(queue.now()) != 2 || stream->reload(queue.now()) != 3) return 0;
  PositionRequest position;
  position.offsetMs = in.word();
  position.speed[0] = static_cast<int16_t>(in.word());
  const uint8_t mode = in.byte();
  position.speed[1] = mode & 2;
  // Bit 0: the session reads transport streams only (fragmented MP4 is refused).
  stream->setTransportStreamSession((mode & 1) != 0);
  stream->startPositioning(position);
  for (int steps = 0; steps < 400 && !queue.events.empty(); ++steps) {
    std::shared_ptr<SessionEvent> e = std::move(queue.events.front());
    queue.events.pop_front();
    if (auto* doc = dynamic_cast<EStartDocumentTransfer*>(e.get())) {
      if (doc->requester == nullptr) continue;
      if ((in.byte() & 7) == 0) {
        doc->requester->onDocumentFailed(0, -1, 400 + in.byte());
      } else {
        doc->requester->onDocumentComplete(0, in.bytes(in.word() % 8192), "");
      }
    } else if (auto* fragment = dynamic_cast<EStartFragmentTransfer*>(e.get())) {
      answerFragment(*stream, *fragment, in);
    } else if (auto* done = dynamic_cast<EPositionComplete*>(e.get())) {
      (void)done;
      stream->startStreaming(queue.now());
    } else if (dynamic_cast<ENetworkOffPeriod*>(e.get()) != nullptr) {
      stream->onNetworkOffPeriodEnd(queue.now());
    } else if (auto* frame = dynamic_cast<EDispatchFrame*>(e.get())) {
      stream->dispatchFrame(frame->frame, queue.now());
    } else if (dynamic_cast<ExSeekRequest*>(e.get()) != nullptr) {
      stream->stop();
      stream->startPositioning(position);
    }
    if (in.empty()) break;
    if ((in.byte() & 31) == 0) {
      // The element changes its renditions while streaming.
      if ((stream->refreshTracks() & 1) != 0) stream->checkSubtitles(queue.now());
    }
  }
  stream->stop();
  return 0;
}
