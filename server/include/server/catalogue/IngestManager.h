#pragma once
// What the catalogue needs of the transfer manager: the front of one transfer engine, the
// transfer session handle both engines share, the callbacks through which an engine reports,
// and the vocabulary those callbacks carry. The transfer manager implements the engines; the
// content-directory service makes one per source type (0 and 1) through an IngestEngineFactory.

#include "common/MoxStatus.h"
#include "server/catalogue/Asset.h"
#include "server/catalogue/MediaTrackInfo.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace varn {

class AssetList;

// The transfer manager both engines share (server/transfer/XferManager.h); the catalogue
// only holds it.
class XferManager;
using TransferManagerHandle = std::shared_ptr<XferManager>;

}  // namespace varn

// The state of one transfer (0 to 7).
enum class TransferStatus : int32_t {
  None = 0, Queued, Started, Progressing, Paused, Completed, Failed, Removed
};

namespace QuorvinTypes {
enum class SourceType : int32_t { Network = 0, HomeDevice, CloudRecording, LocalRecording };
enum class QueueState : int32_t { Unknown = -1, Idle = 0, Running = 1 };
enum class SuspendReason : int32_t {
  None = 0, User, Network, Storage, Battery, Schedule, Policy
};
struct HTTPHeader {
  std::string name, value;
};
}  // namespace QuorvinTypes

namespace varn {

using orbel::mox::util::MoxStatus;
using orbel::mox::util::MoxStatusVal;

// How an engine reports; both engines get copies of one record.
struct TransferCallbacks {
  std::function<void(MoxStatus)> onServiceStatus;
  std::function<void(int32_t, uint32_t, TransferStatus)> onTransferStatus;
  std::function<void(int32_t, uint64_t, uint64_t, uint32_t, uint32_t)> onTransferProgress;
  std::function<void(uint32_t, const MoxStatus&)> onTransferError;
  std::function<void(uint32_t, std::shared_ptr<std::vector<uint8_t>>, uint32_t)> onTransferData;
  std::function<void(uint32_t, std::shared_ptr<std::vector<QuorvinTypes::HTTPHeader>>)>
      onTransferHeaders;
  std::function<void(QuorvinTypes::SourceType, QuorvinTypes::QueueState,
                     QuorvinTypes::SuspendReason)>
      onQueueStateChanged;
  std::function<void(int32_t, const std::string&)> onTransferMessage;
  std::function<void(int32_t, MoxStatusVal, MoxStatusVal)> onTransferStatusPair;
  std::function<void(uint32_t, uint32_t, const uint8_t*, uint32_t)> onTransferChunk;
  std::function<void(uint32_t, const std::string&, const std::string&)> onTransferTexts;
  std::function<void(uint32_t, int32_t)> onTransferValue;
};

// One job of an engine, as listTransfers hands it out.
class TransferJob {
 public:
  virtual ~TransferJob() = default;
  virtual Asset asset() const = 0;
};

// The front of one transfer engine. The operations' effects lie in the transfer manager; the
// catalogue relies only on the results its callers name.
class IngestManager {
 public:
  virtual ~IngestManager() = default;
  virtual void applySetting(int32_t value) = 0;
  virtual bool assetOfTransfer(int32_t transfer, Asset& out) = 0;
  virtual bool commandA(const Asset& asset) = 0;
  virtual bool commandB(const Asset& asset) = 0;
  virtual bool commandC(const Asset& asset) = 0;
  virtual void commandByIdA(const Asset& asset, int32_t first, int32_t second, int32_t third) = 0;
  virtual void commandByIdB(const Asset& asset, int32_t first, int32_t second, int32_t third) = 0;
  virtual MoxStatus commandByIdC(MoxStatus& out, const Asset& asset) = 0;
  // (3, 16, 1049101) without transferred bytes, (3, 12, 105) when a job exists; (0, 12, 0) and
  // a new transfer number in `number` on success.
  virtual MoxStatus commandWithOutput(MoxStatus& out, const Asset& asset, int32_t first,
                                      int32_t second, int32_t& number) = 0;
  virtual MoxStatus defaultListCommand(MoxStatus& out, const Asset& asset, int32_t first,
                                       int32_t second) = 0;
  // True at once when the engine's drain wait is 0; false only when an ending was queued and
  // the wait ran out.
  virtual bool drainTransfers() = 0;
  virtual void dropJob(const std::string& objectId) = 0;
  virtual void dropJobRecord(const std::string& objectId) = 0;
  virtual bool dropPending(const std::string& objectId) = 0;
  virtual bool hasActiveTransfers() = 0;
  virtual bool hasQueuedTransfers() = 0;
  virtual bool hasTransferFor(const Asset& asset) = 0;
  virtual bool holdsJob(const std::string& objectId) = 0;
  virtual bool holdsPending(const std::string& objectId) = 0;
  virtual bool isAssetInTransfer(const std::string& objectId) = 0;
  virtual uint32_t jobCount() = 0;
  virtual bool knowsTransferId(int32_t transfer) = 0;
  virtual void listJobs(std::vector<std::shared_ptr<TransferJob>>& out) = 0;
  // (3, 16, 1049081) when the engine has no entry for the text.
  virtual MoxStatus lookupTransfer(MoxStatus& out, const std::string& text) = 0;
  virtual bool modeState() = 0;  // engine 0 only
  virtual int32_t queryAsset(const Asset& asset) = 0;  // -1 without a job
  virtual std::string requestA(std::string& out, const std::string& first,
                               const std::string& second) = 0;  // engine 0 only
  virtual std::string requestB(std::string& out, const std::string& first,
                               const std::string& second) = 0;  // engine 0 only
  virtual void resetView() = 0;
  virtual MoxStatus restartTransfer(MoxStatus& out, const Asset& asset) = 0;
  virtual void setFlag(bool value) = 0;
  virtual void setMode(bool value) = 0;  // engine 0 only
  virtual void setSettingA(bool value) = 0;
  virtual void setSettingB(bool value) = 0;
  virtual void setStorageUnavailable(bool value) = 0;
  virtual void setSwitch(bool value) = 0;
  virtual bool settingState() = 0;
  virtual std::string sourceCommandA(const std::string& result, const std::string& first,
                                     const std::string& third) = 0;
  virtual MoxStatus sourceCommandB(MoxStatus& out, const std::string& key,
                                   const std::string& value) = 0;
  // Writes a new transfer number to `number` at once and queues the download's start.
  virtual void startDownload(std::shared_ptr<AssetRecord> record, int32_t& number) = 0;
  virtual void startSession(const Asset& asset, int32_t first, int32_t second,
                            int32_t& number) = 0;
  virtual void stop() = 0;
  virtual bool switchState() = 0;

