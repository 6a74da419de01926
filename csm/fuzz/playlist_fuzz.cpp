// The HLS playlist reader, writer and URI rewriting on any text. The first line of the
// input is the playlist's own URL (the base of the rewriting), the rest the playlist. Checks:
// a text that reads whole writes a text that reads whole again to the same text; the
// rewritten playlist writes and reads again; the key insertion never breaks the playlist.

#include "csm/Playlist.h"
#include "csm/PlaylistRewrite.h"
#include "csm/PlaylistText.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

std::string written(const csm_playlist* p) {
  csm_playlist_text* t = nullptr;
  check(csm_playlist_write(p, &t) == 0);
  check(t->text[t->length] == 0);
  std::string out(t->text, t->length);
  csm_playlist_text_free(t);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  const char* newline = static_cast<const char*>(std::memchr(text, '\n', size));
  std::string base =
      newline ? std::string(text, newline) : std::string("http://localhost:1/a/b.m3u8");
  const char* body = newline ? newline + 1 : text;
  size_t length = size - static_cast<size_t>(body - text);

  csm_playlist* first = nullptr;
  check(csm_playlist_create(&first) == 0);
  int parsed = csm_playlist_parse(first, body, length);
  std::string once = written(first);
  if (parsed == 0) {
    csm_playlist* second = nullptr;
    csm_playlist_create(&second);
    check(csm_playlist_parse(second, once.data(), once.size()) == 0);
    check(second->count == first->count);
    check(written(second) == once);
    csm_playlist_free(second);

    csm_playlist_set_key_mode(first, 1, nullptr);
    if (csm_playlist_rewrite_uris(first, base.c_str()) == 0) {
      std::string rewritten = written(first);
      csm_playlist* third = nullptr;
      csm_playlist_create(&third);
      check(csm_playlist_parse(third, rewritten.data(), rewritten.size()) == 0);
      csm_playlist_free(third);
      csm_playlist_insert_key(first, csm_hls_key_method::kAes128, "http://localhost:1/key",
                              "00112233445566778899AABBCCDDEEFF", base.c_str());
      written(first);
    }
  }
  csm_playlist_free(first);
  return 0;
}
