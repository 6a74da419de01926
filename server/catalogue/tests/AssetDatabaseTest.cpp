// The asset database on real SQLite files, checked with the sqlite3 command-line tool.

#include "server/catalogue/AssetTable.h"
#include "server/catalogue/CatalogueNames.h"

#include "CatalogueTestSupport.h"
#include "common/MoxConfig.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace varn;
using orbel::mox::util::MoxStatus;
using orbel::mox::util::MoxStatusVal;
using cataloguetest::sqliteShell;

namespace {

uint32_t codeOfOpen(const std::string& name, int* sqliteCode = nullptr) {
  try {
    openAssetDatabase(name);
  } catch (const AssetTableError& error) {
    if (sqliteCode) *sqliteCode = error.sqliteCode();
    return error.getStatus().first.getCode();
  }
  return 0;
}

template <class Action>
uint32_t codeOf(Action&& action) {
  try {
    action();
  } catch (const orbel::mox::util::MoxStatusExceptionWrapper& error) {
    EXPECT_EQ(14u, error.getStatus().first.getComponent());
    EXPECT_EQ(3u, error.getStatus().first.getSeverity());
    return error.getStatus().first.getCode();
  }
  return 0;
}

AssetRow rowOf(uint32_t recordId) {
  AssetRow row;
  row.recordId = recordId;
  row.assetId = "asset-" + std::to_string(recordId);
  row.duration = 3600;
  row.size = 1000;
  row.quality = "1500_KBPS";
  row.extraKind = "NETWORK";
  return row;
}

const char* const kVersion1Table =
    "CREATE TABLE Assets (recordId INTEGER PRIMARY KEY, assetId TEXT NOT NULL, title TEXT, "
    "origin TEXT, duration TEXT, category TEXT DEFAULT 'movie', synopsis TEXT, iconUri TEXT, "
    "size INTEGER, bytesDone INTEGER, durationDone INTEGER, status TEXT NULL, "
    "sourceUri TEXT NULL, priority INTEGER, statusDetail TEXT NULL, expiresAt TEXT, path TEXT, "
    "playlistPath TEXT, quality INTEGER, userData TEXT NULL, metadata TEXT, storageFlag TEXT);";

TEST(AssetDatabase, ANewFileGetsTheTableWithItsColumnsAndVersion3) {
  const std::string name = cataloguetest::folder("new") + "/catalogue";
  auto database = openAssetDatabase(name);
  EXPECT_EQ(0, countAssets(*database));
  const std::string file = name + ".db";
  EXPECT_EQ(
      "CREATE TABLE Assets (recordId INTEGER PRIMARY KEY, assetId TEXT NOT NULL, title TEXT, "
      "origin TEXT, duration TEXT, category TEXT DEFAULT 'movie', synopsis TEXT, iconUri TEXT, "
      "size INTEGER, bytesDone INTEGER, durationDone INTEGER, status TEXT NULL, "
      "sourceUri TEXT NULL, priority INTEGER, statusDetail TEXT NULL, expiresAt TEXT, "
      "path TEXT, playlistPath TEXT, quality INTEGER, userData TEXT NULL, metadata TEXT, "
      "storageFlag TEXT, contentKey TEXT, sourceType TEXT, owner TEXT );\n",
      sqliteShell(file, ".schema Assets"));
  EXPECT_EQ("25\n", sqliteShell(file, "SELECT count(*) FROM pragma_table_info('Assets')"));
  EXPECT_EQ("3\n", sqliteShell(file, "PRAGMA user_version"));
  database.reset();
  const std::string before = testsupport::readFile(file);
  openAssetDatabase(name);  // a version-3 file is left as it is
  EXPECT_EQ(before, testsupport::readFile(file));
}

TEST(AssetDatabase, AVersion1FileIsMigratedAndKeepsItsRows) {
  const std::string name = cataloguetest::folder("v1") + "/catalogue";
  sqliteShell(name + ".db", std::string(kVersion1Table) +
                            "INSERT INTO Assets (recordId, assetId, title, size) VALUES "
                            "(7, 'old', 'Old title', 5000000000); PRAGMA user_version=1;");
  auto database = openAssetDatabase(name);
  EXPECT_EQ("3\n", sqliteShell(name + ".db", "PRAGMA user_version"));
  EXPECT_EQ("25\n", sqliteShell(name + ".db", "SELECT count(*) FROM pragma_table_info('Assets')"));
  auto rows = listAssets(*database)->openIterator();
  ASSERT_TRUE(rows->hasCurrent());
  std::shared_ptr<AssetRow> row = readAssetRow(*rows->current());
  EXPECT_EQ(7u, row->recordId);
  EXPECT_EQ("Old title", row->title);
  EXPECT_EQ(5000000000u, row->size);
  EXPECT_EQ("", row->extraKind);
  EXPECT_EQ("", row->owner);
}

TEST(AssetDatabase, ANewerSchemaIsRefusedWithStatus12AndTheFileStaysByteIdentical) {
  const std::string name = cataloguetest::folder("v3") + "/catalogue";
  sqliteShell(name + ".db", std::string(kVersion1Table) +
                            "INSERT INTO Assets (recordId, assetId) VALUES (1, 'a');"
                            "PRAGMA user_version=4;");
  const std::string before = testsupport::readFile(name + ".db");
  int sqliteCode = 0;
  EXPECT_EQ(12u, codeOfOpen(name, &sqliteCode));
  EXPECT_EQ(SQLITE_ABORT, sqliteCode);
  EXPECT_EQ(before, testsupport::readFile(name + ".db"));
}

TEST(AssetDatabase, InsertUpdateRemoveAndReadRoundTripAsSqliteShowsThem) {
  const std::string name = cataloguetest::folder("rows") + "/catalogue";
  const std::string file = name + ".db";
  auto database = openAssetDatabase(name);
  AssetRow row = rowOf(42);
  row.title = "";  // stored as NULL
  row.category = "";  // NULL too: the insert names the column, so its default never applies
  row.expiresAt = "2030-01-01T00:00:00";  // no parameter of the insert: stays NULL
  insertAssetRow(*database, row);
  insertAssetRow(*database, rowOf(43));
  EXPECT_EQ("NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|'1500_KBPS'|'NETWORK'\n",
            sqliteShell(file, "SELECT quote(title), quote(category), quote(status), "
                          "quote(sourceUri), quote(priority), quote(bytesDone), "
                          "quote(durationDone), quote(statusDetail), quote(expiresAt), "
                          "quote(quality), quote(sourceType) FROM Assets WHERE recordId = 42"));

  setAssetPriority(database, 42, "-3");
  setAssetSize(database, 42, "5000000000");
  setAssetTransferredBytes(database, 42, "4000000000");
  setAssetTransferredDuration(database, 42, "60");
  setAssetDuration(database, 42, "7200");
  setAssetStatus(database, 42, "QUEUED");
  setAssetSourceUri(database, 42, "http://example.invalid/a.m3u8?bitrate=5");
  setAssetExpiresAt(database, 42, "2030-01-01T00:00:00");
  setAssetPath(database, 42, "/data/42");
  setAssetExtraText4(database, 42, "/data/42/42.m3u8");
  setAssetExtraText5(database, 42, "e30=");
  setAssetExtraText6(database, 42, "key");
  setAssetExtraNumber(database, 42, "1");
  setAssetUserData(database, 42, "mine");
  setAssetStatusDetail(database, 42, "5,12");
  setAssetStatus(database, 99, "FAILED");  // no such row: nothing changes, nothing reported
  EXPECT_EQ("-3|5000000000|4000000000|60|7200|QUEUED|http://example.invalid/a.m3u8?bitrate=5|"
            "2030-01-01T00:00:00|/data/42|/data/42/42.m3u8|e30=|key|1|mine|5,12\n",
            sqliteShell(file, "SELECT priority, size, bytesDone, durationDone, duration, status, "
                          "sourceUri, expiresAt, path, playlistPath, metadata, contentKey, "
                          "storageFlag, userData, statusDetail FROM Assets WHERE recordId = 42"));
  EXPECT_EQ("0\n", sqliteShell(file, "SELECT count(*) FROM Assets WHERE status = 'FAILED'"));

  auto read = [&](uint32_t id) {
    for (auto rows = listAssets(*database)->openIterator(); rows->hasCurrent(); rows->advance()) {
      std::shared_ptr<AssetRow> found = readAssetRow(*rows->current());
      if (found->recordId == id) return found;
    }
    return std::shared_ptr<AssetRow>();
  };
  std::shared_ptr<AssetRow> back = read(42);
  ASSERT_TRUE(back);
  EXPECT_EQ("", back->title);
  EXPECT_EQ(-3, back->priority);
  EXPECT_EQ(5000000000u, back->size);
  EXPECT_EQ(4000000000u, back->transferredBytes);
  EXPECT_EQ(MoxStatus(MoxStatusVal(5), MoxStatusVal(12)), back->statusDetail);
  std::shared_ptr<AssetRow> fresh = read(43);
  EXPECT_EQ(MoxStatus(), fresh->statusDetail);  // NULL reads as the zero status
  EXPECT_EQ(0u, fresh->transferredBytes);

  struct Case {
    const char* stored;
    uint32_t first, second;
  };
  for (const Case& c : {Case{"5,12", 5, 12}, Case{"7", 7, 0}, Case{"7;x", 0, 0}}) {
    setAssetStatusDetail(database, 43, c.stored);
    EXPECT_EQ(std::string(c.stored) + "\n",
              sqliteShell(file, "SELECT statusDetail FROM Assets WHERE recordId = 43"));
    EXPECT_EQ(MoxStatus(MoxStatusVal(c.first), MoxStatusVal(c.second)), read(43)->statusDetail)
        << c.stored;
  }

  removeAssetRow(*database, "abc");  // not a number: nothing happens
  EXPECT_EQ("2\n", sqliteShell(file, "SELECT count(*) FROM Assets"));
  removeAssetRow(*database, "42");
  EXPECT_EQ("43\n", sqliteShell(file, "SELECT recordId FROM Assets"));
}

TEST(AssetDatabase, StoredNumbersThatDoNotReadAreZero) {
  EXPECT_EQ(0u, readUnsignedText("12 ", 0xFFFFFFFFu));
  EXPECT_EQ(0u, readUnsignedText("4294967296", 0xFFFFFFFFu));
  EXPECT_EQ(0xFFFFFFFFu, readUnsignedText("-1", 0xFFFFFFFFu));
  EXPECT_EQ(7u, readUnsignedText("+7", 0xFFFFFFFFu));
  EXPECT_EQ(0u, readUnsignedText("+-7", 0xFFFFFFFFu));
  EXPECT_EQ(-2147483648LL, readSignedText("-2147483648", INT32_MIN, INT32_MAX));
  EXPECT_EQ(0, readSignedText("2147483648", INT32_MIN, INT32_MAX));
  EXPECT_EQ(0, readSignedText("", INT32_MIN, INT32_MAX));
}

class BusyScheduleGuard {
 public:
  explicit BusyScheduleGuard(std::vector<std::chrono::milliseconds> schedule) {
    setBusySchedule(std::move(schedule));
  }
  ~BusyScheduleGuard() { setBusySchedule(defaultBusySchedule()); }
};

TEST(AssetDatabase, AnExclusiveLockOfAnotherConnectionGivesStatus12AfterTheBusyWaits) {
  const std::string name = cataloguetest::folder("busy") + "/catalogue";
  auto database = openAssetDatabase(name);
  insertAssetRow(*database, rowOf(1));
  const std::string before = sqliteShell(name + ".db", "SELECT * FROM Assets");
  sqlite3* other = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open((name + ".db").c_str(), &other));
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(other, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr));
  {
    BusyScheduleGuard shortened({std::chrono::milliseconds(1), std::chrono::milliseconds(2),
                                 std::chrono::milliseconds(4)});
    EXPECT_EQ(12u, codeOfOpen(name));
    EXPECT_EQ(12u, codeOf([&] { insertAssetRow(*database, rowOf(2)); }));
    EXPECT_EQ(12u, codeOf([&] { setAssetStatus(database, 1, "QUEUED"); }));
  }
  sqlite3_exec(other, "ROLLBACK;", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_EQ(before, sqliteShell(name + ".db", "SELECT * FROM Assets"));
}

