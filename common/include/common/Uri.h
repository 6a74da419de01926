#pragma once
// URIs split into their parts, and the text codecs of URLs and stored values.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orbel::util {

// How a URL text is cut into its parts. Every text cuts; nothing is decoded or checked.
enum class UriSyntax {
  // As RFC 3986 appendix B, with "\" also ending the scheme and the authority: the scheme is
  // a non-empty run free of ":/\?#" before a ":"; the authority follows "//" up to a "/", "\",
  // "?" or "#"; the path runs up to "?" or "#" (always present, maybe empty); the query to
  // "#". The `Uri` class.
  Generic,
  // The local server's URL record: the fragment after the first "#", the query after the
  // first "?" before it; then the scheme before the first "://" of the rest, the authority up
  // to the next "/" and the path from that "/" on (absent when there is none); a rest without
  // "://" is all path.
  SchemeSlashes,
};

// The parts of a URL text as views into it; an absent part has no value, a present one may
// be empty. The delimiters (":", "//" or "://", "?", "#") are not part of them.
struct UriSlices {
  std::optional<std::string_view> scheme, authority, path, query, fragment;
};
UriSlices sliceUri(std::string_view text, UriSyntax syntax);

// The number of ASCII letters that begin `text` when "://" follows them, else 0: the
// streaming engine's test of an absolute URL.
size_t letterSchemeLength(std::string_view text);

// A URI split as scheme ":" "//" authority path "?" query "#" fragment, with the authority
// split as user "@" host ":" port. Every part is percent-decoded; the scheme is lower-cased;
// an IP literal host keeps its brackets. Construction parses at once and throws
// UriParseException (the authority does not match whole) or UriPercentException (a bad
// escape); a part-parsed Uri never exists.
class Uri {
 public:
  explicit Uri(const std::string& text);

  const std::string& scheme() const { return scheme_; }
  const std::string& user() const { return user_; }
  const std::string& host() const { return host_; }
  int port() const { return port_; }
  const std::string& path() const { return path_; }
  const std::map<std::string, std::string>& query() const { return query_; }
  const std::string& fragment() const { return fragment_; }
  // The host is exactly "127.0.0.1" or exactly "localhost".
  bool isLocalHost() const;

 private:
  std::string scheme_, user_, host_, path_, fragment_;
  int port_ = 0;
  std::map<std::string, std::string> query_;
};

}  // namespace orbel::util

// Strict decoding: "%" must be followed by two hexadecimal digits (UriPercentException).
std::string uriPercentDecode(const std::string& text);
// Escapes the URL escape set (reserved characters, bytes 1-32 and 124-255) as "%XX".
std::string uriPercentEncode(const std::string& text);
// Undoes uriPercentEncode for the escape set only, member by member in the set's order
// (so "%253D" becomes "="); lower-case escapes stay. With keepControls the escapes of the
// codes 1 to 31 stay as they are (a decoded CR or LF would end a request line).
std::string uriDecodeReserved(const std::string& text, bool keepControls = false);
// Every byte but ASCII letters and digits as "%XX" (upper-case digits), appended to `out`:
// the one encoder of this rule (the JSON-RPC string values of rpc/PercentCodec.h, and
// escapeAllNonAlnum below after its check).
void appendNonAlnumEscaped(std::string_view text, std::string& out);
// Every byte but ASCII letters and digits as "%XX"; an unprintable byte throws UriException.
std::string escapeAllNonAlnum(const std::string& text);

std::string base64Encode(const std::string& bytes);
std::string base64Decode(const std::string& text);
std::string toHexString(const std::string& bytes);
std::string hexToBytes(const std::string& text);  // empty for odd lengths or non-hex text

// Masking is an encoding, not protection: anyone can unmask a value. Never store a secret
// with it.
std::string maskText(const std::string& text);
std::string unmaskText(const std::string& text);  // unmasked values come back unchanged

// A text wrapped as base64 of kWrappedTextPrefix + text (the catalogue's stored texts):
// when the text is whole base64 (a length that is a multiple of 4, only the alphabet, "="
// only as the last one or two characters) whose decoding begins with the prefix, the decoding
// after the prefix; any other text comes back unchanged.
std::string unwrapPrefixedBase64(const std::string& text);

// Appends the pieces of `text` split at the separator characters; with two or more
// separator characters a run of separators counts as one. Returns the number of pieces.
size_t splitString(std::vector<std::string>& pieces, const std::string& text,
                   const std::string& separators);
// Every occurrence of `from`, left to right without overlap; the text ends at its first NUL.
std::string replaceAll(const std::string& text, const std::string& from, const std::string& to);
std::wstring widenAscii(const std::string& text);
