#pragma once
// How the session reports to the engine: a fixed table of 37 plain functions, each taking the
// session's context first. A table function asks the context for the session's listener (the
// engine's AbrConsumerImpl, or none once the engine has stopped the session) and, without one,
// answers its no-listener value and does nothing else. Two constant tables: the
// transport-stream one (URL kind 1) and the fragmented-MP4 one (URL kind 2), equal but for
// slots 21 and 22, which only the latter fills. The session calls only non-null slots.

#include <cstdint>

#include "engine/AbrConsumer.h"

namespace orbel::abr {

// The session's context object as the table sees it.
class SessionListenerSource {
 public:
  virtual AbrConsumerImpl* listener() = 0;

 protected:
  ~SessionListenerSource() = default;
};

using SessionContextPtr = SessionListenerSource*;

struct SessionCallbackTable {
  AbrConsumerImpl* (*listenerOf)(SessionContextPtr, int32_t, int32_t, int32_t) = nullptr;  // 0
  bool (*endOfData)(SessionContextPtr) = nullptr;                                          // 1
  bool (*streamConfiguration)(SessionContextPtr, const SessionStreamConfiguration*) = nullptr;
  void* slot3 = nullptr;
  bool (*mainData)(SessionContextPtr, const uint8_t*, uint32_t, uint32_t) = nullptr;  // 4
  void* slot5 = nullptr;
  void (*sessionEvent)(SessionContextPtr, int32_t) = nullptr;  // 6
  void* slot7 = nullptr;
  int32_t (*statusReport)(SessionContextPtr, const int32_t*) = nullptr;               // 8
  void (*playlistInfo)(SessionContextPtr, const PlaylistRecord*, int32_t) = nullptr;  // 9
  bool (*variantList)(SessionContextPtr, SessionVariantEntry*, int32_t, int32_t) = nullptr;
  int64_t (*readOutputClock)(SessionContextPtr) = nullptr;     // 11
  bool (*sessionError)(SessionContextPtr, int32_t) = nullptr;  // 12
  void* slot13 = nullptr;
  void* slot14 = nullptr;
  void* slot15 = nullptr;
  int32_t (*transferFailure16)(SessionContextPtr, int32_t) = nullptr;
  int32_t (*transferFailure17)(SessionContextPtr, int32_t) = nullptr;
  int32_t (*urlClass)(SessionContextPtr, const char*, int32_t*) = nullptr;  // 18
  void* slot19 = nullptr;
  bool (*trackList)(SessionContextPtr, SessionTrackEntry*, int32_t) = nullptr;  // 20
  void (*modeTwoRequest)(SessionContextPtr) = nullptr;                          // 21
  AbrConsumerImpl* (*listenerPresent)(SessionContextPtr) = nullptr;             // 22
  void* slot23 = nullptr;
  void* slot24 = nullptr;
  bool (*pieceData)(SessionContextPtr, const SessionPieceRecord*, uint32_t) = nullptr;  // 25
  bool (*durationNotice)(SessionContextPtr, const SessionDurationRecord*) = nullptr;    // 26
  void* slot27 = nullptr;
  void* slot28 = nullptr;
  void* slot29 = nullptr;
  void* slot30 = nullptr;
  bool (*durationUpdate)(SessionContextPtr, const SessionDurationRecord*) = nullptr;  // 31
  int32_t (*noOperation32)(SessionContextPtr) = nullptr;
  int32_t (*noOperation33)(SessionContextPtr) = nullptr;
  void* slot34 = nullptr;
  bool (*itemStates)(SessionContextPtr, SessionItemState*, int32_t) = nullptr;  // 35
  void* slot36 = nullptr;
};

// The engine's two tables, constant for the life of the program.
const SessionCallbackTable& transportStreamCallbacks();
const SessionCallbackTable& fragmentedMp4Callbacks();
// By URL kind: 2 the fragmented-MP4 table, anything else the transport-stream one.
const SessionCallbackTable& sessionCallbacksFor(int32_t urlKind);

}  // namespace orbel::abr
