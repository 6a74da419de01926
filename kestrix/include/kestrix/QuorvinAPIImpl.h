#pragma once
// The base layer of the API implementation: start and stop, page initialisation, content
// sessions, catalogue requests, downloads and catalogue queries over the content directory,
// the download-policy switches, the screen saver and the installation check, and the events
// of the content directory to the pages.
//
// The content directory exists only after a full start (the catalogue's service, or what a
// test's factory gives; ContentDirectory.h);
// every operation that needs it answers "not started" (3, 16, 1049084) without it.
//
// Content sessions: one open runs at a time (openMutex_). The session table, the session in
// flight and each session's result are guarded by sessionMutex_; the open waits for its
// result on sessionResult_ for at most the open time-out ("content.session.open.timeout",
// milliseconds), after which the session is stopped and the open fails. A result that no
// open waits for goes to the pages as a notification.

#include "common/Exceptions.h"
#include "common/MoxStatus.h"
#include "kestrix/ApiMethodDefaults.h"
#include "kestrix/AttachedModeService.h"
#include "kestrix/ContentDirectory.h"
#include "kestrix/QuorvinAPICallbacks.h"
#include "server/api/DeferredCallQueue.h"
#include "server/api/ResultStatus.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorvinapi {

class KeepAwakeController;
class InstallationChecker;

// A content session as the API object keeps it: whether an open waits for its first result,
// and that result once it came.
struct ContentSession {
  bool waiting = false;
  bool resultSeen = false;
  std::optional<orbel::mox::util::MoxStatus> result;
};

// Everything an open asks for (the page's record carries the first thirteen members).
struct ContentSessionRequest {
  int32_t requestType = 0;
  int32_t kind = 0;
  int32_t mode = 0;
  Opt<std::string> text1, text2, text3;
  Opt<int32_t> flag;
  Opt<std::string> text4, text5;
  Opt<int32_t> integerA;
  Opt<std::string> text6, text7;
  Opt<uint32_t> itemHandle;
  Opt<int32_t> integerB;
  Opt<int32_t> sessionId;
  Opt<int32_t> integerC;
  static ContentSessionRequest from(const ContentSessionObjectStruct& record);
};

// Everything a download request carries, by the numbers its steps use.
struct DownloadRequest {
  // The kind of a request that only creates the asset record: no transfer starts.
  static constexpr int32_t kCreateOnlyKind = 5;
  Opt<int32_t> assetId;                                       // 1
  int32_t source = 0;                                         // 2
  int32_t mode = 0;                                           // 3
  Opt<std::string> text4, text5, text6, text7, text8, text9;  // 4 to 9
  Opt<int32_t> kind;                                          // 10
  Opt<std::string> contentAddress;                            // 11
  Opt<std::string> text12, text13, text14;                    // 12 to 14
  Opt<std::string> attributes;                                // 15, JSON
  Opt<int32_t> value16;                                       // 16
  Opt<int32_t> value17;                                       // 17
  static DownloadRequest from(const DownloadRequestObjectStruct& record);
};

// One entry of the source-switch snapshot: a source and the answers of its three queries.
struct SourceSwitchEntry {
  Opt<int32_t> source;
  std::vector<std::pair<int32_t, bool>> answers;
  bool operator==(const SourceSwitchEntry& other) const = default;
};

// The statuses of a content session's result.
orbel::mox::util::MoxStatus sessionDoneStatus();    // (0, 12, 786576)
orbel::mox::util::MoxStatus sessionDataStatus();    // (1, 12, 217)
orbel::mox::util::MoxStatus sessionFailedStatus();  // (3, 12, 204)
orbel::mox::util::MoxStatus sessionLostStatus();    // (3, 23, 11)

// Reads "major.minor[.more]" strictly; false when either number does not read.
bool parseApiVersion(const InitObjectStruct& params, int32_t& major, int32_t& minor);

class QuorvinAPIImpl : public ApiMethodDefaults, public ContentDirectoryListener {
 public:
  QuorvinAPIImpl(QuorvinAPICallbacks* callbacks, bool flag, std::string brand, int mode);
  ~QuorvinAPIImpl() override;

