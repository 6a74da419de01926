// The download state file: layout, search, in-place updates, refused records and the plan that
// only exists once committed.

#include "csm/DownloadStateFile.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Folder {
  std::string path;
  Folder() {
    const char* root = std::getenv("SENTRAVA_TEST_ROOT");
    std::string t = std::string(root ? root : "/tmp") + "/csm_state_XXXXXX";
    path = mkdtemp(t.data());
  }
  ~Folder() { std::system(("rm -rf '" + path + "'").c_str()); }
  std::string file() const { return path + "/" + CSM_STATE_FILE_NAME; }
};

std::vector<uint8_t> bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

csm_segment_record segment(const std::string& url, uint8_t state, unsigned number) {
  csm_segment_record r{};
  r.state = state;
  r.url = strdup(url.c_str());
  std::snprintf(r.sequence, sizeof r.sequence, "%08X", number);
  r.rendition = 1;
  r.seconds = 6;
  r.remainder_ms = 50;
  r.reserved = 1;
  return r;
}

}  // namespace

TEST(StateFile, NewFileIsNineBytes) {
  Folder f;
  csm_state_file* s = nullptr;
  ASSERT_EQ(csm_state_file_open(f.path.c_str(), CSM_STATE_FILE_DOWNLOAD, &s), 0);
  ASSERT_EQ(csm_state_file_flush(s), 0);
  EXPECT_EQ(bytes_of(f.file()), (std::vector<uint8_t>{9, 0, 0, 0, 1, 0, 0, 0, 0}));
  EXPECT_EQ(csm_state_file_close(s), 0);
  EXPECT_EQ(std::strlen(CSM_STATE_FILE_NAME), 32u);
  EXPECT_EQ(std::strlen(CSM_STATE_FILE_NAME_OTHER), 16u);
}

TEST(StateFile, RecordsSearchAndUpdates) {
  Folder f;
  csm_state_file* s = nullptr;
  ASSERT_EQ(csm_state_file_open(f.path.c_str(), CSM_STATE_FILE_DOWNLOAD, &s), 0);
  ASSERT_EQ(csm_state_file_append_rendition(s, 0, 1, "base", 4, "media.m3u8", 10), 0);
  ASSERT_EQ(csm_state_file_append_job(s, "job_A_en", 8, 500000), 0);
  uint32_t first_segment = csm_state_file_end(s);
  std::string url100(100, 'u');
  for (unsigned i = 0; i < 4; ++i) {
    auto r = segment(url100, i == 1 ? CSM_SEGMENT_MERGED : CSM_SEGMENT_WAITING, i);
    ASSERT_EQ(csm_state_file_append_segment(s, &r), 0);
    csm_segment_record_clear(&r);
  }
  // 100-character URL: payload 155, record 159 bytes.
  EXPECT_EQ(csm_state_file_end(s), first_segment + 4 * 159);
  EXPECT_EQ(csm_state_file_count(s), 6);
  ASSERT_EQ(csm_state_file_close(s), 0);

  ASSERT_EQ(csm_state_file_open(f.path.c_str(), CSM_STATE_FILE_DOWNLOAD, &s), 0);
  const uint8_t waiting[] = {0, 1};
  csm_segment_record r{};
  uint32_t at = 0;
  ASSERT_EQ(csm_state_file_find(s, CSM_STATE_SEGMENT, waiting, 2, &r, &at), 0);
  EXPECT_EQ(at, first_segment);
  EXPECT_STREQ(r.sequence, "00000000");
  EXPECT_EQ(r.url, url100);
  EXPECT_EQ(r.seconds, 6);
  EXPECT_EQ(r.remainder_ms, 50u);
  // Started on a waiting record, the search gives the next waiting one (skipping merged).
  ASSERT_EQ(csm_state_file_find(s, CSM_STATE_SEGMENT, waiting, 2, &r, &at), 0);
  EXPECT_STREQ(r.sequence, "00000002");
  ASSERT_EQ(csm_state_file_set_state(s, CSM_SEGMENT_FETCHED, at), 0);
  csm_segment_record values{};
  values.flags = CSM_RECORD_HAS_IV;
  for (int i = 0; i < 16; ++i) values.iv[i] = uint8_t(i);
  ASSERT_EQ(csm_state_file_update_segment(s, &values, at, CSM_FIELD_FLAGS | CSM_FIELD_IV), 0);
  ASSERT_EQ(csm_state_file_read_segment(s, &r), 0);
  EXPECT_EQ(r.state, CSM_SEGMENT_FETCHED);
  EXPECT_EQ(r.flags, CSM_RECORD_HAS_IV);
  EXPECT_EQ(r.iv[15], 15);
  EXPECT_EQ(r.url, url100);
  // A type-4 record's state cannot be set.
  EXPECT_EQ(csm_state_file_set_state(s, 3, CSM_STATE_HEADER_SIZE), 1);
  csm_segment_record_clear(&r);
  ASSERT_EQ(csm_state_file_close(s), 0);
}

