#pragma once
// The multipart response filter (type 7), the entry module of every message channel: it
// passes requests on to the module named by option 1 and splits a multipart response body
// into parts, each reported as a response of its own (headers, then data).

#include "csm/Modules.h"

const csm_module_ops* csm_multipart_filter_ops();
inline constexpr const char* CSM_MULTIPART_FILTER_NAME = "multipart";
inline constexpr int CSM_MULTIPART_NEXT_MODULE = 1;

// The delimiter ("--" and the boundary) of a multipart media type, or false.
bool csm_multipart_delimiter(const char* content_type, char* delimiter, size_t size);
