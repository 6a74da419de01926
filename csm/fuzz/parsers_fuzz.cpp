// Feeds outside input to the parsers that see network bytes: the chunked decoder and the
// multipart parser (in two slices split where the first byte says), URL parsing and
// formatting, query lists, multipart media types and content detection.

#include "csm/BodyDecoders.h"
#include "csm/Memory.h"
#include "csm/MultipartFilter.h"
#include "csm/ParamList.h"
#include "csm/Strings.h"
#include "csm/Url.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {
int count_bytes(csm_multipart_parser*, const char*, size_t n) { return n > 100000; }
int count_event(csm_multipart_parser*) { return 0; }
int chunk_text(csm_chunk_decoder*, const char*, size_t) { return 0; }
int chunk_header(csm_chunk_decoder*) { return 0; }
int chunk_data(csm_chunk_decoder*, const unsigned char*, size_t) { return 0; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t split = data[0] % size;
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  size_t length = size - 1;
  if (split > length) split = length;

  csm_chunk_callbacks chunk_callbacks{chunk_text, chunk_header, chunk_data, chunk_text};
  csm_chunk_decoder* decoder = nullptr;
  if (csm_chunk_decoder_create(&decoder, &chunk_callbacks) == 0) {
    csm_chunk_decode(decoder, bytes, split);
    csm_chunk_decode(decoder, bytes + split, length - split);
    csm_chunk_decoder_free(decoder);
  }

  csm_multipart_settings settings{count_bytes, count_bytes, count_bytes, count_event,
                                  count_event, count_event, count_event};
  if (csm_multipart_parser* parser = csm_multipart_create("--b0und", &settings)) {
    size_t used = csm_multipart_parse(parser, bytes, split);
    if (used == split) csm_multipart_parse(parser, bytes + split, length - split);
    csm_multipart_free(parser);
  }

  std::string text(bytes, length);
  csm_url* url = nullptr;
  if (csm_url_create(&url) == 0) {
    if (csm_url_parse(url, text.c_str()) == 0) {
      char* formatted = csm_url_text(url);
      csm_url* again = nullptr;
      // The text form parses back to the same text.
      if (formatted && csm_url_create(&again) == 0 && csm_url_parse(again, formatted) == 0) {
        char* twice = csm_url_text(again);
        if (twice && std::string(twice) != formatted) __builtin_trap();
        csm_free(twice);
      }
      csm_url_free(again);
      csm_free(formatted);
    }
    csm_url_free(url);
  }
  csm_url* resolved = nullptr;
  if (csm_url_resolve("http://h/live/", text.c_str(), &resolved) == 0) csm_url_free(resolved);

  csm_param_list* list = nullptr;
  if (csm_param_list_create(&list) == 0) {
    csm_param_list_parse(list, text.c_str());
    size_t needed = 0;
    csm_param_list_serialize(list, nullptr, &needed);
    std::string out(needed + 1, '\0');
    size_t room = out.size();
    csm_param_list_serialize(list, out.data(), &room);
    csm_param_list_free(list);
  }

  char delimiter[128];
  csm_multipart_delimiter(text.c_str(), delimiter, sizeof(delimiter));
  int kind = 0;
  csm_detect_content(bytes, length, &kind);
  char decoded[256];
  csm_percent_decode(bytes, length, decoded, sizeof(decoded), 1);
  unsigned char* raw = nullptr;
  size_t raw_length = 0;
  if (csm_base64_decode(text.c_str(), &raw, &raw_length) == 0) csm_free(raw);
  return 0;
}
