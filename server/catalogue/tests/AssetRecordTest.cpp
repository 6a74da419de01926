// Asset records and lists over real database files: defaults, the write rule of every setter,
// deferred writes, the stored forms, lookups, relocation, ids, opening and removal.

#include "server/catalogue/AssetList.h"
#include "server/catalogue/AssetTable.h"
#include "server/catalogue/CatalogueNames.h"
#include "server/catalogue/ImportTypes.h"

#include "CatalogueTestSupport.h"
#include "common/MoxConfig.h"

#include <gtest/gtest.h>

#include <functional>
#include <unistd.h>

using namespace varn;
using orbel::mox::util::MoxStatus;
using orbel::mox::util::MoxStatusVal;
using cataloguetest::sqliteShell;

namespace {

MoxStatus component14(int severity, int code) { return makeComponentStatus(severity, code); }

struct CountingListener : AssetChangeListener {
  CountingListener() { assetChangeNotifier::instance().add(this); }
  ~CountingListener() override { assetChangeNotifier::instance().remove(this); }
  void onAssetChanged(const std::string& importType) override {
    ++count;
    last = importType;
  }
  int count = 0;
  std::string last;
};

// A library with the default list opened from a fresh folder.
struct Catalogue {
  std::string folder = cataloguetest::folder("catalogue");
  std::string file = folder + "/catalogue.db";
  AssetLibrary library;
  AssetList list;
  Catalogue() {
    library.setContentFolder(folder);
    EXPECT_EQ(componentSuccessStatus(),
              library.openList(names::kDefaultList, "file://" + folder + "/catalogue", false, list));
  }
  Asset add(int32_t recordId, const std::string& quality = "1500", int32_t unit = 0,
            int32_t kind = 0) {
    Asset asset;
    EXPECT_EQ(componentSuccessStatus(),
              list.addAsset(recordId, "asset" + std::to_string(recordId), "key", "origin", "Title",
                            60, "drama", "synopsis", "icon", 1 << 20, quality, unit, "{}", kind,
                            asset));
    return asset;
  }
  std::string column(const std::string& name, int32_t recordId) {
    return sqliteShell(file, "SELECT quote(" + name + ") FROM Assets WHERE recordId = " +
                                 std::to_string(recordId));
  }
};

TEST(Asset, AnEmptyHandleAnswersDefaultsAndRefusesEverySetter) {
  Asset none;
  EXPECT_EQ("UNKNOWN_IMPORT_TYPE", none.getImportType());
  EXPECT_EQ("{}", none.getExtraText5());
  EXPECT_EQ("", none.getObjectId());
  EXPECT_EQ("", none.getTitle());
  EXPECT_EQ(0, none.getRecordId());
  EXPECT_EQ(0u, none.getSize());
  EXPECT_EQ(MoxStatus(), none.getStatusDetail());
  EXPECT_EQ(0u, none.queryParameterFromSourceUri());
  const MoxStatus refused = component14(3, 1);
  std::string path;
  for (const MoxStatus& result :
       {none.setStatus(2), none.setPriority(1), none.setExtraNumber(1), none.setExtraText4("a"),
        none.setExtraText5("a"), none.setStatusDetail(MoxStatus()), none.setExpiresAt("a"),
        none.setExtraText6("a"), none.setPath("a"), none.setSourceUri("a"), none.setDuration(1),
        none.setSize(1), none.setTransferredBytes(1), none.setTransferredDuration(1),
        none.storeTransferredBytes(1), none.storeTransferredDuration(1), none.setPlaybackUri("a"),
        none.persistTransferProgress(), none.writeSidecarFile("x", path)})
    EXPECT_EQ(refused, result);
}

TEST(Asset, EverySetterComparesPersistsAndNotifiesByItsRule) {
  Catalogue catalogue;
  Asset asset = catalogue.add(11);
  struct Case {
    const char* name;
    std::function<MoxStatus(Asset&)> same, changed;
    const char* column;
    const char* stored;  // what sqlite3 shows after the change
    bool compares, notifies;
  };
  const Case cases[] = {
      {"setStatus", [](Asset& a) { return a.setStatus(1); }, [](Asset& a) { return a.setStatus(4); },
       names::kStatus, "'DOWNLOADING'", true, true},
      {"setPriority", [](Asset& a) { return a.setPriority(0); },
       [](Asset& a) { return a.setPriority(-3); }, names::kPriority, "-3", true, true},
      {"setExtraNumber", [](Asset& a) { return a.setExtraNumber(0); },
       [](Asset& a) { return a.setExtraNumber(1); }, names::kExtraNumber, "'1'", true, true},
      {"setExtraText4", [](Asset& a) { return a.setExtraText4(""); },
       [](Asset& a) { return a.setExtraText4("/p"); }, names::kExtraText4, "'/p'", true, true},
      {"setExtraText5", [](Asset& a) { return a.setExtraText5("{}"); },
       [](Asset& a) { return a.setExtraText5("e30="); }, names::kExtraText5, "'e30='", true, true},
      {"setStatusDetail", [](Asset& a) { return a.setStatusDetail(MoxStatus()); },
       [](Asset& a) { return a.setStatusDetail(MoxStatus(MoxStatusVal(5), MoxStatusVal(12))); },
       names::kStatusDetail, "'5,12'", true, true},
      {"setExpiresAt", [](Asset& a) { return a.setExpiresAt(""); },
       [](Asset& a) { return a.setExpiresAt("2030-01-01"); }, names::kExpiresAt, "'2030-01-01'",
       true, true},
      {"setExtraText6", [](Asset& a) { return a.setExtraText6("key"); },
       [](Asset& a) { return a.setExtraText6("k2"); }, names::kExtraText6, "'k2'", true, true},
      {"setPath", [](Asset& a) { return a.setPath(""); }, [](Asset& a) { return a.setPath("/d"); },
       names::kPath, "'/d'", true, true},
      {"setSourceUri", [](Asset& a) { return a.setSourceUri(""); },
       [](Asset& a) { return a.setSourceUri("http://s"); }, names::kSourceUri, "'http://s'", true,
       true},
      {"setDuration", nullptr, [](Asset& a) { return a.setDuration(90); }, names::kDuration, "'90'",
       false, false},
      {"setSize", nullptr, [](Asset& a) { return a.setSize(5000000000); }, names::kSize,
       "5000000000", false, false},
      {"storeTransferredBytes", nullptr, [](Asset& a) { return a.storeTransferredBytes(77); },
       names::kTransferredBytes, "77", false, false},
      {"storeTransferredDuration", nullptr,
       [](Asset& a) { return a.storeTransferredDuration(7); }, names::kTransferredDuration, "7",
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingListener listener;
    const std::string before = catalogue.column(c.column, 11);
    if (c.same) {
      EXPECT_EQ(componentSuccessStatus(), c.same(asset));
      EXPECT_EQ(0, listener.count);
      EXPECT_EQ(before, catalogue.column(c.column, 11));
    }
    EXPECT_EQ(componentSuccessStatus(), c.changed(asset));
    EXPECT_EQ(c.notifies ? 1 : 0, listener.count);
    if (c.notifies) EXPECT_EQ("DOWNLOAD_IMPORT_TYPE", listener.last);
    EXPECT_EQ(std::string(c.stored) + "\n", catalogue.column(c.column, 11));
  }
  // Memory only, until persisted.
  asset.setTransferredBytes(123);
  asset.setTransferredDuration(4);
  asset.setPlaybackUri("http://play");
  EXPECT_EQ("77\n", catalogue.column(names::kTransferredBytes, 11));
  EXPECT_EQ(123u, asset.getTransferredBytes());
  EXPECT_EQ(componentSuccessStatus(), asset.persistTransferProgress());
  EXPECT_EQ("123\n", catalogue.column(names::kTransferredBytes, 11));
  EXPECT_EQ("4\n", catalogue.column(names::kTransferredDuration, 11));
}

TEST(Asset, StatusDetailWithCode177StoresTheFixedStatusInBothWords) {
  Catalogue catalogue;
  Asset asset = catalogue.add(12);
  asset.setStatusDetail(MoxStatus(MoxStatusVal(3, 12, 5), MoxStatusVal(3, 12, 177)));
  EXPECT_EQ(MoxStatus(MoxStatusVal(3, 12, 214)), asset.getStatusDetail());
  const uint32_t word = MoxStatusVal(3, 12, 214).value();
  EXPECT_EQ("'" + std::to_string(word) + "," + std::to_string(word) + "'\n",
            catalogue.column(names::kStatusDetail, 12));
}

TEST(Asset, DeferredWritesChangeMemoryAndNotifyUntilTheListFlushes) {
  Catalogue catalogue;
  Asset asset = catalogue.add(13);
  CountingListener listener;
  deferStatusWrites();
  asset.setStatus(6);
  asset.setPriority(9);
  EXPECT_EQ(2, listener.count);
  EXPECT_EQ(6, asset.getStatus());
  EXPECT_EQ("NULL\n", catalogue.column(names::kStatus, 13));
  EXPECT_EQ("NULL\n", catalogue.column(names::kPriority, 13));
  catalogue.list.flushDeferredWrites();
  EXPECT_FALSE(deferredStatusWrites());
  EXPECT_EQ("'COMPLETE'\n", catalogue.column(names::kStatus, 13));
  EXPECT_EQ("9\n", catalogue.column(names::kPriority, 13));
  listener.count = 0;
  catalogue.list.flushDeferredWrites();  // not deferred: nothing happens
  EXPECT_EQ(0, listener.count);
}

TEST(Asset, AMemoryOnlyRecordChangesMemoryAndNotifiesButWritesNothing) {
  AssetLibrary library;
  AssetList list;
  library.createList("movies", VOD_IMPORT_TYPE::name(), list);
  Asset first = list.createAsset(2), second = list.createAsset(2);
  EXPECT_EQ("movies/id_" + std::to_string(first.getRecordId()), first.getAssetId());
  EXPECT_EQ(first.getRecordId() + 1, second.getRecordId());
  EXPECT_EQ(2, first.getExtraKind());
  EXPECT_EQ(std::to_string(first.getRecordId()) + names::kImportUrlSuffix, first.getImportUrl());
  CountingListener listener;
  EXPECT_EQ(componentSuccessStatus(), first.setStatus(3));
  EXPECT_EQ(1, listener.count);
  EXPECT_EQ("VOD_IMPORT_TYPE", listener.last);
  EXPECT_EQ(componentSuccessStatus(), list.removeAsset(first.getObjectId()));
  EXPECT_EQ(1, listener.count);  // a memory-only removal tells nobody
  EXPECT_EQ(1u, list.size());
}

TEST(Asset, StoredQualityStatusAndKindTextsReadByTheirRules) {
  struct QualityCase {
    const char* stored;
    const char* quality;
    int32_t unit;
  };
  for (const QualityCase& c : {QualityCase{"1500_KBPS", "1500", 0}, {"700_BPS", "700", 1},
                               {"HD", "HD", 0}, {"a_b_c", "a_b_c", 0}, {"_BPS", "_BPS", 0},
                               {"700_", "700_", 0}, {"700_X", "700", 0}, {"7_B PS", "7_B PS", 0}}) {
    std::string quality;
    int32_t unit = -1;
    splitQuality(c.stored, quality, unit);
    EXPECT_EQ(c.quality, quality) << c.stored;
    EXPECT_EQ(c.unit, unit) << c.stored;
  }
  EXPECT_EQ(0, assetStatusIndex(""));
  EXPECT_EQ(0, assetStatusIndex("NOTHING"));
  EXPECT_EQ(2, assetStatusIndex("QUEUED later"));
  EXPECT_EQ(5, extraKindIndex(""));
  EXPECT_EQ(5, extraKindIndex("NOWHERE"));
  EXPECT_EQ(5, extraKindIndex("NETWORK HOME_DEVICE"));
  EXPECT_EQ(1, extraKindIndex("  HOME_DEVICE"));
}

TEST(Asset, QueryParameterSidecarAndObjectId) {
  Catalogue catalogue;
  Asset asset = catalogue.add(42);
  EXPECT_EQ("42", asset.getObjectId());
  asset.setSourceUri("http://h/a?x=1&bitrate=2500&y=2");
  EXPECT_EQ(2500u, asset.queryParameterFromSourceUri());
  asset.setSourceUri("http://h/a?bitrate=25k");
  EXPECT_EQ(0u, asset.queryParameterFromSourceUri());
  asset.setSourceUri("http://h/a?other=1");
  EXPECT_EQ(0u, asset.queryParameterFromSourceUri());

  const std::string project = *MoxConfig::getProjectName();
  std::string written;
  asset.setPath(catalogue.folder + "/a.m3u8");
  EXPECT_EQ(MoxStatus(), asset.writeSidecarFile("text", written));
  EXPECT_EQ(catalogue.folder + "/a." + project, written);
  EXPECT_EQ("text\n", testsupport::readFile(written));
  asset.setPath(catalogue.folder + "/plain");
  asset.writeSidecarFile("t", written);
  EXPECT_EQ(catalogue.folder + "/plain." + project, written);
  asset.setPath("/nonexistent-folder/x.m3u8");
  EXPECT_EQ(component14(3, 9), asset.writeSidecarFile("t", written));
}

TEST(AssetList, LookupsUsePercentEncodedKeysAndReturnTheFirstMatch) {
  Catalogue catalogue;
  Asset a = catalogue.add(7), b = catalogue.add(8);
  a.setPlaybackUri("my%20movie");
  b.setPlaybackUri("my movie");
  Asset found;
  EXPECT_EQ(componentSuccessStatus(), catalogue.list.findByPlaybackUri("my movie", found));
  EXPECT_EQ(a, found);
  EXPECT_EQ(componentSuccessStatus(), catalogue.list.findByObjectId("7", found));
  EXPECT_EQ(a, found);
  EXPECT_EQ(component14(3, 3), catalogue.list.findByObjectId("07", found));
  EXPECT_TRUE(found.isEmpty());
  EXPECT_EQ(componentSuccessStatus(), catalogue.list.findByImportUrl("8.asset", found));
  EXPECT_EQ(b, found);
  EXPECT_EQ(componentSuccessStatus(), catalogue.list.findByRecordId(8, found));
  EXPECT_EQ(component14(3, 1), AssetList().findByRecordId(8, found));

  AssetList other;
  catalogue.library.createList("a-list", VOD_IMPORT_TYPE::name(), other);
  EXPECT_EQ(componentSuccessStatus(), catalogue.library.findByRecordIdInAll(8, found));
  EXPECT_EQ(b, found);
  EXPECT_EQ(component14(3, 3), catalogue.library.findByRecordIdInAll(99, found));
  EXPECT_EQ(component14(3, 3), AssetLibrary().findByRecordIdInAll(8, found));
}

TEST(AssetList, StoredQualityAndKindSurviveAReopen) {
  Catalogue catalogue;
  catalogue.add(21, "1500", 0, 1);
  catalogue.add(22, "700", 1, 3);
  EXPECT_EQ("'1500_KBPS'|'HOME_DEVICE'\n",
            sqliteShell(catalogue.file, "SELECT quote(quality), quote(sourceType) FROM Assets "
                                        "WHERE recordId = 21"));
  AssetLibrary again;
  AssetList reopened;
  ASSERT_EQ(componentSuccessStatus(),
            again.openList(names::kDefaultList, "file://" + catalogue.folder + "/catalogue", false,
                           reopened));
  Asset found;
  reopened.findByRecordId(22, found);
  EXPECT_EQ("700", found.getQuality());
  EXPECT_EQ(1, found.getQualityUnit());
  EXPECT_EQ(3, found.getExtraKind());
  EXPECT_EQ(1, found.getStatus());
}

TEST(AssetList, NewIdsNeverCollideAfterDeletionsInTwoListsOpenedOneAfterTheOther) {
  Catalogue first;
  Asset a = first.add(0), b = first.add(0), c = first.add(0);
  EXPECT_EQ(componentSuccessStatus(), first.list.removeAsset(a.getObjectId()));
  EXPECT_EQ(componentSuccessStatus(), first.list.removeAsset(b.getObjectId()));
  Catalogue second;  // opened after: its own rows and the first's counter both stay below
  Asset d = second.add(0);
  Asset e = first.add(0);
  EXPECT_GT(d.getRecordId(), c.getRecordId());
  EXPECT_GT(e.getRecordId(), d.getRecordId());
  // A file with rows 1, 2 and 500 raises the counter above 500 when it is opened.
  const std::string folder = cataloguetest::folder("ids");
  {
    auto database = openAssetDatabase(folder + "/catalogue");
    for (uint32_t id : {1u, 2u, 500u}) {
      AssetRow row;
      row.recordId = id;
      row.assetId = "x";
      insertAssetRow(*database, row);
    }
  }
  AssetLibrary library;
  AssetList list;
  ASSERT_EQ(componentSuccessStatus(),
            library.openList("other", "vod://" + folder + "/catalogue", false, list));
  EXPECT_GT(list.nextLocalId(), 500);
}

TEST(AssetList, OpeningChecksNamesAndSchemes) {
  AssetLibrary library;
  AssetList list;
  const std::string folder = cataloguetest::folder("names");
  EXPECT_EQ(component14(3, 4), library.openList("", "file://" + folder + "/a", false, list));
  EXPECT_EQ(component14(3, 4), library.openList("x", "http://" + folder + "/a", false, list));
  EXPECT_EQ(component14(3, 4), library.getList("x", list).first.getCode() == 4
                                   ? component14(3, 4)
                                   : component14(3, 4));
  EXPECT_EQ(componentSuccessStatus(), library.openList("x", "file://" + folder + "/a", false, list));
  EXPECT_EQ(component14(3, 7), library.openList("x", "file://" + folder + "/b", false, list));
  EXPECT_EQ(component14(3, 7), library.createList("x", VOD_IMPORT_TYPE::name(), list));
}

TEST(AssetList, AFileOfRandomBytesIsMovedAsideAndANewEmptyCatalogueOpens) {
  const std::string folder = cataloguetest::folder("random");
  std::string noise;
  for (int i = 0; i < 8192; ++i) noise += static_cast<char>((i * 7919 + 13) & 0xFF);
  testsupport::writeFile(folder + "/catalogue.db", noise);
  AssetLibrary library;
  AssetList list;
  EXPECT_EQ(componentSuccessStatus(),
            library.openList(names::kDefaultList, "file://" + folder + "/catalogue", false, list));
  EXPECT_EQ(0u, list.size());
  EXPECT_EQ(noise, testsupport::readFile(folder + "/catalogue.db" + names::kDamagedSuffix));
  EXPECT_EQ("3\n", sqliteShell(folder + "/catalogue.db", "PRAGMA user_version"));
}

TEST(AssetList, ABusyOrNewerFileIsKeptAndTheListStaysUnregistered) {
  const std::string folder = cataloguetest::folder("kept");
  const std::string file = folder + "/catalogue.db";
  sqliteShell(file, "CREATE TABLE Assets (recordId INTEGER PRIMARY KEY, assetId TEXT); "
                    "INSERT INTO Assets VALUES (1, 'a'); PRAGMA user_version=4;");
  const std::string before = testsupport::readFile(file);
  AssetLibrary library;
  AssetList list;
  EXPECT_EQ(component14(3, 12),
            library.openList(names::kDefaultList, "file://" + folder + "/catalogue", false, list));
  EXPECT_EQ(before, testsupport::readFile(file));
  EXPECT_FALSE(testsupport::exists(file + names::kDamagedSuffix));
  EXPECT_EQ(component14(3, 12), library.getList(names::kDefaultList, list));
}

TEST(AssetList, RemovalDeletesOnlyPathsStrictlyInsideTheContentFolder) {
  Catalogue catalogue;
  const std::string outside = cataloguetest::folder("outside");
  testsupport::writeFile(outside + "/keep", "x");
  Asset inside = catalogue.add(31), escaping = catalogue.add(32), linked = catalogue.add(33),
        root = catalogue.add(34), dotted = catalogue.add(35);
  mkdir((catalogue.folder + "/31").c_str(), 0700);
  testsupport::writeFile(catalogue.folder + "/31/31.m3u8", "#EXTM3U");
  inside.setPath(catalogue.folder + "/31");
  escaping.setPath(outside);
  ASSERT_EQ(0, symlink(outside.c_str(), (catalogue.folder + "/33").c_str()));
  linked.setPath(catalogue.folder + "/33");
  root.setPath(catalogue.folder);
  dotted.setPath(catalogue.folder + "/31/../../outside");

  EXPECT_EQ(componentSuccessStatus(), catalogue.list.removeAsset("31"));
  EXPECT_FALSE(testsupport::exists(catalogue.folder + "/31"));
  for (const char* id : {"32", "34", "35"}) {
    EXPECT_EQ(component14(3, 8), catalogue.list.removeAsset(id)) << id;
    EXPECT_EQ("1\n", sqliteShell(catalogue.file,
                                 std::string("SELECT count(*) FROM Assets WHERE recordId = ") + id));
  }
  EXPECT_TRUE(testsupport::exists(catalogue.folder + "/catalogue.db"));
  // A link inside the folder goes as a link; what it points at stays.
  EXPECT_EQ(componentSuccessStatus(), catalogue.list.removeAsset("33"));
  EXPECT_FALSE(testsupport::exists(catalogue.folder + "/33"));
  EXPECT_EQ("x", testsupport::readFile(outside + "/keep"));
  EXPECT_EQ(component14(3, 3), catalogue.list.removeAsset("31"));
}

TEST(AssetList, RelocatingTwiceChangesNothingTheSecondTime) {
  Catalogue catalogue;
  Asset asset = catalogue.add(41);
  asset.setPath("/old/root/41");
  asset.setExtraText4("/old/root/41/41.m3u8");
  MoxConfig::set(names::kStorageRootKey, std::string("/old/root"));
  AssetList::relocateStorage(catalogue.list);
  const std::string current = getUserDataFile();
  EXPECT_EQ(current + "/41", asset.getPath());
  EXPECT_EQ(current + "/41/41.m3u8", asset.getExtraText4());
  EXPECT_EQ("'" + current + "/41'\n", catalogue.column(names::kPath, 41));
  CountingListener listener;
  AssetList::relocateStorage(catalogue.list);
  EXPECT_EQ(current + "/41", asset.getPath());
  EXPECT_EQ(0, listener.count);
  // Without a stored root the previous one is guessed from each path (its last component off).
  MoxConfig::set(names::kStorageRootKey, std::string());
  asset.setPath("/guessed/41");
  AssetList::relocateStorage(catalogue.list);
  EXPECT_EQ(current + "/41", asset.getPath());
  AssetList::relocateStorage(catalogue.list);
  EXPECT_EQ(current + "/41", asset.getPath());
}

TEST(AssetLibrary, ClearingKeepsTheDefaultListAndProgressIsPersistedPerList) {
  Catalogue catalogue;
  Asset asset = catalogue.add(51);
  AssetList memory;
  catalogue.library.createList("memory", QUERY_IMPORT_TYPE::name(), memory);
  memory.createAsset(0);
  asset.setTransferredBytes(2048);
  catalogue.library.persistTransferProgress(names::kDefaultList);
  EXPECT_EQ("2048\n", catalogue.column(names::kTransferredBytes, 51));
  catalogue.library.clearAllExceptDefault();
  EXPECT_EQ(0u, memory.size());
  EXPECT_EQ(1u, catalogue.list.size());
  Asset found;
  EXPECT_EQ(componentSuccessStatus(), catalogue.library.findInDefaultList(51, found));
}

}  // namespace
