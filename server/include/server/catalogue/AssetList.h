#pragma once
// Named asset lists and the library that registers them. A list lives in memory only or is
// backed by one SQLite file whose rows it loads when opened and which every change of one of
// its assets updates. Statuses are of component 14: (3, 1) no list, (3, 3) not found, (3, 4)
// bad name or location, (3, 7) name taken, (3, 8) files not removed, (3, 10/11/12) list
// unavailable.

#include "common/MoxStatus.h"
#include "server/catalogue/Asset.h"

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace varn {

struct AssetListState {
  std::list<Asset> assets;
  std::shared_ptr<AssetDatabase> database;
  std::string name, importType;
  std::recursive_mutex lock;
  // The folder below which the assets' files lie; removal never reaches outside it.
  std::shared_ptr<const std::string> contentFolder;
};

class AssetIterator {
 public:
  AssetIterator() = default;
  explicit AssetIterator(std::shared_ptr<AssetListState> state);
  bool hasNext() const;
  Asset next();

 private:
  std::shared_ptr<AssetListState> state_;
  std::list<Asset>::iterator position_;
};

class AssetList {
 public:
  using MoxStatus = orbel::mox::util::MoxStatus;
  AssetList() = default;
  explicit AssetList(std::shared_ptr<AssetListState> state) : state_(std::move(state)) {}
  virtual ~AssetList() = default;

  virtual MoxStatus findByPlaybackUri(const std::string& key, Asset& out) const;
  virtual MoxStatus findByImportUrl(const std::string& key, Asset& out) const;
  virtual MoxStatus findByRecordId(uint32_t key, Asset& out) const;
  virtual MoxStatus findByObjectId(const std::string& key, Asset& out) const;

  // A memory-only asset (the empty asset on a list with a database); nothing is written.
  Asset createAsset(int32_t extraKind);
  // A persistent asset: inserted into the database, then appended. recordId 0 allocates one.
  MoxStatus addAsset(int32_t recordId, const std::string& assetId, const std::string& extraText6,
                     const std::string& extraText1, const std::string& title, int32_t duration,
                     const std::string& category, const std::string& extraText2,
                     const std::string& extraText3, uint64_t size, const std::string& quality,
                     int32_t qualityUnit, const std::string& userData,
                     const std::string& extraText5, int32_t extraKind, Asset& out);
  MoxStatus addAsset(int32_t recordId, const std::string& assetId, const std::string& extraText6,
                     const std::string& extraText1, const std::string& title, int32_t duration,
                     const std::string& category, const std::string& extraText2,
                     const std::string& extraText3, uint64_t size, const std::string& quality,
                     int32_t qualityUnit, const std::string& extraText5, int32_t extraKind,
                     Asset& out);
  MoxStatus removeAsset(const std::string& objectId);
  AssetIterator iterator() const { return AssetIterator(state_); }
  void flushDeferredWrites();
  // The next local id (process-wide counter), advanced by one.
  int32_t nextLocalId();
  static void relocateStorage(AssetList& list);

  // Opens the list's database from a "file:" or "vod:" location; `sqliteCode` receives the
  // SQLite result code of a failed open (0 otherwise).
  MoxStatus open(const std::string& location, int& sqliteCode);

  bool isEmpty() const { return !state_; }
  size_t size() const;
  const std::shared_ptr<AssetListState>& state() const { return state_; }

 private:
  MoxStatus find(const std::function<bool(const Asset&)>& predicate, Asset& out) const;
  std::shared_ptr<AssetListState> state_;
};

class AssetStoreList : public AssetList {
 public:
  using AssetList::AssetList;
};

void deferStatusWrites();
orbel::mox::util::MoxStatus assetListUnavailableStatus();

class AssetLibrary {
 public:
  using MoxStatus = orbel::mox::util::MoxStatus;
  using Lookup = std::function<MoxStatus(const AssetList&, Asset&)>;

  class ListIterator {
   public:
    explicit ListIterator(std::map<std::string, AssetList> lists);
    std::pair<std::string, AssetList> next();  // the empty pair at the end

   private:
    std::map<std::string, AssetList> lists_;
    std::map<std::string, AssetList>::iterator position_;
  };

  AssetLibrary();
  MoxStatus createList(const std::string& name, const std::string& importType, AssetList& out);
  MoxStatus openList(const std::string& name, const std::string& location, bool relocate,
                     AssetList& out);
  MoxStatus getList(const std::string& name, AssetList& out) const;
  MoxStatus findInAllLists(const Lookup& lookup, Asset& out) const;
  MoxStatus findByImportUrlInAll(const std::string& key, Asset& out) const;
  MoxStatus findByRecordIdInAll(uint32_t key, Asset& out) const;
  MoxStatus findInDefaultList(uint32_t recordId, Asset& out) const;
  void clearAllExceptDefault();
  void persistTransferProgress(const std::string& name);
  ListIterator listIterator() const;
  // The content folder the lists' files must lie in (set before assets are removed).
  void setContentFolder(const std::string& folder);

 private:
  std::shared_ptr<std::map<std::string, AssetList>> lists_;
  std::shared_ptr<std::string> contentFolder_;
};

}  // namespace varn
