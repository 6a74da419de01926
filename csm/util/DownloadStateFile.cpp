#include "csm/DownloadStateFile.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

const char* const CSM_STATE_FILE_NAME = "sentrava_download_state_file.bin";
const char* const CSM_STATE_FILE_NAME_OTHER = "sentrava_state.2";

struct csm_state_file {
  FILE* stream = nullptr;
  int kind = 0;
  uint32_t end = CSM_STATE_HEADER_SIZE;
  uint16_t version = 1;
  uint16_t count = 0;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(1024);
  std::string path;          // the state file's name
  std::string pending_path;  // an uncommitted plan's name, else empty
};

namespace {

const char* file_name(int kind) {
  return kind == CSM_STATE_FILE_OTHER ? CSM_STATE_FILE_NAME_OTHER : CSM_STATE_FILE_NAME;
}

std::string join(const char* folder, const char* name) {
  std::string path = folder;
  if (!path.empty() && path.back() != '/') path += '/';
  return path + name;
}

void put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool seek(csm_state_file* f, uint32_t offset) {
  return std::fseek(f->stream, static_cast<long>(offset), SEEK_SET) == 0;
}
bool write_all(csm_state_file* f, const void* data, size_t length) {
  return std::fwrite(data, 1, length, f->stream) == length;
}
bool read_all(csm_state_file* f, void* data, size_t length) {
  return std::fread(data, 1, length, f->stream) == length;
}
long tell(csm_state_file* f) { return std::ftell(f->stream); }

bool write_header(csm_state_file* f) {
  long position = tell(f);
  uint8_t header[CSM_STATE_HEADER_SIZE] = {};
  put32(header, f->end);
  put16(header + 4, f->version);
  put16(header + 6, f->count);
  if (!seek(f, 0) || !write_all(f, header, sizeof header)) return false;
  return position < 0 || std::fseek(f->stream, position, SEEK_SET) == 0;
}

int open_path(const std::string& path, int kind, bool fresh, csm_state_file** out) {
  if (out == nullptr) return 1;
  auto* f = new (std::nothrow) csm_state_file;
  if (f == nullptr) return 1;
  f->kind = kind;
  f->path = path;
  if (!fresh) f->stream = std::fopen(path.c_str(), "rb+");
  if (f->stream != nullptr) {
    uint8_t header[CSM_STATE_HEADER_SIZE];
    if (!read_all(f, header, sizeof header)) {
      std::fclose(f->stream);
      delete f;
      return 1;
    }
    f->end = get32(header);
    f->version = get16(header + 4);
    f->count = get16(header + 6);
    // An end offset inside the header would make records overlap it.
    if (f->end < CSM_STATE_HEADER_SIZE) f->end = CSM_STATE_HEADER_SIZE;
  } else {
    f->stream = std::fopen(path.c_str(), "wb+");
    if (f->stream == nullptr || !write_header(f)) {
      if (f->stream != nullptr) std::fclose(f->stream);
      delete f;
      return 1;
    }
  }
  if (!seek(f, CSM_STATE_HEADER_SIZE)) {
    std::fclose(f->stream);
    delete f;
    return 1;
  }
  *out = f;
  return 0;
}

// Writes one record at the end offset; count and end grow only on success.
int append(csm_state_file* f, uint16_t type, const std::vector<uint8_t>& payload) {
  if (f == nullptr || payload.size() > 0xFFFF) return 1;
  uint8_t head[4];
  put16(head, type);
  put16(head + 2, static_cast<uint32_t>(payload.size()));
  uint64_t end = uint64_t(f->end) + 4 + payload.size();
  if (end > 0xFFFFFFFFu) return 1;
  if (!seek(f, f->end) || !write_all(f, head, 4) || !write_all(f, payload.data(), payload.size())) {
    return 1;
  }
  f->end = static_cast<uint32_t>(end);
  ++f->count;
  return 0;
}

// Reads the record head at the position; it must lie whole before the end offset.
bool read_head(csm_state_file* f, uint32_t at, uint16_t* type, uint16_t* length) {
  if (uint64_t(at) + 4 > f->end || !seek(f, at)) return false;
  uint8_t head[4];
  if (!read_all(f, head, 4)) return false;
  *type = get16(head);
  *length = get16(head + 2);
  return uint64_t(at) + 4 + *length <= f->end;
}

bool decode_segment(const uint8_t* p, size_t length, csm_segment_record* r) {
  if (length < 3) return false;
  uint16_t n = get16(p + 1);
  if (length != size_t(n) + CSM_SEGMENT_FIXED_PAYLOAD) return false;
  char* url = static_cast<char*>(std::malloc(size_t(n) + 1));
  if (url == nullptr) return false;
  std::memcpy(url, p + 3, n);
  url[n] = '\0';
  csm_segment_record_clear(r);
  r->state = p[0];
  r->url = url;
  const uint8_t* q = p + 3 + n;
  std::memcpy(r->sequence, q, 8);
  r->sequence[8] = '\0';
  r->rendition = q[8];
  r->seconds = get16(q + 9);
  r->remainder_ms = get32(q + 11);
  r->flags = get32(q + 15);
  r->reserved = q[19];
  std::memcpy(r->iv, q + 20, 16);
  std::memcpy(r->key_bytes, q + 36, 16);
  return true;
}

void encode_segment(const csm_segment_record* r, size_t n, uint8_t* p) {
  p[0] = r->state;
  put16(p + 1, static_cast<uint32_t>(n));
  std::memcpy(p + 3, r->url, n);
  uint8_t* q = p + 3 + n;
  std::memcpy(q, r->sequence, 8);
  q[8] = r->rendition;
  put16(q + 9, r->seconds);
  put32(q + 11, r->remainder_ms);
  put32(q + 15, r->flags);
  q[19] = r->reserved;
  std::memcpy(q + 20, r->iv, 16);
  std::memcpy(q + 36, r->key_bytes, 16);
}

// The payload of the type-3 record at the offset into the file's buffer.
bool load_segment(csm_state_file* f, uint32_t offset, uint16_t* length) {
  uint16_t type = 0;
  if (!read_head(f, offset, &type, length) || type != CSM_STATE_SEGMENT) return false;
  if (f->buffer.size() < *length) f->buffer.resize(*length);
  return read_all(f, f->buffer.data(), *length);
}

}  // namespace

