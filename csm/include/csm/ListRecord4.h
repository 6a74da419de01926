#pragma once
// Four parallel lists of texts (at most 11 entries each) that travel as four ";"-separated
// texts: the schemes, hosts, ports and local ports of a port map.

#include <cstddef>

inline constexpr int CSM_LIST4_LISTS = 4;
inline constexpr int CSM_LIST4_ENTRIES = 11;

struct ListRecord4 {
  char* entries[CSM_LIST4_LISTS][CSM_LIST4_ENTRIES];
  int counts[CSM_LIST4_LISTS];
};

int csm_list4_parse(ListRecord4* record, const char* const texts[CSM_LIST4_LISTS]);
// 2 for a null length, or a null buffer that is large enough; a short length stores the
// needed size and gives 5 when a buffer and a non-zero length were given, else 0.
int csm_list4_serialize(const ListRecord4* record, const char* texts[CSM_LIST4_LISTS], char* buffer,
                        size_t* length);
void csm_list4_free(ListRecord4* record);
// The number of rows of a port map: the entries of the local-port list.
inline int csm_list4_rows(const ListRecord4* record) { return record->counts[3]; }
