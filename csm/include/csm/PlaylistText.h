#pragma once
// HLS playlist text: the reader turns a playlist's text into entries (one per line, in
// order; unknown tags survive as comments), the writer prints entries back with a fixed
// attribute order, quoting and number format.

#include "csm/Playlist.h"

#include <cstddef>

// Parses the first `length` bytes of text into the playlist's entries (appended). 1 for a
// null playlist, a first line that is not "#EXTM3U", or the first tag that fails (the entries
// made so far, the failing one included, stay). The playlist keeps a copy of the text; a NUL
// byte in it ends the text.
int csm_playlist_parse(csm_playlist* playlist, const char* text, size_t length);

// The written text: a NUL-terminated reference-counted buffer and its length.
struct csm_playlist_text {
  char* text;
  size_t length;
};

// 0, or 1 for null arguments and 3 when memory runs out (nothing is handed out then).
int csm_playlist_write(const csm_playlist* playlist, csm_playlist_text** out);
int csm_playlist_write_from(const csm_playlist* playlist, csm_playlist_text** out, int first);
int csm_playlist_text_free(csm_playlist_text* text);
