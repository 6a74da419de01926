#include "common/Uri.h"

#include "common/ConfigNames.h"
#include "common/Exceptions.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <optional>

namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";

int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void appendEscape(std::string& out, unsigned char byte) {
  out += '%';
  out += kUpperHex[byte >> 4];
  out += kUpperHex[byte & 15];
}

// The URL escape set, in its order: the order decides how uriDecodeReserved decodes.
const std::string& escapeSet() {
  static const std::string set = [] {
    std::string s = "%=\"<>\\^[]`+$,@:;/!#?&'";
    for (int b = 1; b <= 32; ++b) s += static_cast<char>(b);
    for (int b = 124; b <= 255; ++b) s += static_cast<char>(b);
    return s;
  }();
  return set;
}

bool inEscapeSet(unsigned char c) {
  static const auto table = [] {
    std::array<bool, 256> t{};
    for (unsigned char member : escapeSet()) t[member] = true;
    return t;
  }();
  return table[c];
}

struct Authority {
  std::string user, host, port;
};

// The port part after the host: empty, or ":" and decimal digits.
std::optional<std::string> portPart(const std::string& tail) {
  if (tail.empty()) return std::string();
  if (tail[0] != ':' || tail.find_first_not_of("0123456789", 1) != std::string::npos)
    return std::nullopt;
  return tail.substr(1);
}

// host (":" port)? as a whole, the host being "[" ... "]" (the longest that fits) or free of ":".
std::optional<Authority> matchHostPort(const std::string& text) {
  if (!text.empty() && text[0] == '[') {
    for (size_t close = text.rfind(']'); close != std::string::npos && close > 0;
         close = text.rfind(']', close - 1)) {
      if (auto port = portPart(text.substr(close + 1)))
        return Authority{"", text.substr(0, close + 1), *port};
      if (close == 0) break;
    }
  }
  size_t colon = text.find(':');
  std::string host = text.substr(0, colon);
  if (auto port = portPart(colon == std::string::npos ? std::string() : text.substr(colon)))
    return Authority{"", host, *port};
  return std::nullopt;
}

// (user "@")? host (":" port)? matching the whole authority, the user part tried first.
std::optional<Authority> matchAuthority(const std::string& text) {
  size_t at = text.find('@');
  if (at != std::string::npos) {
    if (auto rest = matchHostPort(text.substr(at + 1))) {
      rest->user = text.substr(0, at);
      return rest;
    }
  }
  return matchHostPort(text);
}

}  // namespace

namespace orbel::util {

UriSlices sliceUri(std::string_view text, UriSyntax syntax) {
  constexpr auto npos = std::string_view::npos;
  UriSlices out;
  if (syntax == UriSyntax::SchemeSlashes) {
    if (const size_t hash = text.find('#'); hash != npos) {
      out.fragment = text.substr(hash + 1);
      text = text.substr(0, hash);
    }
    if (const size_t question = text.find('?'); question != npos) {
      out.query = text.substr(question + 1);
      text = text.substr(0, question);
    }
    const size_t separator = text.find("://");
    if (separator == npos) {
      out.path = text;
      return out;
    }
    out.scheme = text.substr(0, separator);
    const size_t slash = text.find('/', separator + 3);
    out.authority = text.substr(separator + 3, slash == npos ? npos : slash - separator - 3);
    if (slash != npos) out.path = text.substr(slash);
    return out;
  }
  size_t at = 0;
  if (const size_t run = text.find_first_of(":/\\?#"); run != npos && run > 0 && text[run] == ':') {
    out.scheme = text.substr(0, run);
    at = run + 1;
  }
  if (text.substr(at, 2) == "//") {
    const size_t end = text.find_first_of("/\\?#", at + 2);
    out.authority = text.substr(at + 2, end == npos ? npos : end - at - 2);
    at = end == npos ? text.size() : end;
  }
  const size_t pathEnd = std::min(text.find_first_of("?#", at), text.size());
  out.path = text.substr(at, pathEnd - at);
  at = pathEnd;
  if (at < text.size() && text[at] == '?') {
    const size_t end = std::min(text.find('#', at), text.size());
    out.query = text.substr(at + 1, end - at - 1);
    at = end;
  }
  if (at < text.size()) out.fragment = text.substr(at + 1);
  return out;
}

size_t letterSchemeLength(std::string_view text) {
  size_t letters = 0;
  while (letters < text.size() && ((text[letters] >= 'A' && text[letters] <= 'Z') ||
                                   (text[letters] >= 'a' && text[letters] <= 'z')))
    ++letters;
  return letters > 0 && text.substr(letters, 3) == "://" ? letters : 0;
}

Uri::Uri(const std::string& input) {
  // Cut as a generic URI (this form cuts every text), up to the text's first NUL.
  const UriSlices slices = sliceUri(input.c_str(), UriSyntax::Generic);
  scheme_ = slices.scheme.value_or("");
  for (char& c : scheme_)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const std::string authority(slices.authority.value_or(""));
  const std::string path(slices.path.value_or(""));
  const std::string query(slices.query.value_or(""));
  const std::string fragment(slices.fragment.value_or(""));

  if (scheme_ == sentrava::names::kOpaqueAuthorityScheme) {
    path_ = uriPercentDecode(authority);
  } else {
    auto parts = matchAuthority(authority);
    if (!parts) throw UriParseException();
    user_ = uriPercentDecode(parts->user);
    host_ = uriPercentDecode(parts->host);
    long port = 0;
    for (char digit : parts->port) {
      port = port * 10 + (digit - '0');
      if (port > INT_MAX) throw UriParseException();
    }
    port_ = static_cast<int>(port);
  }
  path_ += uriPercentDecode(path);

  size_t start = 0;
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    std::string piece = query.substr(start, end - start);
    if (!piece.empty()) {
      size_t equals = piece.find('=');
      if (equals == std::string::npos)
        query_[uriPercentDecode(piece)] = "";
      else
        query_[uriPercentDecode(piece.substr(0, equals))] =
            uriPercentDecode(piece.substr(equals + 1));
    }
    start = end + 1;
  }
  fragment_ = uriPercentDecode(fragment);
}

