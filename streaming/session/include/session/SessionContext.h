#pragma once
// What every state of one session shares: the address builder, the manifest address and the
// tune's pending requests, the answers a state keeps to give later, the session core's parts
// (not owned) and one StreamRecord per stream kind.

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
class RateController;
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
};

class SessionContext {
 public:
  explicit SessionContext(const SessionParts& parts);
  ~SessionContext();

  // The record of `kind`, or a shared empty record.
  StreamRecord& streamRecord(int32_t kind);
  // The first record whose first pending piece carries `transferId`, else the empty record.
  StreamRecord& streamRecordForTransfer(int32_t transferId);
  void cancelActiveRequests();
  void answerPendingAttainedPosition();
  void answerPendingCurrentPosition();
  void setStreamRequest(int32_t kind, std::shared_ptr<StreamRequest> request);

  RequestAddressBuilder addressBuilder;
  std::string manifestAddress;
  std::shared_ptr<void> tuneResult;
  std::list<std::shared_ptr<void>> pendingRecords;
  std::shared_ptr<ExSeekRequest> pendingSeek;
  SeekReference seekReference;
  bool queryOnly = false;
  std::unique_ptr<std::promise<AttainedPositionAnswer>> pendingAttained;
  int32_t pendingCurrentKind = 0;
  std::unique_ptr<std::promise<CurrentPositionAnswer>> pendingCurrent;
  SessionParts parts;
  int32_t value = 0;
  uint64_t times[2] = {kNoTime, kNoTime};
  std::map<int32_t, StreamRecord> streams;

 private:
  StreamRecord empty_;
};

}  // namespace orbel::abr
