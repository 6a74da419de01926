// A download state file as found on disk: every record walked by search and read, the first
// waiting one updated in place. Nothing may read past the file or loop.

#include "csm/DownloadStateFile.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
const std::string& folder() {
  static std::string path = [] {
    std::string t = "/tmp/csm_state_fuzz_XXXXXX";
    return std::string(mkdtemp(t.data()));
  }();
  return path;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string path = folder() + "/" + CSM_STATE_FILE_NAME;
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return 0;
  std::fwrite(data, 1, size, out);
  std::fclose(out);
  csm_state_file* file = nullptr;
  if (csm_state_file_open(folder().c_str(), CSM_STATE_FILE_DOWNLOAD, &file) != 0) return 0;
  csm_segment_record record{};
  uint32_t offset = 0;
  for (int i = 0;
       i < 64 && csm_state_file_find(file, CSM_STATE_SEGMENT, nullptr, 0, &record, &offset) == 0;
       ++i) {
    csm_segment_record again{};
    if (csm_state_file_read_segment(file, &again) != 0) std::abort();  // found means readable
    csm_segment_record_clear(&again);
    csm_state_file_seek(file, offset);
    csm_state_file_find(file, CSM_STATE_RENDITION, nullptr, 0, nullptr, nullptr);
    csm_state_file_seek(file, offset + 1);
  }
  const uint8_t waiting[] = {0, 1};
  csm_state_file_rewind(file);
  if (csm_state_file_find(file, CSM_STATE_SEGMENT, waiting, 2, &record, &offset) == 0) {
    csm_state_file_update_segment(file, &record, offset, 0x1FF);
    csm_state_file_set_state(file, CSM_SEGMENT_MERGED, offset);
  }
  csm_segment_record_clear(&record);
  csm_state_file_close(file);
  return 0;
}
