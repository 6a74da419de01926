// The base transfer engine's restore of its queue from the catalogue (the download states,
// owners and queue positions of every asset, 10,000 by default) against a plain SQLite query
// of the same rows in the same process: SELECT of the columns the restore reads, ordered by
// queue position, stepped to the end. Ours is timed from the change of account that restores
// the queue until the scheduler has made every job; no download starts (transfers are not
// allowed). Runs alternate; before the figures both sides must list the same assets in the
// same order, the rows' queue positions.
//
//   transfer_restore_bench [folder] [assets] [runs]
// The folder (default: a new one in /dev/shm) holds the catalogue file.

#include "common/MoxConfig.h"
#include "server/catalogue/AssetList.h"
#include "server/catalogue/CatalogueNames.h"
#include "server/transfer/IngestMgr.h"

#include "Median.h"

#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace varn;

namespace {

constexpr const char* kAccount = "account-1";

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "transfer_restore_bench: %s\n", what.c_str());
  std::exit(1);
}

// Queue positions in a scattered order, so that the restore's sort has work to do.
int32_t positionOf(int32_t index, int32_t count) {
  return static_cast<int32_t>((int64_t(index) * 7919) % count);
}

struct Ours {
  AssetLibrary library;
  AssetList list;
  std::unique_ptr<IngestMgr> engine;
  explicit Ours(const std::string& base) {
    if (library.openList(names::kDefaultList, "file://" + base, false, list) !=
        componentSuccessStatus())
      fail("cannot open " + base);
    TransferCallbacks callbacks;
    callbacks.onServiceStatus = [](MoxStatus) {};
    callbacks.onTransferStatus = [](int32_t, uint32_t, TransferStatus) {};
    callbacks.onTransferProgress = [](int32_t, uint64_t, uint64_t, uint32_t, uint32_t) {};
    callbacks.onQueueStateChanged = [](QuorvinTypes::SourceType, QuorvinTypes::QueueState,
                                       QuorvinTypes::SuspendReason) {};
    IngestEngineOptions options;
    options.markerFolder = "transfer-restore-bench";
    engine = std::make_unique<IngestMgr>(XferManager(), list, callbacks, std::move(options));
    engine->setTransfersAllowed(false);
    engine->setEnabled(true);
    engine->setAccountId(true, "nobody");
    settle();
  }
  void settle() {
    engine->engine()->waitForControl();
    engine->engine()->waitForScheduler();
  }
  // The restore: an account with no downloads first (its switch discards the queue), then
  // the one that owns them all.
  int open() {
    engine->setAccountId(true, "nobody");
    settle();
    return engine->queueLength() == 0 ? 0 : -1;
  }
  long run() {
    engine->setAccountId(true, kAccount);
    settle();
    return engine->queueLength();
  }
  std::vector<int32_t> order() {
    std::vector<Asset> queued;
    engine->listQueuedAssets(queued);
    std::vector<int32_t> out;
    for (const Asset& a : queued) out.push_back(a.getRecordId());
    return out;
  }
};

struct Reference {
  sqlite3* db = nullptr;
  sqlite3_stmt* select = nullptr;
  std::vector<int32_t> records;
  explicit Reference(const std::string& file) {
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
      fail("cannot open " + file);
    const std::string sql = std::string("SELECT recordId, ") + names::kStatus + ", " +
                            names::kPriority + ", " + names::kOwner + ", " + names::kExtraKind +
                            " FROM Assets ORDER BY " + names::kPriority;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &select, nullptr) != SQLITE_OK)
      fail(sqlite3_errmsg(db));
  }
  ~Reference() {
    sqlite3_finalize(select);
    sqlite3_close(db);
  }
  int open() { return sqlite3_reset(select) == SQLITE_OK ? 0 : -1; }
  long run() {
    records.clear();
    while (sqlite3_step(select) == SQLITE_ROW) {
      const auto* owner = sqlite3_column_text(select, 3);
      const auto* status = sqlite3_column_text(select, 1);
      if (owner && status && std::string(reinterpret_cast<const char*>(owner)) == kAccount)
        records.push_back(sqlite3_column_int(select, 0));
    }
    return static_cast<long>(records.size());
  }
};

template <class Side>
double timed(Side& side, long expected, bool* same) {
  if (side.open() != 0) *same = false;
  const auto start = std::chrono::steady_clock::now();
  const long n = side.run();
  const std::chrono::duration<double> t = std::chrono::steady_clock::now() - start;
  if (n != expected) *same = false;
  return t.count();
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder = argc > 1 ? argv[1] : "";
  const bool ownFolder = folder.empty();
  const int32_t count = argc > 2 ? std::atoi(argv[2]) : 10000;
  const int runs = argc > 3 ? std::atoi(argv[3]) : 9;
  if (folder.empty()) {
    char name[] = "/dev/shm/transfer-restore-XXXXXX";
    if (!mkdtemp(name)) fail("cannot make a folder in /dev/shm");
    folder = name;
  }
  const std::string base = folder + "/catalogue";
  {
    AssetLibrary library;
    AssetList list;
    if (library.openList(names::kDefaultList, "file://" + base, false, list) !=
        componentSuccessStatus())
      fail("cannot open " + base);
    for (int32_t i = 0; i < count; ++i) {
      Asset asset;
      if (list.addAsset(i + 1, "asset" + std::to_string(i + 1), "key", "origin", "Title", 0,
                        "movie", "", "", 1000, "1500", 0, "{}", 1, asset) !=
          componentSuccessStatus())
        fail("cannot add an asset");
      asset.setOwner(kAccount);
      asset.setStatus(downloadstate::kWaiting);
      asset.setPriority(positionOf(i, count));
    }
  }

  std::unique_ptr<Ours> made = std::make_unique<Ours>(base);
  Ours& ours = *made;
  Reference reference(base + ".db");
  bool same = true;
  // The check: the restored order is the rows' order by queue position.
  timed(ours, count, &same);
  timed(reference, count, &same);
  if (!same || ours.order() != reference.records) fail("the restored order differs from the rows'");

  std::vector<double> a, b;
  for (int i = 0; i < runs; ++i) {
    if (i % 2 == 0) {
      a.push_back(timed(ours, count, &same));
      b.push_back(timed(reference, count, &same));
    } else {
      b.push_back(timed(reference, count, &same));
      a.push_back(timed(ours, count, &same));
    }
  }
  if (!same || ours.order() != reference.records) fail("a run restored other assets");
  const double o = sentrava::bench::median(a), r = sentrava::bench::median(b);
  made.reset();
  std::printf("restore of %d assets, %d runs each: ours %.3f ms, SELECT %.3f ms, ratio %.2f\n",
              count, runs, o * 1e3, r * 1e3, r > 0 ? o / r : 0);
  if (ownFolder) std::filesystem::remove_all(folder);
  return 0;
}
