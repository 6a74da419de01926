#include "server/api/RequestUrl.h"

#include "common/Exceptions.h"
#include "common/Log.h"
#include "common/MoxConfig.h"
#include "common/Uri.h"
#include "server/api/ResultStatus.h"

namespace quorvinapi {

namespace {

using orbel::mox::util::MoxStatusExceptionWrapper;
using orbel::mox::util::MoxStatusVal;

// "?hfecm=", "&uri=", "&token=", then "&<key>=" for keys 1 to 17, with key 9's ending "=.".
const std::array<std::string, 20>& keyStrings() {
  static const std::array<std::string, 20> strings = [] {
    std::array<std::string, 20> s;
    s[0] = std::string("?") + kStreamRequestKeys[2] + "=";
    s[1] = std::string("&") + kStreamRequestKeys[0] + "=";
    s[2] = std::string("&") + kStreamRequestKeys[4] + "=";
    for (size_t k = 0; k < kRequestQueryKeys.size(); ++k)
      s[3 + k] = std::string("&") + kRequestQueryKeys[k].text + (k == 8 ? "=." : "=");
    return s;
  }();
  return strings;
}

}  // namespace

std::string escapeUrlValue(const std::string& text) {
  try {
    return escapeAllNonAlnum(text);
  } catch (const orbel::util::UriException&) {
    throw MoxStatusExceptionWrapper(MoxStatusVal(3, kApiComponent, alcode::kInvalidArgument));
  }
}

std::string buildRequestUrl(const StreamRequestParams& p) {
  // Every value first, so that a refused text leaves nothing half built.
  const std::array<std::string, 20> values = {
      escapeUrlValue(p.hfecm), escapeUrlValue(p.uri),   escapeUrlValue(p.token),
      escapeUrlValue(p.key1),  escapeUrlValue(p.key2),  std::to_string(p.key3),
      std::to_string(p.key4),  std::to_string(p.key5),  std::to_string(p.key6),
      std::to_string(p.key7),  escapeUrlValue(p.key8),  *MoxConfig::getProjectName(),
      escapeUrlValue(p.key10), escapeUrlValue(p.key11), std::to_string(p.key12),
      escapeUrlValue(p.key13), escapeUrlValue(p.key14), std::to_string(p.key15),
      p.key16 ? "1" : "0",     std::to_string(p.key17),
  };
  const std::string host = escapeUrlValue(p.host);

  const auto& keys = keyStrings();
  size_t length = std::char_traits<char>::length(kRequestUrlPrefix) + host.size();
  for (size_t i = 0; i < values.size(); ++i) length += keys[i].size() + values[i].size();
  std::string url;
  url.reserve(length);
  url += kRequestUrlPrefix;
  url += host;
  for (size_t i = 0; i < values.size(); ++i) {
    url += keys[i];
    url += values[i];
  }
  return url;
}

StreamRequestFields readRequestUrl(const std::string& text) {
  StreamRequestFields fields;
  std::string scheme;
  try {
    orbel::util::Uri uri(text);
    scheme = uri.scheme();
    if (scheme == kStreamRequestScheme) {
      for (size_t field = 0; field < kStreamRequestFieldCount; ++field) {
        if (field == kStreamRequestHostField) {
          fields[field] = uri.host();
          continue;
        }
        auto found = uri.query().find(kStreamRequestKeys[field]);
        if (found != uri.query().end()) fields[field] = found->second;
      }
      if (fields[kStreamRequestContentModeField].empty())
        fields[kStreamRequestContentModeField] = std::string(1, '0');
      return fields;
    }
    if (scheme == "http") {
      // The decoded text becomes a source URL: control codes stay escaped, and the decoding
      // must not change where it leads (an escaped "@" or "/" in the authority would).
      std::string decoded = uriDecodeReserved(text, true);
      orbel::util::Uri target(decoded);
      if (target.scheme() != "http" || target.host() != uri.host() || target.port() != uri.port())
        throw orbel::util::UriParseException();  // refused as a text that does not parse
      fields[0] = std::move(decoded);
      return fields;
    }
  } catch (const orbel::util::BaseException&) {
    SV_LOG(ERR, "request", "the stream request text does not parse");
    throw ExceptionXFERComponentCode<132>();
  }
  SV_LOG(ERR, "request", "stream requests of scheme \"%s\" are not supported", scheme.c_str());
  throw orbel::util::UnknownException();
}

}  // namespace quorvinapi
