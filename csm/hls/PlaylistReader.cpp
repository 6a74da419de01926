// The HLS playlist reader: a line-oriented prefix matcher, one entry per line.

#include "PlaylistCopy.h"
#include "csm/Buffers.h"
#include "csm/Memory.h"
#include "csm/PlaylistText.h"
#include "csm/Strings.h"

#include "common/M3u8Attributes.h"
#include "common/M3u8Lines.h"

#include <cstring>

namespace {

using Tag = csm_hls_tag;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// Replaces *field with a copy of [begin, end).
bool set_text(char** field, const char* begin, const char* end) {
  char* copy = csm_strndup(begin, static_cast<size_t>(end - begin));
  if (!copy) return false;
  csm_free(*field);
  *field = copy;
  return true;
}

bool set_text(char** field, const char* text) {
  return set_text(field, text, text + std::strlen(text));
}

// "%d": leading blanks, a sign and digits; false (and out untouched) without digits. Values
// beyond 32 bits stop at the limit.
bool read_int(const char* text, int32_t* out) {
  while (is_blank(*text)) ++text;
  bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  if (*text < '0' || *text > '9') return false;
  int64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text)
    if (value <= int64_t{INT32_MAX} + 1) value = value * 10 + (*text - '0');
  if (negative) value = -value;
  *out = static_cast<int32_t>(value < INT32_MIN   ? INT32_MIN
                              : value > INT32_MAX ? INT32_MAX
                                                  : value);
  return true;
}

// Unsigned decimal digits after leading blanks; saturates at 2^64 - 1. The cursor moves past
// the digits.
bool read_u64(const char** cursor, uint64_t* out) {
  const char* text = *cursor;
  while (is_blank(*text)) ++text;
  if (*text < '0' || *text > '9') return false;
  uint64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text)
    value = value > (UINT64_MAX - 9) / 10 ? UINT64_MAX : value * 10 + uint64_t(*text - '0');
  *out = value;
  *cursor = text;
  return true;
}

// "length[@offset]"; the offset stays all ones without an at-sign. A value in double
// quotes (the form RFC 8216 gives EXT-X-MAP) reads the same.
void read_byte_range(const char* text, uint64_t* length, uint64_t* offset) {
  *offset = CSM_HLS_NO_OFFSET;
  if (*text == '"') ++text;
  if (!read_u64(&text, length)) return;
  if (*text == '@') {
    ++text;
    read_u64(&text, offset);
  }
}

// "seconds[.fraction]": the fraction scaled by its digit count to milliseconds (cut after
// three digits), both with the offset's sign.
void read_time_offset(const char* text, csm_hls_start* start) {
  while (is_blank(*text)) ++text;
  bool negative = *text == '-';
  int32_t seconds = 0;
  if (!read_int(text, &seconds)) return;
  start->seconds = seconds;
  start->milliseconds = 0;
  const char* point = std::strchr(text, '.');
  if (!point) return;
  int32_t ms = 0;
  const char* digit = point + 1;
  for (int place = 0; place < 3; ++place) {
    ms *= 10;
    if (*digit >= '0' && *digit <= '9')
      ms += *digit++ - '0';
    else
      digit = "";
  }
  start->milliseconds = negative ? -ms : ms;
}

template <typename Enum, size_t N>
bool read_word(const char* text, const char* const (&words)[N], Enum* out) {
  for (size_t i = 0; i < N; ++i)
    if (std::strcmp(text, words[i]) == 0) {
      *out = static_cast<Enum>(i);
      return true;
    }
  return false;
}

bool read_yes_no(const char* text, uint8_t* out) {
  static constexpr const char* kWords[] = {"NO", "YES"};
  return read_word(text, kWords, out);
}

// A quoted value's text between its quotes; false when it is not quoted.
bool unquote(const char* value, const char** begin, const char** end) {
  if (*value != '"') return false;
  const char* close = std::strchr(value + 1, '"');
  if (!close) return false;
  *begin = value + 1;
  *end = close;
  return true;
}

bool read_quoted(const char* value, char** field) {
  const char *begin = nullptr, *end = nullptr;
  return unquote(value, &begin, &end) && set_text(field, begin, end);
}

