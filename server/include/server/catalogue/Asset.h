#pragma once
// One asset of the media library: varn::Asset is a cheap handle that shares one AssetRecord
// with its copies. Reading never fails; a setter returns a status of component 14 and, for
// most fields, tells the asset-change listeners and writes the new value at once into the
// asset's row of its list's database (a record without a database changes only memory).

#include "common/MoxStatus.h"
#include "server/catalogue/Sqlite.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace varn {

struct AssetRow;

// A number of the record that the transfer engine changes on its threads while the catalogue
// and its callers read it on theirs: one relaxed atomic, so every read sees an old or a new
// value whole. It reads and assigns as the plain number.
template <class T>
class AssetNumber {
 public:
  AssetNumber(T value = T()) : value_(value) {}
  AssetNumber(const AssetNumber& other) : value_(other.load()) {}
  AssetNumber& operator=(const AssetNumber& other) { return *this = other.load(); }
  AssetNumber& operator=(T value) {
    value_.store(value, std::memory_order_relaxed);
    return *this;
  }
  operator T() const { return load(); }
  T load() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<T> value_;
};

// The record's last error, changed and read as the number above: both words in one atomic.
class AssetStatusDetail {
 public:
  using MoxStatus = orbel::mox::util::MoxStatus;
  AssetStatusDetail(const MoxStatus& status = MoxStatus()) : words_(pack(status)) {}
  AssetStatusDetail(const AssetStatusDetail& other) : words_(other.words_.load()) {}
  AssetStatusDetail& operator=(const AssetStatusDetail& other) {
    return *this = static_cast<MoxStatus>(other);
  }
  AssetStatusDetail& operator=(const MoxStatus& status) {
    words_.store(pack(status), std::memory_order_relaxed);
    return *this;
  }
  operator MoxStatus() const {
    const uint64_t words = words_.load(std::memory_order_relaxed);
    return MoxStatus(orbel::mox::util::MoxStatusVal(static_cast<uint32_t>(words >> 32)),
                     orbel::mox::util::MoxStatusVal(static_cast<uint32_t>(words)));
  }

 private:
  static uint64_t pack(const MoxStatus& status) {
    return uint64_t{status.first.value()} << 32 | status.second.value();
  }
  std::atomic<uint64_t> words_;
};

// The texts are set while the asset is prepared, or by the session that starts its transfer;
// the numbers and the last error change while a transfer runs.
struct AssetRecord {
  std::string importType, userData, extraText5, extraText1, assetId;
  int32_t recordId = 0;
  std::string title, category, extraText2, extraText3;
  AssetNumber<int32_t> duration = 0;
  AssetNumber<uint64_t> size = 0;
  std::string playbackUri, importUrl;
  std::shared_ptr<AssetDatabase> database;
  AssetNumber<uint64_t> transferredBytes = 0;
  AssetNumber<int32_t> transferredDuration = 0;
  std::string expiresAt;
  AssetNumber<int32_t> status = 1;
  std::string sourceUri;
  AssetNumber<int32_t> priority = 0;
  AssetStatusDetail statusDetail;
  std::string path, extraText4, quality;
  int32_t qualityUnit = 0;
  AssetNumber<int32_t> extraNumber = 0;
  std::string extraText6;
  int32_t extraKind = 0;
  std::string owner;  // the account whose download this is

  // A record made in memory (no database), or one loaded from a row of `database`.
  AssetRecord(std::string importType, int32_t recordId, std::string assetId, int32_t extraKind);
  AssetRecord(std::string importType, std::shared_ptr<AssetDatabase> database,
              const AssetRow& row);
};

// Index of a status name (first blank-delimited word; 0 when none is equal), of a kind name
// (5 when none), and the quality column split into value and unit.
int32_t assetStatusIndex(const std::string& text);
int32_t extraKindIndex(const std::string& text);
void splitQuality(const std::string& text, std::string& quality, int32_t& unit);
// The names of an index; "" / the last kind / "KBPS" for indexes out of range.
std::string assetStatusName(int32_t index);
std::string extraKindName(int32_t index);
std::string qualityUnitName(int32_t unit);
std::string statusDetailText(const orbel::mox::util::MoxStatus& status);

class Asset {
 public:
  using MoxStatus = orbel::mox::util::MoxStatus;
  Asset() = default;
  explicit Asset(std::shared_ptr<AssetRecord> record) : record_(std::move(record)) {}
  static const Asset& empty();

  bool isEmpty() const { return !record_; }
  const std::shared_ptr<AssetRecord>& record() const { return record_; }
  bool operator==(const Asset& other) const { return record_ == other.record_; }

  std::string getImportType() const;
  const std::string& getAssetId() const;
  const std::string& getTitle() const;
  const std::string& getCategory() const;
  const std::string& getExtraText2() const;
  const std::string& getExtraText3() const;
  const std::string& getExpiresAt() const;
  const std::string& getPath() const;
  const std::string& getExtraText4() const;
  const std::string& getExtraText6() const;
  const std::string& getSourceUri() const;
  const std::string& getPlaybackUri() const;
  const std::string& getImportUrl() const;
  const std::string& getQuality() const;
  const std::string& getOwner() const;
  std::string getExtraText5() const;  // "{}" when empty
  std::string getObjectId() const;
  int32_t getRecordId() const;
  int32_t getDuration() const;
  int32_t getTransferredDuration() const;
  int32_t getStatus() const;
  int32_t getPriority() const;
  int32_t getQualityUnit() const;
  int32_t getExtraKind() const;
  uint64_t getSize() const;
  uint64_t getTransferredBytes() const;
  MoxStatus getStatusDetail() const;
  uint64_t queryParameterFromSourceUri() const;

  MoxStatus setStatus(int32_t index);
  MoxStatus setPriority(int32_t priority);
  MoxStatus setExtraNumber(int32_t value);
  MoxStatus setExtraText4(const std::string& text);
  MoxStatus setExtraText5(const std::string& text);
  MoxStatus setStatusDetail(const MoxStatus& status);
  MoxStatus setExpiresAt(const std::string& text);
  MoxStatus setExtraText6(const std::string& text);
  MoxStatus setPath(const std::string& text);
  MoxStatus setSourceUri(const std::string& text);
  MoxStatus setDuration(int32_t duration);
  MoxStatus setSize(uint64_t size);
  MoxStatus setTransferredBytes(uint64_t bytes);
  MoxStatus setTransferredDuration(int32_t duration);
  MoxStatus storeTransferredBytes(uint64_t bytes);
  MoxStatus storeTransferredDuration(int32_t duration);
  MoxStatus setPlaybackUri(const std::string& text);
  MoxStatus setOwner(const std::string& text);
  MoxStatus persistTransferProgress();
  MoxStatus writeSidecarFile(const std::string& text, std::string& outPath);

 private:
  std::shared_ptr<AssetRecord> record_;
};

class AssetChangeListener {
 public:
  virtual void onAssetChanged(const std::string& importType) = 0;
  virtual ~AssetChangeListener() = default;
};

// The process-wide registry of asset-change listeners. Listeners run under its mutex.
class assetChangeNotifier {
 public:
  static assetChangeNotifier& instance();
  void add(AssetChangeListener* listener);
  void remove(AssetChangeListener* listener);
  void notify(void (AssetChangeListener::*operation)(const std::string&),
              const std::string& importType);

 private:
  std::mutex mutex_;
  std::set<AssetChangeListener*> listeners_;
};

// While set, setStatus and setPriority change memory and notify but do not write.
std::atomic<bool>& deferredStatusWrites();

}  // namespace varn
