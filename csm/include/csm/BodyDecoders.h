#pragma once
// Incremental decoders for HTTP bodies: the chunked transfer coding, multipart bodies and
// the detector that tells a body's content kind from its first bytes.

#include <cstddef>
#include <cstdint>

struct csm_chunk_decoder;

// Each callback returns 0 to go on, non-zero to stop.
struct csm_chunk_callbacks {
  int (*extension)(csm_chunk_decoder* decoder, const char* text, size_t length);
  int (*chunk_header)(csm_chunk_decoder* decoder);
  int (*data)(csm_chunk_decoder* decoder, const unsigned char* bytes, size_t length);
  int (*trailer)(csm_chunk_decoder* decoder, const char* line, size_t length);  // with CR LF
};

enum csm_chunk_error {
  CSM_CHUNK_OK = 0,
  CSM_CHUNK_TOO_MANY_DIGITS = 1,
  CSM_CHUNK_NO_DIGITS = 2,
  CSM_CHUNK_MISSING_LINE_END = 3,
  CSM_CHUNK_TEXT_TOO_LONG = 4,  // an extension or trailer line longer than the cap
  CSM_CHUNK_BAD_STATE = 5,
  CSM_CHUNK_STOPPED = 6,  // a callback asked to stop
  CSM_CHUNK_FINISHED = -1,
};
inline constexpr size_t CSM_CHUNK_TEXT_CAP = 4096;

int csm_chunk_decoder_create(csm_chunk_decoder** decoder, const csm_chunk_callbacks* callbacks);
void csm_chunk_decoder_free(csm_chunk_decoder* decoder);
void csm_chunk_decoder_set_user(csm_chunk_decoder* decoder, void* user);
void* csm_chunk_decoder_get_user(const csm_chunk_decoder* decoder);
// The bytes consumed; 1 with the error set when the input is malformed or a callback
// stopped it (tell the two apart with csm_chunk_decoder_error). At the end of the body,
// the bytes up to the final LF.
size_t csm_chunk_decode(csm_chunk_decoder* decoder, const void* bytes, size_t length);
int csm_chunk_decoder_error(const csm_chunk_decoder* decoder);
size_t csm_chunk_decoder_left_over(const csm_chunk_decoder* decoder);
uint64_t csm_chunk_decoder_size(const csm_chunk_decoder* decoder);

struct csm_multipart_parser;
struct csm_multipart_settings {
  int (*header_name)(csm_multipart_parser* parser, const char* text, size_t length);
  int (*header_value)(csm_multipart_parser* parser, const char* text, size_t length);
  int (*part_data)(csm_multipart_parser* parser, const char* bytes, size_t length);
  int (*part_begin)(csm_multipart_parser* parser);
  int (*headers_complete)(csm_multipart_parser* parser);
  int (*part_end)(csm_multipart_parser* parser);
  int (*body_end)(csm_multipart_parser* parser);
};

// boundary: the delimiter text, "--" included.
csm_multipart_parser* csm_multipart_create(const char* boundary,
                                           const csm_multipart_settings* settings);
void csm_multipart_free(csm_multipart_parser* parser);
void csm_multipart_set_user(csm_multipart_parser* parser, void* user);
void* csm_multipart_get_user(const csm_multipart_parser* parser);
// length when all was consumed, else the index of the byte at which it stopped.
size_t csm_multipart_parse(csm_multipart_parser* parser, const char* bytes, size_t length);
bool csm_multipart_failed(const csm_multipart_parser* parser);

enum csm_content_kind {
  CSM_CONTENT_TS = 0,
  CSM_CONTENT_ID3_TIMESTAMP = 1,
  CSM_CONTENT_WEBVTT = 2,
  CSM_CONTENT_TTML = 3,
  CSM_CONTENT_HLS = 4,
};
// 0 with the kind, 1 nothing matches, 2 no match and some detector needs more bytes.
int csm_detect_content(const void* bytes, size_t length, int* kind);
size_t csm_detect_min_bytes();
