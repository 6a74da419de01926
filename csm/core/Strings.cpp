// String helpers, encodings and the name hash.

#include "csm/Strings.h"

#include "csm/Memory.h"

#include "common/Uri.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

size_t csm_strlen(const char* text) { return text ? std::strlen(text) : 0; }

char* csm_strdup(const char* text) { return text ? csm_strndup(text, std::strlen(text)) : nullptr; }

char* csm_strndup(const char* text, size_t length) {
  if (!text) return nullptr;
  auto* copy = static_cast<char*>(csm_malloc(length + 1));
  if (!copy) return nullptr;
  csm_memcpy(copy, text, length);
  copy[length] = 0;
  return copy;
}

const char* csm_strchr(const char* text, int c) { return text ? std::strchr(text, c) : nullptr; }
const char* csm_strstr(const char* text, const char* part) {
  return text && part ? std::strstr(text, part) : nullptr;
}

const char* csm_strcasestr(const char* text, const char* part) {
  if (!text || !part) return nullptr;
  size_t n = std::strlen(part);
  for (const char* p = text; *p; ++p)
    if (csm_strncasecmp(p, part, n) == 0) return p;
  return n == 0 ? text : nullptr;
}

namespace {
int lower(int c) { return std::tolower(static_cast<unsigned char>(c)); }
bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
}  // namespace

int csm_strcasecmp(const char* a, const char* b) {
  if (!a) a = "";
  if (!b) b = "";
  for (;; ++a, ++b) {
    int d = lower(*a) - lower(*b);
    if (d != 0 || !*a) return d;
  }
}

int csm_strncasecmp(const char* a, const char* b, size_t length) {
  if (!a) a = "";
  if (!b) b = "";
  for (size_t i = 0; i < length; ++i, ++a, ++b) {
    int d = lower(*a) - lower(*b);
    if (d != 0 || !*a) return d;
  }
  return 0;
}

int csm_str_ends_with_nocase(const char* text, const char* suffix) {
  if (!text && !suffix) return 0;
  if (!text || !suffix) return 1;
  size_t n = std::strlen(text), m = std::strlen(suffix);
  if (m > n) return 1;
  return csm_strcasecmp(text + n - m, suffix) == 0 ? 0 : 1;
}

char* csm_str_skip_space(char* text) {
  if (!text) return nullptr;
  while (*text && is_space(*text)) ++text;
  return text;
}

char* csm_str_trim(char* text) {
  if (!text) return nullptr;
  text = csm_str_skip_space(text);
  size_t n = std::strlen(text);
  while (n > 0 && is_space(text[n - 1])) text[--n] = 0;
  return text;
}

char* csm_str_tokenize(char** cursor, const char* delimiters, const char* skip, char escape) {
  if (!cursor || !*cursor || !**cursor) return nullptr;
  if (!delimiters) delimiters = "";
  char* token = *cursor;
  char* p = token;
  for (;;) {
    while (*p && !std::strchr(delimiters, *p)) ++p;
    if (*p && escape && p > token && p[-1] == escape) {
      std::memmove(p - 1, p, std::strlen(p) + 1);  // drop the escape, keep the delimiter
      continue;                                    // p now points past the kept delimiter
    }
    break;
  }
  if (!*p) {
    *cursor = p;
    return token;
  }
  *p++ = 0;
  while (*p && skip && std::strchr(skip, *p)) *p++ = 0;
  *cursor = p;
  return token;
}

int csm_path_join(const char* folder, const char* name, char** out) {
  if (!out) return 2;
  if (!folder) folder = "";
  if (!name) name = "";
  size_t n = std::strlen(folder);
  bool has_separator = n > 0 && (folder[n - 1] == '/' || folder[n - 1] == '\\');
  size_t size = n + std::strlen(name) + 2;
  auto* text = static_cast<char*>(csm_malloc(size));
  if (!text) return 3;
  if (has_separator)
    std::snprintf(text, size, "%s%s", folder, name);
  else
    std::snprintf(text, size, "%s%c%s", folder, '/', name);
  *out = text;
  return 0;
}

void csm_path_to_slashes(char* text) {
  for (; text && *text; ++text)
    if (*text == '\\') *text = '/';
}

int csm_str_replace(char** field, const char* text) {
  if (!field) return 2;
  char* copy = nullptr;
  if (text && !(copy = csm_strdup(text))) return 5;
  csm_free(*field);
  *field = copy;
  return 0;
}

int csm_snprintf(char* buffer, size_t size, const char* format, ...) {
  if (!buffer || size == 0) return 0;
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer, size, format, args);
  va_end(args);
  if (n < 0 || static_cast<size_t>(n) >= size) buffer[size - 1] = 0;
  return n;
}

int csm_vformat(char* buffer, size_t size, const char* format, va_list args) {
  if (!buffer || size == 0) return 0;
  int n = std::vsnprintf(buffer, size, format, args);
  if (n < 0 || static_cast<size_t>(n) >= size) {
    buffer[0] = 0;
    return 0;
  }
  return n;
}

