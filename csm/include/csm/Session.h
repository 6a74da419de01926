#pragma once
// The library side of the session interface: option entries, published information, the
// record values (blob, rendition and variant lists) and the engine interface.

#include <cstdarg>
#include <cstddef>
#include <cstdint>

struct csm_array;
struct csm_mutex;
struct csm_playlist;

enum csm_session_option : int64_t {
  CSM_OPT_ENGINE = 0,
  CSM_OPT_EVENT_CALLBACK = 1,
  CSM_OPT_EVENT_USER = 2,
  CSM_OPT_SOURCE_EVENT_CALLBACK = 3,
  CSM_OPT_SOURCE_EVENT_USER = 4,
  CSM_OPT_RESOURCE_EVENT_CALLBACK = 5,
  CSM_OPT_RESOURCE_EVENT_USER = 6,
  CSM_OPT_PROGRESS_CALLBACK = 7,
  CSM_OPT_PROGRESS_USER = 8,
  CSM_OPT_SOURCE_URL = 9,
  CSM_OPT_PLAYLIST_FORM = 10,
  CSM_OPT_CONTENT_NAME = 11,
  CSM_OPT_SOURCE_KIND = 12,
  CSM_OPT_SOURCE_QUERY = 14,
  CSM_OPT_STORAGE_ROOT = 15,
  CSM_OPT_STORED_16 = 16,
  CSM_OPT_CONTENT_NUMBER_TEXT = 17,
  CSM_OPT_HOME_19 = 19,
  CSM_OPT_HOME_20 = 20,
  CSM_OPT_RENDITIONS = 21,
  CSM_OPT_CONTENT_NUMBER = 22,
  CSM_OPT_CAPTION_CALLBACK = 25,
  CSM_OPT_CAPTION_USER = 26,
  CSM_OPT_RESOURCE_RECORD_CALLBACK = 27,
  CSM_OPT_RESOURCE_RECORD_USER = 28,
  CSM_OPT_HOME_29 = 29,
  CSM_OPT_STORED_30 = 30,
  CSM_OPT_SERVING_MODE = 31,
  CSM_OPT_PUBLISH_CHANNEL = 32,
  CSM_OPT_EVENT_CALLBACK_DETAIL = 33,
  CSM_OPT_TRANSPORT_CALLBACK = 35,
  CSM_OPT_TRANSPORT_USER = 36,
  CSM_OPT_PLAYLIST_37 = 37,
  CSM_OPT_BLOBS = 0x80000000LL,
};

enum class csm_option_kind : int32_t {
  kInt32,
  kInt64,
  kPointer,
  kText,
  kBlobs,
  kRenditions,
  kVariants
};

struct csm_blob {
  const void* bytes;
  int32_t length;
  unsigned char inline_bytes[16];
};
struct csm_blob_list {
  int32_t count;
  csm_blob* entries;
};

struct csm_rendition {
  int32_t type;  // csm_hls_media_type
  char* uri;
  char* group_id;
  char* language;
  char* name;
  uint8_t is_default;
  uint8_t autoselect;
  uint8_t forced;
};
struct csm_rendition_list {
  int32_t count;
  csm_rendition* entries;
};

struct csm_variant_entry {
  int32_t bandwidth;  // the tag's bandwidth, cut to 32 bits
  int32_t program_id;
  char* uri;
  uint8_t has_resolution;
  int32_t width;
  int32_t height;
};
struct csm_variant_list {
  int32_t count;
  csm_variant_entry* entries;
};

union csm_option_value {
  int32_t i32;
  int64_t i64;
  void* pointer;
  char* text;
  csm_blob_list* blobs;
  csm_rendition_list* renditions;
  csm_variant_list* variants;
};

struct csm_option {
  int64_t number;
  csm_option_kind kind;
  csm_option_value value;
};

// Published information ids and their kinds.
enum csm_info_id : int32_t {
  CSM_INFO_URL = 0,
  CSM_INFO_VALUE_15 = 1,
  CSM_INFO_VALUE_27 = 2,
  CSM_INFO_VARIANTS = 3,
  CSM_INFO_RENDITIONS_4 = 4,
  CSM_INFO_RENDITIONS_5 = 5,
  CSM_INFO_CHANNEL = 6,
};

// Deep copies and frees; every text and byte block is duplicated.
int csm_blob_list_copy(const csm_blob_list* source, csm_blob_list** out);
void csm_blob_list_free(csm_blob_list* list);
int csm_rendition_list_build(const csm_playlist* playlist, csm_rendition_list** out);
int csm_rendition_list_copy(const csm_rendition_list* source, csm_rendition_list** out);
void csm_rendition_list_free(csm_rendition_list* list);
int csm_variant_list_build(const csm_playlist* playlist, csm_variant_list** out);
int csm_variant_list_copy(const csm_variant_list* source, csm_variant_list** out);
void csm_variant_list_free(csm_variant_list* list);

