#pragma once
// The content directory as the API object uses it: the catalogue of assets, the transfer
// queues of the download sources and the content sessions. The catalogue's content-directory
// service (server/catalogue/ContentDirectoryService.h) implements it and a full start creates
// one; before a full start (or after a light one) the operations that need it answer "not
// started" (3, 16, 1049084).
//
// Failures are MoxStatusExceptionWrapper unless an operation returns a status.

#include "common/MoxStatus.h"
#include "server/catalogue/AssetInfoRecord.h"
#include "server/catalogue/MediaTrackInfo.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quorvinapi {

// The source types of the content directory: 0 to 3 name one source, 4 all of them.
inline constexpr int kAllSources = 4;

// One asset of the catalogue (or one transfer of a queue): a copy of the values of the
// catalogue's asset record (varn::Asset), under the API object's names.
struct CatalogueAssetRecord {
  std::string firstText;                // assetId
  uint64_t size = 0;                    // size, bytes
  uint32_t number = 0;                  // duration
  std::string secondText;               // extraText5 (the metadata object, "{}" when none)
  orbel::mox::util::MoxStatus status;   // statusDetail
  int32_t state = 0;                    // status index
  uint32_t progress = 0;                // transferredDuration
  std::string dateText;                 // expiresAt: UTC, ISO 8601
  std::string path;                     // path
  std::string thirdText;                // extraText4 (the playlist path)
  uint32_t value = 0;                   // priority
  int32_t assetId = 0;                  // recordId
  uint64_t secondSize = 0;              // transferredBytes
  int32_t sourceType = 5;               // extraKind; 5: the record is empty
  std::string lastText;                 // extraText6 (the content key)
};

// The state (status index) of an asset whose transfer failed, the one state from which a
// transfer restarts.
inline constexpr int32_t kFailedAssetState = 3;

// The session kind whose session plays a catalogue item by its handle (startItemSession);
// the API object asks stopSession to stop it as kind 0.
inline constexpr int32_t kItemSessionKind = 3;

// One request through the content directory: prepared, started, moved and released.
struct ContentRequestRecord {
  std::string requestTypeText;
  int32_t sessionKind = 0;
  uint32_t itemHandle = 0;  // kItemSessionKind
  orbel::mox::util::MoxStatus status;
  std::string keyText;  // set once the request is prepared
  std::string requestText;
  int32_t requestNumber = 0;
  int32_t assetId = 0;
  int32_t sourceType = 0;
  std::string contentText;
  bool requested = false;
};

// A content record of a catalogue query: the catalogue's API asset record (its asset id is
// getRecordId(), its key text the object id, its request text the importUrl).
using ContentRecord = varn::AssetInfoRecord;

// A video level of a track description.
using VideoVariant = varn::VideoLevel;
using TrackList = std::vector<std::pair<std::string, std::string>>;  // (language, name)
inline constexpr int kAudioTracks = 1;
inline constexpr int kSubtitleTracks = 2;

class ContentDirectory {
 public:
  virtual ~ContentDirectory() = default;

  // The two shut-down steps, in this order; neither fails.
  virtual void shutdownSessions() = 0;
  virtual void shutdownSources() = 0;

  // Content sessions. Every started session is reported exactly once through
  // ContentDirectoryListener::onContentSessionResult, possibly on another thread.
  virtual bool hasSession(int32_t sessionId) = 0;
  virtual void stopSession(int32_t kind, int32_t sessionId) = 0;
  virtual std::string sessionText(int32_t sessionId) = 0;
  virtual void releaseSessionByText(const std::string& text) = 0;
  virtual void prepareRequest(orbel::mox::util::MoxStatus& status, ContentRequestRecord& request,
                              const std::map<std::string, std::string>& attributes) = 0;
  virtual std::string startSession(const std::string& url, const std::string& requestText,
                                   int32_t id, const std::string& text) = 0;
  virtual void startItemSession(ContentRequestRecord& request, int32_t sessionId,
                                const std::string& text) = 0;
  virtual std::string sessionResultText(int32_t requestNumber) = 0;
  virtual void setSessionFlag(bool flag) = 0;
  virtual std::vector<std::string> sessionData(int32_t sessionId) = 0;  // byte strings
  virtual std::vector<VideoVariant> sessionVariants(int32_t sessionId) = 0;
  virtual std::map<int, TrackList> sessionTrackLists(int32_t sessionId) = 0;

