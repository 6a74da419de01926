#include "server/catalogue/Asset.h"

#include "common/Exceptions.h"
#include "common/MoxConfig.h"
#include "server/catalogue/AssetTable.h"
#include "server/catalogue/CatalogueNames.h"
#include "server/catalogue/ImportTypes.h"

#include <charconv>
#include <fstream>
#include <sstream>

namespace varn {

using orbel::mox::util::MoxStatus;
using orbel::mox::util::MoxStatusExceptionWrapper;
using orbel::mox::util::MoxStatusVal;

namespace {
const std::string& emptyText() {
  static const std::string text;
  return text;
}

std::string firstWord(const std::string& text) {
  std::istringstream words(text);
  std::string word;
  words >> word;
  return word;
}

MoxStatus emptyHandleStatus() { return makeComponentStatus(3, 1); }
MoxStatus setterFailedStatus() { return makeComponentStatus(1, 10); }
}  // namespace

int32_t assetStatusIndex(const std::string& text) {
  const std::string word = firstWord(text);
  for (size_t index = 1; index < names::kAssetStatusNames.size(); ++index)
    if (word == names::kAssetStatusNames[index]) return static_cast<int32_t>(index);
  return 0;
}

int32_t extraKindIndex(const std::string& text) {
  std::istringstream words(text);
  std::string word, more;
  if (!(words >> word) || (words >> more)) return 5;
  for (size_t index = 0; index < names::kExtraKindNames.size(); ++index)
    if (word == names::kExtraKindNames[index]) return static_cast<int32_t>(index);
  return 5;
}

void splitQuality(const std::string& text, std::string& quality, int32_t& unit) {
  quality = text;
  unit = 0;
  const size_t mark = text.find('_');
  if (mark == std::string::npos || text.find('_', mark + 1) != std::string::npos) return;
  const std::string value = text.substr(0, mark), name = text.substr(mark + 1);
  std::istringstream words(name);
  std::string word, more;
  if (value.empty() || name.empty() || !(words >> word) || (words >> more)) return;
  quality = value;
  for (size_t index = 0; index < names::kQualityUnitNames.size(); ++index)
    if (name == names::kQualityUnitNames[index]) unit = static_cast<int32_t>(index);
}

std::string assetStatusName(int32_t index) {
  return index >= 0 && static_cast<size_t>(index) < names::kAssetStatusNames.size()
             ? names::kAssetStatusNames[static_cast<size_t>(index)]
             : "";
}

std::string extraKindName(int32_t index) {
  return index >= 0 && static_cast<size_t>(index) < names::kExtraKindNames.size()
             ? names::kExtraKindNames[static_cast<size_t>(index)]
             : names::kExtraKindNames.back();
}

std::string qualityUnitName(int32_t unit) { return names::kQualityUnitNames[unit == 1 ? 1 : 0]; }

std::string statusDetailText(const MoxStatus& status) {
  return std::to_string(status.first.value()) + "," + std::to_string(status.second.value());
}

AssetRecord::AssetRecord(std::string importType, int32_t recordId, std::string assetId,
                         int32_t extraKind)
    : importType(std::move(importType)),
      assetId(std::move(assetId)),
      recordId(recordId),
      importUrl(std::to_string(recordId) + names::kImportUrlSuffix),
      extraKind(extraKind) {}

AssetRecord::AssetRecord(std::string importType, std::shared_ptr<AssetDatabase> database,
                         const AssetRow& row)
    : importType(std::move(importType)),
      userData(row.userData),
      extraText5(row.extraText5),
      extraText1(row.extraText1),
      assetId(row.assetId),
      recordId(static_cast<int32_t>(row.recordId)),
      title(row.title),
      category(row.category),
      extraText2(row.extraText2),
      extraText3(row.extraText3),
      duration(static_cast<int32_t>(row.duration)),
      size(row.size),
      importUrl(std::to_string(static_cast<int32_t>(row.recordId)) + names::kImportUrlSuffix),
      database(std::move(database)),
      transferredBytes(row.transferredBytes),
      transferredDuration(static_cast<int32_t>(row.transferredDuration)),
      expiresAt(row.expiresAt),
      status(row.status.empty() ? 1 : assetStatusIndex(row.status)),
      sourceUri(row.sourceUri),
      priority(row.priority),
      statusDetail(row.statusDetail),
      path(row.path),
      extraText4(row.extraText4),
      extraNumber(static_cast<int32_t>(row.extraNumber)),
      extraText6(row.extraText6),
      extraKind(extraKindIndex(row.extraKind)),
      owner(row.owner) {
  splitQuality(row.quality, quality, qualityUnit);
}

// --- getters ----------------------------------------------------------------------------------

const Asset& Asset::empty() {
  static const Asset none;
  return none;
}

std::string Asset::getImportType() const {
  return record_ ? record_->importType : UNKNOWN_IMPORT_TYPE::name();
}

#define SV_TEXT_GETTER(getter, field) \
  const std::string& Asset::getter() const { return record_ ? record_->field : emptyText(); }
SV_TEXT_GETTER(getAssetId, assetId)
SV_TEXT_GETTER(getTitle, title)
SV_TEXT_GETTER(getCategory, category)
SV_TEXT_GETTER(getExtraText2, extraText2)
SV_TEXT_GETTER(getExtraText3, extraText3)
SV_TEXT_GETTER(getExpiresAt, expiresAt)
SV_TEXT_GETTER(getPath, path)
SV_TEXT_GETTER(getExtraText4, extraText4)
SV_TEXT_GETTER(getExtraText6, extraText6)
SV_TEXT_GETTER(getOwner, owner)
SV_TEXT_GETTER(getSourceUri, sourceUri)
SV_TEXT_GETTER(getPlaybackUri, playbackUri)
SV_TEXT_GETTER(getImportUrl, importUrl)
SV_TEXT_GETTER(getQuality, quality)
#undef SV_TEXT_GETTER

#define SV_NUMBER_GETTER(type, getter, field) \
  type Asset::getter() const { return record_ ? static_cast<type>(record_->field) : 0; }
SV_NUMBER_GETTER(int32_t, getRecordId, recordId)
SV_NUMBER_GETTER(int32_t, getDuration, duration)
SV_NUMBER_GETTER(int32_t, getTransferredDuration, transferredDuration)
SV_NUMBER_GETTER(int32_t, getStatus, status)
SV_NUMBER_GETTER(int32_t, getPriority, priority)
SV_NUMBER_GETTER(int32_t, getQualityUnit, qualityUnit)
SV_NUMBER_GETTER(int32_t, getExtraKind, extraKind)
SV_NUMBER_GETTER(uint64_t, getSize, size)
SV_NUMBER_GETTER(uint64_t, getTransferredBytes, transferredBytes)
#undef SV_NUMBER_GETTER

std::string Asset::getExtraText5() const {
  return record_ && !record_->extraText5.empty() ? record_->extraText5 : "{}";
}

std::string Asset::getObjectId() const {
  return record_ ? std::to_string(record_->recordId) : std::string();
}

MoxStatus Asset::getStatusDetail() const {
  return record_ ? static_cast<MoxStatus>(record_->statusDetail) : MoxStatus();
}

uint64_t Asset::queryParameterFromSourceUri() const {
  if (!record_) return 0;
  const std::string& uri = record_->sourceUri;
  const std::string key = std::string(names::kSourceUriParameter) + "=";
  const size_t at = uri.find(key);
  if (at == std::string::npos) return 0;
  const size_t begin = at + key.size();
  const size_t end = std::min(uri.find('&', begin), uri.size());
  uint64_t value = 0;
  auto [stop, error] = std::from_chars(uri.data() + begin, uri.data() + end, value);
  return error == std::errc() && stop == uri.data() + end && begin != end ? value : 0;
}

// --- setters ----------------------------------------------------------------------------------

namespace {
using Update = void (*)(const AssetDatabasePtr&, uint32_t, const std::string&);

// The write rule: memory, listeners, then the database; the new value stays in every case.
// `statusExceptionsPass`: a status exception's status is the result (status and priority).
template <class Store>
MoxStatus writeThrough(AssetRecord& record, Store&& store, bool notify, Update update,
                       bool deferrable, bool statusExceptionsPass, const std::string& columnText) {
  try {
    store();
    if (notify)
      assetChangeNotifier::instance().notify(&AssetChangeListener::onAssetChanged,
                                             record.importType);
    if (record.database && update && !(deferrable && deferredStatusWrites()))
      update(record.database, static_cast<uint32_t>(record.recordId), columnText);
    return componentSuccessStatus();
  } catch (const MoxStatusExceptionWrapper& error) {
    return statusExceptionsPass ? error.getStatus() : setterFailedStatus();
  } catch (...) {
    return setterFailedStatus();
  }
}

// A comparing, notifying, persisting setter.
template <class Field, class Value>
MoxStatus changeField(const std::shared_ptr<AssetRecord>& record, Field AssetRecord::*field,
                      const Value& value, Update update, const std::string& columnText,
                      bool deferrable = false) {
  if (!record) return emptyHandleStatus();
  if (static_cast<Value>((*record).*field) == value) return componentSuccessStatus();
  return writeThrough(
      *record, [&] { (*record).*field = value; }, true, update, deferrable, deferrable,
      columnText);
}
}  // namespace

MoxStatus Asset::setStatus(int32_t index) {
  if (!record_) return emptyHandleStatus();
  if (index < 0 || static_cast<size_t>(index) >= names::kAssetStatusNames.size())
    return makeComponentStatus(3, 4);
  return changeField(record_, &AssetRecord::status, index, setAssetStatus, assetStatusName(index),
                     true);
}

MoxStatus Asset::setPriority(int32_t priority) {
  return changeField(record_, &AssetRecord::priority, priority, setAssetPriority,
                     std::to_string(priority), true);
}

MoxStatus Asset::setExtraNumber(int32_t value) {
  return changeField(record_, &AssetRecord::extraNumber, value, setAssetExtraNumber,
                     std::to_string(value));
}

MoxStatus Asset::setExtraText4(const std::string& text) {
  return changeField(record_, &AssetRecord::extraText4, text, setAssetExtraText4, text);
}

MoxStatus Asset::setExtraText5(const std::string& text) {
  if (!record_) return emptyHandleStatus();
  if (getExtraText5() == text) return componentSuccessStatus();
  return writeThrough(
      *record_, [&] { record_->extraText5 = text; }, true, setAssetExtraText5, false,
      false, text);
}

MoxStatus Asset::setStatusDetail(const MoxStatus& status) {
  if (!record_) return emptyHandleStatus();
  MoxStatus stored = status;
  if (status.second.getCode() == 177) stored = MoxStatus(MoxStatusVal(3, 12, 214));
  if (static_cast<MoxStatus>(record_->statusDetail) == stored) return componentSuccessStatus();
  return writeThrough(
      *record_, [&] { record_->statusDetail = stored; }, true, setAssetStatusDetail, false,
      false, statusDetailText(stored));
}

MoxStatus Asset::setExpiresAt(const std::string& text) {
  return changeField(record_, &AssetRecord::expiresAt, text, setAssetExpiresAt, text);
}
MoxStatus Asset::setOwner(const std::string& text) {
  return changeField(record_, &AssetRecord::owner, text, setAssetOwner, text);
}

MoxStatus Asset::setExtraText6(const std::string& text) {
  return changeField(record_, &AssetRecord::extraText6, text, setAssetExtraText6, text);
}
MoxStatus Asset::setPath(const std::string& text) {
  return changeField(record_, &AssetRecord::path, text, setAssetPath, text);
}
MoxStatus Asset::setSourceUri(const std::string& text) {
  return changeField(record_, &AssetRecord::sourceUri, text, setAssetSourceUri, text);
}

MoxStatus Asset::setDuration(int32_t duration) {
  if (!record_) return emptyHandleStatus();
  return writeThrough(
      *record_, [&] { record_->duration = duration; }, false, setAssetDuration, false,
      false, std::to_string(duration));
}

MoxStatus Asset::setSize(uint64_t size) {
  if (!record_) return emptyHandleStatus();
  return writeThrough(
      *record_, [&] { record_->size = size; }, false, setAssetSize, false, false,
      std::to_string(size));
}

MoxStatus Asset::setTransferredBytes(uint64_t bytes) {
  if (!record_) return emptyHandleStatus();
  record_->transferredBytes = bytes;
  return componentSuccessStatus();
}

MoxStatus Asset::setTransferredDuration(int32_t duration) {
  if (!record_) return emptyHandleStatus();
  record_->transferredDuration = duration;
  return componentSuccessStatus();
}

MoxStatus Asset::storeTransferredBytes(uint64_t bytes) {
  if (!record_) return emptyHandleStatus();
  return writeThrough(
      *record_, [] {}, false, setAssetTransferredBytes, false, false,
      std::to_string(bytes));
}

MoxStatus Asset::storeTransferredDuration(int32_t duration) {
  if (!record_) return emptyHandleStatus();
  return writeThrough(
      *record_, [] {}, false, setAssetTransferredDuration, false, false,
      std::to_string(duration));
}

MoxStatus Asset::setPlaybackUri(const std::string& text) {
  if (!record_) return emptyHandleStatus();
  record_->playbackUri = text;
  return componentSuccessStatus();
}

MoxStatus Asset::persistTransferProgress() {
  if (!record_) return emptyHandleStatus();
  storeTransferredBytes(record_->transferredBytes);
  storeTransferredDuration(record_->transferredDuration);
  return componentSuccessStatus();
}

MoxStatus Asset::writeSidecarFile(const std::string& text, std::string& outPath) {
  if (!record_) return emptyHandleStatus();
  outPath = record_->path;
  // The extension of the file name goes; a dot in a folder's name is no extension.
  const size_t dot = outPath.rfind('.'), slash = outPath.rfind('/');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) outPath.erase(dot);
  outPath += "." + *MoxConfig::getProjectName();
  try {
    std::ofstream out;
    out.exceptions(std::ios::badbit | std::ios::failbit | std::ios::eofbit);
    out.open(outPath, std::ios::out | std::ios::trunc | std::ios::binary);
    out << text << '\n';
    out.close();
  } catch (const std::exception&) {
    return makeComponentStatus(3, 9);
  }
  return MoxStatus();
}

// --- listeners --------------------------------------------------------------------------------

assetChangeNotifier& assetChangeNotifier::instance() {
  static assetChangeNotifier registry;
  return registry;
}

void assetChangeNotifier::add(AssetChangeListener* listener) {
  std::lock_guard lock(mutex_);
  listeners_.insert(listener);
}

void assetChangeNotifier::remove(AssetChangeListener* listener) {
  std::lock_guard lock(mutex_);
  listeners_.erase(listener);
}

void assetChangeNotifier::notify(void (AssetChangeListener::*operation)(const std::string&),
                                 const std::string& importType) {
  std::lock_guard lock(mutex_);
  for (AssetChangeListener* listener : listeners_) (listener->*operation)(std::string(importType));
}

std::atomic<bool>& deferredStatusWrites() {
  static std::atomic<bool> flag{false};
  return flag;
}

}  // namespace varn
