// The URL record: parsing, formatting and resolving.

#include "csm/Url.h"

#include "csm/Memory.h"
#include "csm/Strings.h"

#include <cctype>
#include <cstdio>
#include <cstring>

int csm_url_create(csm_url** url) {
  if (!url) return 2;
  *url = static_cast<csm_url*>(csm_calloc(1, sizeof(csm_url)));
  return *url ? 0 : 3;
}

int csm_url_clear(csm_url* url) {
  if (!url) return 2;
  for (char*& part : url->parts) {
    csm_free(part);
    part = nullptr;
  }
  return 0;
}

int csm_url_free(csm_url* url) {
  if (!url) return 2;
  csm_url_clear(url);
  csm_free(url);
  return 0;
}

int csm_url_copy(const csm_url* url, csm_url** copy) {
  if (!url || !copy) return 2;
  csm_url* made = nullptr;
  if (csm_url_create(&made) != 0) return 3;
  for (int i = 0; i < CSM_URL_PART_COUNT; ++i) {
    if (url->parts[i] && !(made->parts[i] = csm_strdup(url->parts[i]))) {
      csm_url_free(made);
      return 5;
    }
  }
  *copy = made;
  return 0;
}

int csm_url_get_part(const csm_url* url, int part, const char** text) {
  if (!url || !text) return 2;
  if (part < 0 || part >= CSM_URL_PART_COUNT) return 1;
  *text = url->parts[part];
  return 0;
}

int csm_url_set_part(csm_url* url, int part, const char* text) {
  if (!url) return 2;
  if (part < 0 || part >= CSM_URL_PART_COUNT) return 1;
  return csm_str_replace(&url->parts[part], text) == 0 ? 0 : 3;
}

namespace {
bool set_span(csm_url* url, int part, const char* begin, const char* end) {
  return (url->parts[part] = csm_strndup(begin, static_cast<size_t>(end - begin))) != nullptr;
}
}  // namespace

int csm_url_parse(csm_url* url, const char* text) {
  if (!url || !text) return 2;
  csm_url_clear(url);
  char* copy = csm_strdup(text);
  if (!copy) return 3;
  int result = 0;
  if (char* hash = std::strchr(copy, '#')) {
    *hash = 0;
    if (!set_span(url, CSM_URL_FRAGMENT, hash + 1, hash + 1 + std::strlen(hash + 1))) result = 3;
  }
  if (char* question = std::strchr(copy, '?'); question && result == 0) {
    *question = 0;
    if (!set_span(url, CSM_URL_QUERY, question + 1, question + 1 + std::strlen(question + 1)))
      result = 3;
  }
  char* separator = result == 0 ? std::strstr(copy, "://") : nullptr;
  if (result == 0 && separator) {
    if (!set_span(url, CSM_URL_SCHEME, copy, separator)) result = 3;
    const char* authority = separator + 3;
    const char* path = std::strchr(authority, '/');
    const char* end = path ? path : authority + std::strlen(authority);
    if (result == 0 && path && !set_span(url, CSM_URL_PATH, path, path + std::strlen(path)))
      result = 3;
    const char* at =
        static_cast<const char*>(std::memchr(authority, '@', static_cast<size_t>(end - authority)));
    if (result == 0 && at) {
      if (!set_span(url, CSM_URL_USERINFO, authority, at)) result = 3;
      authority = at + 1;
    }
    const char* digits = end;
    while (digits > authority && std::isdigit(static_cast<unsigned char>(digits[-1]))) --digits;
    const char* host_end = end;
    if (result == 0 && digits > authority && digits[-1] == ':') {
      if (digits == end)
        result = 4;
      else if (!set_span(url, CSM_URL_PORT, digits, end))
        result = 3;
      host_end = digits - 1;
    }
    if (result == 0 && !set_span(url, CSM_URL_HOST, authority, host_end)) result = 3;
  } else if (result == 0) {
    if (!set_span(url, CSM_URL_PATH, copy, copy + std::strlen(copy))) result = 3;
  }
  csm_free(copy);
  return result;
}