TEST(AssetDatabase, ReadOnlyFilesAndFoldersGiveStatus11ToAnUnprivilegedUser) {
  static std::string readOnlyFile, readOnlyFolder;
  const std::string folder = cataloguetest::folder("readonly");
  readOnlyFile = folder + "/catalogue";
  insertAssetRow(*openAssetDatabase(readOnlyFile), rowOf(1));
  chmod((readOnlyFile + ".db").c_str(), 0644);  // root's file: others read, never write
  readOnlyFolder = cataloguetest::folder("readonly-folder") + "/catalogue";  // root's, 0755
  const std::string before = testsupport::readFile(readOnlyFile + ".db");
  EXPECT_EQ(0, testsupport::runAsUnprivilegedChild([] {
    // SQLite opens a file it may not write read-only; the first write is refused.
    std::shared_ptr<AssetDatabase> database = openAssetDatabase(readOnlyFile);
    EXPECT_EQ(11u, codeOf([&] { insertAssetRow(*database, rowOf(2)); }));
    EXPECT_EQ(11u, codeOf([&] { setAssetStatus(database, 1, "QUEUED"); }));
    EXPECT_EQ(11u, codeOfOpen(readOnlyFolder));
    EXPECT_EQ(11u, codeOfOpen("/nonexistent-folder/catalogue"));
  }));
  EXPECT_EQ(before, testsupport::readFile(readOnlyFile + ".db"));
  EXPECT_FALSE(testsupport::exists(readOnlyFolder + ".db"));
}

