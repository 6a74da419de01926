#pragma once
// A URL as seven separately owned parts. Results: 0, 1 bad part, 2 null argument,
// 3 memory, 4 empty port, 5 buffer too small (needed size returned).

#include <cstddef>

enum csm_url_part {
  CSM_URL_SCHEME = 0,
  CSM_URL_USERINFO = 1,
  CSM_URL_HOST = 2,
  CSM_URL_PORT = 3,
  CSM_URL_PATH = 4,
  CSM_URL_QUERY = 5,
  CSM_URL_FRAGMENT = 6,
  CSM_URL_PART_COUNT = 7,
};

struct csm_url {
  char* parts[CSM_URL_PART_COUNT];  // null when absent
};

int csm_url_create(csm_url** url);
int csm_url_clear(csm_url* url);
int csm_url_free(csm_url* url);
int csm_url_copy(const csm_url* url, csm_url** copy);
int csm_url_get_part(const csm_url* url, int part, const char** text);
int csm_url_set_part(csm_url* url, int part, const char* text);
int csm_url_parse(csm_url* url, const char* text);
// size: in, the buffer's size; out, the length of the text form with its terminator.
int csm_url_to_string(const csm_url* url, char* buffer, size_t* size);
int csm_url_format(const csm_url* url, char* buffer, size_t* size);
// A heap copy of the text form, or null.
char* csm_url_text(const csm_url* url);
int csm_url_resolve(const char* base, const char* reference, csm_url** out);
