#pragma once
// The API implementation object: the base and player layers' operations plus the page
// connections, their clean-up, "Init", shutdown, the start and stop of the two server
// modes, the player requests of the pages and the player events they are told about.
//
// One mutex guards the connection map everywhere. The shutdown worker takes it itself, and
// every wait for the worker happens without it, so closing a connection can never deadlock
// against a session that is ending.
//
// Player events arrive on the player library's threads; the state they leave (the last
// player state, the caption services, the seek in progress) is guarded by its own mutex.
// A seek waits for its completion event at most for the configured time.

#include "kestrix/OverlayEventListener.h"
#include "kestrix/OverlayLink.h"
#include "kestrix/PageConnection.h"
#include "kestrix/PlayerValues.h"
#include "kestrix/QuorvinPlayerAPIImpl.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

class QuorvinAPIImplementation : public quorvinapi::QuorvinPlayerAPIImpl,
                                 public PlayerListener,
                                 public quorvinapi::OverlayEventListener,
                                 public quorvinapi::SessionCleanup,
                                 public std::enable_shared_from_this<QuorvinAPIImplementation> {
 public:
  QuorvinAPIImplementation(quorvinapi::QuorvinAPICallbacks* callbacks, bool flag, std::string brand,
                           int mode);
  ~QuorvinAPIImplementation() override;

  using QuorvinPlayerAPIImpl::init;
  quorvinapi::InitCallbackResult init(
      int32_t connectionId, quorvinapi::Args<quorvinapi::InitObjectStruct>& args) override;
  quorvinapi::ShutdownCallbackResult shutdown(int32_t connectionId) override;
  quorvinapi::ContentSessionCallbackResult contentSession(
      int32_t connectionId,
      quorvinapi::Args<quorvinapi::ContentSessionObjectStruct>& args) override;
  quorvinapi::ContentSessionStatusCallbackResult contentSessionStatus(
      int32_t connectionId, quorvinapi::Args<quorvinapi::ContentSessionIdStruct>& args) override;

  // The player requests of the pages.
  using QuorvinPlayerAPIImpl::createPlayer;
  using QuorvinPlayerAPIImpl::destroyPlayer;
  quorvinapi::PlayerCallbackResult createPlayer(
      int32_t connectionId, quorvinapi::Args<quorvinapi::CreatePlayerObjectStruct>& args) override;
  quorvinapi::PlayerCallbackResult destroyPlayer(
      int32_t connectionId, quorvinapi::Args<quorvinapi::PlayerIdStruct>& args) override;
  quorvinapi::PlayerCallbackResult startPlayback(
      quorvinapi::Args<quorvinapi::StartPlaybackStruct>& args) override;
  quorvinapi::PlayerCallbackResult playerOperationA(
      quorvinapi::Args<quorvinapi::PlayerIdStruct>& args) override;
  quorvinapi::PlayerCallbackResult playerOperationB(
      quorvinapi::Args<quorvinapi::PlayerIdStruct>& args) override;
  quorvinapi::PlayerCallbackResult playerOperationC(
      quorvinapi::Args<quorvinapi::PlayerIdStruct>& args) override;
  quorvinapi::PlayerCallbackResult playerOperationD(
      quorvinapi::Args<quorvinapi::PlayerIdStruct>& args) override;
  quorvinapi::PlayerCallbackResult setCaptionsEnablement(
      quorvinapi::Args<quorvinapi::CaptionsEnablementStruct>& args) override;
  quorvinapi::PlayerCallbackResult setFullscreenState(
      quorvinapi::Args<quorvinapi::FullscreenStateStruct>& args) override;
  quorvinapi::PlayerCallbackResult setCaptionSettings(
      quorvinapi::Args<quorvinapi::CaptionSettingsStruct>& args) override;
  quorvinapi::PlayerCallbackResult setPlayerSettings(
      quorvinapi::Args<quorvinapi::PlayerSettingsStruct>& args) override;
  quorvinapi::PlayerCallbackResult selectCaption(
      quorvinapi::Args<quorvinapi::CaptionStruct>& args) override;
  quorvinapi::SeekCallbackResult seek(quorvinapi::Args<quorvinapi::SeekStruct>& args) override;
  quorvinapi::DurationCallbackResult getDuration(
      quorvinapi::Args<quorvinapi::PlayerIdStruct>& args) override;
  quorvinapi::PositionCallbackResult getPosition(
      quorvinapi::Args<quorvinapi::PositionObjectStruct>& args) override;
  quorvinapi::PlayerCallbackResult setTimeStampBase(
      quorvinapi::Args<quorvinapi::SetTimeStampBaseStruct>& args) override;
  quorvinapi::PlayerCallbackResult requestReachedPositionEvent(
      quorvinapi::Args<quorvinapi::RequestReachedPositionEventStruct>& args) override;
  quorvinapi::QosCallbackResult getQos(quorvinapi::Args<quorvinapi::PlayerIdStruct>& args) override;
  quorvinapi::FontListCallbackResult getFontList() override;
  void setPlayerValues(quorvinapi::PlayerValuesStruct& params) override;

  // The window over the page's video area.
  quorvinapi::LoadWindowCallbackResult loadWindow(
      int32_t connectionId, quorvinapi::Args<quorvinapi::AttachedModeObjectStruct>& args) override;
  quorvinapi::FaldrinStatusCallbackResult closeWindow(int32_t connectionId) override;
  quorvinapi::FaldrinStatusCallbackResult showWindow() override;
  quorvinapi::FaldrinStatusCallbackResult setWindowParams(
      quorvinapi::Args<quorvinapi::WindowParamsObjectStruct>& args) override;
  void overlayInputA(quorvinapi::PageGeometryStruct& params) override;
  void overlayInputB(quorvinapi::PageGeometryStruct& params) override;
  void overlayFlag(quorvinapi::FlagStruct& params) override;
  // The overlay controller of a full start (none without a factory), its release at the
  // stop, and the end of its work.
  void createOverlay();
  void releaseOverlay();
  void stopOverlayWork();
  std::shared_ptr<OverlayController> overlayController();

  // The message relays: a page's message to the overlay page (method 35) and the overlay
  // page's message to every page (method 56).
  quorvinapi::FaldrinStatusCallbackResult relayToOverlayPage(
      quorvinapi::Args<quorvinapi::SendMessageObjectStruct>& args) override;
  quorvinapi::FaldrinStatusCallbackResult relayToPage(
      quorvinapi::Args<quorvinapi::SendMessageObjectStruct>& args) override;

  void onConnectionOpened(int32_t connectionId);
  void onConnectionClosed(int32_t connectionId);
  void endSession(int32_t connectionId);

  orbel::mox::util::MoxStatus startFull() override;
  void afterStart();
  void stop() override;

  // The overlay controller: kept and handed to the server object for the overlay link;
  // releasing it makes deliveries to the overlay page fail.
  void attachOverlayController(std::shared_ptr<OverlayController> controller);
  void releaseOverlayController();

  bool anyInitialized();
  bool anyExclusiveOwner();
  void forwardToAttachedModeService(int32_t value);
  void storeGatewayState(int32_t a, int32_t b, int32_t c, int32_t d);
  bool gatewayActive() const { return gatewayActive_; }

  // Session clean-up of a page connection.
  void releaseExclusiveUse() override;
  void stopStreams() override;
  void closeContentSession(int32_t sessionId) override;
  void releaseWindowWork() override;

  // Player events (on the player library's threads).
  void onStateChanged(int32_t player, int32_t state, int64_t position, int64_t duration,
                      int32_t durationStatus) override;
  void onSeekCompleted(int32_t player, int64_t reachedPosition, int64_t secondValue) override;
  void onValueChanged(int32_t player, float value) override;
  void reportCaptionServices(int32_t player, bool analog, bool digital, int32_t serviceCount,
                             const CaptionServiceInfo* services, int32_t count) override;
  void onPositionReached(int32_t player, int64_t position) override;
  void onTextEvent(int32_t player, const std::string& text, int64_t timeStamp) override;

  // Events of the attached-mode service.
  std::string getFlagText() override { return "true"; }
  void reportOverlayValues(int32_t first, int32_t second) override;
  void onOverlayEvent1() override;
  void onOverlayEvent2() override;

  // For tests and the player layer: the connection's record, or null.
  std::shared_ptr<quorvinapi::PageConnection> connection(int32_t connectionId);
  // The page's value of the last state a player reported.
  quorvinapi::PlayerState lastPlayerState();

 protected:
  std::weak_ptr<PresentationListener> presentationListener() override;
  std::weak_ptr<PlayerListener> playerListener() override;

 private:
  // The seek in progress: the completion event of `player` fills `result` while `waiting`.
  struct PendingSeek {
    int32_t player = 0;
    quorvinapi::SeekCallbackResult result;
    bool waiting = false;
    bool completed = false;
  };

  // The common frame of the player requests: the init test, success, the player service
  // (when `usesPlayer`), then `body` (player, result) with its failures in the header.
  template <class Result, class Body>
  Result playerRequest(Result result, bool usesPlayer, Body&& body);
  quorvinapi::PlayerCallbackResult playerCall(int32_t player,
                                              void (PlayerControl::*operation)(int32_t));
  void seekSteps(PendingSeek& seek, const quorvinapi::SeekStruct& params);
  void forgetPlayer(int32_t connectionId, int32_t player);

  void endSessionLocked(int32_t connectionId);
  void joinShutdownWorker();

  std::recursive_mutex apiMutex_;  // the connection map and what its records hold
  std::map<int32_t, std::shared_ptr<quorvinapi::PageConnection>> connections_;
  std::mutex joinMutex_;    // held by whoever waits for, or replaces, the shutdown worker
  std::mutex workerMutex_;  // the shutdown worker's handle
  std::thread shutdownWorker_;
  bool gatewayActive_ = false;
  int32_t gatewayState_[4] = {0, 0, 0, 0};

  std::mutex eventMutex_;  // what the player events leave behind
  std::condition_variable seekCompleted_;
  std::shared_ptr<PendingSeek> pendingSeek_;
  quorvinapi::PlayerState lastPlayerState_ = quorvinapi::PlayerState::stopped;
  int32_t captionServicesPlayer_ = 0;
  bool captionServicesReported_ = false;
  std::vector<quorvinapi::CaptionServiceStruct> captionServices_;

  std::mutex overlayMutex_;
  std::shared_ptr<OverlayController> overlay_;
  // The last window request that reached the controller (one for all connections).
  struct WindowRequest {
    quorvinapi::Opt<std::string> text;
    int32_t mode = -1;
    std::string parameters;  // the window parameters as JSON text ("" when absent)
  };
  std::mutex windowMutex_;
  std::optional<WindowRequest> lastWindowRequest_;
};