bool Uri::isLocalHost() const { return host_ == "127.0.0.1" || host_ == "localhost"; }

}  // namespace orbel::util

std::string uriPercentDecode(const std::string& input) {
  const char* text = input.c_str();  // up to the first NUL
  size_t length = std::strlen(text);
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    int high = i + 1 < length ? hexValue(static_cast<unsigned char>(text[i + 1])) : -1;
    int low = i + 2 < length ? hexValue(static_cast<unsigned char>(text[i + 2])) : -1;
    if (high < 0 || low < 0) throw orbel::util::UriPercentException();
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

std::string uriPercentEncode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (inEscapeSet(c))
      appendEscape(out, c);
    else
      out += static_cast<char>(c);
  }
  return out;
}

std::string uriDecodeReserved(const std::string& text, bool keepControls) {
  std::string work = text;
  for (unsigned char member : escapeSet()) {
    if (keepControls && member < 32) continue;
    std::string escape;
    appendEscape(escape, member);
    std::string replaced;
    size_t start = 0;
    for (size_t found; (found = work.find(escape, start)) != std::string::npos;
         start = found + escape.size()) {
      replaced.append(work, start, found - start);
      replaced += static_cast<char>(member);
    }
    replaced.append(work, start, std::string::npos);
    work.swap(replaced);
  }
  return work;
}

namespace {

struct AlnumTable {
  bool passes[256] = {};
  constexpr AlnumTable() {
    for (int c = 0; c < 256; ++c)
      passes[c] = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  }
};
constexpr AlnumTable kAlnumTable;

// Writes the escaped form of `text` at `p` (room for three bytes each); answers its end.
char* writeNonAlnumEscaped(std::string_view text, char* p) {
  for (unsigned char c : text) {
    if (kAlnumTable.passes[c]) {
      *p++ = static_cast<char>(c);
    } else {
      *p++ = '%';
      *p++ = kUpperHex[c >> 4];
      *p++ = kUpperHex[c & 15];
    }
  }
  return p;
}

}  // namespace

void appendNonAlnumEscaped(std::string_view text, std::string& out) {
  constexpr size_t kOnStack = 256;
  if (text.size() <= kOnStack) {  // most texts: one pass through a buffer of our own
    char buffer[3 * kOnStack];
    out.append(buffer, static_cast<size_t>(writeNonAlnumEscaped(text, buffer) - buffer));
    return;
  }
  size_t escaped = 0;
  for (unsigned char c : text) escaped += !kAlnumTable.passes[c];
  const size_t at = out.size();
  out.resize(at + text.size() + 2 * escaped);
  writeNonAlnumEscaped(text, out.data() + at);
}

