// The record values of sessions: blob, rendition and variant lists, and option values.

#include "csm/Memory.h"
#include "csm/Playlist.h"
#include "csm/Session.h"
#include "csm/Strings.h"

#include <cstring>

namespace {

bool dup(char** out, const char* text) {
  *out = text ? csm_strdup(text) : nullptr;
  return !text || *out;
}

template <typename List, typename Entry>
List* make_list(int32_t count) {
  auto* list = static_cast<List*>(csm_calloc(1, sizeof(List)));
  if (!list) return nullptr;
  list->entries = static_cast<Entry*>(csm_calloc(count > 0 ? size_t(count) : 1, sizeof(Entry)));
  if (!list->entries) {
    csm_free(list);
    return nullptr;
  }
  list->count = count;
  return list;
}

bool copy_rendition(csm_rendition* out, const csm_rendition& in) {
  *out = in;
  out->uri = out->group_id = out->language = out->name = nullptr;
  return dup(&out->uri, in.uri) && dup(&out->group_id, in.group_id) &&
         dup(&out->language, in.language) && dup(&out->name, in.name);
}

}  // namespace

int csm_blob_list_copy(const csm_blob_list* source, csm_blob_list** out) {
  if (!source || !out || source->count < 0) return 1;
  auto* list = make_list<csm_blob_list, csm_blob>(source->count);
  if (!list) return 3;
  for (int i = 0; i < source->count; ++i) {
    const csm_blob& in = source->entries[i];
    csm_blob& copy = list->entries[i];
    std::memcpy(copy.inline_bytes, in.inline_bytes, sizeof(copy.inline_bytes));
    copy.length = in.length > 0 && in.bytes ? in.length : 0;
    if (copy.length > 0) {
      void* bytes = csm_malloc(size_t(copy.length));
      if (!bytes) {
        csm_blob_list_free(list);
        return 3;
      }
      std::memcpy(bytes, in.bytes, size_t(copy.length));
      copy.bytes = bytes;
    }
  }
  *out = list;
  return 0;
}

void csm_blob_list_free(csm_blob_list* list) {
  if (!list) return;
  for (int i = 0; i < list->count; ++i) csm_free(const_cast<void*>(list->entries[i].bytes));
  csm_free(list->entries);
  csm_free(list);
}

int csm_rendition_list_build(const csm_playlist* p, csm_rendition_list** out) {
  if (!p || !out) return 1;
  int count = 0;
  csm_playlist_media_count(p, &count);
  auto* list = make_list<csm_rendition_list, csm_rendition>(count);
  if (!list) return 3;
  int n = 0;
  for (int i = 0; i < p->count && n < count; ++i) {
    if (p->entries[i].tag != csm_hls_tag::kMedia) continue;
    const csm_hls_media& m = p->entries[i].media;
    csm_rendition r{static_cast<int32_t>(m.type),
                    m.uri,
                    m.group_id,
                    m.language,
                    m.name,
                    m.is_default,
                    m.autoselect,
                    m.forced};
    if (!copy_rendition(&list->entries[n++], r)) {
      csm_rendition_list_free(list);
      return 3;
    }
  }
  *out = list;
  return 0;
}

int csm_rendition_list_copy(const csm_rendition_list* source, csm_rendition_list** out) {
  if (!source || !out || source->count < 0) return 1;
  auto* list = make_list<csm_rendition_list, csm_rendition>(source->count);
  if (!list) return 3;
  for (int i = 0; i < source->count; ++i)
    if (!copy_rendition(&list->entries[i], source->entries[i])) {
      csm_rendition_list_free(list);
      return 3;
    }
  *out = list;
  return 0;
}

void csm_rendition_list_free(csm_rendition_list* list) {
  if (!list) return;
  for (int i = 0; i < list->count; ++i) {
    csm_rendition& r = list->entries[i];
    csm_free(r.uri);
    csm_free(r.group_id);
    csm_free(r.language);
    csm_free(r.name);
  }
  csm_free(list->entries);
  csm_free(list);
}

