#pragma once
// The session's 30 events in dispatch order: the order of the state handlers.

#define ORBEL_SESSION_EVENTS(X) \
  X(EResetRedirection)          \
  X(ExDeliveryModeChange)       \
  X(EDispatchFrame)             \
  X(ECheckCancelCompletion)     \
  X(ENetworkOffPeriod)          \
  X(EFragmentTransferFailed)    \
  X(EFragmentTransferComplete)  \
  X(EPreprocessComplete)        \
  X(EFragmentPieceReceived)     \
  X(EDocumentTransferFailed)    \
  X(EDocumentTransferComplete)  \
  X(ETimeoutCheck)              \
  X(EReloadPlaylist)            \
  X(ETransferRedirected)        \
  X(EStartFragmentTransfer)     \
  X(EStartDocumentTransfer)     \
  X(EEndOfStream)               \
  X(EPositionComplete)          \
  X(ETuneComplete)              \
  X(EProtocolSelectionComplete) \
  X(ECancelAllTransfers)        \
  X(ERetrySetUrl)               \
  X(ExSetSeekBounds)            \
  X(ExGracefulStop)             \
  X(ExRefreshStreams)           \
  X(ExRefreshSubchannels)       \
  X(ExQueryCurrentPosition)     \
  X(ExQueryAttainedPosition)    \
  X(ExSeekRequest)              \
  X(ExSetUrl)

namespace orbel::abr {
#define ORBEL_DECLARE_EVENT(name) class name;
ORBEL_SESSION_EVENTS(ORBEL_DECLARE_EVENT)
#undef ORBEL_DECLARE_EVENT
}  // namespace orbel::abr
