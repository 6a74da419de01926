// The short texts the library takes from query parameters and from the proxy resolver. The
// input is cut at NUL bytes into fields:
//   0-3  the four ";"-separated lists of a port-map record, which must serialise and parse
//        back to the same record;
//   4    a hexadecimal text, which decodes only when it is one and then encodes back to
//        itself in lower case;
//   5    a URL, asked of the proxy bridge through a cache as the transport asks it;
//   6, 7 a resolver's proxy and credentials answers, written unterminated when they fill the
//        answer buffers: the bridge must hand back each text up to its first NUL and at most
//        511 bytes, and the resolver's result;
//   8, 9 a proxy list and a bypass list that the server's proxy rules read through its
//        resolver, whose answer must reach the caller unchanged.

#include "csm/ListRecord4.h"
#include "csm/Memory.h"
#include "csm/ProxyBridge.h"
#include "csm/Strings.h"

#include "platform/SystemProxySource.h"
#include "platform/ProxyResolver.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

std::vector<std::string> fields_of(const uint8_t* data, size_t size, size_t count) {
  std::vector<std::string> fields(count);
  size_t field = 0;
  for (size_t i = 0; i < size && field < count; ++i) {
    if (data[i] == 0)
      ++field;
    else
      fields[field].push_back(static_cast<char>(data[i]));
  }
  return fields;
}

void port_map(const std::vector<std::string>& fields) {
  const char* texts[CSM_LIST4_LISTS];
  for (int i = 0; i < CSM_LIST4_LISTS; ++i) texts[i] = fields[i].c_str();
  ListRecord4 record;
  check(csm_list4_parse(&record, texts) == 0);
  for (int list = 0; list < CSM_LIST4_LISTS; ++list) {
    check(record.counts[list] >= 0 && record.counts[list] <= CSM_LIST4_ENTRIES);
    for (int i = 0; i < record.counts[list]; ++i)
      check(record.entries[list][i][0] != 0 && !std::strchr(record.entries[list][i], ';'));
  }
  size_t needed = 0;
  const char* written[CSM_LIST4_LISTS] = {};
  check(csm_list4_serialize(&record, written, nullptr, &needed) == 0 && needed > 0);
  std::string buffer(needed, '\0');
  size_t length = needed;
  check(csm_list4_serialize(&record, written, buffer.data(), &length) == 0 && length == needed);
  ListRecord4 again;
  check(csm_list4_parse(&again, written) == 0);
  for (int list = 0; list < CSM_LIST4_LISTS; ++list) {
    check(again.counts[list] == record.counts[list]);
    for (int i = 0; i < record.counts[list]; ++i)
      check(std::strcmp(again.entries[list][i], record.entries[list][i]) == 0);
  }
  csm_list4_free(&again);
  csm_list4_free(&record);
}

void hexadecimal(const std::string& text) {
  // Two characters more than the text holds: the decoder must stop at its terminator.
  size_t characters = text.size() + (text.size() % 2) + 2;
  std::vector<unsigned char> bytes(characters / 2 + 1);
  check(csm_hex_decode(text.c_str(), bytes.data(), characters) == 1);
  if (csm_hex_decode(text.c_str(), bytes.data(), text.size()) != 0) return;
  std::string encoded(text.size() + 1, '\0');
  csm_hex_encode(encoded.data(), bytes.data(), text.size() / 2, 0);
  for (size_t i = 0; i < text.size(); ++i)
    check(encoded[i] == (text[i] >= 'A' && text[i] <= 'F' ? text[i] - 'A' + 'a' : text[i]));
}

// A resolver that answers what the input says.
struct Answers {
  std::string proxy, credentials;
  int result = 0;
  std::shared_ptr<quorvinapi::ProxyResolver> rules;
};
Answers answers;

void put(const std::string& text, char* out, size_t size) {
  size_t n = std::min(text.size(), size);
  std::memcpy(out, text.data(), n);  // unterminated when the text fills the buffer
  if (n < size) out[n] = 0;
}

