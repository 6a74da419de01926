#pragma once
// The download state file: the plan and progress of one download in the download folder.
// Layout (little-endian): u32 end offset, u16 version 1, u16 record count, one reserved zero
// byte, then records of u16 type, u16 payload length and the payload. Every operation answers
// 0 on success and 1 on a null file, a failed seek, a short read or write, a failed allocation
// or a record of an unexpected type or shape (a file is outside input: a record that does not
// fit its length or the end offset is refused, never read past).

#include <cstddef>
#include <cstdint>
#include <cstdio>

enum csm_state_record_type : uint16_t {
  CSM_STATE_SEGMENT = 3,
  CSM_STATE_RENDITION = 4,
  CSM_STATE_JOB = 5,
};

enum csm_segment_state : uint8_t {
  CSM_SEGMENT_WAITING = 0,
  CSM_SEGMENT_FETCHED = 3,
  CSM_SEGMENT_MERGED = 4,
};

enum csm_state_file_kind { CSM_STATE_FILE_DOWNLOAD = 1, CSM_STATE_FILE_OTHER = 2 };

inline constexpr uint32_t CSM_STATE_HEADER_SIZE = 9;
inline constexpr size_t CSM_SEGMENT_FIXED_PAYLOAD = 55;  // payload = URL length + 55
// The longest URL a segment record holds (its payload length is 16-bit).
inline constexpr size_t CSM_STATE_MAX_URL = 0xFFFF - CSM_SEGMENT_FIXED_PAYLOAD;

// The two file names (32 and 16 characters).
extern const char* const CSM_STATE_FILE_NAME;
extern const char* const CSM_STATE_FILE_NAME_OTHER;

// Segment flags.
inline constexpr uint32_t CSM_RECORD_DISCONTINUITY = 0x1;
inline constexpr uint32_t CSM_RECORD_HAS_IV = 0x2;

struct csm_segment_record {
  uint8_t state;
  char* url;         // zero-terminated copy owned by the record
  char sequence[9];  // 8 upper-case hexadecimal digits and a terminator
  uint8_t rendition;
  uint16_t seconds;
  uint32_t remainder_ms;
  uint32_t flags;
  uint8_t reserved;
  uint8_t iv[16];
  uint8_t key_bytes[16];
};

// Update masks.
enum csm_segment_field : uint32_t {
  CSM_FIELD_STATE = 0x1,
  CSM_FIELD_SEQUENCE = 0x2,
  CSM_FIELD_RENDITION = 0x4,
  CSM_FIELD_SECONDS = 0x8,
  CSM_FIELD_REMAINDER = 0x10,
  CSM_FIELD_FLAGS = 0x20,
  CSM_FIELD_RESERVED = 0x40,
  CSM_FIELD_IV = 0x80,
  CSM_FIELD_KEY_BYTES = 0x100,
};

struct csm_state_file;

// Opens the kind's file in the folder ("rb+"), or creates it with a fresh header ("wb+").
int csm_state_file_open(const char* folder, int kind, csm_state_file** out);
// A new plan: a fresh file under a temporary name, which only `csm_state_file_commit_plan`
// renames to the state file's name (synced first), so a crash while the plan is written
// leaves no half plan for a resume to read.
int csm_state_file_create_plan(const char* folder, int kind, csm_state_file** out);
int csm_state_file_commit_plan(csm_state_file* file);
// Removes the file (and an uncommitted plan) of the kind from the folder.
int csm_state_file_remove(const char* folder, int kind);
int csm_state_file_close(csm_state_file* file);
int csm_state_file_flush(csm_state_file* file);
// Flush and fsync: what the engine does after a record reached state 4.
int csm_state_file_sync(csm_state_file* file);
int csm_state_file_rewind(csm_state_file* file);
int csm_state_file_seek(csm_state_file* file, uint32_t offset);
uint32_t csm_state_file_end(const csm_state_file* file);
uint16_t csm_state_file_count(const csm_state_file* file);

int csm_state_file_append_rendition(csm_state_file* file, uint8_t index, uint8_t kind,
                                    const char* base_name, size_t base_length,
                                    const char* playlist_name, size_t playlist_length);
int csm_state_file_append_job(csm_state_file* file, const char* name, size_t name_length,
                              uint32_t bandwidth);
// 1 for a URL longer than CSM_STATE_MAX_URL (nothing written).
int csm_state_file_append_segment(csm_state_file* file, const csm_segment_record* record);
// Searches forward from the stream position for a record of `type` whose state byte is in
// `states` (any state when the count is 0); the record at the start position is passed over.
int csm_state_file_find(csm_state_file* file, uint16_t type, const uint8_t* states,
                        size_t state_count, csm_segment_record* record, uint32_t* offset);
int csm_state_file_read_segment(csm_state_file* file, csm_segment_record* record);
int csm_state_file_set_state(csm_state_file* file, uint8_t state, uint32_t offset);
int csm_state_file_update_segment(csm_state_file* file, const csm_segment_record* values,
                                  uint32_t offset, uint32_t mask);
void csm_segment_record_clear(csm_segment_record* record);
