// The catalogue's write-through rate against SQLite's own, in one process on one disk: every
// status change (setStatus) and every progress store (persistTransferProgress: two columns)
// of an asset is one autocommit update of its row. The reference runs the same updates with
// its own prepared statements on a copy of the same database. Runs alternate; before the
// figures the two files must hold the same rows.
//
//   catalogue_bench [folder] [updates per run] [runs]
// The folder (default: the current one) decides the disk.

#include "server/catalogue/AssetList.h"
#include "server/catalogue/AssetTable.h"
#include "server/catalogue/CatalogueNames.h"
#include "common/MoxConfig.h"

#include "Median.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace varn;

namespace {

constexpr int kAssets = 64;

// The value of update `n` of a run: consecutive updates of one asset always differ.
int32_t statusOf(long n) { return static_cast<int32_t>(n % 9) + 1; }
uint64_t bytesOf(long n) { return static_cast<uint64_t>(n) * 1316; }

struct Ours {
  AssetLibrary library;
  AssetList list;
  std::vector<Asset> assets;
  explicit Ours(const std::string& base) {
    if (library.openList(names::kDefaultList, "file://" + base, false, list) !=
        componentSuccessStatus()) {
      std::fprintf(stderr, "cannot open %s\n", base.c_str());
      std::exit(1);
    }
    for (AssetIterator all = list.iterator(); all.hasNext();) assets.push_back(all.next());
  }
  void status(long first, long count) {
    for (long n = first; n < first + count; ++n) assets[n % kAssets].setStatus(statusOf(n));
  }
  void progress(long first, long count) {
    for (long n = first; n < first + count; ++n) {
      Asset& asset = assets[n % kAssets];
      asset.setTransferredBytes(bytesOf(n));
      asset.setTransferredDuration(static_cast<int32_t>(n));
      asset.persistTransferProgress();
    }
  }
};

struct Reference {
  sqlite3* db = nullptr;
  sqlite3_stmt *status_ = nullptr, *bytes_ = nullptr, *duration_ = nullptr;
  explicit Reference(const std::string& file) {
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) std::exit(1);
    auto prepare = [&](const char* sql, sqlite3_stmt** out) {
      if (sqlite3_prepare_v2(db, sql, -1, out, nullptr) != SQLITE_OK) std::exit(1);
    };
    prepare("UPDATE Assets SET status = ? WHERE recordId = ?", &status_);
    prepare("UPDATE Assets SET bytesDone = ? WHERE recordId = ?", &bytes_);
    prepare("UPDATE Assets SET durationDone = ? WHERE recordId = ?", &duration_);
  }
  ~Reference() {
    sqlite3_finalize(status_);
    sqlite3_finalize(bytes_);
    sqlite3_finalize(duration_);
    sqlite3_close(db);
  }
  static void run(sqlite3_stmt* statement, const std::string& value, long id) {
    sqlite3_bind_text(statement, 1, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(statement, 2, id);
    if (sqlite3_step(statement) != SQLITE_DONE) std::exit(2);
    sqlite3_reset(statement);
  }
  void status(long first, long count) {
    for (long n = first; n < first + count; ++n)
      run(status_, assetStatusName(statusOf(n)), n % kAssets + 1);
  }
  void progress(long first, long count) {
    for (long n = first; n < first + count; ++n) {
      run(bytes_, std::to_string(bytesOf(n)), n % kAssets + 1);
      run(duration_, std::to_string(n), n % kAssets + 1);
    }
  }
};

std::string rowsOf(const std::string& file) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, "SELECT recordId, status, bytesDone, durationDone FROM Assets "
                         "ORDER BY recordId", -1, &statement, nullptr);
  std::string rows;
  while (sqlite3_step(statement) == SQLITE_ROW)
    for (int column = 0; column < 4; ++column) {
      const unsigned char* text = sqlite3_column_text(statement, column);
      rows += (text ? reinterpret_cast<const char*>(text) : "NULL") + std::string("|");
    }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

template <class Run>
double seconds(Run&& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : ".";
  const long updates = argc > 2 ? std::atol(argv[2]) : 300;
  const int runs = argc > 3 ? std::atoi(argv[3]) : 7;
  const std::string oursBase = folder + "/catalogue_bench_ours";
  const std::string referenceBase = folder + "/catalogue_bench_reference";
  for (const std::string& base : {oursBase, referenceBase}) {
    std::filesystem::remove(base + ".db");
    auto database = openAssetDatabase(base);
    for (int id = 1; id <= kAssets; ++id) {
      AssetRow row;
      row.recordId = static_cast<uint32_t>(id);
      row.assetId = "asset" + std::to_string(id);
      row.quality = "1500_KBPS";
      row.extraKind = names::kExtraKindNames[0];
      insertAssetRow(*database, row);
    }
  }
  Ours ours(oursBase);
  Reference reference(referenceBase + ".db");

  struct Kind {
    const char* name;
    void (Ours::*ours)(long, long);
    void (Reference::*reference)(long, long);
  };
  const Kind kinds[] = {{"setStatus", &Ours::status, &Reference::status},
                        {"progress", &Ours::progress, &Reference::progress}};
  std::vector<double> times[2][2];
  long next = 0;
  for (int run = 0; run <= runs; ++run) {  // run 0 warms both up and is not counted
    for (int k = 0; k < 2; ++k) {
      const Kind& kind = kinds[k];
      double a, b;
      if (run % 2 == 0) {
        a = seconds([&] { (ours.*kind.ours)(next, updates); });
        b = seconds([&] { (reference.*kind.reference)(next, updates); });
      } else {
        b = seconds([&] { (reference.*kind.reference)(next, updates); });
        a = seconds([&] { (ours.*kind.ours)(next, updates); });
      }
      next += updates;
      if (run > 0) {
        times[k][0].push_back(a);
        times[k][1].push_back(b);
      }
    }
  }
  const std::string oursRows = rowsOf(oursBase + ".db"), referenceRows = rowsOf(referenceBase + ".db");
  if (oursRows != referenceRows || oursRows.empty()) {
    std::fprintf(stderr, "the two databases differ\n");
    return 1;
  }
  std::printf("same rows in both databases (%d assets, %ld updates a run, %d runs)\n", kAssets,
              updates, runs);
  for (int k = 0; k < 2; ++k) {
    const double oursRate = updates / sentrava::bench::median(times[k][0]);
    const double referenceRate = updates / sentrava::bench::median(times[k][1]);
    std::printf("%-9s ours %9.0f/s  sqlite %9.0f/s  ratio (ours/reference time) %.3f\n",
                kinds[k].name, oursRate, referenceRate, referenceRate / oursRate);
  }
  std::filesystem::remove(oursBase + ".db");
  std::filesystem::remove(referenceBase + ".db");
  return 0;
}