// Kept with its quotes, from the opening to the closing quote.
bool read_quoted_kept(const char* value, char** field) {
  const char *begin = nullptr, *end = nullptr;
  return unquote(value, &begin, &end) && set_text(field, begin - 1, end + 1);
}

bool read_hex(const char* value, char** field) {
  const char* prefix = std::strchr(value, 'x') ? "0x" : "0X";
  const char* digits = std::strncmp(value, prefix, 2) == 0 ? value + 2 : "";
  while (is_blank(*digits)) ++digits;
  const char* end = digits;
  while (*end && !is_blank(*end) && end - digits < 32) ++end;
  if (end == digits) return true;  // no digits: the IV stays absent
  return set_text(field, digits, end);
}

enum class Read { kOk, kFailed, kUnknown };
Read result(bool ok) { return ok ? Read::kOk : Read::kFailed; }

constexpr const char* kKeyMethods[] = {"NONE", "AES-128", "SAMPLE-AES", "AES-128-CTR"};
constexpr const char* kMediaTypes[] = {"AUDIO", "VIDEO", "SUBTITLES", "CLOSED-CAPTIONS"};
constexpr const char* kSubtitleFormats[] = {"WEBVTT", "SMPTETT"};

Read read_key_attribute(const char* name, const char* value, csm_hls_key* k, bool* uri_read) {
  if (!std::strcmp(name, "METHOD")) return result(read_word(value, kKeyMethods, &k->method));
  if (!std::strcmp(name, "URI")) {
    bool ok = read_quoted(value, &k->uri);
    *uri_read = *uri_read || ok;
    return result(ok);
  }
  if (!std::strcmp(name, "IV")) return result(read_hex(value, &k->iv));
  if (!std::strcmp(name, "KEYFORMAT")) return result(read_quoted(value, &k->key_format));
  if (!std::strcmp(name, "KEYFORMATVERSIONS"))
    return result(read_quoted(value, &k->key_format_versions));
  return Read::kUnknown;
}

Read read_media_attribute(const char* name, const char* value, csm_hls_media* m) {
  if (!std::strcmp(name, "TYPE")) return result(read_word(value, kMediaTypes, &m->type));
  if (!std::strcmp(name, "URI")) return result(read_quoted(value, &m->uri));
  if (!std::strcmp(name, "GROUP-ID")) return result(read_quoted(value, &m->group_id));
  if (!std::strcmp(name, "LANGUAGE")) return result(read_quoted(value, &m->language));
  if (!std::strcmp(name, "NAME")) return result(read_quoted(value, &m->name));
  if (!std::strcmp(name, "DEFAULT")) return result(read_yes_no(value, &m->is_default));
  if (!std::strcmp(name, "AUTOSELECT")) return result(read_yes_no(value, &m->autoselect));
  if (!std::strcmp(name, "FORCED")) return result(read_yes_no(value, &m->forced));
  if (!std::strcmp(name, "CHARACTERISTICS")) return result(read_quoted(value, &m->characteristics));
  if (!std::strcmp(name, "SUBFORMAT"))
    return result(read_word(value, kSubtitleFormats, &m->subtitle_format));
  if (!std::strcmp(name, "ASSOC-LANGUAGE")) return result(read_quoted(value, &m->assoc_language));
  if (!std::strcmp(name, "INSTREAM-ID")) {
    m->instream_id = 0;
    for (int i = 1; i <= 4; ++i) {
      char word[8];
      csm_snprintf(word, sizeof(word), "\"CC%d\"", i);
      if (std::strncmp(value, word, 5) == 0) m->instream_id = i;
    }
    return result(m->instream_id != 0);
  }
  return Read::kUnknown;
}