TEST(AssetDatabase, AFullDatabaseGivesStatus101AndKeepsItsRows) {
  const std::string name = cataloguetest::folder("full") + "/catalogue";
  auto database = openAssetDatabase(name);
  insertAssetRow(*database, rowOf(1));
  const int pages = std::stoi(sqliteShell(name + ".db", "PRAGMA page_count"));
  database->connection()->exec("PRAGMA max_page_count = " + std::to_string(pages + 2) + ";");
  uint32_t code = 0;
  for (uint32_t id = 2; id < 200 && code == 0; ++id) {
    AssetRow row = rowOf(id);
    row.extraText5 = std::string(3000, 'x');
    code = codeOf([&] { insertAssetRow(*database, row); });
  }
  EXPECT_EQ(101u, code);
  database.reset();
  EXPECT_EQ("1\n", sqliteShell(name + ".db", "SELECT count(*) FROM Assets WHERE recordId = 1"));
}

TEST(SqliteLayer, NamesTheStatementLacksAreSkippedAndMissingColumnsThrow) {
  const std::string name = cataloguetest::folder("layer") + "/catalogue";
  auto database = openAssetDatabase(name);
  auto statement = database->prepare("INSERT INTO Assets (recordId, assetId) VALUES (@id, @a)");
  statement->bindByName("@id", "5");
  statement->bindByName("@missing", "x");
  statement->bindByName("@a", "five");
  statement->stepAndReset();
  EXPECT_EQ(1, countAssets(*database));
  auto rows = listAssets(*database)->openIterator();
  ASSERT_TRUE(rows->hasCurrent());
  std::shared_ptr<detail::IRecord> row = rows->current();
  EXPECT_EQ("five", row->value(std::string("assetId")));
  EXPECT_EQ("", row->value(std::string("title")));
  try {
    row->value(std::string("nothing"));
    ADD_FAILURE();
  } catch (const detail::NoSuchFieldException& error) {
    EXPECT_STREQ("nothing", error.what());
  }
  EXPECT_THROW(row->value(0u), detail::NoSuchFieldException);
  rows->advance();
  EXPECT_FALSE(rows->hasCurrent());
  EXPECT_EQ(row, rows->current());  // the last row stays current

  {
    SqliteTransaction left(database->connection(), 0);
    database->connection()->exec("DELETE FROM Assets;");
  }  // rolled back
  EXPECT_EQ(1, countAssets(*database));
  {
    SqliteTransaction kept(database->connection(), 0);
    database->connection()->exec("DELETE FROM Assets;");
    kept.commit();
  }
  EXPECT_EQ(0, countAssets(*database));
}

TEST(SqliteLayer, ErrorsCarryTheConnectionMessageAndTheCode) {
  const std::string name = cataloguetest::folder("errors") + "/catalogue";
  auto database = openAssetDatabase(name);
  try {
    database->prepare("SELECT x FROM nowhere");
    ADD_FAILURE();
  } catch (const orbel::sqlite_error& error) {
    EXPECT_EQ(SQLITE_ERROR, error.code());
    EXPECT_EQ("no such table: nowhere sqlite_code=1", std::string(error.what()));
  }
  EXPECT_EQ(12u, sqliteErrorToStatus(SQLITE_CONSTRAINT).first.getCode());
  for (int code : {SQLITE_PERM, SQLITE_READONLY, SQLITE_CANTOPEN, SQLITE_AUTH})
    EXPECT_EQ(11u, sqliteErrorToStatus(code).first.getCode());
  EXPECT_EQ(101u, sqliteErrorToStatus(SQLITE_FULL).first.getCode());
}

}  // namespace
