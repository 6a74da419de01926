#pragma once
// The stream request URL: the values of a content or download request carried as one URL
// from the API layer to the transfer sessions, which read them back into the stream
// request's numbered fields. Builder and reader share the key table below.
//
//   orbelstream://<host>?hfecm=<v>&uri=<v>&token=<v>&<key 1>=<v> ... &<key 17>=<v>
//
// Every text value is escaped with escapeUrlValue (ASCII letters and digits stay, every
// other printable ASCII character becomes "%XX"), so no value can add a key or end the
// query; the reader percent-decodes. Numbers are decimal, the flag "0" or "1".

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvinapi {

inline constexpr const char* kStreamRequestScheme = "orbelstream";
inline constexpr const char* kRequestUrlPrefix = "orbelstream://";

// The stream request's 29 text fields by number and the query key of each; field 3 is the
// host of the URL and has none. Fields 0, 2 and 4 have the plain keys "uri", "hfecm" and
// "token".
inline constexpr size_t kStreamRequestFieldCount = 29;
inline constexpr size_t kStreamRequestHostField = 3;
inline constexpr const char* kStreamRequestKeys[kStreamRequestFieldCount] = {
    "uri",      "rq1",        "hfecm",     nullptr,    "token",      "rq5",
    "rq6",      "urlType",    "rq8",       "rq9",      "rq10",       "provider",
    "rq12",     "appData",    "abrParams", "rq15",     "rq16",       "bitrate",
    "rq18",     "rq19",       "rq20",      "rq21",     "maxBitrate", "maxHeight",
    "maxWidth", "minBitrate", "minHeight", "minWidth", "rq28"};
inline constexpr size_t kStreamRequestContentModeField = 10;  // "0" when the query lacks it

// Query keys 1 to 17 of the builder, in the order they are written, and the stream request
// field each one fills (-1: the transfer sessions do not read it).
struct RequestQueryKey {
  const char* text;
  int field;
};
inline constexpr std::array<RequestQueryKey, 17> kRequestQueryKeys = {{
    {kStreamRequestKeys[18], 18},  // 1
    {kStreamRequestKeys[19], 19},  // 2
    {kStreamRequestKeys[5], 5},    // 3
    {"rqk4", -1},                  // 4
    {kStreamRequestKeys[8], 8},    // 5
    {kStreamRequestKeys[9], 9},    // 6
    {kStreamRequestKeys[6], 6},    // 7
    {"rqk8", -1},                  // 8
    {"rqk9", -1},                  // 9: written as "&rqk9=." and the project name
    {kStreamRequestKeys[20], 20},  // 10
    {kStreamRequestKeys[21], 21},  // 11
    {kStreamRequestKeys[12], 12},  // 12
    {kStreamRequestKeys[15], 15},  // 13
    {kStreamRequestKeys[16], 16},  // 14
    {"rqk15", -1},                 // 15
    {kStreamRequestKeys[10], 10},  // 16
    {kStreamRequestKeys[1], 1},    // 17
}};

// The builder's twenty values, named by the key they are written under; each comment gives
// the parameter number by which the request handlers assign them.
struct StreamRequestParams {
  std::string host;    // parameter 1
  std::string hfecm;   // parameter 2
  std::string uri;     // parameter 3
  std::string token;   // parameter 4
  std::string key1;    // parameter 5
  std::string key2;    // parameter 12
  int32_t key3 = 0;    // parameter 6
  int32_t key4 = 0;    // parameter 8
  int32_t key5 = 0;    // parameter 9
  int32_t key6 = 0;    // parameter 10
  int32_t key7 = 0;    // parameter 11
  std::string key8;    // parameter 7
  std::string key10;   // parameter 13
  std::string key11;   // parameter 14
  int32_t key12 = 0;   // parameter 15
  std::string key13;   // parameter 17
  std::string key14;   // parameter 16
  uint32_t key15 = 0;  // parameter 18
  bool key16 = false;  // parameter 19
  int32_t key17 = 0;   // parameter 20
};

// Letters and digits unchanged, every other printable ASCII character as "%XX" (upper-case
// hexadecimal). Any other byte throws MoxStatusExceptionWrapper (3, 16, 1049095).
std::string escapeUrlValue(const std::string& text);

// The request URL; key 9 carries the project name of the configuration. Every key is
// present once, also with an empty value. Throws MoxStatusExceptionWrapper (3, 16, 1049095)
// in both words, before anything is built, when a text holds a byte that cannot be escaped.
std::string buildRequestUrl(const StreamRequestParams& params);

using StreamRequestFields = std::array<std::string, kStreamRequestFieldCount>;

// Reads a request text into the stream request's fields:
// - scheme "orbelstream": field 3 is the host, every other field the decoded value of its
//   key (empty when absent); an empty field 10 becomes "0";
// - scheme "http": field 0 is the whole text with the URL escape set decoded but the codes
//   1 to 31 kept escaped, the rest empty; a decoded text whose scheme, host or port differ
//   from the request's throws ExceptionXFERComponentCode<132>;
// - any other scheme throws orbel::util::UnknownException.
// A text that does not parse throws ExceptionXFERComponentCode<132>. Schemes compare in
// lower case.
StreamRequestFields readRequestUrl(const std::string& text);

}  // namespace quorvinapi
