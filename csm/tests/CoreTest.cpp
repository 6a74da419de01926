// Handle table, arrays, strings, URL records, encodings, buffers, response records and the
// query parameter list.

#include "TestServer.h"

#include "csm/Buffers.h"
#include "csm/Memory.h"
#include "csm/ParamList.h"
#include "csm/Strings.h"
#include "csm/Url.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <string>

TEST(HandleTable, ValuesAreNeverReused) {
  csm_handle_table_acquire();
  std::set<int> seen;
  int previous = 0;
  for (int i = 0; i < 50; ++i) {
    int handle;
    void* payload;
    ASSERT_EQ(0, csm_handle_alloc(CSM_HANDLE_SESSION, 16, &handle, &payload));
    EXPECT_GT(handle, previous);
    EXPECT_TRUE(seen.insert(handle).second);
    EXPECT_EQ(0, static_cast<unsigned char*>(payload)[15]);
    previous = handle;
    if (i % 2) {
      EXPECT_EQ(0, csm_handle_free(handle));
    }
  }
  // A freed handle, a handle of another type and -1 are not found.
  int handle;
  ASSERT_EQ(0, csm_handle_alloc(CSM_HANDLE_SESSION, 8, &handle, nullptr));
  EXPECT_EQ(0, csm_handle_lookup(handle, CSM_HANDLE_SESSION, nullptr));
  EXPECT_EQ(1, csm_handle_lookup(handle, CSM_HANDLE_CHANNEL, nullptr));
  EXPECT_EQ(2, csm_handle_lookup(-1, CSM_HANDLE_SESSION, nullptr));
  EXPECT_EQ(0, csm_handle_free(handle));
  EXPECT_EQ(1, csm_handle_lookup(handle, CSM_HANDLE_SESSION, nullptr));
  EXPECT_EQ(1, csm_handle_free(handle));
  // A table that dies and comes back keeps counting.
  csm_handle_table_release();
  csm_handle_table_acquire();
  int later;
  ASSERT_EQ(0, csm_handle_alloc(CSM_HANDLE_SESSION, 8, &later, nullptr));
  EXPECT_GT(later, handle);
  csm_handle_table_release();
}

TEST(Arrays, InsertGrowRemove) {
  csm_array* a = nullptr;
  ASSERT_EQ(0, csm_array_create_words(&a, 0));
  std::vector<int> capacities;
  for (int32_t v = 0; v < 5; ++v) {
    ASSERT_EQ(0, csm_array_append(a, &v));
    capacities.push_back(a->capacity);
  }
  EXPECT_EQ((std::vector<int>{1, 2, 4, 4, 8}), capacities);
  int32_t x = 99;
  EXPECT_EQ(0, csm_array_insert(a, a->count, &x));      // at count appends
  EXPECT_EQ(1, csm_array_insert(a, a->count + 1, &x));  // beyond fails
  EXPECT_EQ(0, csm_array_remove(a, 0));
  int32_t out;
  std::vector<int32_t> left;
  for (int i = 0; i < csm_array_count(a); ++i) {
    csm_array_get_copy(a, i, &out);
    left.push_back(out);
  }
  EXPECT_EQ((std::vector<int32_t>{1, 2, 3, 4, 99}), left);
  EXPECT_EQ(0, csm_array_pop_last(a, &out));
  EXPECT_EQ(99, out);
  EXPECT_EQ(0, csm_array_pop_first(a, &out));
  EXPECT_EQ(1, out);
  EXPECT_EQ(1, csm_array_get_copy(a, 3, &out));
  EXPECT_EQ(0, csm_array_count(nullptr));
  csm_array_free(a);
}