  // Items and sources.
  virtual orbel::mox::util::MoxStatus rulesDocument(const std::string& itemId,
                                                    std::string& document) = 0;
  virtual orbel::mox::util::MoxStatus itemStatus(int selector, const std::string& item) = 0;
  virtual void refreshSources() = 0;

  // The catalogue (its asset store).
  virtual orbel::mox::util::MoxStatus readAssetRecord(int32_t assetId,
                                                      CatalogueAssetRecord& record) = 0;
  virtual orbel::mox::util::MoxStatus queryCatalogue(const std::string& query,
                                                     std::vector<CatalogueAssetRecord>& assets) = 0;
  virtual orbel::mox::util::MoxStatus queryAssets(const std::string& query,
                                                  std::vector<ContentRecord>& records) = 0;
  virtual void createAssetRecord(ContentRequestRecord& request) = 0;
  virtual orbel::mox::util::MoxStatus storeAssetMetadata(int32_t assetId,
                                                         const std::string& base64Metadata) = 0;

  // Transfers.
  virtual orbel::mox::util::MoxStatus transferCommandById(const std::string& assetId) = 0;
  virtual bool hasTransfer(int32_t assetId) = 0;
  virtual void moveTransferLater(const ContentRequestRecord& request) = 0;
  virtual void moveTransferEarlier(const ContentRequestRecord& request) = 0;
  virtual void moveTransferToFront(const ContentRequestRecord& request) = 0;
  virtual bool isAssetInUse(const std::string& assetId) = 0;
  virtual void deleteAll(int sourceType) = 0;
  virtual int32_t queueLength(int sourceType) = 0;
  virtual std::vector<CatalogueAssetRecord> queueContents(int sourceType) = 0;
  virtual orbel::mox::util::MoxStatus restartTransfer(int32_t assetId, int32_t second,
                                                      int32_t third) = 0;
  virtual bool canDownload() = 0;
  virtual bool canRequest() = 0;
  virtual void setProgressReportStep(int sourceType, uint8_t step) = 0;

  // The three download-policy switches of a source type.
  virtual void enableSwitch0(int sourceType) = 0;
  virtual void disableSwitch0(int sourceType) = 0;
  virtual bool querySwitch0(int sourceType) = 0;
  virtual void enableSwitch1(int sourceType) = 0;
  virtual void disableSwitch1(int sourceType) = 0;
  virtual bool querySwitch1(int sourceType) = 0;
  virtual void enableSwitch2(int sourceType) = 0;
  virtual void disableSwitch2(int sourceType) = 0;
  virtual bool querySwitch2(int sourceType) = 0;
};

// What the content directory reports to its owner, the API object.
class ContentDirectoryListener {
 public:
  virtual ~ContentDirectoryListener() = default;
  virtual void onContentSessionResult(int32_t sessionId,
                                      const orbel::mox::util::MoxStatus& status) = 0;
  virtual void onItemTexts(int32_t item, const std::string& text, const std::string& second) = 0;
  virtual void onItemValue(int32_t item, int32_t value) = 0;
  virtual void onItemBytes(int32_t item, std::shared_ptr<std::vector<uint8_t>> bytes) = 0;
  virtual void onItemObject(int32_t item, int32_t value, std::shared_ptr<void> object) = 0;
  virtual void onItemStatus(int32_t item, const orbel::mox::util::MoxStatus& status) = 0;
  virtual void onServiceStatus(const orbel::mox::util::MoxStatus& status) = 0;
  virtual void onServiceStatusWord(int32_t ignored, const orbel::mox::util::MoxStatus& status) = 0;
  virtual void onCatalogueDate(int32_t assetId, const std::string& dateText) = 0;
  virtual void onTransferProgress(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f,
                                  int32_t g) = 0;
  virtual void onDownloadState(int32_t assetId, uint32_t statusWord) = 0;
  virtual void onQueueState(int32_t source, int32_t queueState, int32_t suspendReason) = 0;
  // Transfers are running (the content directory's worker says so now and then).
  virtual void onTransfersActive(int32_t) {}
};

// How a full start makes the content directory (the catalogue sets it; tests set fakes).
// Without a factory, or when it gives null, a full start has no content directory.
using ContentDirectoryFactory =
    std::function<std::shared_ptr<ContentDirectory>(ContentDirectoryListener& owner)>;
void setContentDirectoryFactory(ContentDirectoryFactory factory);
ContentDirectoryFactory contentDirectoryFactory();

}  // namespace quorvinapi
