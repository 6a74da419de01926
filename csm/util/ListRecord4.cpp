// Four parallel text lists and their ";"-separated form.

#include "csm/ListRecord4.h"

#include "csm/Memory.h"
#include "csm/Strings.h"

#include <cstring>

int csm_list4_parse(ListRecord4* record, const char* const texts[CSM_LIST4_LISTS]) {
  if (!record || !texts) return 2;
  csm_memset(record, 0, sizeof(*record));
  for (int list = 0; list < CSM_LIST4_LISTS; ++list) {
    const char* piece = texts[list];
    // An empty piece ends the list; at most 11 entries are taken.
    while (piece && *piece && *piece != ';' && record->counts[list] < CSM_LIST4_ENTRIES) {
      const char* end = std::strchr(piece, ';');
      size_t length = end ? static_cast<size_t>(end - piece) : std::strlen(piece);
      char* entry = csm_strndup(piece, length);
      if (!entry) {
        csm_list4_free(record);
        return 3;
      }
      record->entries[list][record->counts[list]++] = entry;
      piece = end ? end + 1 : nullptr;
    }
  }
  return 0;
}

int csm_list4_serialize(const ListRecord4* record, const char* texts[CSM_LIST4_LISTS], char* buffer,
                        size_t* length) {
  if (!record || !length) return 2;
  size_t needed = 0;
  for (int list = 0; list < CSM_LIST4_LISTS; ++list) {
    int count = record->counts[list];
    for (int i = 0; i < count; ++i) needed += csm_strlen(record->entries[list][i]);
    needed += count > 0 ? static_cast<size_t>(count) : 1;  // separators and the terminator
  }
  if (*length < needed) {
    bool asked = buffer && *length != 0;
    *length = needed;
    return asked ? 5 : 0;
  }
  if (!buffer || !texts) return 2;
  size_t n = 0;
  static constexpr int kOrder[CSM_LIST4_LISTS] = {1, 0, 2, 3};  // written as lists 2, 1, 3, 4
  for (int list : kOrder) {
    texts[list] = buffer + n;
    for (int i = 0; i < record->counts[list]; ++i) {
      if (i > 0) buffer[n++] = ';';
      size_t k = csm_strlen(record->entries[list][i]);
      csm_memcpy(buffer + n, record->entries[list][i], k);
      n += k;
    }
    buffer[n++] = 0;
  }
  *length = n;
  return 0;
}

void csm_list4_free(ListRecord4* record) {
  if (!record) return;
  for (int list = 0; list < CSM_LIST4_LISTS; ++list) {
    for (int i = 0; i < record->counts[list]; ++i) csm_free(record->entries[list][i]);
    record->counts[list] = 0;
  }
}