namespace {
// Writes the text form into `out` when it is given (room for `needed` bytes); returns the
// length with the terminator.
size_t format_into(const csm_url* url, char* out) {
  size_t n = 0;
  auto put = [&](const char* text) {
    size_t k = std::strlen(text);
    if (out) std::memcpy(out + n, text, k);
    n += k;
  };
  const char* const* p = url->parts;
  if (p[CSM_URL_SCHEME]) {
    put(p[CSM_URL_SCHEME]);
    put("://");
  }
  if (p[CSM_URL_USERINFO]) {
    put(p[CSM_URL_USERINFO]);
    put("@");
  }
  if (p[CSM_URL_HOST]) put(p[CSM_URL_HOST]);
  if (p[CSM_URL_PORT]) {
    put(":");
    put(p[CSM_URL_PORT]);
  }
  if (p[CSM_URL_PATH]) {
    if (n > 0 && p[CSM_URL_PATH][0] != '/' && p[CSM_URL_PATH][0]) put("/");
    put(p[CSM_URL_PATH]);
  }
  if (p[CSM_URL_QUERY]) {
    put("?");
    put(p[CSM_URL_QUERY]);
  }
  if (p[CSM_URL_FRAGMENT]) {
    put("#");
    put(p[CSM_URL_FRAGMENT]);
  }
  if (out) out[n] = 0;
  return n + 1;
}
}  // namespace

int csm_url_to_string(const csm_url* url, char* buffer, size_t* size) {
  if (!url || !size) return 2;
  size_t needed = format_into(url, nullptr);
  if (!buffer) {
    *size = needed;
    return 0;
  }
  if (*size < needed) {
    *size = needed;
    return 5;
  }
  return csm_url_format(url, buffer, size);
}

int csm_url_format(const csm_url* url, char* buffer, size_t* size) {
  if (!url || !buffer || !size) return 2;
  size_t needed = format_into(url, nullptr);
  if (*size < needed) {
    *size = needed;
    return 5;
  }
  *size = format_into(url, buffer);
  return 0;
}

char* csm_url_text(const csm_url* url) {
  if (!url) return nullptr;
  size_t size = format_into(url, nullptr);
  auto* text = static_cast<char*>(csm_malloc(size));
  if (text) format_into(url, text);
  return text;
}

int csm_url_resolve(const char* base, const char* reference, csm_url** out) {
  if (!base || !reference || !out) return 2;
  csm_url* b = nullptr;
  csm_url* r = nullptr;
  int result = csm_url_create(&b);
  if (result == 0) result = csm_url_create(&r);
  if (result == 0) result = csm_url_parse(b, base);
  if (result == 0) result = csm_url_parse(r, reference);
  if (result == 0 && r->parts[CSM_URL_SCHEME]) {
    // An absolute reference stands for itself.
    *out = r;
    csm_url_free(b);
    return 0;
  }
  if (result == 0) {
    const char* keep[] = {b->parts[CSM_URL_SCHEME], b->parts[CSM_URL_HOST], b->parts[CSM_URL_PORT]};
    const int parts[] = {CSM_URL_SCHEME, CSM_URL_HOST, CSM_URL_PORT};
    for (int i = 0; i < 3 && result == 0; ++i) result = csm_url_set_part(r, parts[i], keep[i]);
    const char* ref_path = r->parts[CSM_URL_PATH] ? r->parts[CSM_URL_PATH] : "";
    if (result == 0 && ref_path[0] != '/') {
      const char* base_path = b->parts[CSM_URL_PATH] ? b->parts[CSM_URL_PATH] : "";
      size_t n = std::strlen(base_path);
      const char* slash = n > 0 && base_path[n - 1] == '/' ? "" : "/";
      size_t size = n + std::strlen(ref_path) + 2;
      auto* path = static_cast<char*>(csm_malloc(size));
      if (!path) {
        result = 3;
      } else {
        std::snprintf(path, size, "%s%s%s", base_path, slash, ref_path);
        csm_free(r->parts[CSM_URL_PATH]);
        r->parts[CSM_URL_PATH] = path;
      }
    }
  }
  csm_url_free(b);
  if (result != 0) {
    if (r) csm_url_free(r);
    return result;
  }
  *out = r;
  return 0;
}
