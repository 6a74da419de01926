// A download run as a program of its own, so a test can end it by force mid-way and start it
// again: download_tool URL ROOT FOLDER BANDWIDTH PARALLEL. It prints "status N" for every
// status and the engine's progress lines, and exits with the engine's outcome.

#include "csm/DownloadEngine.h"
#include "csm/Memory.h"
#include "csm/cmc.h"

#include <cstdio>
#include <cstdlib>

namespace {

void onStatus(int code, void*, void*) {
  std::printf("status %d\n", code);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) return 2;
  csm_handle_table_acquire();
  int channel = -1;
  if (cmc_create(&channel) != 0) return 3;
  csm_download_engine* engine = nullptr;
  csm_download_engine_create(&engine);
  unsigned long long bandwidth = std::strtoull(argv[4], nullptr, 10);
  csm_download_engine_set(engine, CSM_DOWNLOAD_CHANNEL, channel);
  csm_download_engine_set(engine, CSM_DOWNLOAD_SOURCE_URL, argv[1]);
  csm_download_engine_set(engine, CSM_DOWNLOAD_ROOT, argv[2]);
  csm_download_engine_set(engine, CSM_DOWNLOAD_FOLDER, argv[3]);
  csm_download_engine_set(engine, CSM_DOWNLOAD_BANDWIDTH, unsigned(bandwidth),
                          unsigned(bandwidth >> 32));
  csm_download_engine_set(engine, CSM_DOWNLOAD_PARALLEL, std::atoi(argv[5]));
  csm_download_engine_set(engine, CSM_DOWNLOAD_JOB_NAME, "test");
  csm_download_engine_set(engine, CSM_DOWNLOAD_STATUS_CALLBACK, &onStatus);
  if (csm_download_engine_start(engine) != 0) return 4;
  int outcome = csm_download_engine_wait(engine);
  csm_download_engine_destroy(engine);
  cmc_destroy(channel);
  csm_handle_table_release();
  return outcome;
}