  // The engine's sessions, found by the caller's key (the session id the catalogue handed to
  // startSession or commandWithOutput). Each answers false when the engine has no session of
  // the key, and leaves `out` untouched then.
  virtual bool closeSessionOfKey(int32_t) { return false; }
  // The byte strings the session delivered, oldest first.
  virtual bool sessionDataOf(int32_t, std::vector<std::string>&) { return false; }
  // The variants (bit rate, width, height) a query session collected.
  virtual bool sessionVariantsOf(int32_t, std::vector<VideoLevel>&) { return false; }
  // The (group, name) lists a query session collected: 1 audio, 2 subtitles.
  virtual bool sessionTrackListsOf(
      int32_t, std::map<int, std::vector<std::pair<std::string, std::string>>>&) {
    return false;
  }
};

// Makes the engine of a source type (1: the basic engine, 0: the second engine variant) with
// the shared transfer manager, the default list and the callbacks; it returns once the
// engine's job queue is set up.
using IngestEngineFactory = std::function<std::shared_ptr<IngestManager>(
    int32_t sourceType, const TransferManagerHandle& manager, const AssetList& defaultList,
    const TransferCallbacks& callbacks)>;
// Makes the transfer manager the service hands to both engines (null: none).
using TransferManagerFactory = std::function<TransferManagerHandle()>;

// The factories the service uses; the transfer manager's library sets its own. Without an
// engine factory, engines that hold no job and start nothing (makeIdleIngestManager) stand in.
void setIngestEngineFactory(IngestEngineFactory factory);
IngestEngineFactory ingestEngineFactory();
bool hasIngestEngineFactory();
void setTransferManagerFactory(TransferManagerFactory factory);
TransferManagerFactory transferManagerFactory();
// The stand-in: holds no job, knows no transfer, starts nothing.
std::shared_ptr<IngestManager> makeIdleIngestManager();

}  // namespace varn
