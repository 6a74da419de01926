// The HLS playlist writer: one line per entry, in entry order, with a fixed attribute order.

#include "csm/Buffers.h"
#include "csm/Memory.h"
#include "csm/PlaylistText.h"
#include "csm/Strings.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

using Tag = csm_hls_tag;

// The output text: a reference-counted buffer, doubled when a text does not fit.
class Output {
 public:
  explicit Output(size_t capacity) : capacity_(capacity) {
    text_ = static_cast<char*>(csm_buffer_alloc(capacity_));
    if (text_) text_[0] = 0;
  }
  ~Output() {
    if (text_) csm_buffer_unref(text_);
  }
  bool ok() const { return text_ != nullptr; }

  void put(const char* text, size_t n) {
    if (!text_) return;
    if (length_ + n + 1 > capacity_ && !grow(length_ + n + 1)) return;
    csm_memcpy(text_ + length_, text, n);
    length_ += n;
    text_[length_] = 0;
  }
  void put(const char* text) { put(text, std::strlen(text)); }
  void put_u64(uint64_t value) {
    char digits[24];
    put(digits, static_cast<size_t>(std::snprintf(digits, sizeof(digits), "%" PRIu64, value)));
  }
  void put_int(int64_t value) {
    char digits[24];
    put(digits, static_cast<size_t>(std::snprintf(digits, sizeof(digits), "%" PRId64, value)));
  }
  // ",NAME=" (no comma before the first attribute of a line).
  void name(const char* attribute, bool* first) {
    if (!*first) put(",");
    *first = false;
    put(attribute);
    put("=");
  }
  void quoted(const char* attribute, const char* value, bool* first) {
    if (!value) return;
    name(attribute, first);
    put("\"");
    put(value);
    put("\"");
  }
  void plain(const char* attribute, const char* value, bool* first) {
    if (!value) return;
    name(attribute, first);
    put(value);
  }

  // Hands the text over; null when memory ran out on the way.
  csm_playlist_text* release() {
    if (!text_) return nullptr;
    auto* out = static_cast<csm_playlist_text*>(csm_calloc(1, sizeof(csm_playlist_text)));
    if (!out) return nullptr;
    out->text = text_;
    out->length = length_;
    text_ = nullptr;
    return out;
  }

 private:
  bool grow(size_t needed) {
    size_t capacity = needed * 2;
    auto* bigger = static_cast<char*>(csm_buffer_alloc(capacity));
    if (!bigger) {
      csm_buffer_unref(text_);
      text_ = nullptr;
      return false;
    }
    csm_memcpy(bigger, text_, length_ + 1);
    csm_buffer_unref(text_);
    text_ = bigger;
    capacity_ = capacity;
    return true;
  }

  char* text_ = nullptr;
  size_t length_ = 0;
  size_t capacity_;
};

const char* word(int32_t value, const char* const* words, int count) {
  return value >= 0 && value < count ? words[value] : nullptr;
}
constexpr const char* kMethods[] = {"NONE", "AES-128", "SAMPLE-AES", "AES-128-CTR"};
constexpr const char* kMediaTypes[] = {"AUDIO", "VIDEO", "SUBTITLES", "CLOSED-CAPTIONS"};
const char* yes_no(uint8_t flag) { return flag == 1 ? "YES" : "NO"; }

bool key_written(const csm_playlist* p, const csm_hls_key& k) {
  if (!k.marked) return true;
  if (p->key_mode == 0) return false;
  if (p->key_mode == 2)
    return k.key_format && p->key_format_filter &&
           std::strcmp(k.key_format, p->key_format_filter) == 0;
  return true;
}

// Whole seconds, a point and the milliseconds without trailing zeros (at least one digit),
// so "1.5" is written back as "1.5" and "1.05" as "1.05".
void put_time_offset(Output& out, const csm_hls_start& s) {
  int64_t seconds = s.seconds, ms = s.milliseconds;
  if (seconds < 0 || ms < 0) {
    out.put("-");
    seconds = seconds < 0 ? -seconds : seconds;
    ms = ms < 0 ? -ms : ms;
  }
  out.put_int(seconds);
  char fraction[8];
  std::snprintf(fraction, sizeof(fraction), ".%03d", static_cast<int>(ms % 1000));
  size_t n = 4;
  while (n > 2 && fraction[n - 1] == '0') --n;
  out.put(fraction, n);
}

void put_variant(Output& out, const csm_hls_stream_inf& v, bool iframe) {
  bool first = true;
  if (iframe) out.plain("URI", v.uri_attribute, &first);
  out.name("BANDWIDTH", &first);
  out.put_u64(v.bandwidth);
  if (v.program_id != -1) {
    out.name("PROGRAM-ID", &first);
    out.put_int(v.program_id);
  }
  out.quoted("CODECS", v.codecs, &first);
  if (v.width > 0 && v.height > 0) {
    out.name("RESOLUTION", &first);
    out.put_int(v.width);
    out.put("x");
    out.put_int(v.height);
  }
  if (!iframe) out.quoted("AUDIO", v.audio, &first);
  out.quoted("VIDEO", v.video, &first);
  if (iframe) return;
  out.quoted("SUBTITLES", v.subtitles, &first);
  if (v.closed_captions) {
    if (std::strcmp(v.closed_captions, "NONE") == 0)
      out.plain("CLOSED-CAPTIONS", v.closed_captions, &first);
    else
      out.quoted("CLOSED-CAPTIONS", v.closed_captions, &first);
  }
}

