#pragma once
// Zero-terminated heap strings and the text helpers shared by the modules, the server and
// the engines, with the base64, hexadecimal and percent encodings. A null text counts as
// empty where it is measured.

#include <cstdarg>
#include <cstddef>
#include <cstdint>

size_t csm_strlen(const char* text);
char* csm_strdup(const char* text);  // null for null or no memory
char* csm_strndup(const char* text, size_t length);
const char* csm_strchr(const char* text, int c);
const char* csm_strstr(const char* text, const char* part);
const char* csm_strcasestr(const char* text, const char* part);
int csm_strcasecmp(const char* a, const char* b);
int csm_strncasecmp(const char* a, const char* b, size_t length);
// 0 when text ends with suffix ignoring case.
int csm_str_ends_with_nocase(const char* text, const char* suffix);
char* csm_str_trim(char* text);
char* csm_str_skip_space(char* text);
// The token at the cursor up to the first delimiter; an escape character just before a
// delimiter is removed and the delimiter kept. The delimiter and the skip-set characters
// after it are zeroed. Null at the end of the text.
char* csm_str_tokenize(char** cursor, const char* delimiters, const char* skip, char escape);
int csm_path_join(const char* folder, const char* name, char** out);
void csm_path_to_slashes(char* text);
int csm_str_replace(char** field, const char* text);  // 5 when the copy fails

int csm_snprintf(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Always terminated; the number of characters written, or 0 with an empty text when the
// result does not fit.
int csm_format(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int csm_vformat(char* buffer, size_t size, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

int csm_base64_encode(const void* bytes, size_t length, char** text);
int csm_base64_decode(const char* text, unsigned char** bytes, size_t* length);
void csm_hex_encode(char* out, const void* bytes, size_t length, int upper);
int csm_hex_decode(const char* text, unsigned char* bytes, size_t characters);
size_t csm_percent_decode(const char* source, size_t source_length, char* target,
                          size_t target_size, int plus_is_space);

// MurmurHash3, x86 32-bit form.
uint32_t csm_murmur3_32(const void* bytes, size_t length, uint32_t seed);
