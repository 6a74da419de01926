#pragma once
// Splitting, classifying and resolving the URLs of manifests, by the streaming element's own
// rules: byte strings throughout, no percent-decoding, no case folding, no removal of "." or
// ".." segments. What may be fetched (http and https only) is checked when a request is made,
// not here. The test of an absolute URL (ASCII letters and "://") is the common one
// (`letterSchemeLength`, common/Uri.h).

#include <string>
#include <string_view>

#include "parsers/UriKind.h"
#include "base/TextSpan.h"

namespace orbel::abr {

UriKind classifyUri(std::string_view text);
UriKind classifyUriSpan(TextSpan text);

// Scheme and authority: up to the first "/" after "://" (from index 2 when there is none).
TextSpan urlOrigin(std::string_view url);

// base + separator + reference, with one separator between them; the base is taken as a
// directory and must not be empty.
std::string joinUrl(std::string_view base, std::string_view reference);
// The DASH rule over a chain of BaseURLs.
std::string resolveUrl(std::string_view base, std::string_view reference);
// The HLS rule: against the playlist's own URL, up to its last "/".
std::string resolveUri(TextSpan reference, std::string_view baseUrl);

// The URL up to and including its last separator ("/" or "\"), query removed.
std::string getUrlBase(std::string_view url);
// The text after the last separator; empty when there is none.
std::string getUrlFileName(std::string_view url);
// The text after the last "." of the last path element; "mpd" for a URL that holds
// "format=mpd" and has none; otherwise empty.
std::string getUrlExtension(std::string_view url);

}  // namespace orbel::abr