// The kind an option's value is read as; 1 for numbers that are no option.
int csm_option_kind_of(int64_t number, csm_option_kind* kind);
// Reads the option's value from args by its kind (texts and records are copied).
int csm_parse_option_value(int64_t number, va_list args, csm_option* out);
void csm_option_clear(csm_option* option);

struct csm_engine;
struct csm_engine_ops {
  int (*prepare)(csm_engine* engine);
  int (*start)(csm_engine* engine);
  int (*control)(csm_engine* engine, int code, va_list args);  // may be null
  int (*destroy)(csm_engine* engine);
};

// Control codes.
enum csm_engine_control : int32_t {
  CSM_CONTROL_SUSPEND = 0,
  CSM_CONTROL_RESUME = 1,
  CSM_CONTROL_LIVE_OPTION = 2,  // value: the option number (int64_t)
};

struct csm_engine {
  csm_array* options;  // of csm_option, with its own lock
  csm_array* info;     // of csm_option: number = info id
  csm_mutex* lock;
  int table;
  int session;
  uint32_t kind;
  csm_engine_ops ops;
  void* state;  // the engine's own
};

// The engine for a value of option 0 (0 streaming server, 1 and 2 session manager); a null
// ops unregisters. The engines register themselves; tests put their own in place.
int csm_engine_register(int choice, const csm_engine_ops* ops);
int csm_engine_create(csm_array* options, csm_array* info, csm_engine** engine);
int csm_engine_prepare(csm_engine* engine);
int csm_engine_start(csm_engine* engine);
int csm_engine_control(csm_engine* engine, int code, ...);
int csm_engine_destroy(csm_engine* engine);

// The engine of a started session, or null.
csm_engine* csm_session_engine(int session);

// The client's callbacks, as options 1 (kinds below 29), 33 (kinds 29 and above), 3, 25 and
// 35 hold them; each takes the user value of the option after it (2 for 1 and 33).
using csm_session_event_fn = void (*)(int session, int category, int code, void* user);
using csm_session_event_detail_fn = void (*)(int session, int category, int code, int64_t detail,
                                             void* user);
using csm_session_source_event_fn = void (*)(int session, const char* value, const char* length,
                                             void* user);
using csm_session_caption_fn = void (*)(int session, int code, const char* track,
                                        const char* document, size_t length, void* user);
struct csm_header_list;
using csm_session_transport_fn = void (*)(int session, const csm_header_list* headers, void* user);
// The progress of a stored-content download (option 7): bytes merged so far and in all (0 when
// unknown), and the milliseconds of the presentation merged so far and in all.
struct csm_session_progress {
  uint64_t bytes;
  uint64_t total_bytes;
  uint32_t ms;
  uint32_t total_ms;
};
using csm_session_progress_fn = void (*)(int session, const csm_session_progress* progress,
                                         void* user);
// A resource of the source: option 27 gets the record, option 5 the value and its class.
struct csm_resource_record {
  int32_t resource_class;
  int32_t value;
  int32_t value_again;  // the value once more
};
using csm_session_resource_record_fn = void (*)(int session, const csm_resource_record* record,
                                                void* user);
using csm_session_resource_event_fn = void (*)(int session, int32_t value, int32_t resource_class,
                                               void* user);
// The kind from which option 33 takes the place of option 1.
inline constexpr uint32_t CSM_KIND_DETAIL_EVENTS = 29;

// A client callback or user value the options hold (the caller holds the list's lock).
void* csm_engine_option_pointer(csm_engine* engine, int64_t number);
// The client's event callback under the option list's lock: option 1 as (session, category,
// code, user) for kinds below 29, option 33 as (session, category, code, detail, user) from
// 29, each with the user value of option 2; nothing without a callback. The lock is
// recursive: a session's start holds it on the same thread.
void csm_engine_notify(csm_engine* engine, int category, int code, int64_t detail);

// An option's entry under the list's lock (the caller holds it): null when unset.
const csm_option* csm_options_find(csm_array* options, int64_t number);
// Publishes one value (copied by the id's kind: 0 text, 1 and 6 int32_t, 2 int64_t, 3 a
// variant list, 4 and 5 rendition lists). Id 1 replaces an earlier value.
int csm_info_publish(csm_array* info, int32_t id, ...);