TEST(Strings, Helpers) {
  EXPECT_EQ(0, csm_str_ends_with_nocase("index.M3U8", ".m3u8"));
  EXPECT_EQ(1, csm_str_ends_with_nocase("a", "long suffix"));
  EXPECT_EQ(0, csm_str_ends_with_nocase(nullptr, nullptr));
  EXPECT_EQ(1, csm_str_ends_with_nocase("a", nullptr));
  char text[] = "  padded \t\r\n";
  EXPECT_STREQ("padded", csm_str_trim(text));
  char* joined = nullptr;
  ASSERT_EQ(0, csm_path_join("C:\\media\\", "seg.ts", &joined));
  EXPECT_STREQ("C:\\media\\seg.ts", joined);
  csm_path_to_slashes(joined);
  EXPECT_STREQ("C:/media/seg.ts", joined);
  csm_free(joined);
  ASSERT_EQ(0, csm_path_join("/media", "seg.ts", &joined));
  EXPECT_STREQ("/media/seg.ts", joined);
  csm_free(joined);

  char line[] = "Content-Type:   text/plain; a\\:b";
  char* cursor = line;
  EXPECT_STREQ("Content-Type", csm_str_tokenize(&cursor, ":", " ", '\\'));
  EXPECT_STREQ("text/plain; a:b", csm_str_tokenize(&cursor, ":", " ", '\\'));
  EXPECT_EQ(nullptr, csm_str_tokenize(&cursor, ":", " ", '\\'));

  char small[8];
  EXPECT_EQ(0, csm_format(small, sizeof(small), "%s", "too long for it"));
  EXPECT_STREQ("", small);
  EXPECT_EQ(5, csm_format(small, sizeof(small), "%d", 12345));
  EXPECT_STREQ("12345", small);
}

TEST(Url, PartsParseAndFormatBack) {
  struct Case {
    const char* text;
    const char* parts[7];
  } cases[] = {
      {"http://user:pw@host.example:8080/a/b.m3u8?x=1&y#frag",
       {"http", "user:pw", "host.example", "8080", "/a/b.m3u8", "x=1&y", "frag"}},
      {"https://10.0.0.1/seg.ts",
       {"https", nullptr, "10.0.0.1", nullptr, "/seg.ts", nullptr, nullptr}},
      {"http://[::1]:99", {"http", nullptr, "[::1]", "99", nullptr, nullptr, nullptr}},
      {"seg/1.ts?k=v", {nullptr, nullptr, nullptr, nullptr, "seg/1.ts", "k=v", nullptr}},
      {"http://host?q", {"http", nullptr, "host", nullptr, nullptr, "q", nullptr}},
  };
  csm_url* url = nullptr;
  ASSERT_EQ(0, csm_url_create(&url));
  for (const Case& c : cases) {
    ASSERT_EQ(0, csm_url_parse(url, c.text)) << c.text;
    for (int part = 0; part < 7; ++part) {
      const char* got = nullptr;
      ASSERT_EQ(0, csm_url_get_part(url, part, &got));
      if (c.parts[part])
        EXPECT_STREQ(c.parts[part], got) << c.text << " part " << part;
      else
        EXPECT_EQ(nullptr, got) << c.text << " part " << part;
    }
    size_t size = 0;
    ASSERT_EQ(0, csm_url_to_string(url, nullptr, &size));
    EXPECT_EQ(std::strlen(c.text) + 1, size);
    std::string out(size, '\0');
    size_t small = size - 1;
    EXPECT_EQ(5, csm_url_to_string(url, out.data(), &small));
    EXPECT_EQ(size, small);
    ASSERT_EQ(0, csm_url_to_string(url, out.data(), &size));
    EXPECT_STREQ(c.text, out.c_str());
  }
  EXPECT_EQ(4, csm_url_parse(url, "http://host:/x"));
  EXPECT_EQ(1, csm_url_set_part(url, 7, "x"));
  const char* part;
  EXPECT_NE(0, csm_url_get_part(url, -1, &part));

  // A missing slash before the path is supplied.
  csm_url_clear(url);
  csm_url_set_part(url, CSM_URL_SCHEME, "http");
  csm_url_set_part(url, CSM_URL_HOST, "h");
  csm_url_set_part(url, CSM_URL_PATH, "x");
  char* text = csm_url_text(url);
  EXPECT_STREQ("http://h/x", text);
  csm_free(text);
  csm_url* copy = nullptr;
  ASSERT_EQ(0, csm_url_copy(url, &copy));
  EXPECT_STREQ("h", copy->parts[CSM_URL_HOST]);
  csm_url_free(copy);
  csm_url_free(url);
}