TEST(StateFile, RefusesAUrlBeyondTheSixteenBitLength) {
  Folder f;
  csm_state_file* s = nullptr;
  ASSERT_EQ(csm_state_file_open(f.path.c_str(), CSM_STATE_FILE_DOWNLOAD, &s), 0);
  auto longest = segment(std::string(CSM_STATE_MAX_URL, 'a'), 0, 0);
  auto too_long = segment(std::string(CSM_STATE_MAX_URL + 1, 'a'), 0, 1);
  EXPECT_EQ(csm_state_file_append_segment(s, &too_long), 1);
  EXPECT_EQ(csm_state_file_count(s), 0);
  EXPECT_EQ(csm_state_file_end(s), CSM_STATE_HEADER_SIZE);
  EXPECT_EQ(csm_state_file_append_segment(s, &longest), 0);
  csm_state_file_rewind(s);
  csm_segment_record r{};
  ASSERT_EQ(csm_state_file_find(s, CSM_STATE_SEGMENT, nullptr, 0, &r, nullptr), 1)
      << "the record at the start is passed over";
  csm_state_file_rewind(s);
  ASSERT_EQ(csm_state_file_read_segment(s, &r), 0);
  EXPECT_EQ(std::strlen(r.url), CSM_STATE_MAX_URL);
  csm_segment_record_clear(&r);
  csm_segment_record_clear(&longest);
  csm_segment_record_clear(&too_long);
  csm_state_file_close(s);
}

TEST(StateFile, PlanExistsOnlyOnceCommitted) {
  Folder f;
  csm_state_file* s = nullptr;
  ASSERT_EQ(csm_state_file_create_plan(f.path.c_str(), CSM_STATE_FILE_DOWNLOAD, &s), 0);
  auto r = segment("http://o/a.ts", 0, 0);
  ASSERT_EQ(csm_state_file_append_segment(s, &r), 0);
  csm_segment_record_clear(&r);
  // A crash here leaves no state file: the next run plans afresh.
  EXPECT_NE(access(f.file().c_str(), F_OK), 0);
  ASSERT_EQ(csm_state_file_commit_plan(s), 0);
  EXPECT_EQ(access(f.file().c_str(), F_OK), 0);
  EXPECT_EQ(csm_state_file_commit_plan(s), 1);
  ASSERT_EQ(csm_state_file_close(s), 0);
  EXPECT_EQ(bytes_of(f.file()).size(), 9u + 4 + 13 + 55);
  EXPECT_EQ(csm_state_file_remove(f.path.c_str(), CSM_STATE_FILE_DOWNLOAD), 0);
}

TEST(StateFile, CorruptFilesAreRefusedNotOverRead) {
  Folder f;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases = {
      {"short header", {9, 0, 0}},
      {"record past the end offset", {20, 0, 0, 0, 1, 0, 1, 0, 0, 3, 0, 200, 0, 0, 0, 0}},
      {"segment payload of the wrong size",
       {18, 0, 0, 0, 1, 0, 1, 0, 0, 3, 0, 5, 0, 0, 9, 0, 1, 2}},
      {"zero-length records", {17, 0, 0, 0, 1, 0, 2, 0, 0, 3, 0, 0, 0, 3, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    {
      std::ofstream out(f.file(), std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(c.bytes.data()), c.bytes.size());
    }
    csm_state_file* s = nullptr;
    if (csm_state_file_open(f.path.c_str(), CSM_STATE_FILE_DOWNLOAD, &s) != 0) continue;
    csm_segment_record r{};
    EXPECT_EQ(csm_state_file_find(s, CSM_STATE_SEGMENT, nullptr, 0, &r, nullptr), 1) << c.what;
    csm_state_file_rewind(s);
    EXPECT_EQ(csm_state_file_read_segment(s, &r), 1) << c.what;
    EXPECT_EQ(csm_state_file_update_segment(s, &r, CSM_STATE_HEADER_SIZE, 1), 1) << c.what;
    csm_segment_record_clear(&r);
    csm_state_file_close(s);
  }
}
