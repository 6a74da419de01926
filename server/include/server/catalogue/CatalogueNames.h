#pragma once
// The catalogue's own fixed texts: the column names and declared types of the asset table,
// the heads of its statements, the begin statements, the list names, the configuration keys
// and the file name of the default list's database. Each is used in every place that names it;
// nothing else of the catalogue spells one of them out.
//
// Only these names and the schema version are ever joined into SQL text: every value goes in
// as a bound parameter.

#include "common/ConfigNames.h"

#include <array>
#include <cstddef>

namespace varn::names {

// The table and its columns, in the order of the table's definition.
inline constexpr const char* kTable = "Assets";
inline constexpr const char* kRecordId = "recordId";
inline constexpr const char* kAssetId = "assetId";
inline constexpr const char* kTitle = "title";
inline constexpr const char* kExtraText1 = "origin";
inline constexpr const char* kDuration = "duration";
inline constexpr const char* kCategory = "category";
inline constexpr const char* kExtraText2 = "synopsis";
inline constexpr const char* kExtraText3 = "iconUri";
inline constexpr const char* kSize = "size";
inline constexpr const char* kTransferredBytes = "bytesDone";
inline constexpr const char* kTransferredDuration = "durationDone";
inline constexpr const char* kStatus = "status";
inline constexpr const char* kSourceUri = "sourceUri";
inline constexpr const char* kPriority = "priority";
inline constexpr const char* kStatusDetail = "statusDetail";
inline constexpr const char* kExpiresAt = "expiresAt";
inline constexpr const char* kPath = "path";
inline constexpr const char* kExtraText4 = "playlistPath";
inline constexpr const char* kQuality = "quality";
inline constexpr const char* kUserData = "userData";
inline constexpr const char* kExtraText5 = "metadata";
inline constexpr const char* kExtraNumber = "storageFlag";
inline constexpr const char* kExtraText6 = "contentKey";
inline constexpr const char* kExtraKind = "sourceType";
inline constexpr const char* kOwner = "owner";  // the account that owns a download

// The two declared types named by role, each with the separator to the next column.
inline constexpr const char* kTypeA = " INTEGER, ";
inline constexpr const char* kTypeB = " TEXT NULL, ";

// Statement texts (the fixed text around the names).
inline constexpr const char* kRecordIdDefinition = " (recordId INTEGER PRIMARY KEY, ";
inline constexpr const char* kCreateHead = "CREATE TABLE ";
inline constexpr const char* kInsertHead = "INSERT INTO ";
inline constexpr const char* kInsertMiddle = ") VALUES (";
inline constexpr const char* kRemoveHead = "DELETE FROM ";
inline constexpr const char* kSelectAllHead = "SELECT * FROM ";
inline constexpr const char* kCountHead = "SELECT COUNT(*) FROM ";
inline constexpr const char* kMaxRecordIdHead = "SELECT MAX(recordId) FROM ";
inline constexpr const char* kUpdateMiddle = " = ? where ";

// The schema version: read with the query, stored as head + version + ";".
inline constexpr int kSchemaVersion = 3;
inline constexpr const char* kSchemaVersionQuery = "PRAGMA user_version";
inline constexpr const char* kSchemaVersionStoreHead = "PRAGMA user_version=";
// Version 1 had neither the content key nor the source type.
inline constexpr const char* kMigrationFromVersion1 =
    "ALTER TABLE Assets ADD COLUMN contentKey TEXT; "
    "ALTER TABLE Assets ADD COLUMN sourceType TEXT;";
// Version 2 had no owner.
inline constexpr const char* kMigrationFromVersion2 = "ALTER TABLE Assets ADD COLUMN owner TEXT;";

// Begin statements of the transaction modes 0, 1 and 2 (mode 0 opens a database).
inline constexpr std::array<const char*, 3> kBeginStatements = {
    "BEGIN IMMEDIATE TRANSACTION;", "BEGIN EXCLUSIVE TRANSACTION;", "BEGIN DEFERRED TRANSACTION;"};

// Texts of the access layer's errors.
inline constexpr const char* kSqliteErrorWord = "sqlite_code";
inline constexpr const char* kNoFieldByIndex = "row values are read by column name";
inline constexpr const char* kIteratorSixthSlot = "row iterators cannot be rewound";
inline constexpr const char* kNoUpdateStatement = "no update statement for the column";

// The asset file names: <list location>.db, and the name a damaged one is moved aside to.
inline constexpr const char* kDatabaseSuffix = ".db";
inline constexpr const char* kDamagedSuffix = ".damaged";

// Asset values held as names.
inline constexpr std::array<const char*, 11> kAssetStatusNames = {
    "",        "NEW",       "QUEUED",   "FAILED",    "DOWNLOADING", "PAUSED",
    "COMPLETE", "EXPIRED", "DELETING", "SUSPENDED", "CANCELLED"};
inline constexpr std::array<const char*, 6> kExtraKindNames = {
    "NETWORK", "HOME_DEVICE", "CLOUD_RECORDING", "LOCAL_RECORDING", "ANY_SOURCE", "NO_SOURCE"};
inline constexpr std::array<const char*, 2> kQualityUnitNames = {"KBPS", "BPS"};
inline constexpr const char* kImportUrlSuffix = ".asset";
inline constexpr const char* kSourceUriParameter = "bitrate";
// The text a wrapped base64 value decodes to begins with (the foundation's, for
// unwrapPrefixedBase64 of common/Uri.h).
inline constexpr const char* kWrappedTextPrefix = sentrava::names::kWrappedTextPrefix;

// Lists: the default one (stored in its database file) and the four memory-only ones.
inline constexpr const char* kDefaultList = "downloads";
// Joined to the catalogs folder as it is: it brings its own separator.
inline constexpr const char* kDefaultListFile = "/catalogue";
// The API object's query for every asset of the default list.
inline constexpr const char* kAllAssetsQuery = "assets.all";
inline constexpr const char* kVodList = "vod";
inline constexpr const char* kLinearList = "linear";
inline constexpr const char* kLinearEventList = "linearEvents";
inline constexpr const char* kQueryList = "queries";

// Configuration keys: the folder of the catalogue and the content, the content root the stored
// paths were last written under, and the two transfer settings.
inline constexpr const char* kContentFolderKey = "catalogue.content.folder";
inline constexpr const char* kStorageRootKey = "catalogue.storage.root";
inline constexpr const char* kSettingAKey = "catalogue.transfers.paused";
inline constexpr const char* kSettingBKey = "catalogue.transfers.metered";
inline constexpr const char* kCatalogsFolder = "catalogs";

}  // namespace varn::names
