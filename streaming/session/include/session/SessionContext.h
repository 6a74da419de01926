#pragma once
// What every state of one session shares: the address builder with its redirect map, the
// session URL, the media stream, the stored seek and the answers a state keeps to give later,
// the session core's parts (not owned), the delivery mode, the seek bounds and one stream slot
// per stream id (0, 1, 2; any other id gets one shared default slot).

#include <cstdint>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "session/RequestAddressBuilder.h"
#include "session/SessionEvents.h"
#include "session/StreamRecord.h"

namespace orbel::abr {

class ItemQueue;
class MediaStreamBase;
class MediaStreamFactory;
class PreprocessService;
class RateController;
class ThroughputObserver;
class SessionListener;
class TransferFeedback;

// The session core as the states see it.
class SessionHost {
 public:
  virtual ~SessionHost() = default;
  virtual const void* identity() = 0;
  virtual int32_t strategyKind() = 0;
  virtual uint32_t maxRedirects() = 0;
  // The core's member that the tune download works with.
  virtual void* tuneMember() = 0;
};

// The parts the context is built on.
struct SessionParts {
  SessionHost* host = nullptr;
  ItemQueue* itemQueue = nullptr;
  SessionListener* listener = nullptr;
  RateController* rateController = nullptr;
  TransferFeedback* feedback = nullptr;
  // The makers of the HLS and DASH streams, for the tune's protocol selection.
  MediaStreamFactory* streams = nullptr;
  // The bandwidth logic the video slot's fragment transfers report to.
  ThroughputObserver* throughput = nullptr;
  // The preprocessing service of fragment entries; none answers every call at once with the
  // entry unchanged.
  PreprocessService* preprocess = nullptr;
  // The largest document body a transfer takes (0: kDocumentBodyLimit).
  uint64_t documentBodyLimit = 0;
};

class SessionContext {
 public:
  explicit SessionContext(const SessionParts& parts);
  ~SessionContext();

  // The slot of stream id `kind`, or the shared default slot.
  StreamRecord& streamRecord(int32_t kind);
  StreamRecord& slot(int32_t streamId) { return streamRecord(streamId); }
  bool isDefaultSlot(const StreamRecord& slot) const { return &slot == &empty_; }
  // The first record whose first pending piece carries `transferId`, else the empty record.
  StreamRecord& streamRecordForTransfer(int32_t transferId);
  // Every running transfer of every slot is told to cancel.
  void cancelActiveRequests();
  void cancelAllTransfers() { cancelActiveRequests(); }
  // Whether any slot's transfer runs.
  bool anyTransferActive() const;
  void completePendingReplies() {
    answerPendingAttainedPosition();
    answerPendingCurrentPosition();
  }
  void answerPendingAttainedPosition();
  void answerPendingCurrentPosition();

  RequestAddressBuilder addressBuilder;
  std::string manifestAddress;  // the session URL
  std::shared_ptr<MediaStreamBase> mediaStream;
  std::list<std::shared_ptr<void>> pendingRecords;
  std::shared_ptr<ExSeekRequest> pendingSeek;
  SeekReference seekReference;
  bool queryOnly = false;
  std::unique_ptr<std::promise<AttainedPositionAnswer>> pendingAttained;
  int32_t pendingCurrentKind = 0;
  std::unique_ptr<std::promise<CurrentPositionAnswer>> pendingCurrent;
  SessionParts parts;
  int32_t value = 0;
  int32_t deliveryMode = 0;
  uint64_t times[2] = {kNoTime, kNoTime};  // the seek bounds
  std::map<int32_t, StreamRecord> streams;
  // The key of the next fragment entry handed to preprocessing.
  int32_t nextEntryKey = 1;

 private:
  StreamRecord empty_;
};

}  // namespace orbel::abr
