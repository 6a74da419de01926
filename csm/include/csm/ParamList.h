#pragma once
// An ordered list of query parameters {name, value}; names compare without letter case,
// values keep theirs, and a value may be absent. Results: 0, 1 not found or refused,
// 2 null argument, 5 buffer too small.

#include <cstddef>

struct csm_array;
struct csm_param_list {
  csm_array* pairs;
};

// The names the local server keeps its own context in. Every producer and reader of
// those URLs uses these.
namespace csm_param_names {
inline constexpr const char* kHost = "svHost";
inline constexpr const char* kScheme = "svScheme";
inline constexpr const char* kPort = "svPort";
inline constexpr const char* kMapSchemes = "svMapSchemes";
inline constexpr const char* kMapHosts = "svMapHosts";
inline constexpr const char* kMapPorts = "svMapPorts";
inline constexpr const char* kMapLocalPorts = "svMapLocal";
inline constexpr const char* kPath = "svPath";
inline constexpr const char* kKind = "svKind";
inline constexpr const char* kMaster = "svMaster";
inline constexpr const char* kRangeStart = "svRangeStart";
inline constexpr const char* kRangeEnd = "svRangeEnd";
inline constexpr const char* kSubtitleFormat = "svSubFormat";
inline constexpr const char* kDateTime = "svDateTime";
inline constexpr const char* kKeyMethod = "svKeyMethod";
inline constexpr const char* kKeyRequest = "svKey";
inline constexpr const char* kBlockStart = "svBlockStart";
inline constexpr const char* kBlockEnd = "svBlockEnd";
// The local file a request names (the upstream fetch hands it to the local file module), the
// retry count of a 307 made from a server error, and the URL in use before a redirect.
inline constexpr const char* kLocalFile = "svFile";
inline constexpr const char* kRetry = "svRetry";
inline constexpr const char* kOrigin = "svOrigin";
}  // namespace csm_param_names
inline constexpr int CSM_INTERNAL_PARAM_COUNT = 21;
extern const char* const csm_internal_params[CSM_INTERNAL_PARAM_COUNT];

int csm_param_list_create(csm_param_list** list);
int csm_param_list_free(csm_param_list* list);
int csm_param_list_count(const csm_param_list* list);
// The pair at index (borrowed texts); 1 outside the list.
int csm_param_list_at(const csm_param_list* list, int index, const char** name, const char** value);
int csm_param_list_find(const csm_param_list* list, const char* name, int* index);
int csm_param_list_get(const csm_param_list* list, const char* name, const char** value);
int csm_param_list_add(csm_param_list* list, const char* name, const char* value);
int csm_param_list_set(csm_param_list* list, const char* name, const char* value);
int csm_param_list_replace(csm_param_list* list, const char* name, const char* value);
int csm_param_list_remove(csm_param_list* list, const char* name);
int csm_param_list_merge(csm_param_list* target, const csm_param_list* source, int overwrite);
int csm_param_list_parse(csm_param_list* list, const char* text);
size_t csm_param_list_size(const csm_param_list* list);
int csm_param_list_serialize(const csm_param_list* list, char* buffer, size_t* length);
int csm_param_list_copy_internal(csm_param_list* target, const csm_param_list* source);
int csm_param_list_strip_internal(csm_param_list* list);
