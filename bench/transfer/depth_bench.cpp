// The base transfer engine's scheduler under a burst of progress reports: the library's double
// reports the running download's progress 10,000 times a second for 10 seconds (one thread,
// paced against the start), and the scheduler's pending items are sampled every 10 ms. The
// depth must stay bounded: the figures are the largest and the median sample, the depth at
// the end of the burst and the time the scheduler then takes to drain. Nothing to compare
// against: the bound is the point.
//
//   transfer_depth_bench [seconds] [reports per second]

#include "common/MoxConfig.h"
#include "csmfake/CsmFake.h"
#include "server/catalogue/AssetList.h"
#include "server/catalogue/CatalogueNames.h"
#include "server/transfer/IngestMgr.h"

#include "Median.h"

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace varn;
using Clock = std::chrono::steady_clock;

[[noreturn]] static void fail(const std::string& what) {
  std::fprintf(stderr, "transfer_depth_bench: %s\n", what.c_str());
  std::exit(1);
}

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  const int rate = argc > 2 ? std::atoi(argv[2]) : 10000;
  char name[] = "/dev/shm/transfer-depth-XXXXXX";
  if (!mkdtemp(name)) fail("cannot make a folder in /dev/shm");
  const std::string folder = name;
  csmfake::Fake& fake = csmfake::Fake::instance();
  fake.reset();
  {
    AssetLibrary library;
    AssetList list;
    if (library.openList(names::kDefaultList, "file://" + folder + "/catalogue", false, list) !=
        componentSuccessStatus())
      fail("cannot open the catalogue");
    TransferCallbacks callbacks;
    std::atomic<long> notified{0};
    callbacks.onServiceStatus = [](MoxStatus) {};
    callbacks.onTransferStatus = [](int32_t, uint32_t, TransferStatus) {};
    callbacks.onTransferProgress = [&](int32_t, uint64_t, uint64_t, uint32_t, uint32_t) {
      ++notified;
    };
    callbacks.onQueueStateChanged = [](QuorvinTypes::SourceType, QuorvinTypes::QueueState,
                                       QuorvinTypes::SuspendReason) {};
    IngestEngineOptions options;
    options.markerFolder = "transfer-depth-bench";
    IngestMgr engine(XferManager(fake.api()), list, callbacks, std::move(options));
    engine.setTransfersAllowed(true);
    engine.setEnabled(true);
    engine.setAccountId(true, "account-1");
    engine.engine()->waitForControl();

    Asset asset;
    if (list.addAsset(1, "asset1", "key", "origin", "Title", 0, "movie", "", "", 1000, "1500", 0,
                      "{}", 1, asset) != componentSuccessStatus())
      fail("cannot add the asset");
    asset.record()->sourceUri = "orbelstream://127.0.0.1?uri=http%3A%2F%2F127.0.0.1%3A9%2F";
    asset.record()->path = folder + "/content";
    asset.setOwner("account-1");
    int id = -1;
    engine.queueDownload(asset, id);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!(fake.lastSession() > 0 && fake.running(fake.lastSession())))
      if (Clock::now() > deadline) fail("the download did not start");
      else std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const int session = fake.lastSession();

    const long total = long(seconds) * rate;
    std::atomic<bool> done{false};
    std::thread reporter([&] {
      const auto start = Clock::now();
      for (long n = 0; n < total; ++n) {
        std::this_thread::sleep_until(start + std::chrono::nanoseconds(n * 1000000000L / rate));
        csm_session_progress p{};
        p.bytes = uint64_t(n);  // never the total: no report is final
        p.total_bytes = uint64_t(total) * 2;
        fake.fireProgress(session, p);
      }
      done = true;
    });
    std::vector<double> samples;
    while (!done) {
      samples.push_back(double(engine.engine()->schedulerPending()));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    reporter.join();
    const double atEnd = double(engine.engine()->schedulerPending());
    const auto drainStart = Clock::now();
    engine.engine()->waitForScheduler();
    const std::chrono::duration<double> drain = Clock::now() - drainStart;
    const double largest = samples.empty() ? 0 : *std::max_element(samples.begin(), samples.end());
    std::printf("scheduler depth under %d progress reports a second for %d s (%zu samples): "
                "largest %.0f, median %.0f, at the end %.0f; drained in %.1f ms; "
                "%ld reports reached the page\n",
                rate, seconds, samples.size(), largest, sentrava::bench::median(samples), atEnd,
                drain.count() * 1e3, notified.load());
    engine.cancelAll();
  }
  fake.reset();
  std::filesystem::remove_all(folder);
  return 0;
}