int raw_lookup(void*, int, const char*, char* proxy, size_t proxy_size, char* credentials,
               size_t credentials_size) {
  put(answers.proxy, proxy, proxy_size);
  put(answers.credentials, credentials, credentials_size);
  return answers.result;
}

int open_rules_cache(void*) { return answers.rules->openContext(); }
void close_rules_cache(void*, int id) { answers.rules->closeContext(id); }
int rules_lookup(void*, int id, const char* url, char* proxy, size_t proxy_size, char* credentials,
                 size_t credentials_size) {
  std::string separator;
  std::string answer = answers.rules->getProxyForUrlCached(id, url, separator);
  std::snprintf(proxy, proxy_size, "%s", answer.c_str());
  std::snprintf(credentials, credentials_size, "%s", separator.c_str());
  return 0;
}

// The lists of the input, for every URL.
class InputSource : public sentrava::platform::SystemProxySource {
 public:
  std::string proxyList, bypassList;
  void query(const std::string&, std::string& proxy, std::string& bypass) override {
    proxy = proxyList;
    bypass = bypassList;
  }
};

std::string up_to_terminator(const std::string& text, size_t cap) {
  return text.substr(0, std::min({text.find('\0'), text.size(), cap}));
}

void raw_answers(const std::string& url, const std::string& proxy, const std::string& credentials,
                 int result) {
  answers.proxy = proxy;
  answers.credentials = credentials;
  answers.result = result;
  csm_proxy_resolver resolver{nullptr, nullptr, raw_lookup, nullptr};
  csm_proxy_set_resolver(&resolver);
  ProxyPair* pair = nullptr;
  check(csm_config_get_pair(-1, url.c_str(), &pair) == result);
  check(pair != nullptr);
  std::string want_proxy = up_to_terminator(proxy, 511);
  std::string want_credentials = up_to_terminator(credentials, 511);
  check(want_proxy.empty() ? !pair->proxy : pair->proxy && want_proxy == pair->proxy);
  check(want_credentials.empty() ? !pair->credentials
                                 : pair->credentials && want_credentials == pair->credentials);
  csm_config_free_pair(pair);
}

void rule_answers(const std::string& url, const std::string& proxy_list,
                  const std::string& bypass_list) {
  auto source = std::make_shared<InputSource>();
  source->proxyList = proxy_list;
  source->bypassList = bypass_list;
  answers.rules = std::make_shared<quorvinapi::ProxyResolver>(source);
  csm_proxy_resolver resolver{open_rules_cache, close_rules_cache, rules_lookup, nullptr};
  csm_proxy_set_resolver(&resolver);
  int cache = -1;
  check(csm_proxy_cache_open(&cache) == 0 && cache != -1);
  std::string separator;
  std::string expected = answers.rules->getProxyForUrl(url, separator);
  // Asked twice: the second answer comes from the cache.
  for (int round = 0; round < 2; ++round) {
    char* text = nullptr;
    check(csm_proxy_for_url(cache, url.c_str(), &text) == 0);
    std::string got = text ? text : "";
    check(got == up_to_terminator(expected, 511));
    check(got.empty() || got.rfind("http://", 0) == 0);
    csm_free(text);
  }
  csm_proxy_cache_close(cache);
  answers.rules.reset();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> fields = fields_of(data, size, 10);
  port_map(fields);
  hexadecimal(fields[4]);
  // The proxy answers may hold NUL bytes: they are the input from field 6 on.
  std::string rest;
  size_t skipped = 0, at = 0;
  for (; at < size && skipped < 6; ++at) skipped += data[at] == 0;
  rest.assign(reinterpret_cast<const char*>(data + at), size - at);
  size_t middle = rest.size() / 2;
  int result = size > 0 ? data[0] % 3 : 0;
  raw_answers(fields[5], rest.substr(0, middle), rest.substr(middle), result);
  rule_answers(fields[5], fields[8], fields[9]);
  csm_proxy_set_resolver(nullptr);
  return 0;
}