int csm_state_file_open(const char* folder, int kind, csm_state_file** out) {
  if (folder == nullptr) return 1;
  return open_path(join(folder, file_name(kind)), kind, false, out);
}

int csm_state_file_create_plan(const char* folder, int kind, csm_state_file** out) {
  if (folder == nullptr || out == nullptr) return 1;
  std::string final_path = join(folder, file_name(kind));
  std::string pending = final_path + ".tmp";
  int r = open_path(pending, kind, true, out);
  if (r != 0) return r;
  (*out)->path = final_path;
  (*out)->pending_path = pending;
  return 0;
}

int csm_state_file_commit_plan(csm_state_file* file) {
  if (file == nullptr || file->pending_path.empty()) return 1;
  if (csm_state_file_sync(file) != 0) return 1;
  if (std::rename(file->pending_path.c_str(), file->path.c_str()) != 0) return 1;
  file->pending_path.clear();
  return 0;
}

int csm_state_file_remove(const char* folder, int kind) {
  if (folder == nullptr) return 1;
  std::string path = join(folder, file_name(kind));
  std::remove((path + ".tmp").c_str());
  return std::remove(path.c_str()) == 0 ? 0 : 1;
}

int csm_state_file_flush(csm_state_file* file) {
  if (file == nullptr || !write_header(file)) return 1;
  return std::fflush(file->stream) == 0 ? 0 : 1;
}

int csm_state_file_sync(csm_state_file* file) {
  if (csm_state_file_flush(file) != 0) return 1;
  return ::fsync(fileno(file->stream)) == 0 ? 0 : 1;
}

int csm_state_file_close(csm_state_file* file) {
  if (file == nullptr) return 1;
  bool ok = write_header(file) && std::fflush(file->stream) == 0;
  ok = std::fclose(file->stream) == 0 && ok;
  delete file;
  return ok ? 0 : 1;
}

int csm_state_file_rewind(csm_state_file* file) {
  return file != nullptr && seek(file, CSM_STATE_HEADER_SIZE) ? 0 : 1;
}

int csm_state_file_seek(csm_state_file* file, uint32_t offset) {
  return file != nullptr && seek(file, offset) ? 0 : 1;
}

uint32_t csm_state_file_end(const csm_state_file* file) { return file ? file->end : 0; }
uint16_t csm_state_file_count(const csm_state_file* file) { return file ? file->count : 0; }

int csm_state_file_append_rendition(csm_state_file* file, uint8_t index, uint8_t kind,
                                    const char* base_name, size_t base_length,
                                    const char* playlist_name, size_t playlist_length) {
  if (base_length + playlist_length + 6 > 0xFFFF) return 1;
  std::vector<uint8_t> p(base_length + playlist_length + 6);
  p[0] = index;
  p[1] = kind;
  put16(&p[2], static_cast<uint32_t>(base_length));
  if (base_length) std::memcpy(&p[4], base_name, base_length);
  put16(&p[4 + base_length], static_cast<uint32_t>(playlist_length));
  if (playlist_length) std::memcpy(&p[6 + base_length], playlist_name, playlist_length);
  return append(file, CSM_STATE_RENDITION, p);
}

