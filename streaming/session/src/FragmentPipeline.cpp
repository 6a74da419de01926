// The fragment pipeline: pieces become entries of their slot's list, each entry passes the
// preprocessing service alone and in order, gets its media times and goes to its sink; the
// transfer's result waits in the slot until the entries are through.

#include "session/FragmentPipeline.h"

#include <iterator>

#include "parsers/ts/Id3Tag.h"
#include "parsers/ts/TsPacketView.h"
#include "parsers/webvtt/WebVttReader.h"
#include "base/BufferCursor.h"
#include "session/MediaStreamBase.h"
#include "session/SessionActions.h"
#include "session/SessionContext.h"
#include "session/SessionEventQueue.h"
#include "session/SessionEvents.h"
#include "session/SessionState.h"
#include "session/SessionTask.h"
#include "session/StateTransition.h"
#include "session/Transfer.h"

namespace orbel::abr {

namespace {

constexpr uint32_t kTsPacket = 188;

// The 90 kHz value of a valid time, else kNoMediaTime.
uint64_t ptsOf(ClockTime t) { return t.isValid() ? t.toPts() : kNoMediaTime; }

bool scanTransportStream(const uint8_t* data, uint32_t length, uint64_t& first, uint64_t& last) {
  BufferCursor cursor;
  cursor.appendData(data, length);
  // Whole packets from the first sync byte on.
  uint32_t start = 0;
  while (start < length && data[start] != 0x47) ++start;
  for (uint64_t at = start; at + kTsPacket <= length; at += kTsPacket) {
    BufferCursor packet = cursor;
    if (!packet.advance(static_cast<int64_t>(at)) && at != 0) break;
    TsPacketView view(packet);
    if (!view.isSynced()) continue;
    uint16_t payloadLength = 0;
    ClockTime pts;
    if (!view.readPesStart(payloadLength, nullptr, &pts)) continue;
    const uint64_t value = ptsOf(pts);
    if (value == kNoMediaTime) continue;
    if (first == kNoMediaTime) first = value;
    last = value;
  }
  return first != kNoMediaTime;
}

bool scanWebVtt(const uint8_t* data, uint32_t length, uint64_t& first, uint64_t& last) {
  BufferCursor cursor;
  cursor.appendData(data, length);
  WebVttReader reader(cursor);
  if (!reader.isWebVttHeader()) return false;
  ClockTime mpegts;
  int32_t localMs = -1;
  reader.readTimestampMap(mpegts, localMs);
  int32_t cueMs = 0;
  const bool hasCue = reader.findFirstCueStart(cueMs);
  if (mpegts.isValid()) {
    // The map pairs MPEGTS with LOCAL: a cue at LOCAL plays at MPEGTS.
    const int64_t base = static_cast<int64_t>(mpegts.toPts());
    const int64_t cue = hasCue ? int64_t{cueMs} - (localMs < 0 ? 0 : localMs) : 0;
    const int64_t value = base + cue * 90;
    if (value < 0) return false;
    first = last = static_cast<uint64_t>(value) & ((uint64_t{1} << 33) - 1);
    return true;
  }
  // Cue times without a map are no media times.
  return false;
}

bool scanId3(const uint8_t* data, uint32_t length, uint64_t& first, uint64_t& last,
             std::vector<FragmentTimeItem>& items) {
  BufferCursor cursor;
  cursor.appendData(data, length);
  if (!startsWithId3(cursor)) return false;
  Id3Timestamp stamp;
  if (!readId3Timestamp(stamp, cursor) || !stamp.timestamp.isValid()) return false;
  first = last = stamp.timestamp.toPts();
  FragmentTimeItem item;
  item.time = first;
  const uint32_t tag = stamp.tagLength > 0 && static_cast<uint32_t>(stamp.tagLength) <= length
                           ? static_cast<uint32_t>(stamp.tagLength)
                           : 0;
  item.bytes.assign(data, data + tag);
  items.push_back(std::move(item));
  return true;
}

// The slot's state after its requester has been told.
void resetSlot(StreamRecord& slot) {
  slot.firstMediaTime = kNoMediaTime;
  slot.lastMediaTime = kNoMediaTime;
  slot.active = false;
  if (slot.timeoutTimer) slot.timeoutTimer->cancel();
  slot.transfer.reset();
  slot.current = PreprocessEntry{};
  slot.hasCurrent = false;
  slot.entries.clear();
  slot.busy = false;
  slot.storedComplete.reset();
  slot.storedFailure.reset();
  slot.droppedResults.clear();
  slot.consumedOffset = 0;
  slot.consumedLength = 0;
  slot.trailingLength = 0;
}

// The entry the stream filled outside the list joins it.
void appendCurrent(StreamRecord& slot) {
  if (!slot.hasCurrent) return;
  slot.entries.push_back(std::move(slot.current));
  slot.current = PreprocessEntry{};
  slot.hasCurrent = false;
}

std::unique_ptr<SessionAction> startCall(SessionContext& c, StreamRecord& slot) {
  PreprocessEntry& entry = slot.entries.front();
  if (entry.key < 0) entry.key = c.nextEntryKey++;
  if (c.nextEntryKey <= 0) c.nextEntryKey = 1;
  slot.busy = true;
  return std::make_unique<StartPreprocessCall>(&slot, c.mediaStream, c.parts.preprocess);
}

// A result of a transfer the slot no longer holds: the entries that point into its bytes leave
// the list, but the one in preprocessing finishes its call, so the bytes it reads stay with the
// slot until then. With none in flight the bytes go back with the result.
template <class Result>
void abandonEntriesOf(SessionContext& c, Result& result) {
  const Transfer* source = result.source;
  if (source == nullptr) return;
  StreamRecord& slot = c.slot(static_cast<int32_t>(result.transferId));
  const bool inFlight =
      slot.busy && !slot.entries.empty() && slot.entries.front().transfer == source;
  auto from = slot.entries.begin();
  if (inFlight) ++from;
  while (from != slot.entries.end()) {
    from = from->transfer == source ? slot.entries.erase(from) : std::next(from);
  }
  if (slot.hasCurrent && slot.current.transfer == source) {
    slot.current = PreprocessEntry{};
    slot.hasCurrent = false;
  }
  if (!inFlight || result.pieces.empty()) return;
  auto kept = std::make_shared<Result>(result);
  result.pieces.clear();
  slot.droppedResults.push_back(std::move(kept));
}

// The slot whose first entry carries `key` while its call runs.
StreamRecord* slotOfKey(SessionContext& c, int32_t key) {
  for (auto& [id, slot] : c.streams) {
    if (slot.busy && !slot.entries.empty() && slot.entries.front().key == key) return &slot;
  }
  return nullptr;
}

}  // namespace

bool scanFragmentTimes(int32_t kind, const uint8_t* data, uint32_t length, uint64_t& first,
                       uint64_t& last, std::vector<FragmentTimeItem>& items) {
  first = kNoMediaTime;
  last = kNoMediaTime;
  if (data == nullptr || length == 0) return false;
  switch (kind) {
    case 0: return scanTransportStream(data, length, first, last);
    case 2: return scanWebVtt(data, length, first, last);
    case 3: return scanId3(data, length, first, last, items);
    default: return false;
  }
}

// ---- the handlers ----

// A share of a fragment came: it goes to the stream's entries; a first entry that no longer
// fills starts.
StateTransition& SessionState::onFragmentPiece(StateTransition& transition,
                                               EFragmentPieceReceived& event) {
  SessionContext& c = *context_;
  StreamRecord& slot = c.slot(static_cast<int32_t>(event.transferId));
  const size_t before = slot.entries.size();
  if (c.mediaStream) c.mediaStream->splitFragmentSamples(slot, event);
  // The new entries point into this transfer's bytes.
  for (auto it = std::next(slot.entries.begin(), static_cast<std::ptrdiff_t>(before));
       it != slot.entries.end(); ++it)
    it->transfer = event.source;
  if (slot.hasCurrent) slot.current.transfer = event.source;
  if (!slot.busy && slot.entries.size() > 1) transition.setAction(startCall(c, slot));
  return transition;
}

// The fragment is through: the stream is told, the last entry is complete and, when no call
// runs, the first entry starts; the completion is kept until the entries are through, else the
// requester is told and the slot reset.
StateTransition& SessionState::onFragmentComplete(StateTransition& transition,
                                                  EFragmentTransferComplete& event) {
  SessionContext& c = *context_;
  StreamRecord& slot = c.slot(static_cast<int32_t>(event.transferId));
  if (slot.timeoutTimer) slot.timeoutTimer->cancel();
  // A held-back completion posted again has told the stream already.
  if (!event.replayed && c.mediaStream)
    c.mediaStream->onFragmentParsed(slot, event.result, event.status);
  appendCurrent(slot);
  if (!slot.entries.empty()) {
    slot.entries.back().complete = true;
    if (!slot.busy) {
      PreprocessEntry& first = slot.entries.front();
      if (slot.firstMediaTime != kNoMediaTime)
        first.description.setTime(static_cast<int64_t>(slot.firstMediaTime));
      if (slot.lastMediaTime != kNoMediaTime)
        first.description.setSecondTime(static_cast<int64_t>(slot.lastMediaTime));
      transition.setAction(startCall(c, slot));
    }
    // The copy takes the pieces: the entries point into them until they are through.
    auto stored = std::make_shared<EFragmentTransferComplete>(event);
    event.pieces.clear();
    stored->replayed = true;
    slot.storedComplete = std::move(stored);
    return transition;
  }
  if (event.requestContext != nullptr)
    event.requestContext->onFragmentComplete(event, slot.consumedOffset, slot.consumedLength);
  resetSlot(slot);
  return transition;
}

// The fragment failed: only the entry in flight goes on and the failure waits for it; with none
// in flight the requester is told and the slot reset.
StateTransition& SessionState::onFragmentFailed(StateTransition& transition,
                                                EFragmentTransferFailed& event) {
  SessionContext& c = *context_;
  StreamRecord& slot = c.slot(static_cast<int32_t>(event.transferId));
  if (slot.timeoutTimer) slot.timeoutTimer->cancel();
  appendCurrent(slot);
  if (!slot.entries.empty() && slot.busy) {
    // Only the entry in flight goes on; the failure follows it.
    slot.entries.erase(std::next(slot.entries.begin()), slot.entries.end());
    auto stored = std::make_shared<EFragmentTransferFailed>(event);
    event.pieces.clear();
    stored->replayed = true;
    slot.storedFailure = std::move(stored);
    return transition;
  }
  if (event.requestContext != nullptr) event.requestContext->onFragmentFailed(event);
  resetSlot(slot);
  return transition;
}

// The preprocessing call for the slot's first entry is through.
StateTransition& SessionState::onPreprocessComplete(StateTransition& transition,
                                                    EPreprocessComplete& event) {
  SessionContext& c = *context_;
  StreamRecord* found = slotOfKey(c, event.transferId);
  if (found == nullptr) return transition;  // no call runs for it
  StreamRecord& slot = *found;
  PreprocessEntry entry = std::move(slot.entries.front());
  slot.entries.pop_front();
  slot.busy = false;

  // What the call consumed: a leading part, or the tail when it produced fewer bytes.
  if (event.bytesExtra > 0 && event.bytesExtra <= entry.length) {
    // The part starts the entry's bytes.
    slot.consumedOffset = 0;
    slot.consumedLength = event.bytesExtra;
    entry.data += event.bytesExtra;
    entry.length -= event.bytesExtra;
  }
  if (event.size > 0 && static_cast<uint32_t>(event.size) < entry.length)
    slot.trailingLength = entry.length - static_cast<uint32_t>(event.size);
  if (!event.bytes.empty())
    entry.description.applyPreprocess(FragmentInfo::kUnset, event.bytes.data(), event.bytes.size());

  // The first media time, 90 kHz.
  uint64_t first = isValidTime(event.time) ? event.time : kNoMediaTime;
  int32_t status = event.status;
  if (first == kNoMediaTime && entry.scanTimes) {
    const int32_t scanKind = entry.kind == 1 ? 3 : entry.kind == 2 ? 2 : 0;
    uint64_t scanFirst = kNoMediaTime;
    uint64_t scanLast = kNoMediaTime;
    std::vector<FragmentTimeItem> items;
    if (scanFragmentTimes(scanKind, entry.data, entry.length, scanFirst, scanLast, items)) {
      first = scanFirst;
      entry.description.setSecondTime(static_cast<int64_t>(scanLast));
      status = 0;
    }
    if (!items.empty() && entry.sink != nullptr) entry.sink->extraItems(items);
  }
  if (first == kNoMediaTime && c.mediaStream) {
    const int32_t startMs = c.mediaStream->segmentStartTime(slot.kind);
    if (startMs >= 0) first = static_cast<uint64_t>(startMs) * 90;
  }
  if (first != kNoMediaTime) {
    slot.firstMediaTime = first;
  } else {
    first = slot.firstMediaTime;
  }
  if (!entry.description.secondTimeUnset())
    slot.lastMediaTime = static_cast<uint64_t>(entry.description.secondTime());
  if (first != kNoMediaTime) entry.description.setTime(static_cast<int64_t>(first));

  const bool delivered =
      entry.sink != nullptr && entry.sink->deliverEntry(entry.deliveryValue, entry.description,
                                                        first, status, entry.data, entry.length);
  if (!delivered) slot.entries.clear();

  if (slot.entries.size() > 1 || (slot.entries.size() == 1 && slot.entries.front().complete)) {
    transition.setAction(startCall(c, slot));
  } else if (slot.storedComplete) {
    transition.setAction(std::make_unique<TriggerStoredEvent>(std::move(slot.storedComplete)));
    slot.storedComplete.reset();
  } else if (slot.storedFailure) {
    transition.setAction(std::make_unique<TriggerStoredEvent>(std::move(slot.storedFailure)));
    slot.storedFailure.reset();
  } else if (!delivered) {
    transition.setAction(std::make_unique<CancelTransfer>(&slot));
  }
  // No entry points into a dropped result's bytes any more.
  slot.droppedResults.clear();
  return transition;
}

void EFragmentTransferComplete::onDropped(SessionContext& context) {
  abandonEntriesOf(context, *this);
}

void EFragmentTransferFailed::onDropped(SessionContext& context) {
  abandonEntriesOf(context, *this);
}

// ---- the actions ----

void StartPreprocessCall::execute(SessionEventQueue& queue) {
  if (slot_->entries.empty()) return;
  PreprocessEntry& entry = slot_->entries.front();
  if (entry.leadingPart > 0 && !entry.rangeGiven) {
    const uint32_t part = entry.leadingPart <= entry.length ? entry.leadingPart : entry.length;
    entry.description.setBodyIfEmpty(entry.data, part);
    entry.rangeGiven = true;
    entry.data += part;
    entry.length -= part;
  }
  int32_t status = 0;
  int32_t result = 0;
  int32_t answer = 0;
  if (entry.kind != 2 && entry.data != nullptr && entry.length > 0 && service_ != nullptr)
    answer = service_->process(entry.data, entry.length, entry.key, status, result);
  if (answer == PreprocessService::kAnswersLater) return;
  auto done = std::make_shared<EPreprocessComplete>();
  done->status = status;
  done->value = result;
  done->transferId = entry.key;
  done->time =
      entry.description.timeUnset() ? kNoTime : static_cast<uint64_t>(entry.description.time());
  queue.handleEvent(std::move(done));
}

void TriggerStoredEvent::run(SessionEventQueue& queue) { queue.handleEvent(std::move(event_)); }

void CancelTransfer::run(SessionEventQueue&) {
  if (slot_->active && slot_->channel) slot_->channel->cancel();
}

}  // namespace orbel::abr