int csm_format(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = csm_vformat(buffer, size, format, args);
  va_end(args);
  return n;
}

// ---- encodings ----

int csm_base64_encode(const void* bytes, size_t length, char** text) {
  if (!text || (!bytes && length)) return 2;
  std::string encoded = base64Encode(std::string(static_cast<const char*>(bytes), length));
  size_t size = (length * 4 + 16) / 3;
  auto* out = static_cast<char*>(csm_malloc(size));
  if (!out) return 3;
  csm_memcpy(out, encoded.data(), encoded.size());
  out[encoded.size()] = 0;
  *text = out;
  return 0;
}

namespace {
int base64_digit(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
int hex_digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

int csm_base64_decode(const char* text, unsigned char** bytes, size_t* length) {
  if (!text || !bytes || !length) return 2;
  size_t n = std::strlen(text);
  auto* out = static_cast<unsigned char*>(csm_malloc(n + 1));
  if (!out) return 3;
  size_t written = 0;
  uint32_t group = 0;
  int held = 0;
  for (size_t i = 0; i < n; ++i) {
    int v = base64_digit(static_cast<unsigned char>(text[i]));
    if (v < 0) break;
    group = (group << 6) | static_cast<uint32_t>(v);
    if (++held == 4) {
      out[written++] = static_cast<unsigned char>(group >> 16);
      out[written++] = static_cast<unsigned char>(group >> 8);
      out[written++] = static_cast<unsigned char>(group);
      group = 0;
      held = 0;
    }
  }
  if (held == 2) {
    out[written++] = static_cast<unsigned char>(group >> 4);
  } else if (held == 3) {
    out[written++] = static_cast<unsigned char>(group >> 10);
    out[written++] = static_cast<unsigned char>(group >> 2);
  }
  *bytes = out;
  *length = written;
  return 0;
}

void csm_hex_encode(char* out, const void* bytes, size_t length, int upper) {
  if (!out) return;
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  auto* b = static_cast<const unsigned char*>(bytes);
  for (size_t i = 0; i < length; ++i) {
    *out++ = digits[b[i] >> 4];
    *out++ = digits[b[i] & 15];
  }
  *out = 0;
}

int csm_hex_decode(const char* text, unsigned char* bytes, size_t characters) {
  if (!text || !bytes || characters % 2) return 1;
  for (size_t i = 0; i < characters; i += 2) {
    int high = hex_digit(static_cast<unsigned char>(text[i]));
    int low = high < 0 ? -1 : hex_digit(static_cast<unsigned char>(text[i + 1]));
    if (low < 0) return 1;
    bytes[i / 2] = static_cast<unsigned char>(high * 16 + low);
  }
  return 0;
}

size_t csm_percent_decode(const char* source, size_t source_length, char* target,
                          size_t target_size, int plus_is_space) {
  if (!target || target_size == 0) return 0;
  if (!source) source_length = 0;
  size_t out = 0;
  for (size_t i = 0; i < source_length && out + 1 < target_size; ++i) {
    char c = source[i];
    if (c == '%' && i + 2 < source_length) {
      int high = hex_digit(static_cast<unsigned char>(source[i + 1]));
      int low = high < 0 ? -1 : hex_digit(static_cast<unsigned char>(source[i + 2]));
      if (low >= 0) {
        target[out++] = static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    } else if (c == '+' && plus_is_space) {
      c = ' ';
    }
    target[out++] = c;
  }
  target[out] = 0;
  return out;
}

uint32_t csm_murmur3_32(const void* bytes, size_t length, uint32_t seed) {
  // MurmurHash3_x86_32: 4-byte little-endian blocks, a 1-3 byte tail, then the finaliser.
  constexpr uint32_t c1 = 0xcc9e2d51, c2 = 0x1b873593;
  auto rotl = [](uint32_t x, int r) { return (x << r) | (x >> (32 - r)); };
  auto* data = static_cast<const unsigned char*>(bytes);
  uint32_t h = seed;
  size_t blocks = length / 4;
  for (size_t i = 0; i < blocks; ++i) {
    uint32_t k = static_cast<uint32_t>(data[4 * i]) | static_cast<uint32_t>(data[4 * i + 1]) << 8 |
                 static_cast<uint32_t>(data[4 * i + 2]) << 16 |
                 static_cast<uint32_t>(data[4 * i + 3]) << 24;
    k = rotl(k * c1, 15) * c2;
    h = rotl(h ^ k, 13) * 5 + 0xe6546b64;
  }
  const unsigned char* tail = data + blocks * 4;
  uint32_t k = 0;
  switch (length & 3) {
    case 3: k ^= static_cast<uint32_t>(tail[2]) << 16; [[fallthrough]];
    case 2: k ^= static_cast<uint32_t>(tail[1]) << 8; [[fallthrough]];
    case 1: k ^= tail[0]; h ^= rotl(k * c1, 15) * c2;
  }
  h ^= static_cast<uint32_t>(length);
  h ^= h >> 16;
  h *= 0x85ebca6b;
  h ^= h >> 13;
  h *= 0xc2b2ae35;
  h ^= h >> 16;
  return h;
}
