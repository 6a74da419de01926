#pragma once
// What the session keeps per stream slot (stream id 0 video and the tune's and main playlist's
// documents, 1 audio, 2 subtitles): the slot's transfer channel, the timer of its time-out
// check, its transfer and whether that runs, and the fragment entries waiting for
// preprocessing. The fragment pipeline reads and writes the fields without a role here.

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "session/FragmentInfo.h"
#include "session/FragmentPipeline.h"

namespace orbel::abr {

class EFragmentTransferComplete;
class EFragmentTransferFailed;
class SessionTask;
class Transfer;
class TransferChannel;
class TransferEvent;

struct FragmentPiece {
  explicit FragmentPiece(int32_t kind = 0) : kind(kind) {}
  int32_t kind;
  int32_t value = 0;
  int32_t second[2] = {0, 0};
  FragmentInfo fragment;
  int32_t trailing[3] = {0, 0, -1};  // [1] is the transfer identifier

  int32_t transferId() const { return trailing[1]; }
};

struct StreamRecord {
  explicit StreamRecord(int32_t kind = -1) : kind(kind), kindAgain(kind), collecting(kind) {}

  int32_t kind;  // the stream id
  std::shared_ptr<TransferChannel> channel;
  std::shared_ptr<SessionTask> timeoutTimer;
  std::shared_ptr<Transfer> transfer;
  bool active = false;
  std::list<FragmentPiece> pendingPieces;
  int32_t value = 0;
  std::shared_ptr<void> moreReferences[2];
  int64_t times[2] = {-1, -1};
  int32_t values[2] = {0, 0};
  int32_t kindAgain;
  int32_t threeValues[3] = {0, 0, 0};
  FragmentInfo fragment;
  int32_t twoValues[2] = {0, 0};
  int32_t last = -1;
  FragmentPiece collecting;

  // The fragment pipeline: entries waiting for (or in) preprocessing, the last one possibly
  // still filling; the entry the stream fills outside the list; whether a call is in flight;
  // the transfer's result held back until the entries are through; the media times found so
  // far (90 kHz) and the parts preprocessing consumed.
  std::list<PreprocessEntry> entries;
  PreprocessEntry current;
  bool hasCurrent = false;
  bool busy = false;
  std::shared_ptr<EFragmentTransferComplete> storedComplete;
  std::shared_ptr<EFragmentTransferFailed> storedFailure;
  // Results of replaced transfers dropped while their entry was in preprocessing: they hold the
  // bytes it reads until its call is through.
  std::vector<std::shared_ptr<TransferEvent>> droppedResults;
  uint64_t firstMediaTime = kNoMediaTime;
  uint64_t lastMediaTime = kNoMediaTime;
  uint32_t consumedOffset = 0;
  uint32_t consumedLength = 0;
  uint32_t trailingLength = 0;
};

}  // namespace orbel::abr