int csm_variant_list_build(const csm_playlist* p, csm_variant_list** out) {
  if (!p || !out) return 1;
  int count = 0;
  csm_playlist_variant_count(p, &count);
  auto* list = make_list<csm_variant_list, csm_variant_entry>(count);
  if (!list) return 3;
  for (int n = 0; n < count; ++n) {
    csm_hls_variant* v = nullptr;
    csm_variant_entry& e = list->entries[n];
    if (csm_hls_variant_create(&v) != 0 || csm_playlist_get_variant(p, n, v) != 0 ||
        !dup(&e.uri, v->uri)) {
      csm_hls_variant_free(v);
      csm_variant_list_free(list);
      return 3;
    }
    e.bandwidth = static_cast<int32_t>(v->inf.bandwidth);
    e.program_id = v->inf.program_id;
    e.has_resolution = v->inf.width > 0 && v->inf.height > 0;
    e.width = v->inf.width;
    e.height = v->inf.height;
    csm_hls_variant_free(v);
  }
  *out = list;
  return 0;
}

int csm_variant_list_copy(const csm_variant_list* source, csm_variant_list** out) {
  if (!source || !out || source->count < 0) return 1;
  auto* list = make_list<csm_variant_list, csm_variant_entry>(source->count);
  if (!list) return 3;
  for (int i = 0; i < source->count; ++i) {
    list->entries[i] = source->entries[i];
    list->entries[i].uri = nullptr;
    if (!dup(&list->entries[i].uri, source->entries[i].uri)) {
      csm_variant_list_free(list);
      return 3;
    }
  }
  *out = list;
  return 0;
}

void csm_variant_list_free(csm_variant_list* list) {
  if (!list) return;
  for (int i = 0; i < list->count; ++i) csm_free(list->entries[i].uri);
  csm_free(list->entries);
  csm_free(list);
}

int csm_option_kind_of(int64_t number, csm_option_kind* kind) {
  using K = csm_option_kind;
  K k = K::kInt32;
  switch (number) {
    case 9:
    case 11:
    case 14:
    case 15:
    case 17:
    case 29: k = K::kText; break;
    case 16:
    case 22: k = K::kInt64; break;
    case 21: k = K::kRenditions; break;
    case CSM_OPT_BLOBS: k = K::kBlobs; break;
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case 25:
    case 26:
    case 27:
    case 28:
    case 33:
    case 35:
    case 36: k = K::kPointer; break;
    default:
      if (number < 0 || number > 37) return 1;
  }
  if (kind) *kind = k;
  return 0;
}

int csm_parse_option_value(int64_t number, va_list args, csm_option* out) {
  csm_option o{};
  o.number = number;
  if (csm_option_kind_of(number, &o.kind) != 0) return 1;
  switch (o.kind) {
    case csm_option_kind::kInt32: o.value.i32 = va_arg(args, int); break;
    case csm_option_kind::kInt64: o.value.i64 = va_arg(args, long long); break;
    case csm_option_kind::kPointer: o.value.pointer = va_arg(args, void*); break;
    case csm_option_kind::kText: {
      const char* text = va_arg(args, const char*);
      if (text && !(o.value.text = csm_strdup(text))) return 3;
      break;
    }
    case csm_option_kind::kBlobs: {
      auto* list = va_arg(args, const csm_blob_list*);
      if (list && csm_blob_list_copy(list, &o.value.blobs) != 0) return 3;
      break;
    }
    case csm_option_kind::kRenditions: {
      auto* list = va_arg(args, const csm_rendition_list*);
      if (list && csm_rendition_list_copy(list, &o.value.renditions) != 0) return 3;
      break;
    }
    case csm_option_kind::kVariants: return 1;  // published information only
  }
  *out = o;
  return 0;
}

void csm_option_clear(csm_option* o) {
  switch (o->kind) {
    case csm_option_kind::kText: csm_free(o->value.text); break;
    case csm_option_kind::kBlobs: csm_blob_list_free(o->value.blobs); break;
    case csm_option_kind::kRenditions: csm_rendition_list_free(o->value.renditions); break;
    case csm_option_kind::kVariants: csm_variant_list_free(o->value.variants); break;
    default: break;
  }
  o->value = {};
}