std::string escapeAllNonAlnum(const std::string& text) {
  for (unsigned char c : text)
    if (c < 32 || c >= 127) throw orbel::util::UriException();
  std::string out;
  appendNonAlnumEscaped(text, out);
  return out;
}

namespace {
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64Value(unsigned char c) {
  const char* found = c ? std::strchr(kBase64, c) : nullptr;
  return found ? static_cast<int>(found - kBase64) : 0;  // outside the alphabet counts as 0
}
}  // namespace

std::string base64Encode(const std::string& bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    size_t n = std::min<size_t>(3, bytes.size() - i);
    uint32_t group = 0;
    for (size_t k = 0; k < 3; ++k)
      group = (group << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    for (size_t k = 0; k < 4; ++k) out += k <= n ? kBase64[(group >> (18 - 6 * k)) & 63] : '=';
  }
  return out;
}

std::string base64Decode(const std::string& text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i + 4 <= text.size(); i += 4) {
    uint32_t group = 0;
    for (size_t k = 0; k < 4; ++k)
      group = (group << 6) |
              static_cast<uint32_t>(base64Value(static_cast<unsigned char>(text[i + k])));
    size_t produced = text[i + 2] == '=' ? 1 : text[i + 3] == '=' ? 2 : 3;
    for (size_t k = 0; k < produced; ++k) out += static_cast<char>((group >> (16 - 8 * k)) & 0xFF);
    if (produced < 3) break;
  }
  return out;
}

std::string toHexString(const std::string& bytes) {
  static constexpr char kLowerHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kLowerHex[c >> 4];
    out += kLowerHex[c & 15];
  }
  return out;
}

std::string hexToBytes(const std::string& text) {
  if (text.size() % 2 != 0) return {};
  std::string out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int high = hexValue(static_cast<unsigned char>(text[i]));
    int low = hexValue(static_cast<unsigned char>(text[i + 1]));
    if (high < 0 || low < 0) return {};
    out += static_cast<char>(high * 16 + low);
  }
  return out;
}

std::string maskText(const std::string& text) {
  return base64Encode(sentrava::names::kMaskPrefix + text);
}

namespace {

// The decoding after `prefix`, or the text itself when its decoding does not begin with it.
std::string afterDecodedPrefix(const std::string& text, const std::string& prefix) {
  if (text.size() % 4 != 0) return text;
  std::string decoded = base64Decode(text);
  if (!decoded.empty() && decoded.compare(0, prefix.size(), prefix) == 0)
    return decoded.substr(prefix.size());
  return text;
}

bool isWholeBase64(const std::string& text) {
  if (text.empty() || text.size() % 4 != 0) return false;
  size_t padding = 0;
  while (padding < 2 && text[text.size() - 1 - padding] == '=') ++padding;
  for (size_t i = 0; i + padding < text.size(); ++i) {
    char c = text[i];
    bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '+' || c == '/';
    if (!alphabet) return false;
  }
  return true;
}

}  // namespace

std::string unmaskText(const std::string& text) {
  return afterDecodedPrefix(text, sentrava::names::kMaskPrefix);
}

std::string unwrapPrefixedBase64(const std::string& text) {
  if (!isWholeBase64(text)) return text;
  return afterDecodedPrefix(text, sentrava::names::kWrappedTextPrefix);
}

size_t splitString(std::vector<std::string>& pieces, const std::string& text,
                   const std::string& separators) {
  if (text.empty() || separators.empty()) return 0;
  bool compress = separators.size() > 1;
  size_t count = 0;
  size_t start = 0;
  while (true) {
    size_t end = text.find_first_of(separators, start);
    pieces.push_back(
        text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    ++count;
    if (end == std::string::npos) break;
    start = end + 1;
    if (compress)
      while (start < text.size() && separators.find(text[start]) != std::string::npos) ++start;
  }
  return count;
}

std::string replaceAll(const std::string& input, const std::string& from, const std::string& to) {
  std::string text(input.c_str());
  if (from.empty()) return text;
  std::string out;
  size_t start = 0;
  for (size_t found; (found = text.find(from, start)) != std::string::npos;
       start = found + from.size()) {
    out.append(text, start, found - start);
    out += to;
  }
  out.append(text, start, std::string::npos);
  return out;
}

std::wstring widenAscii(const std::string& text) {
  std::wstring out;
  out.reserve(text.size());
  for (unsigned char c : text) out += static_cast<wchar_t>(c);  // bytes from 0x80 as Latin-1
  return out;
}
