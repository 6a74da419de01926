#pragma once
// The player layer of the API implementation: the player service (the loaded player library
// with its manager), the operations that go straight to the player manager (create and
// destroy a player, statistics, adaptive-bitrate limits, audio language, subtitles) and the
// status events of the players.
//
// The player service is held by a shared pointer under the layer's mutex: every user takes
// its own reference, so stopping the service while a request runs leaves that request a
// live loader, and the manager is deleted when the last reference goes.

#include "kestrix/PlayerControlLoader.h"
#include "kestrix/QuorvinAPIImpl.h"

#include <memory>
#include <mutex>

namespace quorvinapi {

class QuorvinPlayerAPIImpl : public QuorvinAPIImpl, public virtual PlayerStatusListener {
 public:
  QuorvinPlayerAPIImpl(QuorvinAPICallbacks* callbacks, bool flag, std::string brand, int mode);
  ~QuorvinPlayerAPIImpl() override;

  // Creates a player with the creation words of this object, then applies the record's
  // subtitle and audio languages; a player whose languages fail is destroyed again.
  virtual PlayerCallbackResult createPlayer(const CreatePlayerObjectStruct& params);
  virtual PlayerCallbackResult destroyPlayer(const PlayerIdStruct& params);
  using QuorvinAPIImpl::createPlayer;
  using QuorvinAPIImpl::destroyPlayer;

  RequestStatisticsCallbackResult requestStatistics(Args<PlayerIdStruct>& args) override;
  PlayerCallbackResult setAbrSettings(Args<SetAbrSettingsStruct>& args) override;
  PlayerCallbackResult setAudioLanguage(Args<AudioLanguageStruct>& args) override;
  PlayerCallbackResult enableSubtitles(Args<EnableSubtitlesStruct>& args) override;

  bool isPlayerOptionSet() const { return playerOptions_.words[1] != 0; }

  // The player service: loaded on first use, never more than one.
  void loadPlayerLibrary();
  void ensurePlayerLibrary() { loadPlayerLibrary(); }
  void unloadPlayerLibrary();
  std::shared_ptr<PlayerControlLoader> getPlayerService();
  // The service when it is loaded (never loads it).
  std::shared_ptr<PlayerControlLoader> loadedPlayerService();
  // Hands a status to the player library when it is loaded; every failure is swallowed.
  void forwardStatusToPlayer(orbel::mox::util::MoxStatus status);

  // Terminates the players and drops the service, then stops the base layer.
  void stop() override;

  // Status events of the players (on the player library's threads).
  void onPlayerStatus(int32_t player, orbel::mox::util::MoxStatusVal status,
                      orbel::mox::util::MoxStatusVal cause) override;
  void onPlayerValue(int32_t player, int32_t value) override;
  void onPlayerData(int32_t player, int32_t value, const std::string& extraText,
                    const std::vector<uint8_t>* bytes, const std::string& text) override;
  void onMediaInfo(int32_t player, const std::string& description) override;

 protected:
  // Raises one event on the client-event interface (when there is one); nothing it throws
  // goes back to the thread that reported the event.
  template <class Body>
  void raiseEvent(const char* what, Body&& body) {
    if (!callbacks_) return;
    try {
      body(*callbacks_);
    } catch (...) {
      eventNotRaised(what);
    }
  }
  static void eventNotRaised(const char* what);

  // The two listeners the player library reports to (the most-derived object holds them).
  virtual std::weak_ptr<PresentationListener> presentationListener() = 0;
  virtual std::weak_ptr<PlayerListener> playerListener() = 0;

 private:
  std::mutex libraryMutex_;
  std::shared_ptr<PlayerControlLoader> library_;
  const PlayerCreationRecord playerOptions_{{1, 0, 1, 2}};
};

}  // namespace quorvinapi
