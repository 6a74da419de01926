// The URL record: parsing, formatting and resolving.

#include "csm/Url.h"

#include "csm/Memory.h"
#include "csm/Strings.h"

#include "common/Uri.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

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
// Sets the part to a copy of the text, or leaves it absent; false when out of memory.
bool set_view(csm_url* url, int part, std::optional<std::string_view> text) {
  if (!text) return true;
  return (url->parts[part] = csm_strndup(text->data(), text->size())) != nullptr;
}
}  // namespace

int csm_url_parse(csm_url* url, const char* text) {
  if (!url || !text) return 2;
  csm_url_clear(url);
  using orbel::util::UriSyntax;
  const orbel::util::UriSlices slices = orbel::util::sliceUri(text, UriSyntax::SchemeSlashes);
  if (!set_view(url, CSM_URL_FRAGMENT, slices.fragment) ||
      !set_view(url, CSM_URL_QUERY, slices.query) || !set_view(url, CSM_URL_SCHEME, slices.scheme) ||
      !set_view(url, CSM_URL_PATH, slices.path))
    return 3;
  if (!slices.authority) return 0;
  // The user information before the authority's first "@"; then, scanning back from its end
  // over digits, the port when a ":" precedes them; the rest is the host.
  std::string_view authority = *slices.authority;
  if (const size_t at = authority.find('@'); at != std::string_view::npos) {
    if (!set_view(url, CSM_URL_USERINFO, authority.substr(0, at))) return 3;
    authority.remove_prefix(at + 1);
  }
  size_t digits = authority.size();
  while (digits > 0 && std::isdigit(static_cast<unsigned char>(authority[digits - 1]))) --digits;
  std::string_view host = authority;
  if (digits > 0 && authority[digits - 1] == ':') {
    if (digits == authority.size()) return 4;
    if (!set_view(url, CSM_URL_PORT, authority.substr(digits))) return 3;
    host = authority.substr(0, digits - 1);
  }
  return set_view(url, CSM_URL_HOST, host) ? 0 : 3;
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
