// The query parameter list.

#include "csm/ParamList.h"

#include "csm/Memory.h"
#include "csm/Strings.h"

#include <cstring>

const char* const csm_internal_params[CSM_INTERNAL_PARAM_COUNT] = {
    csm_param_names::kHost,           csm_param_names::kScheme,     csm_param_names::kPort,
    csm_param_names::kMapSchemes,     csm_param_names::kMapHosts,   csm_param_names::kMapPorts,
    csm_param_names::kMapLocalPorts,  csm_param_names::kPath,       csm_param_names::kKind,
    csm_param_names::kMaster,         csm_param_names::kRangeStart, csm_param_names::kRangeEnd,
    csm_param_names::kSubtitleFormat, csm_param_names::kDateTime,   csm_param_names::kKeyMethod,
    csm_param_names::kKeyRequest,     csm_param_names::kBlockStart, csm_param_names::kBlockEnd,
    csm_param_names::kLocalFile,      csm_param_names::kRetry,      csm_param_names::kOrigin,
};

namespace {

struct Pair {
  char* name;
  char* value;  // null when absent
};

Pair* pair_at(const csm_param_list* list, int i) {
  void* at = nullptr;
  csm_array_at(list->pairs, i, &at);
  return static_cast<Pair*>(at);
}

int index_of(const csm_param_list* list, const char* name) {
  for (int i = 0; i < list->pairs->count; ++i)
    if (csm_strcasecmp(pair_at(list, i)->name, name) == 0) return i;
  return -1;
}

int append(csm_param_list* list, const char* name, size_t name_length, const char* value,
           size_t value_length) {
  Pair p{csm_strndup(name, name_length), value ? csm_strndup(value, value_length) : nullptr};
  if (!p.name || (value && !p.value) || csm_array_append(list->pairs, &p) != 0) {
    csm_free(p.name);
    csm_free(p.value);
    return 1;
  }
  return 0;
}

int replace_value(Pair* p, const char* value) {
  char* copy = nullptr;
  if (value && !(copy = csm_strdup(value))) return 1;
  csm_free(p->value);
  p->value = copy;
  return 0;
}

}  // namespace

int csm_param_list_create(csm_param_list** list) {
  if (!list) return 2;
  auto* l = static_cast<csm_param_list*>(csm_calloc(1, sizeof(csm_param_list)));
  if (!l || csm_array_create(&l->pairs, 5, sizeof(Pair), false) != 0) {
    csm_free(l);
    return 1;
  }
  *list = l;
  return 0;
}

int csm_param_list_free(csm_param_list* list) {
  if (!list) return 0;
  for (int i = 0; i < list->pairs->count; ++i) {
    csm_free(pair_at(list, i)->name);
    csm_free(pair_at(list, i)->value);
  }
  csm_array_free(list->pairs);
  csm_free(list);
  return 0;
}

int csm_param_list_count(const csm_param_list* list) { return list ? list->pairs->count : 0; }

int csm_param_list_at(const csm_param_list* list, int index, const char** name,
                      const char** value) {
  if (!list) return 2;
  if (index < 0 || index >= list->pairs->count) return 1;
  if (name) *name = pair_at(list, index)->name;
  if (value) *value = pair_at(list, index)->value;
  return 0;
}

int csm_param_list_find(const csm_param_list* list, const char* name, int* index) {
  if (!list || !name) return 2;
  int i = index_of(list, name);
  if (i < 0) return 1;
  if (index) *index = i;
  return 0;
}

int csm_param_list_get(const csm_param_list* list, const char* name, const char** value) {
  if (!list || !name || !value) return 2;
  int i = index_of(list, name);
  if (i < 0) return 1;
  *value = pair_at(list, i)->value;
  return 0;
}

int csm_param_list_add(csm_param_list* list, const char* name, const char* value) {
  if (!list || !name) return 2;
  if (index_of(list, name) >= 0) return 1;
  return append(list, name, std::strlen(name), value, csm_strlen(value));
}

