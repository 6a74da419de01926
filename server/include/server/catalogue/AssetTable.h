#pragma once
// The table Assets of the asset database (schema version 2): its statement texts, the row
// record AssetRow, the commands that carry one action each and the operations with which the
// asset list opens, counts, loads, inserts, removes and updates assets.
//
// SQLite failures become status exceptions of component 14: 11 for a refused access (PERM,
// READONLY, CANTOPEN, AUTH), 101 for a full database, 12 for anything else.

#include "common/Exceptions.h"
#include "common/MoxStatus.h"
#include "server/catalogue/Sqlite.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace varn {

struct AssetRow {
  uint32_t recordId = 0;
  std::string assetId, title;
  uint32_t duration = 0;
  std::string category, extraText2, extraText3;
  uint64_t size = 0;
  std::string userData, extraText5, extraText1, status;
  uint64_t transferredBytes = 0;
  uint32_t transferredDuration = 0;
  std::string expiresAt, sourceUri;
  int32_t priority = 0;
  orbel::mox::util::MoxStatus statusDetail;
  std::string path, extraText4, quality;
  uint32_t extraNumber = 0;
  std::string extraText6, extraKind;
  std::string owner;
};

// A status exception of the asset table that also keeps the SQLite result code it came from
// (the asset list moves a damaged file aside only for SQLITE_CORRUPT and SQLITE_NOTADB).
class AssetTableError : public orbel::mox::util::MoxStatusExceptionWrapper {
 public:
  AssetTableError(const orbel::mox::util::MoxStatus& status, int sqliteCode)
      : MoxStatusExceptionWrapper(status), sqliteCode_(sqliteCode) {}
  int sqliteCode() const { return sqliteCode_; }

 private:
  int sqliteCode_;
};

// The statement texts, built once per process.
class AssetTableSql {
 public:
  static const AssetTableSql& instance();
  std::string tableDefinition, insert, remove, selectAll, count, maxRecordId;
  std::vector<std::pair<std::string, std::string>> updates;  // (column, statement), open order

 private:
  AssetTableSql();
};

class ListAssetsCommand : public AssetCommand {
 public:
  std::shared_ptr<SqliteQueryResult> execute(AssetDatabase& database) override;
};

class InsertAssetCommand : public AssetCommand {
 public:
  explicit InsertAssetCommand(const AssetRow& row) : row_(row) {}
  std::shared_ptr<SqliteQueryResult> execute(AssetDatabase& database) override;

 private:
  const AssetRow& row_;
};

class RemoveAssetCommand : public AssetCommand {
 public:
  explicit RemoveAssetCommand(uint32_t recordId) : recordId_(recordId) {}
  std::shared_ptr<SqliteQueryResult> execute(AssetDatabase& database) override;

 private:
  uint32_t recordId_;
};

class UpdateAssetFieldCommand : public AssetCommand {
 public:
  UpdateAssetFieldCommand(uint32_t recordId, std::string column, std::string value)
      : recordId_(recordId), column_(std::move(column)), value_(std::move(value)) {}
  std::shared_ptr<SqliteQueryResult> execute(AssetDatabase& database) override;

 private:
  uint32_t recordId_;
  std::string column_, value_;
};

// A statement that yields one number in its first column (0 when there is none).
class CountAssetsCommand : public AssetCommand {
 public:
  explicit CountAssetsCommand(std::string text) : text_(std::move(text)) {}
  std::shared_ptr<SqliteQueryResult> execute(AssetDatabase&) override { return nullptr; }
  int32_t query(AssetDatabase& database) override;

 private:
  std::string text_;
};

orbel::mox::util::MoxStatus sqliteErrorToStatus(int sqliteCode);

// Opens <name>.db with its statements; failures are AssetTableError.
std::shared_ptr<AssetDatabase> openAssetDatabase(const std::string& name);
int32_t countAssets(AssetDatabase& database);
int32_t maxRecordId(AssetDatabase& database);  // 0 for an empty table
std::shared_ptr<SqliteQueryResult> listAssets(AssetDatabase& database);
std::shared_ptr<AssetRow> readAssetRow(const detail::IRecord& row);
void insertAssetRow(AssetDatabase& database, const AssetRow& row);
void removeAssetRow(AssetDatabase& database, const std::string& recordId);

// Column updates: the value is the column's text (numbers in decimal, the status detail as
// "first,second", status and kind as names). setAssetStatus and setAssetPriority throw status
// exceptions; the others let orbel::sqlite_error pass.
using AssetDatabasePtr = std::shared_ptr<AssetDatabase>;
#define SV_ASSET_UPDATE(name) \
  void name(const AssetDatabasePtr& database, uint32_t recordId, const std::string& value);
SV_ASSET_UPDATE(setAssetStatus)
SV_ASSET_UPDATE(setAssetPriority)
SV_ASSET_UPDATE(setAssetExtraNumber)
SV_ASSET_UPDATE(setAssetExtraText4)
SV_ASSET_UPDATE(setAssetExtraText5)
SV_ASSET_UPDATE(setAssetStatusDetail)
SV_ASSET_UPDATE(setAssetDuration)
SV_ASSET_UPDATE(setAssetTransferredDuration)
SV_ASSET_UPDATE(setAssetExpiresAt)
SV_ASSET_UPDATE(setAssetExtraText6)
SV_ASSET_UPDATE(setAssetPath)
SV_ASSET_UPDATE(setAssetSize)
SV_ASSET_UPDATE(setAssetTransferredBytes)
SV_ASSET_UPDATE(setAssetSourceUri)
SV_ASSET_UPDATE(setAssetUserData)
SV_ASSET_UPDATE(setAssetOwner)
#undef SV_ASSET_UPDATE

// Number texts of stored rows: decimal digits with at most one leading sign, within range
// ("-" on an unsigned field gives the two's complement); anything else reads as 0.
uint64_t readUnsignedText(const std::string& text, uint64_t max);
int64_t readSignedText(const std::string& text, int64_t min, int64_t max);
orbel::mox::util::MoxStatus readStatusDetailText(const std::string& text);

}  // namespace varn