  // Start and stop.
  virtual orbel::mox::util::MoxStatus startFull();
  virtual orbel::mox::util::MoxStatus startLight();
  virtual void stop();
  void releaseNotificationQueue();

  // Page initialisation.
  using ApiMethodDefaults::init;
  virtual InitCallbackResult init(const InitObjectStruct& params);
  virtual InitCallbackResult initDefault();
  virtual InitCallbackResult initBasic(const InitObjectStruct& params);

  // Content sessions.
  virtual ContentSessionCallbackResult openContentSession(const ContentSessionRequest& params);
  ContentSessionStatusCallbackResult endContentSession(int32_t sessionId);
  void closeContentSession(ResultHeader& status, int32_t sessionId);
  void stopContentSession(int32_t kind, int32_t sessionId);
  // Ends every session of the table (all pages gone).
  void endAllContentSessions();
  void setOpenTimeout(std::chrono::milliseconds timeout) { openTimeout_ = timeout; }

  // Catalogue requests.
  struct BusinessRulesResult {
    std::string rules;
    ResultHeader header;
  };
  BusinessRulesResult getBusinessRules(const std::string& itemId);
  ResultHeader getContentItemStatus(const std::string& item);
  void refreshContentDirectory(ResultHeader& status);
  virtual void refreshContentSources();
  struct MinutesResult {
    ResultHeader header;
    int32_t minutes = 0;
  };
  MinutesResult minutesUntilDate(const std::string& dateText);
  // Seconds since 1997-01-01 00:00:00 UTC, 0 when unknown (the system clock unless set).
  void setTimeSource(std::function<int64_t()> source) { timeSource_ = std::move(source); }

  // Source switches.
  bool refreshSourceSwitchSnapshot();
  const std::vector<SourceSwitchEntry>& sourceSwitchSnapshot() const { return snapshot_; }

  // The screen saver and the installation check.
  AllowScreenSaverCallbackResult allowScreenSaver(
      Args<AllowScreenSaverObjectStruct>& args) override;
  CheckInstallationCallbackResult checkInstallation(
      Args<CheckInstallationObjectStruct>& args) override;

  // Downloads.
  DownloadManagerCallbackResult requestDownload(Args<DownloadRequestObjectStruct>& args) override;
  DownloadManagerCallbackResult requestDownload(const DownloadRequest& request);
  DownloadManagerCallbackResult downloadCommand(Args<DownloadingObjectStruct>& args) override;
  DownloadManagerCallbackResult retryDownload(Args<DownloadingObjectStruct>& args) override;
  DownloadManagerCallbackResult moveDownloadLater(Args<DownloadingObjectStruct>& args) override;
  DownloadManagerCallbackResult moveDownloadEarlier(Args<DownloadingObjectStruct>& args) override;
  DownloadManagerCallbackResult moveDownloadToFront(Args<DownloadingObjectStruct>& args) override;
  DownloadManagerCallbackResult deleteDownload(Args<DownloadingObjectStruct>& args) override;
  DownloadManagerCallbackResult deleteAllDownloads(Args<DeleteAllObjectStruct>& args) override;
  QueueManagerCallbackResult setProgressReportStep(
      Args<ProgressReportStepObjectStruct>& args) override;
  QueueManagerCallbackResult setDownloadPolicy(Args<DownloadPolicyObjectStruct>& args) override;
  DownloadManagerCallbackResult restartFailedDownload(int32_t assetId, int32_t second,
                                                      int32_t third);

  // Catalogue queries.
  GetAssetsCountCallbackResult countAssets(Args<AssetCountObjectStruct>& args) override;
  AssetsCallbackResult listAssets(Args<AssetListObjectStruct>& args) override;
  AssetsCallbackResult readAsset(Args<DownloadingObjectStruct>& args) override;
  DownloadManagerCallbackResult storeAssetMetadata(Args<AssetMetadataObjectStruct>& args) override;
  AssetsInfoCallbackResult assetInfo(Args<AssetInfoObjectStruct>& args) override;