int csm_state_file_append_job(csm_state_file* file, const char* name, size_t name_length,
                              uint32_t bandwidth) {
  if (name_length + 6 > 0xFFFF) return 1;
  std::vector<uint8_t> p(name_length + 6);
  put16(&p[0], static_cast<uint32_t>(name_length));
  if (name_length) std::memcpy(&p[2], name, name_length);
  put32(&p[2 + name_length], bandwidth);
  return append(file, CSM_STATE_JOB, p);
}

int csm_state_file_append_segment(csm_state_file* file, const csm_segment_record* record) {
  if (file == nullptr || record == nullptr || record->url == nullptr) return 1;
  size_t n = std::strlen(record->url);
  if (n > CSM_STATE_MAX_URL) return 1;  // its length would not fit the record's 16 bits
  std::vector<uint8_t> p(n + CSM_SEGMENT_FIXED_PAYLOAD);
  encode_segment(record, n, p.data());
  return append(file, CSM_STATE_SEGMENT, p);
}

int csm_state_file_find(csm_state_file* file, uint16_t type, const uint8_t* states,
                        size_t state_count, csm_segment_record* record, uint32_t* offset) {
  if (file == nullptr) return 1;
  long start = tell(file);
  if (start < 0 || uint64_t(start) >= file->end) return 1;
  uint32_t at = static_cast<uint32_t>(start);
  bool seen_wanted = false;
  while (at < file->end) {
    uint16_t t = 0, length = 0;
    if (!read_head(file, at, &t, &length)) return 1;
    uint8_t state = 0;
    if (length > 0 && !read_all(file, &state, 1)) return 1;
    if (t == type) {
      bool take = at != uint32_t(start) && length > 0;
      if (take && state_count > 0) {
        take = std::memchr(states, state, state_count) != nullptr;
      }
      if (take) {
        if (record != nullptr && type == CSM_STATE_SEGMENT) {
          if (file->buffer.size() < length) file->buffer.resize(length);
          if (!seek(file, at + 4) || !read_all(file, file->buffer.data(), length) ||
              !decode_segment(file->buffer.data(), length, record)) {
            return 1;
          }
        }
        if (!seek(file, at)) return 1;
        if (offset != nullptr) *offset = at;
        return 0;
      }
      seen_wanted = true;
    } else if (seen_wanted) {
      return 1;  // the run of wanted records has ended
    }
    at += 4 + uint32_t(length);
  }
  return 1;
}

int csm_state_file_read_segment(csm_state_file* file, csm_segment_record* record) {
  if (file == nullptr || record == nullptr) return 1;
  long at = tell(file);
  if (at < 0) return 1;
  uint16_t length = 0;
  if (!load_segment(file, static_cast<uint32_t>(at), &length)) return 1;
  return decode_segment(file->buffer.data(), length, record) ? 0 : 1;
}

int csm_state_file_set_state(csm_state_file* file, uint8_t state, uint32_t offset) {
  if (file == nullptr) return 1;
  uint16_t type = 0, length = 0;
  if (!read_head(file, offset, &type, &length) || type != CSM_STATE_SEGMENT || length == 0) {
    return 1;
  }
  if (!seek(file, offset + 4) || !write_all(file, &state, 1) || !seek(file, offset)) return 1;
  return 0;
}

int csm_state_file_update_segment(csm_state_file* file, const csm_segment_record* values,
                                  uint32_t offset, uint32_t mask) {
  if (file == nullptr || values == nullptr) return 1;
  uint16_t length = 0;
  csm_segment_record r{};
  if (!load_segment(file, offset, &length) || !decode_segment(file->buffer.data(), length, &r)) {
    return 1;
  }
  if (mask & CSM_FIELD_STATE) r.state = values->state;
  if (mask & CSM_FIELD_SEQUENCE) std::memcpy(r.sequence, values->sequence, 8);
  if (mask & CSM_FIELD_RENDITION) r.rendition = values->rendition;
  if (mask & CSM_FIELD_SECONDS) r.seconds = values->seconds;
  if (mask & CSM_FIELD_REMAINDER) r.remainder_ms = values->remainder_ms;
  if (mask & CSM_FIELD_FLAGS) r.flags = values->flags;
  if (mask & CSM_FIELD_RESERVED) r.reserved = values->reserved;
  if (mask & CSM_FIELD_IV) std::memcpy(r.iv, values->iv, 16);
  if (mask & CSM_FIELD_KEY_BYTES) std::memcpy(r.key_bytes, values->key_bytes, 16);
  size_t n = length - CSM_SEGMENT_FIXED_PAYLOAD;
  encode_segment(&r, n, file->buffer.data());
  csm_segment_record_clear(&r);
  if (!seek(file, offset + 4) || !write_all(file, file->buffer.data(), length) ||
      !seek(file, offset)) {
    return 1;
  }
  return 0;
}

void csm_segment_record_clear(csm_segment_record* record) {
  if (record == nullptr) return;
  std::free(record->url);
  std::memset(record, 0, sizeof *record);
}