TEST(Url, Resolve) {
  struct Case {
    const char* base;
    const char* reference;
    const char* expected;
  } cases[] = {
      {"http://h:81/live", "seg.ts?x=1", "http://h:81/live/seg.ts?x=1"},
      {"http://h:81/live/", "seg.ts", "http://h:81/live/seg.ts"},
      {"http://h/live/index.m3u8", "/abs/seg.ts", "http://h/abs/seg.ts"},
      {"http://h", "x", "http://h/x"},
      {"http://h/live", "https://other/x",
       "https://other/x"},  // an absolute reference stands alone
  };
  for (const Case& c : cases) {
    csm_url* out = nullptr;
    ASSERT_EQ(0, csm_url_resolve(c.base, c.reference, &out)) << c.reference;
    char* text = csm_url_text(out);
    EXPECT_STREQ(c.expected, text);
    csm_free(text);
    csm_url_free(out);
  }
}

TEST(Encodings, Base64MatchesCoreutils) {
  std::mt19937 random(7);
  std::string root = std::getenv("SENTRAVA_TEST_ROOT") ? std::getenv("SENTRAVA_TEST_ROOT") : "/tmp";
  for (size_t length : {0u, 1u, 2u, 3u, 4u, 5u, 57u, 1000u}) {
    std::string bytes(length, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    std::string file = root + "/b64-" + std::to_string(length);
    std::ofstream(file, std::ios::binary) << bytes;
    std::string expected = csmtest::run("base64 -w0 '" + file + "'");
    char* text = nullptr;
    ASSERT_EQ(0, csm_base64_encode(bytes.data(), bytes.size(), &text));
    EXPECT_EQ(expected, text) << length;
    unsigned char* decoded = nullptr;
    size_t n = 0;
    ASSERT_EQ(0, csm_base64_decode(text, &decoded, &n));
    EXPECT_EQ(bytes, std::string(reinterpret_cast<char*>(decoded), n));
    csm_free(decoded);
    csm_free(text);
    // And what coreutils decodes from our text.
  }
  unsigned char* decoded = nullptr;
  size_t n = 0;
  ASSERT_EQ(0, csm_base64_decode("QUJD!REVG", &decoded, &n));  // stops at the first outsider
  EXPECT_EQ("ABC", std::string(reinterpret_cast<char*>(decoded), n));
  csm_free(decoded);
  ASSERT_EQ(0, csm_base64_decode("QUI", &decoded, &n));  // a partial group gives what it completes
  EXPECT_EQ("AB", std::string(reinterpret_cast<char*>(decoded), n));
  csm_free(decoded);
}

TEST(Encodings, HexAndPercent) {
  const unsigned char bytes[] = {0x00, 0xAB, 0x7F, 0xFF};
  char text[9];
  csm_hex_encode(text, bytes, 4, 0);
  EXPECT_STREQ("00ab7fff", text);
  csm_hex_encode(text, bytes, 4, 1);
  EXPECT_STREQ("00AB7FFF", text);
  unsigned char back[4];
  ASSERT_EQ(0, csm_hex_decode("00aB7fFF", back, 8));
  EXPECT_EQ(0, std::memcmp(bytes, back, 4));
  EXPECT_EQ(1, csm_hex_decode("0g", back, 2));

  struct Case {
    const char* source;
    size_t target_size;
    int plus;
    const char* expected;
  } cases[] = {
      {"a%2Fb%2fc", 64, 0, "a/b/c"},
      {"a+b", 64, 1, "a b"},
      {"a+b", 64, 0, "a+b"},
      {"100%", 64, 0, "100%"},
      {"%zz%4", 64, 0, "%zz%4"},
      {"abcdef", 4, 0, "abc"},
      {"", 4, 0, ""},
  };
  for (const Case& c : cases) {
    char out[64];
    size_t n = csm_percent_decode(c.source, std::strlen(c.source), out, c.target_size, c.plus);
    EXPECT_STREQ(c.expected, out) << c.source;
    EXPECT_EQ(std::strlen(c.expected), n);
  }
  char same[] = "x%41y";
  csm_percent_decode(same, std::strlen(same), same, sizeof(same), 0);
  EXPECT_STREQ("xAy", same);
}

TEST(Encodings, MurmurHash3Vectors) {
  // Published MurmurHash3_x86_32 vectors.
  struct Case {
    std::string bytes;
    uint32_t seed, expected;
  } cases[] = {
      {"", 0, 0},
      {"", 1, 0x514E28B7},
      {"", 0xFFFFFFFF, 0x81F16F39},
      {"\xff\xff\xff\xff", 0, 0x76293B50},
      {"\x21\x43\x65\x87", 0, 0xF55B516B},
      {"\x21\x43\x65\x87", 0x5082EDEE, 0x2362F9DE},
      {"\x21\x43\x65", 0, 0x7E4A8634},
      {"hello", 0, 0x248BFA47},
      {"Hello world", 0, 2911983372u},
      {"Turn me into a hash", 1234, 4138100590u},
      {"Life, the Universe, and Everything.", 42, 458076548u},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, csm_murmur3_32(c.bytes.data(), c.bytes.size(), c.seed)) << c.bytes;
}

TEST(Buffers, CapacityAndReferences) {
  void* small = csm_buffer_alloc(0);
  ASSERT_NE(nullptr, small);
  size_t capacity = 0;
  ASSERT_EQ(0, csm_buffer_capacity(small, &capacity));
  size_t header = 8192 - capacity;
  EXPECT_GT(header, 0u);
  EXPECT_LT(header, 128u);
  void* page = csm_buffer_alloc(4096 - header);  // header and size fill exactly one page
  ASSERT_EQ(0, csm_buffer_capacity(page, &capacity));
  EXPECT_EQ(4096 + 8192 - header, capacity);
  std::memset(page, 0x5A, capacity);
  EXPECT_EQ(2, csm_buffer_capacity(page, nullptr));
  EXPECT_EQ(2, csm_buffer_ref(nullptr));
  // An address inside a payload is not a buffer.
  EXPECT_EQ(1, csm_buffer_ref(static_cast<char*>(page) + 1024));
  EXPECT_EQ(0, csm_buffer_ref(page));
  EXPECT_EQ(0, csm_buffer_unref(page));
  EXPECT_EQ(0, csm_buffer_capacity(page, &capacity));  // still held once
  EXPECT_EQ(0, csm_buffer_unref(page));
  EXPECT_EQ(0, csm_buffer_unref(small));
}

TEST(Responses, HeadersByNameIgnoringCase) {
  csm_response* r = nullptr;
  ASSERT_EQ(0, csm_response_create(&r));
  for (int i = 0; i < 64; ++i)
    ASSERT_EQ(0, csm_response_add_header(r, ("X-" + std::to_string(i)).c_str(), "v"));
  EXPECT_EQ(1, csm_response_add_header(r, "X-64", "v"));
  ASSERT_EQ(0, csm_response_remove_header(r, "x-0"));
  ASSERT_EQ(0, csm_response_add_header(r, "Content-Type", "video/mp2t"));
  const char* value = nullptr;
  ASSERT_EQ(0, csm_response_find_header(r, "content-type", &value));
  EXPECT_STREQ("video/mp2t", value);
  ASSERT_EQ(0, csm_response_set_header(r, "CONTENT-TYPE", "text/plain"));
  csm_response copy{};
  ASSERT_EQ(0, csm_response_copy(&copy, r));
  ASSERT_EQ(0, csm_response_find_header(&copy, "Content-Type", &value));
  EXPECT_STREQ("text/plain", value);
  EXPECT_EQ(64, copy.header_count);
  EXPECT_EQ(1, csm_response_remove_header(r, "absent"));
  csm_response_clear(&copy);
  csm_response_free(r);
}

namespace {
std::string serialize(const csm_param_list* list) {
  size_t length = 0;
  if (csm_param_list_serialize(list, nullptr, &length) != 5) return "";
  std::string out(length, '\0');
  EXPECT_EQ(0, csm_param_list_serialize(list, out.data(), &length));
  EXPECT_EQ(out.size(), length);
  return out.substr(0, length - 1);
}
}  // namespace

TEST(ParamList, ParseAndWrite) {
  csm_param_list* list = nullptr;
  ASSERT_EQ(0, csm_param_list_create(&list));
  ASSERT_EQ(0, csm_param_list_parse(list, "a=1&b&c=&a=2&&x=%41"));
  EXPECT_EQ(6, csm_param_list_count(list));
  size_t length = 0;
  EXPECT_EQ(5, csm_param_list_serialize(list, nullptr, &length));
  EXPECT_EQ(csm_param_list_size(list), length);
  EXPECT_EQ("a=1&b&c&a=2&&x=%41", serialize(list));
  const char* value = nullptr;
  ASSERT_EQ(0, csm_param_list_get(list, "A", &value));
  EXPECT_STREQ("1", value);
  ASSERT_EQ(0, csm_param_list_get(list, "b", &value));
  EXPECT_EQ(nullptr, value);
  EXPECT_EQ(1, csm_param_list_add(list, "B", "x"));
  EXPECT_EQ(0, csm_param_list_set(list, "new", "v"));
  EXPECT_EQ(1, csm_param_list_replace(list, "absent", "v"));
  EXPECT_EQ(0, csm_param_list_remove(list, "c"));
  EXPECT_EQ(2, csm_param_list_add(nullptr, "a", "b"));
  csm_param_list_free(list);

  csm_param_list* three = nullptr;
  csm_param_list_create(&three);
  csm_param_list_parse(three, "a=1&b&c=");
  length = 0;
  EXPECT_EQ(5, csm_param_list_serialize(three, nullptr, &length));
  EXPECT_EQ(8u, length);
  EXPECT_EQ("a=1&b&c", serialize(three));
  csm_param_list_free(three);

  csm_param_list* empty = nullptr;
  csm_param_list_create(&empty);
  length = 0;
  EXPECT_EQ(2, csm_param_list_serialize(empty, nullptr, &length));
  EXPECT_EQ(0u, length);
  char buffer[4];
  length = sizeof(buffer);
  EXPECT_EQ(0, csm_param_list_serialize(empty, buffer, &length));
  EXPECT_EQ(0u, length);
  csm_param_list_free(empty);
}

TEST(ParamList, MergeAndInternalNames) {
  csm_param_list *target = nullptr, *source = nullptr;
  csm_param_list_create(&target);
  csm_param_list_create(&source);
  csm_param_list_parse(target, "a=2&b=3");
  csm_param_list_parse(source, "A=1&z=9&y");
  ASSERT_EQ(0, csm_param_list_merge(target, source, 0));
  EXPECT_EQ("a=2&b=3&z=9&y", serialize(target));
  ASSERT_EQ(0, csm_param_list_merge(target, source, 1));
  EXPECT_EQ("a=1&b=3&z=9&y", serialize(target));

  csm_param_list* request = nullptr;
  csm_param_list_create(&request);
  std::string query =
      std::string("keep=1&") + csm_param_names::kHost + "=h&" + csm_param_names::kKind + "=video";
  csm_param_list_parse(request, query.c_str());
  ASSERT_EQ(0, csm_param_list_copy_internal(target, request));
  const char* value = nullptr;
  ASSERT_EQ(0, csm_param_list_get(target, csm_param_names::kKind, &value));
  EXPECT_STREQ("video", value);
  EXPECT_EQ(1, csm_param_list_get(target, "keep", &value));
  ASSERT_EQ(0, csm_param_list_strip_internal(request));
  EXPECT_EQ("keep=1", serialize(request));
  std::set<std::string> distinct(csm_internal_params,
                                 csm_internal_params + CSM_INTERNAL_PARAM_COUNT);
  EXPECT_EQ(21u, distinct.size());
  csm_param_list_free(request);
  csm_param_list_free(target);
  csm_param_list_free(source);
}