  // The content directory's events.
  void onContentSessionResult(int32_t sessionId,
                              const orbel::mox::util::MoxStatus& status) override;
  void onItemTexts(int32_t item, const std::string& text, const std::string& second) override;
  void onItemValue(int32_t item, int32_t value) override;
  void onItemBytes(int32_t item, std::shared_ptr<std::vector<uint8_t>> bytes) override;
  void onItemObject(int32_t item, int32_t value, std::shared_ptr<void> object) override;
  void onItemStatus(int32_t item, const orbel::mox::util::MoxStatus& status) override;
  void onServiceStatus(const orbel::mox::util::MoxStatus& status) override;
  void onServiceStatusWord(int32_t ignored, const orbel::mox::util::MoxStatus& status) override;
  void onCatalogueDate(int32_t assetId, const std::string& dateText) override;
  void onTransferProgress(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f,
                          int32_t g) override;
  void onDownloadState(int32_t assetId, uint32_t statusWord) override;
  void onQueueState(int32_t source, int32_t queueState, int32_t suspendReason) override;

  void stopAttachedMode();
  bool restrictsPlayerKind() const { return playerKindRestriction_ != 0; }

  // The attached-mode service (empty until a full start has set it up, and in mode 0).
  std::shared_ptr<AttachedModeService> attachedModeService();
  void setAttachedModeService(std::shared_ptr<AttachedModeService> service);

  bool initialized() const { return initialized_; }
  void setInitialized(bool value) { initialized_ = value; }
  const std::string& brand() const { return brand_; }
  int mode() const { return mode_; }
  std::shared_ptr<ContentDirectory> contentDirectory();
  int32_t serviceState() const { return serviceState_; }

  // For tests: the services the constructor made.
  void setKeepAwakeController(std::shared_ptr<KeepAwakeController> controller);
  void setInstallationChecker(std::shared_ptr<InstallationChecker> checker);

 protected:
  // The content directory, or the "not started" failure when there is none.
  std::shared_ptr<ContentDirectory> requireDirectory();

  QuorvinAPICallbacks* callbacks_;
  const bool flag_;
  const std::string brand_;
  const int mode_;
  std::atomic<bool> initialized_{false};
  int32_t serviceState_ = 0;
  int32_t playerKindRestriction_ = 0;

 private:
  void setSwitch(int index, Opt<int32_t> source, bool enabled);
  bool querySwitch(int index, int32_t source);
  void deliverLateResult(int32_t sessionId, const orbel::mox::util::MoxStatus& status);
  std::vector<std::string> collectSessionData(int32_t sessionId);
  std::optional<ContentRequestRecord> lookupAsset(ResultHeader& header, int32_t assetId);
  template <class Body>
  void raise(Body&& body);

  std::mutex directoryMutex_;
  std::shared_ptr<ContentDirectory> directory_;
  std::mutex catalogueMutex_;

  std::mutex openMutex_;     // one open at a time
  std::mutex sessionMutex_;  // the table, the session in flight, the sessions' results
  std::condition_variable sessionResult_;
  int32_t sessionCounter_ = 0;
  std::map<int32_t, std::shared_ptr<ContentSession>> sessions_;
  std::string lastSessionText_;
  bool sessionFlagSetting_ = true;
  std::chrono::milliseconds openTimeout_;

  std::vector<SourceSwitchEntry> snapshot_;
  std::array<std::function<void(Opt<int32_t>, bool)>, 3> switchSetters_;
  std::array<std::function<bool(int32_t)>, 3> switchQueries_;
  std::function<int64_t()> timeSource_;

  std::shared_ptr<DeferredCallQueue> notificationQueue_;
  std::mutex servicesMutex_;
  std::shared_ptr<KeepAwakeController> keepAwake_;
  std::shared_ptr<InstallationChecker> installationChecker_;

  std::mutex attachedModeMutex_;
  std::shared_ptr<AttachedModeService> attachedMode_;
};

}  // namespace quorvinapi