void put_media(Output& out, const csm_hls_media& m) {
  bool first = true;
  const char* type = word(static_cast<int32_t>(m.type), kMediaTypes, 4);
  out.name("TYPE", &first);
  if (type) out.put(type);
  out.quoted("URI", m.uri, &first);
  out.quoted("LANGUAGE", m.language, &first);
  out.quoted("GROUP-ID", m.group_id, &first);
  out.quoted("NAME", m.name, &first);
  out.quoted("CHARACTERISTICS", m.characteristics, &first);
  out.quoted("ASSOC-LANGUAGE", m.assoc_language, &first);
  if (m.type == csm_hls_media_type::kSubtitles) out.plain("FORCED", yes_no(m.forced), &first);
  if (m.instream_id != 0) {
    out.name("INSTREAM-ID", &first);
    out.put("\"CC");
    out.put_int(m.instream_id);
    out.put("\"");
  }
  if (!(m.is_default == 1 && m.autoselect == 0))
    out.plain("AUTOSELECT", yes_no(m.autoselect), &first);
  out.plain("DEFAULT", yes_no(m.is_default), &first);
}

void put_entry(Output& out, const csm_playlist* p, const csm_playlist_entry& e) {
  const char* tag = csm_hls_tag_text(e.tag);
  if (!tag) return;  // the two unused numbers: not even a line break
  if (e.tag == Tag::kKey && !key_written(p, e.key)) return;
  out.put(tag);
  bool first = true;
  switch (e.tag) {
    case Tag::kExtInf:
      if (e.inf.duration) out.put(e.inf.duration);
      out.put(",");
      if (e.inf.title) out.put(e.inf.title);
      break;
    case Tag::kByteRange:
      out.put_u64(e.range.length);
      if (e.range.offset != CSM_HLS_NO_OFFSET) {
        out.put("@");
        out.put_u64(e.range.offset);
      }
      break;
    case Tag::kTargetDuration:
    case Tag::kMediaSequence:
    case Tag::kDiscontinuitySequence:
    case Tag::kVersion: out.put_int(e.number); break;
    case Tag::kProgramDateTime:
    case Tag::kComment:
    case Tag::kUri:
      if (e.text) out.put(e.text);
      break;
    case Tag::kAllowCache: out.put(e.number == 1 ? "YES" : "NO"); break;
    case Tag::kPlaylistType:
      if (e.number == 0) out.put("EVENT");
      if (e.number == 1) out.put("VOD");
      break;
    case Tag::kKey: {
      out.name("METHOD", &first);
      if (const char* method = word(static_cast<int32_t>(e.key.method), kMethods, 4))
        out.put(method);
      out.quoted("URI", e.key.uri, &first);
      if (e.key.iv) {
        out.name("IV", &first);
        out.put("0x");
        out.put(e.key.iv);
      }
      out.quoted("KEYFORMAT", e.key.key_format, &first);
      out.quoted("KEYFORMATVERSIONS", e.key.key_format_versions, &first);
      break;
    }
    case Tag::kMedia: put_media(out, e.media); break;
    case Tag::kStreamInf: put_variant(out, e.variant, false); break;
    case Tag::kIFrameStreamInf: put_variant(out, e.variant, true); break;
    case Tag::kMap:
      out.plain("URI", e.map.uri, &first);
      if (e.map.length != 0) {
        out.name("BYTERANGE", &first);
        out.put_u64(e.map.length);
        if (e.map.offset != CSM_HLS_NO_OFFSET) {
          out.put("@");
          out.put_u64(e.map.offset);
        }
      }
      break;
    case Tag::kStart:
      out.put("TIME-OFFSET=");
      put_time_offset(out, e.start);
      if (e.start.precise == 1) out.put(",PRECISE=YES");
      break;
    default: break;
  }
  out.put("\n");
}

}  // namespace

int csm_playlist_write_from(const csm_playlist* p, csm_playlist_text** out, int first) {
  if (!p || !out) return 1;
  size_t by_entries = 50 * static_cast<size_t>(p->count) + 1024;
  size_t by_source = 2 * p->source_length;
  Output text(by_entries > by_source ? by_entries : by_source);
  for (int i = first < 0 ? 0 : first; i < p->count && text.ok(); ++i)
    put_entry(text, p, p->entries[i]);
  csm_playlist_text* written = text.release();
  if (!written) return 3;
  *out = written;
  return 0;
}

int csm_playlist_write(const csm_playlist* p, csm_playlist_text** out) {
  return csm_playlist_write_from(p, out, 0);
}

int csm_playlist_text_free(csm_playlist_text* text) {
  if (!text) return 1;
  if (text->text) csm_buffer_unref(text->text);
  csm_free(text);
  return 0;
}
