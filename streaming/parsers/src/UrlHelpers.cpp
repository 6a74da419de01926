#include "parsers/UrlHelpers.h"

#include "common/Uri.h"

namespace orbel::abr {

namespace {

constexpr auto npos = std::string_view::npos;

// "\" when the text's last "\" lies after its last "/" (or it has only backslashes).
char separatorOf(std::string_view text) {
  const size_t back = text.rfind('\\');
  const size_t forward = text.rfind('/');
  if (back != npos && (forward == npos || back > forward)) return '\\';
  return '/';
}

std::string_view withoutQuery(std::string_view url) {
  const size_t q = url.rfind('?');
  return q == npos ? url : url.substr(0, q);
}

}  // namespace

UriKind classifyUri(std::string_view text) {
  if (!text.empty() && text[0] == '/') return UriKind::AbsolutePath;
  return orbel::util::letterSchemeLength(text) > 0 ? UriKind::AbsoluteUrl : UriKind::Relative;
}

UriKind classifyUriSpan(TextSpan text) { return classifyUri(text.view()); }

TextSpan urlOrigin(std::string_view url) {
  const size_t scheme = url.find("://");
  const size_t from = scheme == npos ? 2 : scheme + 3;
  const size_t slash = from < url.size() ? url.find('/', from) : npos;
  return TextSpan(url.substr(0, slash == npos ? url.size() : slash));
}

std::string joinUrl(std::string_view base, std::string_view reference) {
  const char sep = separatorOf(base);
  if (!base.empty() && base.back() == sep) base.remove_suffix(1);
  if (!reference.empty() && reference.front() == sep) reference.remove_prefix(1);
  std::string out;
  out.reserve(base.size() + 1 + reference.size());
  out.append(base);
  out.push_back(sep);
  out.append(reference);
  return out;
}

std::string resolveUrl(std::string_view base, std::string_view reference) {
  if (base.empty()) return std::string(reference);
  if (reference.empty()) return std::string(base);
  switch (classifyUri(reference)) {
    case UriKind::AbsoluteUrl: return std::string(reference);
    case UriKind::AbsolutePath:
      if (classifyUri(base) == UriKind::AbsoluteUrl) {
        return joinUrl(urlOrigin(base).view(), reference);
      }
      return std::string(reference);
    case UriKind::Relative: break;
  }
  return joinUrl(base, reference);
}

std::string resolveUri(TextSpan reference, std::string_view baseUrl) {
  switch (classifyUriSpan(reference)) {
    case UriKind::AbsoluteUrl: return reference.toString();
    case UriKind::AbsolutePath: {
      std::string out(urlOrigin(baseUrl).view());
      out.append(reference.view());
      return out;
    }
    case UriKind::Relative: break;
  }
  const size_t slash = baseUrl.rfind('/');
  if (slash == npos) return reference.toString();
  std::string out(baseUrl.substr(0, slash + 1));
  out.append(reference.view());
  return out;
}

std::string getUrlBase(std::string_view url) {
  const char sep = separatorOf(url);
  const std::string_view path = withoutQuery(url);
  const size_t at = path.rfind(sep);
  return at == npos ? std::string() : std::string(path.substr(0, at + 1));
}

std::string getUrlFileName(std::string_view url) {
  const char sep = separatorOf(url);
  const std::string_view path = withoutQuery(url);
  const size_t at = path.rfind(sep);
  return at == npos ? std::string() : std::string(path.substr(at + 1));
}

std::string getUrlExtension(std::string_view url) {
  const char sep = separatorOf(url);
  const std::string_view path = withoutQuery(url);
  const size_t dot = path.rfind('.');
  const size_t at = path.rfind(sep);
  if (dot != npos && (at == npos || at < dot)) return std::string(path.substr(dot + 1));
  if (path.find("format=mpd") != npos) return "mpd";
  return {};
}

}  // namespace orbel::abr