Read read_stream_attribute(const char* name, const char* value, csm_hls_stream_inf* v) {
  if (!std::strcmp(name, "BANDWIDTH")) {
    read_u64(&value, &v->bandwidth);
    return Read::kOk;
  }
  if (!std::strcmp(name, "PROGRAM-ID")) {
    read_int(value, &v->program_id);
    return Read::kOk;
  }
  if (!std::strcmp(name, "CODECS")) return result(read_quoted(value, &v->codecs));
  if (!std::strcmp(name, "RESOLUTION")) {
    int32_t width = 0, height = 0;
    const char* x = std::strchr(value, 'x');
    if (read_int(value, &width)) {
      v->width = width;
      if (x && read_int(x + 1, &height)) v->height = height;
    }
    return Read::kOk;
  }
  if (!std::strcmp(name, "AUDIO")) return result(read_quoted(value, &v->audio));
  if (!std::strcmp(name, "VIDEO")) return result(read_quoted(value, &v->video));
  if (!std::strcmp(name, "SUBTITLES")) return result(read_quoted(value, &v->subtitles));
  if (!std::strcmp(name, "CLOSED-CAPTIONS")) {
    if (*value == '"') return result(read_quoted(value, &v->closed_captions));
    return result(std::strcmp(value, "NONE") == 0 && set_text(&v->closed_captions, value));
  }
  if (!std::strcmp(name, "URI")) return result(read_quoted_kept(value, &v->uri_attribute));
  return Read::kUnknown;
}

// Reads "NAME=value,..." with `read(name, value)` for every attribute, each cut out of the
// line in place; unknown names are skipped whole (quoted values included). The local server's
// rules: only a value that begins with a quote is quoted, a name runs to the first "=" of the
// rest of the line, nothing is trimmed but the blanks before a name, and "==" reads as "=".
// The list ends at the first pair without a name or "="; 1 at the first failing value.
template <typename Reader>
int read_attributes(char* text, Reader read) {
  using sentrava::m3u8::AttributeReader;
  constexpr sentrava::m3u8::AttributeRules kRules{.quotes = sentrava::m3u8::Quotes::kValueStart,
                                                  .pairEndsAtComma = false,
                                                  .trimBlanks = false,
                                                  .skipRepeatedEquals = true};
  AttributeReader attributes(text, kRules);
  sentrava::m3u8::Attribute attribute;
  while (attributes.next(attribute) == AttributeReader::Step::kAttribute) {
    // Both ends lie behind the reader: the "=" after the name, the comma or the line's end.
    char* name = text + (attribute.name.data() - text);
    char* value = text + (attribute.value.data() - text);
    name[attribute.name.size()] = 0;
    value[attribute.value.size()] = 0;
    if (read(name, value) == Read::kFailed) return 1;
  }
  return 0;
}

