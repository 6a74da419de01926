#include "server/catalogue/AssetList.h"

#include "common/Exceptions.h"
#include "common/MoxConfig.h"
#include "common/Uri.h"
#include "platform/Files.h"
#include "server/catalogue/AssetTable.h"
#include "server/catalogue/CatalogueNames.h"
#include "server/catalogue/ImportTypes.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <limits>

namespace varn {

using orbel::mox::util::MoxStatus;
using orbel::mox::util::MoxStatusExceptionWrapper;
using orbel::mox::util::MoxStatusVal;

namespace {

MoxStatus status(int severity, int code) { return makeComponentStatus(severity, code); }

std::mutex& counterMutex() {
  static std::mutex mutex;
  return mutex;
}
int32_t& localIdCounter() {
  static int32_t counter = 0;
  return counter;
}

// Raises the process-wide counter to at least `floor`; it never goes down.
void raiseLocalIdTo(int32_t floor) {
  std::lock_guard lock(counterMutex());
  if (localIdCounter() < floor) localIdCounter() = floor;
}

std::mutex& unavailableMutex() {
  static std::mutex mutex;
  return mutex;
}
MoxStatus& unavailableSlot() {
  static MoxStatus value(MoxStatusVal(3, 14, 10));
  return value;
}
void setUnavailableCode(uint32_t code) {
  std::lock_guard lock(unavailableMutex());
  unavailableSlot() = MoxStatus(MoxStatusVal(3, 14, code));
}

// Whether `path` lies strictly inside `folder`, both made absolute and canonical; the last
// component of `path` stays as it is, so a link there is removed as a link, never followed.
bool strictlyInside(const std::string& path, const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (path.empty() || folder.empty()) return false;
  fs::path root = fs::canonical(folder, error);
  if (error) return false;
  fs::path target = fs::absolute(path, error).lexically_normal();
  if (error) return false;
  if (target.has_filename() == false) target = target.parent_path();
  const fs::path name = target.filename();
  if (name.empty() || name == "." || name == "..") return false;
  fs::path parent = fs::weakly_canonical(target.parent_path(), error);
  if (error) return false;
  const fs::path candidate = parent / name;
  auto [rootEnd, candidateAt] = std::mismatch(root.begin(), root.end(), candidate.begin(),
                                              candidate.end());
  return rootEnd == root.end() && candidateAt != candidate.end();
}

// Removes an asset's files; false when the removal was refused (outside the content folder,
// or permission denied). A path that no longer exists has nothing left to remove.
bool removeStorageTree(const std::string& path, const std::string& contentFolder) {
  if (path.empty()) return true;
  if (!strictlyInside(path, contentFolder)) return false;
  int error = sentrava::platform::removeTree(path);
  if (error == 0 || error == ENOENT) return true;
  if (error == EACCES || error == EPERM) return false;
  sentrava::platform::removeTree(path);  // once more; whatever it gives, the result is true
  return true;
}

bool isOpenedScheme(const std::string& scheme) { return scheme == "file" || scheme == "vod"; }

}  // namespace

void deferStatusWrites() { deferredStatusWrites() = true; }

MoxStatus assetListUnavailableStatus() {
  std::lock_guard lock(unavailableMutex());
  return unavailableSlot();
}

// --- iterator ---------------------------------------------------------------------------------

AssetIterator::AssetIterator(std::shared_ptr<AssetListState> state) : state_(std::move(state)) {
  if (state_) position_ = state_->assets.begin();
}

bool AssetIterator::hasNext() const { return state_ && position_ != state_->assets.end(); }

Asset AssetIterator::next() {
  if (!hasNext()) return Asset();
  return *position_++;
}

// --- lookups ----------------------------------------------------------------------------------

size_t AssetList::size() const {
  if (!state_) return 0;
  std::lock_guard lock(state_->lock);
  return state_->assets.size();
}

MoxStatus AssetList::find(const std::function<bool(const Asset&)>& predicate, Asset& out) const {
  out = Asset();
  if (!state_) return status(3, 1);
  std::lock_guard lock(state_->lock);
  for (const Asset& asset : state_->assets) {
    if (predicate(asset)) {
      out = asset;
      return componentSuccessStatus();
    }
  }
  return status(3, 3);
}

MoxStatus AssetList::findByPlaybackUri(const std::string& key, Asset& out) const {
  const std::string encoded = uriPercentEncode(key);
  return find([&](const Asset& asset) { return asset.getPlaybackUri() == encoded; }, out);
}

MoxStatus AssetList::findByImportUrl(const std::string& key, Asset& out) const {
  const std::string encoded = uriPercentEncode(key);
  return find([&](const Asset& asset) { return asset.getImportUrl() == encoded; }, out);
}

MoxStatus AssetList::findByRecordId(uint32_t key, Asset& out) const {
  return find([&](const Asset& asset) { return static_cast<uint32_t>(asset.getRecordId()) == key; },
              out);
}

MoxStatus AssetList::findByObjectId(const std::string& key, Asset& out) const {
  return find([&](const Asset& asset) { return asset.getObjectId() == key; }, out);
}

// --- changes ----------------------------------------------------------------------------------

int32_t AssetList::nextLocalId() {
  std::lock_guard lock(counterMutex());
  return localIdCounter()++;
}

Asset AssetList::createAsset(int32_t extraKind) {
  if (!state_ || state_->database) return Asset();
  const int32_t id = nextLocalId();
  Asset asset(std::make_shared<AssetRecord>(state_->importType, id,
                                            state_->name + "/id_" + std::to_string(id), extraKind));
  std::lock_guard lock(state_->lock);
  state_->assets.push_back(asset);
  return asset;
}

MoxStatus AssetList::addAsset(int32_t recordId, const std::string& assetId,
                              const std::string& extraText6, const std::string& extraText1,
                              const std::string& title, int32_t duration,
                              const std::string& category, const std::string& extraText2,
                              const std::string& extraText3, uint64_t size,
                              const std::string& quality, int32_t qualityUnit,
                              const std::string& extraText5, int32_t extraKind, Asset& out) {
  return addAsset(recordId, assetId, extraText6, extraText1, title, duration, category, extraText2,
                  extraText3, size, quality, qualityUnit, std::string(), extraText5, extraKind,
                  out);
}

MoxStatus AssetList::addAsset(int32_t recordId, const std::string& assetId,
                              const std::string& extraText6, const std::string& extraText1,
                              const std::string& title, int32_t duration,
                              const std::string& category, const std::string& extraText2,
                              const std::string& extraText3, uint64_t size,
                              const std::string& quality, int32_t qualityUnit,
                              const std::string& userData, const std::string& extraText5,
                              int32_t extraKind, Asset& out) {
  out = Asset();
  if (!state_ || !state_->database) return assetListUnavailableStatus();
  if ((qualityUnit != 0 && qualityUnit != 1) || extraKind < 0 || extraKind > 5)
    return status(3, 4);
  AssetRow row;
  row.recordId = static_cast<uint32_t>(recordId != 0 ? recordId : nextLocalId());
  row.assetId = assetId;
  row.extraText6 = extraText6;
  row.extraText1 = extraText1;
  row.title = title;
  row.duration = static_cast<uint32_t>(duration);
  row.category = category;
  row.extraText2 = extraText2;
  row.extraText3 = extraText3;
  row.size = size;
  row.userData = userData;
  row.extraText5 = extraText5;
  row.quality = quality + "_" + qualityUnitName(qualityUnit);
  row.extraKind = extraKindName(extraKind);
  try {
    insertAssetRow(*state_->database, row);
  } catch (const MoxStatusExceptionWrapper& error) {
    return error.getStatus();
  }
  // An id the caller chose keeps the counter above it too.
  raiseLocalIdTo(static_cast<int32_t>(row.recordId) + 1);
  Asset asset(std::make_shared<AssetRecord>(state_->importType, state_->database, row));
  asset.record()->status = 1;
  {
    std::lock_guard lock(state_->lock);
    state_->assets.push_back(asset);
  }
  out = asset;
  assetChangeNotifier::instance().notify(&AssetChangeListener::onAssetChanged, state_->importType);
  return componentSuccessStatus();
}

MoxStatus AssetList::removeAsset(const std::string& objectId) {
  if (!state_) return assetListUnavailableStatus();
  Asset asset;
  if (findByObjectId(objectId, asset).first.getSeverity() != 0) return status(3, 3);
  if (state_->database) {
    const std::string folder = state_->contentFolder ? *state_->contentFolder : std::string();
    if (!removeStorageTree(asset.getPath(), folder) && state_->name == names::kDefaultList)
      return status(3, 8);
    try {
      removeAssetRow(*state_->database, objectId);
      assetChangeNotifier::instance().notify(&AssetChangeListener::onAssetChanged,
                                             state_->importType);
    } catch (const MoxStatusExceptionWrapper& error) {
      return error.getStatus();
    }
  }
  std::lock_guard lock(state_->lock);
  state_->assets.remove(asset);
  return componentSuccessStatus();
}

void AssetList::flushDeferredWrites() {
  if (!deferredStatusWrites().exchange(false) || !state_) return;
  std::list<Asset> assets;
  {
    std::lock_guard lock(state_->lock);
    assets = state_->assets;
  }
  for (const Asset& asset : assets) {
    AssetRecord& record = *asset.record();
    assetChangeNotifier::instance().notify(&AssetChangeListener::onAssetChanged, record.importType);
    if (!record.database) continue;
    try {
      setAssetStatus(record.database, static_cast<uint32_t>(record.recordId),
                     assetStatusName(record.status));
      setAssetPriority(record.database, static_cast<uint32_t>(record.recordId),
                       std::to_string(record.priority));
    } catch (const MoxStatusExceptionWrapper&) {
      // As the setters do: the value stays in memory; the next change writes it again.
    }
  }
}

void AssetList::relocateStorage(AssetList& list) {
  const std::string current = getUserDataFile();
  const std::string previous = *MoxConfig::optionalString(names::kStorageRootKey, "");
  MoxConfig::set(names::kStorageRootKey, current);
  if (!list.state_ || previous == current) return;
  std::list<Asset> assets;
  {
    std::lock_guard lock(list.state_->lock);
    assets = list.state_->assets;
  }
  for (Asset& asset : assets) {
    std::string from = previous;
    if (from.empty()) {
      const size_t cut = std::to_string(asset.getRecordId()).size() + 1;
      const std::string& path = asset.getPath();
      from = path.size() > cut ? path.substr(0, path.size() - cut) : std::string();
      if (from.empty() || from == current) continue;
    }
    asset.setPath(replaceAll(asset.getPath(), from, current));
    asset.setExtraText4(replaceAll(asset.getExtraText4(), from, current));
  }
}

MoxStatus AssetList::open(const std::string& location, int& sqliteCode) {
  sqliteCode = 0;
  std::string path;
  try {
    orbel::util::Uri uri(location);
    if (!isOpenedScheme(uri.scheme())) return status(3, 4);
    path = uri.path();
  } catch (const orbel::util::BaseException&) {
    return status(3, 4);
  }
  try {
    state_->database = openAssetDatabase(path);
    // New ids start above every stored one, in this database and in any opened before it.
    raiseLocalIdTo(maxRecordId(*state_->database) + 1);
    auto rows = listAssets(*state_->database)->openIterator();
    for (; rows->hasCurrent(); rows->advance()) {
      std::shared_ptr<AssetRow> row = readAssetRow(*rows->current());
      state_->assets.emplace_back(
          std::make_shared<AssetRecord>(state_->importType, state_->database, *row));
    }
    return componentSuccessStatus();
  } catch (const AssetTableError& error) {
    sqliteCode = error.sqliteCode();
    state_->database.reset();
    state_->assets.clear();
    const uint32_t code = error.getStatus().first.getCode();
    if (code == 11 || code == 12) {
      setUnavailableCode(code);
      return error.getStatus();
    }
    return status(3, 10);
  } catch (const orbel::sqlite_error& error) {
    sqliteCode = error.code();
  } catch (...) {
  }
  state_->database.reset();
  state_->assets.clear();
  return status(3, 10);
}

// --- library ----------------------------------------------------------------------------------

AssetLibrary::ListIterator::ListIterator(std::map<std::string, AssetList> lists)
    : lists_(std::move(lists)), position_(lists_.begin()) {}

std::pair<std::string, AssetList> AssetLibrary::ListIterator::next() {
  if (position_ == lists_.end()) return {};
  return *position_++;
}

AssetLibrary::AssetLibrary()
    : lists_(std::make_shared<std::map<std::string, AssetList>>()),
      contentFolder_(std::make_shared<std::string>()) {}

void AssetLibrary::setContentFolder(const std::string& folder) { *contentFolder_ = folder; }

MoxStatus AssetLibrary::createList(const std::string& name, const std::string& importType,
                                   AssetList& out) {
  if (name.empty()) return status(3, 4);
  if (lists_->count(name)) return status(3, 7);
  auto state = std::make_shared<AssetListState>();
  state->name = name;
  state->importType = importType;
  state->contentFolder = contentFolder_;
  out = AssetList(state);
  (*lists_)[name] = out;
  return componentSuccessStatus();
}

MoxStatus AssetLibrary::openList(const std::string& name, const std::string& location,
                                 bool relocate, AssetList& out) {
  out = AssetList();
  if (name.empty()) return status(3, 4);
  if (lists_->count(name)) return status(3, 7);
  auto state = std::make_shared<AssetListState>();
  state->name = name;
  state->importType = DOWNLOAD_IMPORT_TYPE::name();
  state->contentFolder = contentFolder_;
  AssetList list(state);
  int sqliteCode = 0;
  MoxStatus result = list.open(location, sqliteCode);
  if (result != componentSuccessStatus() &&
      (sqliteCode == SQLITE_CORRUPT || sqliteCode == SQLITE_NOTADB)) {
    // Only a file that is not an asset database is moved aside (never deleted), and a new,
    // empty one takes its place. A busy lock, a full disk or a refused access keeps the file.
    const std::string file = orbel::util::Uri(location).path() + names::kDatabaseSuffix;
    if (std::rename(file.c_str(), (file + names::kDamagedSuffix).c_str()) == 0)
      result = list.open(location, sqliteCode);
  }
  if (result != componentSuccessStatus()) return result;
  (*lists_)[name] = list;
  out = list;
  if (relocate) AssetList::relocateStorage(out);
  return result;
}

MoxStatus AssetLibrary::getList(const std::string& name, AssetList& out) const {
  out = AssetList();
  if (name.empty()) return status(3, 4);
  auto found = lists_->find(name);
  if (found == lists_->end()) return assetListUnavailableStatus();
  out = found->second;
  return componentSuccessStatus();
}

MoxStatus AssetLibrary::findInAllLists(const Lookup& lookup, Asset& out) const {
  MoxStatus result = status(3, 3);
  out = Asset();
  for (const auto& [name, list] : *lists_) {
    result = lookup(list, out);
    if (result == componentSuccessStatus()) break;
  }
  return result;
}

MoxStatus AssetLibrary::findByImportUrlInAll(const std::string& key, Asset& out) const {
  return findInAllLists(
      [&](const AssetList& list, Asset& asset) { return list.findByImportUrl(key, asset); }, out);
}

MoxStatus AssetLibrary::findByRecordIdInAll(uint32_t key, Asset& out) const {
  return findInAllLists(
      [&](const AssetList& list, Asset& asset) { return list.findByRecordId(key, asset); }, out);
}

MoxStatus AssetLibrary::findInDefaultList(uint32_t recordId, Asset& out) const {
  out = Asset();
  AssetList list;
  if (getList(names::kDefaultList, list).first.getSeverity() != 0) return status(3, 3);
  return list.findByRecordId(recordId, out);
}

void AssetLibrary::clearAllExceptDefault() {
  for (auto& [name, list] : *lists_) {
    if (name == names::kDefaultList || !list.state()) continue;
    std::lock_guard lock(list.state()->lock);
    list.state()->assets.clear();
  }
}

void AssetLibrary::persistTransferProgress(const std::string& name) {
  AssetList list;
  if (getList(name, list).first.getSeverity() != 0) return;
  for (AssetIterator assets = list.iterator(); assets.hasNext();) assets.next().persistTransferProgress();
}

AssetLibrary::ListIterator AssetLibrary::listIterator() const { return ListIterator(*lists_); }

}  // namespace varn
