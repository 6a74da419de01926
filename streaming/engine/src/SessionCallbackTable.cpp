#include "engine/SessionCallbackTable.h"

namespace orbel::abr {

namespace {

// Every slot: the listener, or the no-listener value.
#define WITH_LISTENER(context, none)                                                  \
  AbrConsumerImpl* listener = (context) != nullptr ? (context)->listener() : nullptr; \
  if (listener == nullptr) return none

AbrConsumerImpl* listenerOf(SessionContextPtr c, int32_t, int32_t, int32_t) {
  WITH_LISTENER(c, nullptr);
  return listener;
}
bool endOfData(SessionContextPtr c) {
  WITH_LISTENER(c, false);
  return listener->endOfData();
}
bool streamConfiguration(SessionContextPtr c, const SessionStreamConfiguration* r) {
  WITH_LISTENER(c, false);
  return listener->streamConfiguration(r);
}
bool mainData(SessionContextPtr c, const uint8_t* data, uint32_t length, uint32_t flags) {
  WITH_LISTENER(c, false);
  return listener->mainData(data, length, flags);
}
void sessionEvent(SessionContextPtr c, int32_t code) {
  WITH_LISTENER(c, );
  listener->sessionEvent(code);
}
int32_t statusReport(SessionContextPtr c, const int32_t* words) {
  WITH_LISTENER(c, 0);
  return listener->statusReport(words);
}
void playlistInfo(SessionContextPtr c, const PlaylistRecord* r, int32_t flag) {
  WITH_LISTENER(c, );
  listener->playlistInfo(r, flag);
}
bool variantList(SessionContextPtr c, SessionVariantEntry* e, int32_t count, int32_t) {
  WITH_LISTENER(c, false);
  return listener->variantList(e, count);
}
int64_t readOutputClock(SessionContextPtr c) {
  WITH_LISTENER(c, -1);
  return listener->readOutputClock();
}
bool sessionError(SessionContextPtr c, int32_t) {
  WITH_LISTENER(c, false);
  return listener->sessionError();
}
int32_t transferFailure(SessionContextPtr c, int32_t type) {
  WITH_LISTENER(c, 0);
  return listener->transferFailure(type);
}
int32_t urlClass(SessionContextPtr c, const char* url, int32_t* out) {
  WITH_LISTENER(c, 0);
  return listener->urlClass(url, out);
}
bool trackList(SessionContextPtr c, SessionTrackEntry* e, int32_t count) {
  WITH_LISTENER(c, false);
  return listener->trackList(e, count);
}
void modeTwoRequest(SessionContextPtr c) {
  WITH_LISTENER(c, );
  listener->modeTwoRequest();
}
AbrConsumerImpl* listenerPresent(SessionContextPtr c) {
  WITH_LISTENER(c, nullptr);
  return listener;
}
bool pieceData(SessionContextPtr c, const SessionPieceRecord* r, uint32_t flags) {
  WITH_LISTENER(c, false);
  return listener->pieceData(r, flags);
}
bool durationNotice(SessionContextPtr c, const SessionDurationRecord* r) {
  WITH_LISTENER(c, false);
  return listener->durationNotice(r);
}
bool durationUpdate(SessionContextPtr c, const SessionDurationRecord* r) {
  WITH_LISTENER(c, false);
  return listener->durationUpdate(r);
}
int32_t noOperation(SessionContextPtr c) {
  WITH_LISTENER(c, 0);
  return 0;
}
bool itemStates(SessionContextPtr c, SessionItemState* items, int32_t count) {
  WITH_LISTENER(c, false);
  return listener->itemStates(items, count);
}

#undef WITH_LISTENER

constexpr SessionCallbackTable makeTable(bool fragmentedMp4) {
  SessionCallbackTable t;
  t.listenerOf = listenerOf;
  t.endOfData = endOfData;
  t.streamConfiguration = streamConfiguration;
  t.mainData = mainData;
  t.sessionEvent = sessionEvent;
  t.statusReport = statusReport;
  t.playlistInfo = playlistInfo;
  t.variantList = variantList;
  t.readOutputClock = readOutputClock;
  t.sessionError = sessionError;
  t.transferFailure16 = transferFailure;
  t.transferFailure17 = transferFailure;
  t.urlClass = urlClass;
  t.trackList = trackList;
  if (fragmentedMp4) {
    t.modeTwoRequest = modeTwoRequest;
    t.listenerPresent = listenerPresent;
  }
  t.pieceData = pieceData;
  t.durationNotice = durationNotice;
  t.durationUpdate = durationUpdate;
  t.noOperation32 = noOperation;
  t.noOperation33 = noOperation;
  t.itemStates = itemStates;
  return t;
}

constexpr SessionCallbackTable kTransportStream = makeTable(false);
constexpr SessionCallbackTable kFragmentedMp4 = makeTable(true);
static_assert(sizeof(SessionCallbackTable) == 37 * sizeof(void*));

}  // namespace

const SessionCallbackTable& transportStreamCallbacks() { return kTransportStream; }
const SessionCallbackTable& fragmentedMp4Callbacks() { return kFragmentedMp4; }
const SessionCallbackTable& sessionCallbacksFor(int32_t urlKind) {
  return urlKind == 2 ? kFragmentedMp4 : kTransportStream;
}

}  // namespace orbel::abr