int csm_param_list_set(csm_param_list* list, const char* name, const char* value) {
  if (!list || !name) return 2;
  int i = index_of(list, name);
  if (i < 0) return append(list, name, std::strlen(name), value, csm_strlen(value));
  return replace_value(pair_at(list, i), value);
}

int csm_param_list_replace(csm_param_list* list, const char* name, const char* value) {
  if (!list || !name) return 2;
  int i = index_of(list, name);
  if (i < 0) return 1;
  return replace_value(pair_at(list, i), value);
}

int csm_param_list_remove(csm_param_list* list, const char* name) {
  if (!list || !name) return 2;
  int i = index_of(list, name);
  if (i < 0) return 1;
  csm_free(pair_at(list, i)->name);
  csm_free(pair_at(list, i)->value);
  return csm_array_remove(list->pairs, i);
}

int csm_param_list_merge(csm_param_list* target, const csm_param_list* source, int overwrite) {
  if (!target || !source) return 2;
  for (int i = 0; i < source->pairs->count; ++i) {
    const Pair* p = pair_at(source, i);
    int at = index_of(target, p->name);
    int result = 0;
    if (at < 0)
      result = append(target, p->name, std::strlen(p->name), p->value, csm_strlen(p->value));
    else if (overwrite)
      result = replace_value(pair_at(target, at), p->value);
    if (result != 0) return 1;
  }
  return 0;
}

int csm_param_list_parse(csm_param_list* list, const char* text) {
  if (!list || !text) return 2;
  const char* piece = text;
  while (*piece) {
    const char* end = std::strchr(piece, '&');
    if (!end) end = piece + std::strlen(piece);
    const char* equals =
        static_cast<const char*>(std::memchr(piece, '=', static_cast<size_t>(end - piece)));
    const char* name_end = equals ? equals : end;
    const char* value = equals && equals + 1 < end ? equals + 1 : nullptr;
    if (append(list, piece, static_cast<size_t>(name_end - piece), value,
               value ? static_cast<size_t>(end - value) : 0) != 0)
      return 1;
    piece = *end ? end + 1 : end;
  }
  return 0;
}

size_t csm_param_list_size(const csm_param_list* list) {
  if (!list) return 0;
  size_t needed = 0;
  for (int i = 0; i < list->pairs->count; ++i) {
    const Pair* p = pair_at(list, i);
    needed += std::strlen(p->name) + 1;
    if (p->value) needed += std::strlen(p->value) + 1;
  }
  return needed;
}

int csm_param_list_serialize(const csm_param_list* list, char* buffer, size_t* length) {
  if (!list || !length) return 2;
  size_t needed = csm_param_list_size(list);
  if (*length < needed) {
    *length = needed;
    return 5;
  }
  if (!buffer) return 2;
  if (needed == 0) {
    *length = 0;
    return 0;
  }
  size_t n = 0;
  for (int i = 0; i < list->pairs->count; ++i) {
    const Pair* p = pair_at(list, i);
    size_t k = std::strlen(p->name);
    csm_memcpy(buffer + n, p->name, k);
    n += k;
    if (p->value) {
      buffer[n++] = '=';
      k = std::strlen(p->value);
      csm_memcpy(buffer + n, p->value, k);
      n += k;
    }
    buffer[n++] = '&';
  }
  buffer[n - 1] = 0;
  *length = n;
  return 0;
}

int csm_param_list_copy_internal(csm_param_list* target, const csm_param_list* source) {
  if (!target || !source) return 2;
  for (const char* name : csm_internal_params) {
    int at = index_of(source, name);
    if (at >= 0 && index_of(target, name) < 0) {
      const Pair* p = pair_at(source, at);
      if (append(target, p->name, std::strlen(p->name), p->value, csm_strlen(p->value)) != 0)
        return 1;
    }
  }
  return 0;
}

int csm_param_list_strip_internal(csm_param_list* list) {
  if (!list) return 2;
  for (const char* name : csm_internal_params)
    while (csm_param_list_remove(list, name) == 0) {}
  return 0;
}