int read_tag(char* line, csm_playlist_entry* e) {
  struct Prefix {
    Tag tag;
    const char* text;
  };
  static constexpr Prefix kOrder[] = {
      {Tag::kExtM3u, "#EXTM3U"},
      {Tag::kExtInf, "#EXTINF:"},
      {Tag::kByteRange, "#EXT-X-BYTERANGE:"},
      {Tag::kTargetDuration, "#EXT-X-TARGETDURATION:"},
      {Tag::kMediaSequence, "#EXT-X-MEDIA-SEQUENCE:"},
      {Tag::kKey, "#EXT-X-KEY:"},
      {Tag::kProgramDateTime, "#EXT-X-PROGRAM-DATE-TIME:"},
      {Tag::kAllowCache, "#EXT-X-ALLOW-CACHE:"},
      {Tag::kPlaylistType, "#EXT-X-PLAYLIST-TYPE:"},
      {Tag::kEndList, "#EXT-X-ENDLIST"},
      {Tag::kMedia, "#EXT-X-MEDIA:"},
      {Tag::kStreamInf, "#EXT-X-STREAM-INF:"},
      {Tag::kDiscontinuitySequence, "#EXT-X-DISCONTINUITY-SEQUENCE:"},
      {Tag::kDiscontinuity, "#EXT-X-DISCONTINUITY"},
      {Tag::kIFramesOnly, "#EXT-X-I-FRAMES-ONLY"},
      {Tag::kMap, "#EXT-X-MAP:"},
      {Tag::kIFrameStreamInf, "#EXT-X-I-FRAME-STREAM-INF:"},
      {Tag::kStart, "#EXT-X-START:"},
      {Tag::kVersion, "#EXT-X-VERSION:"},
      {Tag::kIndependentSegments, "#EXT-X-INDEPENDENT-SEGMENTS"},
  };
  e->tag = Tag::kComment;
  char* value = nullptr;
  for (const Prefix& prefix : kOrder) {
    size_t n = std::strlen(prefix.text);
    if (std::strncmp(line, prefix.text, n) == 0) {
      e->tag = prefix.tag;
      value = line + n;
      break;
    }
  }
  switch (e->tag) {
    case Tag::kExtInf: {
      char* comma = std::strchr(value, ',');
      if (!set_text(&e->inf.duration, value, comma ? comma : value + std::strlen(value))) return 1;
      if (comma) {
        char* title = comma + 1;
        while (*title == ' ') ++title;
        if (*title && !set_text(&e->inf.title, title)) return 1;
      }
      return 0;
    }
    case Tag::kByteRange: read_byte_range(value, &e->range.length, &e->range.offset); return 0;
    case Tag::kTargetDuration:
    case Tag::kMediaSequence:
    case Tag::kDiscontinuitySequence:
    case Tag::kVersion: read_int(value, &e->number); return 0;
    case Tag::kKey: {
      bool uri_read = false;
      int failed = read_attributes(value, [&](const char* name, const char* v) {
        return read_key_attribute(name, v, &e->key, &uri_read);
      });
      return failed && !uri_read ? 1 : 0;
    }
    case Tag::kProgramDateTime: return set_text(&e->text, value) ? 0 : 1;
    case Tag::kAllowCache: {
      uint8_t yes = 0;
      if (!read_yes_no(value, &yes)) return 1;
      e->number = yes;
      return 0;
    }
    case Tag::kPlaylistType: {
      static constexpr const char* kTypes[] = {"EVENT", "VOD"};
      return read_word(value, kTypes, &e->number) ? 0 : 1;
    }
    case Tag::kMedia:
      return read_attributes(value, [&](const char* name, const char* v) {
        return read_media_attribute(name, v, &e->media);
      });
    case Tag::kStreamInf:
    case Tag::kIFrameStreamInf:
      e->variant.program_id = -1;
      return read_attributes(value, [&](const char* name, const char* v) {
        return read_stream_attribute(name, v, &e->variant);
      });
    case Tag::kMap:
      e->map.offset = CSM_HLS_NO_OFFSET;
      return read_attributes(value, [&](const char* name, const char* v) {
        if (!std::strcmp(name, "BYTERANGE")) {
          read_byte_range(v, &e->map.length, &e->map.offset);
          return Read::kOk;
        }
        if (!std::strcmp(name, "URI")) return result(read_quoted_kept(v, &e->map.uri));
        return Read::kUnknown;
      });
    case Tag::kStart:
      return read_attributes(value, [&](const char* name, const char* v) {
        if (!std::strcmp(name, "TIME-OFFSET")) {
          read_time_offset(v, &e->start);
          return Read::kOk;
        }
        if (!std::strcmp(name, "PRECISE")) return result(read_yes_no(v, &e->start.precise));
        return Read::kUnknown;
      });
    case Tag::kComment: return set_text(&e->text, line + 1) ? 0 : 1;
    default: return 0;
  }
}

}  // namespace

int csm_playlist_parse(csm_playlist* p, const char* text, size_t length) {
  if (!p || (!text && length > 0)) return 1;
  if (csm_playlist_reserve(p, 1) != 0) return 1;
  auto* copy = static_cast<char*>(csm_buffer_alloc(length + 1));
  if (!copy) return 1;
  if (length) csm_memcpy(copy, text, length);
  copy[length] = 0;
  if (p->source) csm_buffer_unref(p->source);
  p->source = copy;
  p->source_length = length;

  // The text ends at a NUL byte; runs of line breaks count as one, so empty lines are dropped.
  sentrava::m3u8::LineSplitter lines(std::string_view(copy, length),
                                     {.skipByteOrderMark = false, .nulEndsText = true});
  bool first = true;
  while (!lines.atEnd()) {
    const std::string_view text_line = lines.next();
    if (text_line.empty()) continue;
    char* line = copy + (text_line.data() - copy);
    line[text_line.size()] = 0;  // a break, or the terminator after the last byte
    if (first && std::strncmp(line, "#EXTM3U", 7) != 0) return 1;
    first = false;
    if (csm_playlist_reserve(p, 1) != 0) return 1;
    csm_playlist_entry* e = &p->entries[p->count];
    *e = {};
    ++p->count;  // the entry counts even when its tag fails
    if (*line != '#') {
      e->tag = Tag::kUri;
      if (!set_text(&e->text, line)) return 1;
      continue;
    }
    if (read_tag(line, e) != 0) return 1;
  }
  return first ? 1 : 0;
}
