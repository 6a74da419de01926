// The download engine: plan, segment transfers, merge into media files and local playlists,
// resume.

#include "csm/DownloadEngine.h"

#include "csm/DownloadStateFile.h"
#include "csm/Memory.h"
#include "csm/MessageClient.h"
#include "csm/Modules.h"
#include "csm/ParamList.h"
#include "csm/PathConfine.h"
#include "csm/Playlist.h"
#include "csm/PlaylistText.h"
#include "csm/Session.h"
#include "csm/Strings.h"
#include "csm/Threading.h"
#include "csm/Url.h"
#include "csm/cmc.h"
#include "csm/HttpTransport.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Segment {
  std::string url;       // absolute
  std::string duration;  // as the source wrote it
  uint32_t ms = 0;
  std::string key;  // the EXT-X-KEY line in force for it, "" for none
  bool discontinuity = false;
};

enum RenditionKind { kMainVariant = 1, kAudioRendition = 2, kSubtitleRendition = 3 };

struct Rendition {
  int kind = kMainVariant;
  int index = 0;  // in its file names; the variant's is 0
  std::string source_url;
  std::string local_name, copy_name, media_name;
  std::vector<Segment> segments;
  size_t merged = 0;
  uint64_t merged_bytes = 0;  // the byte ranges the local playlist covers
  std::string key;            // the key line the local playlist has in force
};

// An audio (type 0) or subtitle (type 2) entry of a master playlist, by its NAME.
struct RenditionName {
  int32_t type = 0;
  std::string name;
  bool operator==(const RenditionName&) const = default;
};

struct Record {
  uint32_t offset = 0;
  uint8_t state = 0;
  int rendition = 0;
  size_t index = 0;  // the segment's index in its rendition
  std::string sequence;
};

struct Transfer {
  csm_download_engine* g = nullptr;
  size_t record = 0;
  int message = -1;
  FILE* file = nullptr;           // segment transfers
  std::string* memory = nullptr;  // playlist fetches
  int64_t announced = -1;
  uint64_t received = 0;
  int code = 0;  // the engine's failure code, 0 while fine
  bool done = false;
};

}  // namespace

struct csm_download_engine {
  int channel = -1;
  std::string client_text, source_url, folder_param, root, job_name;
  uint64_t bandwidth = UINT64_MAX, bandwidth_kbit = UINT64_MAX;
  csm_download_status_fn status = nullptr;
  void* status_user = nullptr;
  csm_download_progress_fn progress_fn = nullptr;
  void* progress_user = nullptr;
  bool prepare_only = false, probe = false;
  bool wanted_given = false;
  std::vector<RenditionName> wanted;
  csm_rendition_list* missing = nullptr;  // the data of 112
  int parallel = 10;
  int timeout_ms = 36000000;

  std::string folder;  // resolved, inside the root
  std::vector<Rendition> renditions;
  std::vector<Record> records;
  csm_state_file* state = nullptr;
  csm_download_progress progress{};

  std::mutex mutex;
  std::condition_variable changed;
  bool stopping = false;
  bool started = false;
  bool finished = false;
  int outcome = 0;
  int running = 0;
  std::vector<Transfer*> transfers;  // running
  csm_thread thread{};
};

namespace {

using Engine = csm_download_engine;

int file_code(const std::error_code& error) {
  switch (error.value()) {
    case ENOSPC: return CSM_DOWNLOAD_NO_SPACE;
    case EACCES:
    case EPERM:
    case EEXIST: return CSM_DOWNLOAD_REFUSED;
    case ENOENT: return CSM_DOWNLOAD_NOT_FOUND;
    default: return CSM_DOWNLOAD_FILE_FAILED;
  }
}
int errno_code() { return file_code(std::error_code(errno, std::generic_category())); }

void report(Engine* g, int code, void* data = nullptr) {
  if (g->status) g->status(csm_download_status_code(code), data, g->status_user);
}

std::string path_of(const Engine* g, const std::string& name) { return g->folder + "/" + name; }

bool read_file(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  *out = all.str();
  return true;
}

int write_file(const std::string& path, const std::string& text, bool append = false) {
  FILE* f = std::fopen(path.c_str(), append ? "ab" : "wb");
  if (!f) return errno_code();
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  int code = ok ? 0 : errno_code();
  if (std::fclose(f) != 0 && ok) code = errno_code();
  return code;
}

// ---- transfers ----

int on_headers(int, int, const cmc_response* response, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // Redirects are followed by the transport: what arrives is the final answer, and only a
  // whole body (200) or the range asked for (206) is one.
  if (response->status != 200 && response->status != 206) {
    t->code = CSM_DOWNLOAD_HTTP_STATUS;
    return 1;
  }
  t->announced = response->content_length;
  if (t->memory && t->announced > 0) t->memory->reserve(size_t(t->announced) + 1);
  return 0;
}

int on_data(int, int message, const void* bytes, int32_t length, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (t->code != 0) return 1;
  if (t->memory) {
    t->memory->append(static_cast<const char*>(bytes), size_t(length));
  } else if (std::fwrite(bytes, 1, size_t(length), t->file) != size_t(length)) {
    t->code = errno_code();
    cmc_cancel_message(t->g->channel, message);
    return 1;
  }
  t->received += uint64_t(length);
  return 0;
}

int on_complete(int, int, int status, void* user) {
  auto* t = static_cast<Transfer*>(user);
  Engine* g = t->g;
  if (t->code == 0 && status != 0)
    t->code = status == 1 ? CSM_DOWNLOAD_FAILED : CSM_DOWNLOAD_TRANSFER_FAILED;
  if (t->code == 0 && t->announced >= 0 && uint64_t(t->announced) != t->received)
    t->code = CSM_DOWNLOAD_SHORT;
  if (t->file && std::fclose(t->file) != 0 && t->code == 0) t->code = errno_code();
  t->file = nullptr;
  std::lock_guard<std::mutex> lock(g->mutex);
  if (!t->memory) {
    if (t->code == 0) {
      Record& r = g->records[t->record];
      if (csm_state_file_set_state(g->state, CSM_SEGMENT_FETCHED, r.offset) == 0 &&
          csm_state_file_flush(g->state) == 0)
        r.state = CSM_SEGMENT_FETCHED;
      else
        t->code = CSM_DOWNLOAD_FAILED;
    }
    --g->running;
  }
  t->done = true;
  g->changed.notify_all();
  return 0;
}

const cmc_callbacks kCallbacks = {on_headers, on_data, on_complete};

// The transfer's message is made before the transfer is listed: a destroy on another thread
// reads the listed transfers' messages to cancel them.
int make_message(Engine* g, Transfer* t) {
  return cmc_create_message_handle(g->channel, &t->message) == 0 ? 0 : CSM_DOWNLOAD_FAILED;
}

int send(Engine* g, Transfer* t, const std::string& url) {
  cmc_request request{};
  request.url = url.c_str();
  request.timeout_ms = g->timeout_ms;
  return cmc_send_message(g->channel, t->message, &request, &kCallbacks, t) == 0
             ? 0
             : CSM_DOWNLOAD_TRANSFER_FAILED;
}

// A text fetched whole; the engine's code on failure.
int fetch_text(Engine* g, const std::string& url, std::string* out) {
  Transfer t;
  t.g = g;
  t.memory = out;
  if (make_message(g, &t) != 0) return CSM_DOWNLOAD_FAILED;
  {
    std::lock_guard<std::mutex> lock(g->mutex);
    if (g->stopping) {
      cmc_destroy_message_handle(g->channel, t.message);
      return CSM_DOWNLOAD_FAILED;
    }
    g->transfers.push_back(&t);
  }
  int code = send(g, &t, url);
  std::unique_lock<std::mutex> lock(g->mutex);
  if (code != 0) t.done = true;
  g->changed.wait(lock, [&] { return t.done; });
  g->transfers.erase(std::find(g->transfers.begin(), g->transfers.end(), &t));
  lock.unlock();
  if (t.message >= 0) cmc_destroy_message_handle(g->channel, t.message);
  return code != 0 ? code : t.code;
}

// ---- playlists ----

struct PlaylistHolder {
  csm_playlist* p = nullptr;
  PlaylistHolder() { csm_playlist_create(&p); }
  ~PlaylistHolder() { csm_playlist_free(p); }
};

bool is_master(const csm_playlist* p) {
  for (int i = 0; i < p->count; ++i) {
    csm_hls_tag tag = p->entries[i].tag;
    if (tag == csm_hls_tag::kMedia || tag == csm_hls_tag::kStreamInf ||
        tag == csm_hls_tag::kIFrameStreamInf)
      return true;
  }
  return false;
}

// A reference against the URL of the playlist that names it (its folder: the URL up to the
// last "/" of its path).
std::string resolve(const std::string& playlist_url, const char* reference) {
  std::string base = playlist_url.substr(0, playlist_url.find_first_of("?#"));
  size_t slash = base.rfind('/');
  size_t authority = base.find("//");
  if (slash != std::string::npos && (authority == std::string::npos || slash > authority + 1))
    base.resize(slash + 1);
  csm_url* url = nullptr;
  std::string out;
  if (csm_url_resolve(base.c_str(), reference, &url) == 0 && url) {
    if (char* text = csm_url_text(url)) {
      out = text;
      csm_free(text);
    }
  }
  csm_url_free(url);
  return out;
}

// A subtitle rendition is stored as its source serves it: its playlist URL loses the local
// server's conversion parameter (the placeholder a player gets in its place), and with it
// every segment URL the local server lists in that playlist. Other URLs stay as they are.
std::string without_conversion(const std::string& text) {
  csm_url* url = nullptr;
  csm_param_list* query = nullptr;
  std::string out = text;
  bool removed = false;
  if (csm_url_create(&url) == 0 && csm_param_list_create(&query) == 0 &&
      csm_url_parse(url, text.c_str()) == 0 && url->parts[CSM_URL_QUERY] &&
      csm_param_list_parse(query, url->parts[CSM_URL_QUERY]) == 0)
    while (csm_param_list_remove(query, csm_param_names::kSubtitleFormat) == 0) removed = true;
  if (removed) {
    size_t length = 0;
    csm_param_list_serialize(query, nullptr, &length);
    std::string rest(length + 1, '\0');
    if (length == 0 || csm_param_list_serialize(query, rest.data(), &length) == 0) {
      rest.resize(std::strlen(rest.c_str()));
      char* made = csm_url_set_part(url, CSM_URL_QUERY, rest.empty() ? nullptr : rest.c_str()) == 0
                       ? csm_url_text(url)
                       : nullptr;
      if (made) out = made;
      csm_free(made);
    }
  }
  csm_param_list_free(query);
  csm_url_free(url);
  return out;
}

uint32_t duration_ms(const char* text) {
  double seconds = text ? std::strtod(text, nullptr) : 0;
  return seconds > 0 && seconds < 4e6 ? uint32_t(seconds * 1000 + 0.5) : 0;
}

// The EXT-X-KEY line of a source key for a segment stored elsewhere: the key URI absolute
// (against the source playlist's URL) and the vector explicit, since the local playlist
// numbers its segments from 0 (a vector the source left out is the segment's sequence number).
std::string key_line(const csm_hls_key& key, const std::string& playlist_url, uint64_t sequence) {
  static constexpr const char* kMethods[] = {"NONE", "AES-128", "SAMPLE-AES", "AES-128-CTR"};
  int method = int(key.method);
  if (method <= 0 || method > 3) return "";
  std::string line = std::string("#EXT-X-KEY:METHOD=") + kMethods[method];
  if (key.uri) line += ",URI=\"" + resolve(playlist_url, key.uri) + "\"";
  char iv[40];
  if (key.iv && *key.iv)
    std::snprintf(iv, sizeof iv, "0x%s", key.iv);
  else
    std::snprintf(iv, sizeof iv, "0x0000000000000000%016" PRIX64, sequence);
  line += std::string(",IV=") + iv;
  if (key.key_format) line += std::string(",KEYFORMAT=\"") + key.key_format + "\"";
  if (key.key_format_versions)
    line += std::string(",KEYFORMATVERSIONS=\"") + key.key_format_versions + "\"";
  return line;
}

// The segments of a media playlist (the URIs resolved against its URL), with the key in
// force and the discontinuity before each.
int read_media(const std::string& text, const std::string& url, Rendition* r) {
  PlaylistHolder h;
  if (!h.p || csm_playlist_parse(h.p, text.data(), text.size()) != 0) return CSM_DOWNLOAD_FAILED;
  r->segments.clear();
  const char* duration = nullptr;
  const csm_hls_key* key = nullptr;
  bool discontinuity = false;
  uint64_t sequence = 0;
  for (int i = 0; i < h.p->count; ++i) {
    const csm_playlist_entry& e = h.p->entries[i];
    if (e.tag == csm_hls_tag::kExtInf) duration = e.inf.duration;
    if (e.tag == csm_hls_tag::kMediaSequence && e.number > 0) sequence = uint64_t(e.number);
    if (e.tag == csm_hls_tag::kKey) key = &e.key;
    if (e.tag == csm_hls_tag::kDiscontinuity) discontinuity = true;
    if (e.tag == csm_hls_tag::kUri && e.text && *e.text) {
      Segment s;
      s.url = resolve(url, e.text);
      s.duration = duration ? duration : "0";
      s.ms = duration_ms(duration);
      if (key) s.key = key_line(*key, url, sequence + r->segments.size());
      s.discontinuity = discontinuity;
      if (s.url.empty()) return CSM_DOWNLOAD_FAILED;
      r->segments.push_back(s);
      duration = nullptr;
      discontinuity = false;
    }
  }
  return r->segments.empty() ? CSM_DOWNLOAD_FAILED : 0;
}

uint64_t wanted_bandwidth(const Engine* g) {
  if (g->bandwidth != UINT64_MAX) return g->bandwidth;
  if (g->bandwidth_kbit != UINT64_MAX) return g->bandwidth_kbit * 1000;
  return UINT64_MAX;
}

bool bandwidth_matches(const Engine* g, uint64_t value) {
  if (g->bandwidth != UINT64_MAX) return value == g->bandwidth;
  return g->bandwidth_kbit != UINT64_MAX && value / 1000 * 1000 == g->bandwidth_kbit * 1000;
}

// A rendition's file name: the part, the kind's letter, the index and the suffix.
std::string rendition_file(const char* part, int kind, int index, const std::string& suffix) {
  static constexpr char kLetters[] = {'x', 'v', 'a', 's'};
  char text[16];
  std::snprintf(text, sizeof text, "_%c%02d", kLetters[kind], index);
  return std::string(part) + text + suffix;
}

Rendition make_rendition(int kind, int index, const std::string& source_url) {
  Rendition r;
  r.kind = kind;
  r.index = index;
  r.source_url = source_url;
  r.local_name = rendition_file(CSM_DOWNLOAD_LOCAL_PART, kind, index, ".m3u8");
  r.copy_name = rendition_file(CSM_DOWNLOAD_COPY_PART, kind, index, ".m3u8");
  return r;
}

bool has_uri(const csm_hls_media& m) { return m.uri && *m.uri; }
bool stored_kind(const csm_hls_media& m) {
  return m.type == csm_hls_media_type::kSubtitles ||
         (m.type == csm_hls_media_type::kAudio && has_uri(m));
}
RenditionName name_of(const csm_hls_media& m) {
  return {int32_t(m.type), m.name ? m.name : ""};
}

// The (type, NAME) pairs of a list's audio and subtitle entries (others add nothing).
std::vector<RenditionName> names_of(const csm_rendition_list* list) {
  std::vector<RenditionName> out;
  for (int i = 0; list && i < list->count; ++i) {
    const csm_rendition& r = list->entries[i];
    bool kind = r.type == int32_t(csm_hls_media_type::kAudio) ||
                r.type == int32_t(csm_hls_media_type::kSubtitles);
    if (kind && r.name) out.push_back({r.type, r.name});
  }
  return out;
}

// The offered renditions (115) and variants (116) of a master playlist; 111 when either list
// cannot be built.
int report_offer(Engine* g, const csm_playlist* master) {
  csm_rendition_list* offered = nullptr;
  csm_variant_list* variants = nullptr;
  if (csm_rendition_list_build(master, &offered) != 0) return CSM_DOWNLOAD_NO_MASTER;
  report(g, CSM_DOWNLOAD_RENDITIONS, offered);
  csm_rendition_list_free(offered);
  if (csm_variant_list_build(master, &variants) != 0) return CSM_DOWNLOAD_NO_MASTER;
  report(g, CSM_DOWNLOAD_VARIANTS, variants);
  csm_variant_list_free(variants);
  return 0;
}

// The wanted pairs the master does not offer, as the data of 112; 0 when it offers them all.
int check_wanted(Engine* g, const csm_playlist* master) {
  std::vector<const RenditionName*> missing;
  for (const RenditionName& w : g->wanted) {
    bool offered = false;
    for (int i = 0; i < master->count && !offered; ++i)
      offered = master->entries[i].tag == csm_hls_tag::kMedia &&
                name_of(master->entries[i].media) == w;
    if (!offered) missing.push_back(&w);
  }
  if (missing.empty()) return 0;
  auto* list = static_cast<csm_rendition_list*>(csm_calloc(1, sizeof(csm_rendition_list)));
  auto* entries =
      static_cast<csm_rendition*>(csm_calloc(missing.size(), sizeof(csm_rendition)));
  if (!list || !entries) {
    csm_free(list);
    csm_free(entries);
    return CSM_DOWNLOAD_FAILED;
  }
  list->entries = entries;
  for (const RenditionName* w : missing) {
    csm_rendition& r = entries[list->count++];
    r.type = w->type;
    if (!(r.name = csm_strdup(w->name.c_str()))) {
      csm_rendition_list_free(list);
      return CSM_DOWNLOAD_FAILED;
    }
  }
  csm_rendition_list_free(g->missing);
  g->missing = list;
  return CSM_DOWNLOAD_MISSING_RENDITIONS;
}

// The source master (fetched, or the stored copy on resume), the rendition table (the stored
// renditions in playlist order, the chosen variant last) and, on a fresh start, the local
// master written; the engine's code on failure.
int process_master(Engine* g, bool resume) {
  std::string text;
  int code = 0;
  if (resume) {
    if (!read_file(path_of(g, CSM_DOWNLOAD_SOURCE_MASTER), &text)) return CSM_DOWNLOAD_FAILED;
  } else if ((code = fetch_text(g, g->source_url, &text)) != 0) {
    return code;
  }
  PlaylistHolder h;
  if (!h.p || csm_playlist_parse(h.p, text.data(), text.size()) != 0) return CSM_DOWNLOAD_FAILED;
  bool master = is_master(h.p);
  if (master && !resume && (code = report_offer(g, h.p)) != 0) return code;
  if (g->probe) return master ? CSM_DOWNLOAD_PLANNED : CSM_DOWNLOAD_NO_MASTER;
  if (!master) {
    // A media playlist: its own variant, named in a master of one stream.
    uint64_t b = wanted_bandwidth(g);
    if (b == UINT64_MAX) return 1;
    char made[128];
    std::snprintf(
        made, sizeof made,
        "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-STREAM-INF:BANDWIDTH=%" PRIu64 "\ndummy_uri.m3u8\n", b);
    text = made;
    if (csm_playlist_parse(h.p, text.data(), text.size()) != 0) return CSM_DOWNLOAD_FAILED;
  }
  // Which entries the local master takes: on resume those it already has.
  std::vector<RenditionName> kept;
  if (resume) {
    std::string local_text;
    PlaylistHolder local;
    if (!read_file(path_of(g, CSM_DOWNLOAD_MASTER), &local_text) || !local.p ||
        csm_playlist_parse(local.p, local_text.data(), local_text.size()) != 0)
      return CSM_DOWNLOAD_FAILED;
    for (int i = 0; i < local.p->count; ++i)
      if (local.p->entries[i].tag == csm_hls_tag::kMedia)
        kept.push_back(name_of(local.p->entries[i].media));
  } else if (g->wanted_given && (code = check_wanted(g, h.p)) != 0) {
    return code;
  }
  auto takes = [&](const csm_hls_media& m) {
    if (resume) return std::find(kept.begin(), kept.end(), name_of(m)) != kept.end();
    // A video rendition with its own playlist is not stored.
    if (m.type == csm_hls_media_type::kVideo && has_uri(m)) return false;
    if (m.type == csm_hls_media_type::kAudio && !has_uri(m)) return true;
    if (m.forced == 1 || !g->wanted_given) return true;
    return std::find(g->wanted.begin(), g->wanted.end(), name_of(m)) != g->wanted.end();
  };
  const csm_playlist_entry* chosen = nullptr;
  const char* chosen_uri = nullptr;
  for (int i = 0; i < h.p->count && !chosen; ++i) {
    const csm_playlist_entry& e = h.p->entries[i];
    if (e.tag != csm_hls_tag::kStreamInf || !bandwidth_matches(g, e.variant.bandwidth)) continue;
    for (int u = i + 1; u < h.p->count; ++u) {
      if (h.p->entries[u].tag == csm_hls_tag::kUri) {
        chosen = &e;
        chosen_uri = h.p->entries[u].text;
        break;
      }
    }
  }
  if (!chosen || !chosen_uri) return CSM_DOWNLOAD_NO_VARIANT;
  std::string variant_url = !master || std::strcmp(chosen_uri, "dummy_uri.m3u8") == 0
                                ? g->source_url
                                : resolve(g->source_url, chosen_uri);
  // The local master: the source's version (3 when it has none), the entries it takes (stored ones named by
  // their local playlists), then the chosen variant with the groups that remain.
  PlaylistHolder local;
  csm_hls_master_header header{};
  csm_playlist_get_master_header(h.p, &header);
  header.extm3u = 1;
  if (!(header.flags & CSM_HEADER_VERSION)) header.version = 3;  // what the wrapped master says
  header.flags |= CSM_HEADER_EXTM3U | CSM_HEADER_VERSION;
  if (!local.p || csm_playlist_add_master_header(local.p, &header) != 0) return CSM_DOWNLOAD_FAILED;
  g->renditions.clear();
  int next = 0;
  for (int i = 0; i < h.p->count; ++i) {
    if (h.p->entries[i].tag != csm_hls_tag::kMedia) continue;
    csm_hls_media m = h.p->entries[i].media;
    if (!takes(m)) continue;
    if (m.type == csm_hls_media_type::kSubtitles && !has_uri(m)) return CSM_DOWNLOAD_FAILED;
    if (stored_kind(m)) {
      if (next > 254) return CSM_DOWNLOAD_FAILED;  // the state file numbers them in a byte
      int kind = m.type == csm_hls_media_type::kAudio ? kAudioRendition : kSubtitleRendition;
      std::string url = resolve(g->source_url, m.uri);
      if (kind == kSubtitleRendition) url = without_conversion(url);
      g->renditions.push_back(make_rendition(kind, next++, url));
      m.uri = g->renditions.back().local_name.data();
    }
    if (csm_playlist_add_media(local.p, &m) != 0) return CSM_DOWNLOAD_FAILED;
  }
  g->renditions.push_back(make_rendition(kMainVariant, 0, variant_url));
  if (resume) return 0;
  int groups_count = 0;
  csm_playlist_media_count(local.p, &groups_count);
  csm_group_list* groups = nullptr;
  if (csm_group_list_create(&groups, groups_count) != 0) return CSM_DOWNLOAD_FAILED;
  csm_playlist_get_group_ids(local.p, groups);
  csm_hls_variant variant{chosen->variant, g->renditions.back().local_name.data()};
  variant.inf.uri_attribute = nullptr;
  int added = csm_playlist_add_variant(local.p, &variant, groups);
  csm_group_list_free(groups);
  csm_playlist_text* written = nullptr;
  if (added != 0 || csm_playlist_write(local.p, &written) != 0) return CSM_DOWNLOAD_FAILED;
  std::string local_text(written->text, written->length);
  csm_playlist_text_free(written);
  if ((code = write_file(path_of(g, CSM_DOWNLOAD_SOURCE_MASTER), text)) != 0) return code;
  return write_file(path_of(g, CSM_DOWNLOAD_MASTER), local_text);
}

// The local media playlist's segment count, the bytes its ranges cover and the key line in
// force at its end.
void count_merged(const std::string& text, size_t* segments, uint64_t* bytes, std::string* key) {
  *segments = 0;
  *bytes = 0;
  key->clear();
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    unsigned long long length = 0, offset = 0;
    if (std::sscanf(line.c_str(), "#EXT-X-BYTERANGE:%llu@%llu", &length, &offset) == 2) {
      ++*segments;
      if (offset + length > *bytes) *bytes = offset + length;
    } else if (line.rfind("#EXT-X-KEY:", 0) == 0) {
      *key = line == "#EXT-X-KEY:METHOD=NONE" ? "" : line;
    }
  }
}

// The rendition's source playlist (fetched, or its copy on resume), its local playlist
// opened or created, and on resume the media file checked against it.
int prepare_rendition(Engine* g, Rendition* r, bool resume) {
  std::string text;
  int code = 0;
  if (resume) {
    if (!read_file(path_of(g, r->copy_name), &text)) return CSM_DOWNLOAD_FAILED;
  } else if ((code = fetch_text(g, r->source_url, &text)) != 0) {
    return code;
  }
  if ((code = read_media(text, r->source_url, r)) != 0) return code;
  const std::string& first = r->segments[0].url;
  std::string path = first.substr(0, first.find_first_of("?#"));
  size_t dot = path.rfind('.');
  std::string extension =
      dot == std::string::npos || path.find('/', dot) != std::string::npos ? "" : path.substr(dot);
  r->media_name = rendition_file(CSM_DOWNLOAD_MEDIA_PART, r->kind, r->index,
                                 csm_safe_extension(extension.empty() ? nullptr : extension.c_str()));
  std::string local;
  if (resume && read_file(path_of(g, r->local_name), &local)) {
    count_merged(local, &r->merged, &r->merged_bytes, &r->key);
    if (r->merged > r->segments.size()) return CSM_DOWNLOAD_FAILED;
    std::error_code error;
    std::string media = path_of(g, r->media_name);
    uint64_t size = fs::exists(media, error) ? fs::file_size(media, error) : 0;
    if (size < r->merged_bytes) return CSM_DOWNLOAD_FAILED;
    if (size > r->merged_bytes) {
      fs::resize_file(media, r->merged_bytes, error);  // lines the playlist never got
      if (error) return file_code(error);
    }
    if (r->kind == kMainVariant) {
      for (size_t i = 0; i < r->merged; ++i) g->progress.ms += r->segments[i].ms;
      g->progress.bytes = r->merged_bytes;
    }
    return 0;
  }
  if ((code = write_file(path_of(g, r->copy_name), text)) != 0) return code;
  uint32_t target = 1;
  for (const Segment& s : r->segments) target = std::max<uint32_t>(target, (s.ms + 999) / 1000);
  local = "#EXTM3U\n#EXT-X-VERSION:4\n#EXT-X-TARGETDURATION:" + std::to_string(target) +
          "\n#EXT-X-MEDIA-SEQUENCE:0\n#EXT-X-PLAYLIST-TYPE:VOD\n";
  r->merged = 0;
  r->merged_bytes = 0;
  r->key.clear();
  std::error_code error;
  fs::remove(path_of(g, r->media_name), error);
  return write_file(path_of(g, r->local_name), local);
}

std::string sequence_name(uint64_t n) {
  char text[17];
  std::snprintf(text, sizeof text, "%08" PRIX64, n);
  return text;
}

// The plan (when there is no state file yet) or the records of the existing one, reconciled
// with what the local playlists hold.
int plan(Engine* g) {
  std::error_code error;
  bool exists = fs::exists(path_of(g, CSM_STATE_FILE_NAME), error);
  if (!exists) {
    csm_state_file* f = nullptr;
    bool ok = csm_state_file_create_plan(g->folder.c_str(), CSM_STATE_FILE_DOWNLOAD, &f) == 0;
    for (size_t e = 0; e < g->renditions.size(); ++e) {
      const Rendition& r = g->renditions[e];
      ok = ok && csm_state_file_append_rendition(f, uint8_t(e), uint8_t(r.kind),
                                                 r.media_name.data(), r.media_name.size(),
                                                 r.local_name.data(), r.local_name.size()) == 0;
    }
    uint64_t b = wanted_bandwidth(g);
    ok = ok && b != UINT64_MAX &&
         csm_state_file_append_job(f, g->job_name.data(), g->job_name.size(), uint32_t(b)) == 0;
    size_t largest = 0;
    for (const Rendition& r : g->renditions) largest = std::max(largest, r.segments.size());
    uint64_t sequence = 0;
    for (size_t k = 0; ok && k < largest; ++k) {
      for (size_t e = 0; ok && e < g->renditions.size(); ++e) {
        const Rendition& r = g->renditions[e];
        if (k >= r.segments.size()) continue;
        csm_segment_record s{};
        s.state = k < r.merged ? CSM_SEGMENT_MERGED : CSM_SEGMENT_WAITING;
        s.url = const_cast<char*>(r.segments[k].url.c_str());
        std::snprintf(s.sequence, sizeof s.sequence, "%s", sequence_name(sequence++).c_str());
        s.rendition = uint8_t(e);
        s.seconds = uint16_t(r.segments[k].ms / 1000);
        s.remainder_ms = r.segments[k].ms % 1000;
        s.reserved = 1;
        // A URL beyond what a record holds fails the plan (104), it never corrupts the file.
        ok = csm_state_file_append_segment(f, &s) == 0;
      }
    }
    ok = ok && csm_state_file_commit_plan(f) == 0;
    csm_state_file_close(f);
    if (!ok) {
      csm_state_file_remove(g->folder.c_str(), CSM_STATE_FILE_DOWNLOAD);
      return CSM_DOWNLOAD_FAILED;
    }
  }
  if (csm_state_file_open(g->folder.c_str(), CSM_STATE_FILE_DOWNLOAD, &g->state) != 0)
    return CSM_DOWNLOAD_FAILED;
  // Every segment record, in download order.
  std::vector<size_t> seen(g->renditions.size(), 0);
  csm_state_file_rewind(g->state);
  csm_segment_record s{};
  uint32_t offset = 0;
  while (csm_state_file_find(g->state, CSM_STATE_SEGMENT, nullptr, 0, &s, &offset) == 0) {
    Record r;
    r.offset = offset;
    r.state = s.state;
    r.sequence = s.sequence;
    r.rendition = s.rendition;
    csm_segment_record_clear(&s);
    if (r.rendition >= int(g->renditions.size())) return CSM_DOWNLOAD_FAILED;
    r.index = seen[size_t(r.rendition)]++;
    if (r.index >= g->renditions[size_t(r.rendition)].segments.size()) return CSM_DOWNLOAD_FAILED;
    g->records.push_back(r);
  }
  for (size_t e = 0; e < g->renditions.size(); ++e)
    if (seen[e] != g->renditions[e].segments.size()) return CSM_DOWNLOAD_FAILED;
  // Reconcile: the local playlist says what is merged; a fetched record keeps its state only
  // while its temporary file is there.
  for (Record& r : g->records) {
    const Rendition& d = g->renditions[size_t(r.rendition)];
    uint8_t want = r.state;
    if (r.index < d.merged) {
      want = CSM_SEGMENT_MERGED;
    } else if (r.state == CSM_SEGMENT_MERGED ||
               (r.state == CSM_SEGMENT_FETCHED &&
                !fs::exists(path_of(g, r.sequence + ".tmp"), error))) {
      want = CSM_SEGMENT_WAITING;
    } else if (r.state != CSM_SEGMENT_FETCHED) {
      want = CSM_SEGMENT_WAITING;
    }
    if (want != r.state) {
      if (csm_state_file_set_state(g->state, want, r.offset) != 0) return CSM_DOWNLOAD_FAILED;
      r.state = want;
    }
  }
  return csm_state_file_sync(g->state) == 0 ? 0 : CSM_DOWNLOAD_FAILED;
}

// Appends one fetched segment to its media file and local playlist, then commits state 4.
int merge(Engine* g, Record& r) {
  Rendition& d = g->renditions[size_t(r.rendition)];
  std::string tmp = path_of(g, r.sequence + ".tmp");
  std::string bytes;
  if (!read_file(tmp, &bytes)) return CSM_DOWNLOAD_NOT_FOUND;
  int code = write_file(path_of(g, d.media_name), bytes, true);
  if (code != 0) return code;
  const Segment& s = d.segments[r.index];
  std::string lines;
  if (s.key != d.key) lines += (s.key.empty() ? "#EXT-X-KEY:METHOD=NONE" : s.key) + "\n";
  if (s.discontinuity) lines += "#EXT-X-DISCONTINUITY\n";
  lines += "#EXTINF:" + s.duration +
                      ",\n#EXT-X-BYTERANGE:" + std::to_string(bytes.size()) + "@" +
                      std::to_string(d.merged_bytes) + "\n" + d.media_name + "\n";
  if (r.index + 1 == d.segments.size()) lines += "#EXT-X-ENDLIST\n";
  if ((code = write_file(path_of(g, d.local_name), lines, true)) != 0) return code;
  d.merged_bytes += bytes.size();
  ++d.merged;
  d.key = s.key;
  {
    std::lock_guard<std::mutex> lock(g->mutex);
    if (csm_state_file_set_state(g->state, CSM_SEGMENT_MERGED, r.offset) != 0 ||
        csm_state_file_sync(g->state) != 0)
      return CSM_DOWNLOAD_FAILED;
    r.state = CSM_SEGMENT_MERGED;
  }
  std::error_code error;
  fs::remove(tmp, error);
  if (d.kind == kMainVariant) {
    g->progress.bytes += bytes.size();
    g->progress.ms += s.ms;
    std::printf("segment id=%d [duration: %u / %u] [size: %lld /%lld].\n", int(r.index),
                g->progress.ms, g->progress.total_ms, (long long)g->progress.bytes,
                (long long)g->progress.total_bytes);
    std::fflush(stdout);
    if (g->progress_fn) g->progress_fn(&g->progress, g->progress_user);
  }
  return 0;
}

int start_segment(Engine* g, size_t index) {
  Record& r = g->records[index];
  const Rendition& d = g->renditions[size_t(r.rendition)];
  auto* t = new (std::nothrow) Transfer;
  if (!t) return CSM_DOWNLOAD_FAILED;
  t->g = g;
  t->record = index;
  t->file = std::fopen(path_of(g, r.sequence + ".tmp").c_str(), "wb");
  if (!t->file) {
    int code = errno_code();
    delete t;
    return code;
  }
  if (make_message(g, t) != 0) {
    std::fclose(t->file);
    delete t;
    return CSM_DOWNLOAD_FAILED;
  }
  {
    std::lock_guard<std::mutex> lock(g->mutex);
    ++g->running;
    g->transfers.push_back(t);
  }
  int code = send(g, t, d.segments[r.index].url);
  if (code != 0) {
    std::lock_guard<std::mutex> lock(g->mutex);
    std::fclose(t->file);
    t->file = nullptr;
    t->code = code;
    t->done = true;
    --g->running;
  }
  return 0;
}

// Transfers that ended: their handles freed; the first failure's code.
int collect(Engine* g) {
  int failure = 0;
  std::vector<Transfer*> ended;
  {
    std::lock_guard<std::mutex> lock(g->mutex);
    for (auto it = g->transfers.begin(); it != g->transfers.end();) {
      if ((*it)->done && !(*it)->memory) {
        ended.push_back(*it);
        it = g->transfers.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (Transfer* t : ended) {
    if (t->code != 0 && failure == 0) failure = t->code;
    if (t->message >= 0) cmc_destroy_message_handle(g->channel, t->message);
    delete t;
  }
  return failure;
}

bool every_playlist_ends(Engine* g) {
  std::string local;
  for (const Rendition& r : g->renditions)
    if (!read_file(path_of(g, r.local_name), &local) ||
        local.find("#EXT-X-ENDLIST") == std::string::npos)
      return false;
  return !g->renditions.empty();
}

// A record's state: completions of other threads write it under the engine's lock.
uint8_t state_at(Engine* g, size_t index) {
  std::lock_guard<std::mutex> lock(g->mutex);
  return g->records[index].state;
}

// 102 once every planned segment is merged, 103 when all were merged before (and every
// local playlist ends), or the failure.
int download(Engine* g) {
  size_t next_fetch = 0, next_merge = 0;
  int failure = 0;
  bool merged_before = true;
  for (const Record& r : g->records) merged_before = merged_before && r.state == CSM_SEGMENT_MERGED;
  if (merged_before) return every_playlist_ends(g) ? CSM_DOWNLOAD_COMPLETE : CSM_DOWNLOAD_FAILED;
  while (true) {
    while (next_merge < g->records.size() && state_at(g, next_merge) == CSM_SEGMENT_MERGED)
      ++next_merge;
    if (next_merge == g->records.size()) {
      collect(g);
      return CSM_DOWNLOAD_MERGED;
    }
    if (state_at(g, next_merge) == CSM_SEGMENT_FETCHED) {
      int code = merge(g, g->records[next_merge]);
      if (code != 0) return code;
      continue;
    }
    if (failure == 0) failure = collect(g);
    {
      std::lock_guard<std::mutex> lock(g->mutex);
      if (g->stopping) failure = failure ? failure : CSM_DOWNLOAD_FAILED;
    }
    if (failure != 0) {
      // Let the running transfers end (cancelled), their records stay waiting.
      std::vector<Transfer*> running;
      {
        std::lock_guard<std::mutex> lock(g->mutex);
        running = g->transfers;
      }
      for (Transfer* t : running) cmc_cancel_message(g->channel, t->message);
      std::unique_lock<std::mutex> lock(g->mutex);
      g->changed.wait(lock, [g] { return g->running == 0; });
      lock.unlock();
      collect(g);
      return failure;
    }
    while (next_fetch < g->records.size() && state_at(g, next_fetch) != CSM_SEGMENT_WAITING)
      ++next_fetch;
    bool room;
    {
      std::lock_guard<std::mutex> lock(g->mutex);
      room = g->running < g->parallel;
    }
    if (room && next_fetch < g->records.size()) {
      int code = start_segment(g, next_fetch++);
      if (code != 0) failure = code;
      continue;
    }
    std::unique_lock<std::mutex> lock(g->mutex);
    g->changed.wait(lock, [&] {
      if (g->stopping) return true;
      for (Transfer* t : g->transfers)
        if (t->done && !t->memory) return true;
      return g->records[next_merge].state == CSM_SEGMENT_FETCHED;
    });
  }
}

// A local playlist name of the local master and its companion (the copy of its source).
bool stored_pair_exists(Engine* g, const char* name) {
  std::string local = name ? name : "";
  std::string copy = local;
  size_t part = copy.rfind(CSM_DOWNLOAD_LOCAL_PART, 0);
  if (local.empty() || part != 0 || local.find('/') != std::string::npos) return false;
  copy.replace(0, std::strlen(CSM_DOWNLOAD_LOCAL_PART), CSM_DOWNLOAD_COPY_PART);
  std::error_code error;
  return fs::exists(path_of(g, local), error) && fs::exists(path_of(g, copy), error);
}

// A download can resume when both top-level playlists are there and every playlist the local
// master names has its local playlist and the copy of its source.
bool can_resume(Engine* g) {
  std::error_code error;
  std::string text;
  if (!fs::exists(path_of(g, CSM_DOWNLOAD_SOURCE_MASTER), error) ||
      !read_file(path_of(g, CSM_DOWNLOAD_MASTER), &text))
    return false;
  PlaylistHolder local;
  if (!local.p || csm_playlist_parse(local.p, text.data(), text.size()) != 0) return false;
  bool variant = false;
  for (int i = 0; i < local.p->count; ++i) {
    const csm_playlist_entry& e = local.p->entries[i];
    if (e.tag == csm_hls_tag::kMedia && has_uri(e.media) && !stored_pair_exists(g, e.media.uri))
      return false;
    if (e.tag == csm_hls_tag::kUri && !variant) {
      if (!stored_pair_exists(g, e.text)) return false;
      variant = true;
    }
  }
  return variant;
}

int prepare_folder(Engine* g, bool* resume) {
  *resume = false;
  if (g->probe) return 0;  // a probe reads the master playlist only: no folder
  std::string resolved;
  if (g->root.empty() || g->folder_param.empty() ||
      csm_path_confine_new(g->root.c_str(), g->folder_param.c_str(), &resolved) != 0)
    return CSM_DOWNLOAD_REFUSED;
  g->folder = resolved;
  if ((*resume = can_resume(g))) return 0;
  std::error_code error;
  fs::remove_all(g->folder, error);
  if (error) return file_code(error);
  fs::create_directories(g->folder, error);
  return error ? file_code(error) : 0;
}

int run(Engine* g) {
  bool resume = false;
  int code = prepare_folder(g, &resume);
  if (code != 0) return code;
  code = process_master(g, resume);
  if (g->probe || code != 0) return code;
  for (Rendition& r : g->renditions)
    if ((code = prepare_rendition(g, &r, resume)) != 0) return code;
  for (const Segment& s : g->renditions.back().segments) g->progress.total_ms += s.ms;
  if ((code = plan(g)) != 0) return code;
  report(g, CSM_DOWNLOAD_PLANNED);
  if (g->prepare_only) return 0;
  report(g, CSM_DOWNLOAD_STARTED);
  return download(g);
}

void main_thread(void* argument) {
  auto* g = static_cast<Engine*>(argument);
  int code = run(g);
  // A destroy stops the work and cancels what runs: its owner is told nothing of the stop it
  // asked for (the cancelled transfers would read as a failure, 104).
  bool stopped;
  {
    std::lock_guard<std::mutex> lock(g->mutex);
    stopped = g->stopping;
  }
  if (code != 0 && !stopped)
    report(g, code, code == CSM_DOWNLOAD_MISSING_RENDITIONS ? g->missing : nullptr);
  collect(g);
  if (g->state) {
    csm_state_file_close(g->state);
    g->state = nullptr;
  }
  std::lock_guard<std::mutex> lock(g->mutex);
  g->outcome = code;
  g->finished = true;
  g->changed.notify_all();
}

}  // namespace

int csm_download_status_code(int code) {
  return code >= CSM_DOWNLOAD_PLANNED && code <= CSM_DOWNLOAD_VARIANTS ? code : CSM_DOWNLOAD_FAILED;
}

int csm_download_engine_create(csm_download_engine** out) {
  if (!out) return CSM_DOWNLOAD_FAILED;
  *out = new (std::nothrow) csm_download_engine;
  return *out ? 0 : CSM_DOWNLOAD_FAILED;
}

int csm_download_engine_set(csm_download_engine* g, int parameter, ...) {
  if (!g || g->started) return 0;
  va_list args;
  va_start(args, parameter);
  auto text = [&args] {
    const char* t = va_arg(args, const char*);
    return std::string(t ? t : "");
  };
  switch (parameter) {
    case CSM_DOWNLOAD_CHANNEL: g->channel = va_arg(args, int); break;
    case CSM_DOWNLOAD_CLIENT_TEXT: g->client_text = text(); break;
    case CSM_DOWNLOAD_SOURCE_URL: g->source_url = text(); break;
    case CSM_DOWNLOAD_BANDWIDTH_KBIT: {
      unsigned long long v = 0;
      std::string t = text();
      if (std::sscanf(t.c_str(), "%llu", &v) == 1) g->bandwidth_kbit = v;
      break;
    }
    case CSM_DOWNLOAD_BANDWIDTH: {
      uint64_t low = va_arg(args, unsigned);
      uint64_t high = va_arg(args, unsigned);
      g->bandwidth = high << 32 | low;
      break;
    }
    case CSM_DOWNLOAD_FOLDER: {
      g->folder_param = text();
      if (g->folder_param.size() > 1 && g->folder_param.back() == '/') g->folder_param.pop_back();
      break;
    }
    case CSM_DOWNLOAD_STATUS_CALLBACK: g->status = va_arg(args, csm_download_status_fn); break;
    case CSM_DOWNLOAD_STATUS_USER: g->status_user = va_arg(args, void*); break;
    case CSM_DOWNLOAD_PROGRESS_CALLBACK:
      g->progress_fn = va_arg(args, csm_download_progress_fn);
      break;
    case CSM_DOWNLOAD_PROGRESS_USER: g->progress_user = va_arg(args, void*); break;
    case CSM_DOWNLOAD_WANTED: {
      const auto* list = va_arg(args, const csm_rendition_list*);
      g->wanted_given = list != nullptr;
      g->wanted = names_of(list);
      break;
    }
    case CSM_DOWNLOAD_PREPARE_ONLY: g->prepare_only = va_arg(args, int) != 0; break;
    case CSM_DOWNLOAD_PARALLEL: {
      int n = va_arg(args, int);
      g->parallel = n < 1 ? 1 : n > 10 ? 10 : n;
      break;
    }
    case CSM_DOWNLOAD_TIMEOUT_MS: g->timeout_ms = va_arg(args, int); break;
    case CSM_DOWNLOAD_JOB_NAME: g->job_name = text(); break;
    case CSM_DOWNLOAD_PROBE: g->probe = va_arg(args, int) != 0; break;
    case CSM_DOWNLOAD_ROOT: g->root = text(); break;
    default: break;
  }
  va_end(args);
  return 0;
}

int csm_download_engine_start(csm_download_engine* g) {
  if (!g || g->started) return 1;
  // Redirects are followed on the channel's transport; the answer after them must be 200/206.
  int table = -1;
  const char* entry = nullptr;
  const char* transport = nullptr;
  if (csm_channel_info(g->channel, &table, &entry, &transport) == 0 && transport)
    csm_module_set_option(table, transport, CSM_HTTP_FOLLOW_REDIRECTS, 1);
  int r = csm_thread_start(main_thread, g, 64 * 1024, 1, &g->thread);
  if (r == 0) g->started = true;
  return r;
}

int csm_download_engine_wait(csm_download_engine* g) {
  if (!g || !g->started) return 1;
  std::unique_lock<std::mutex> lock(g->mutex);
  g->changed.wait(lock, [g] { return g->finished; });
  return g->outcome;
}

int csm_download_engine_destroy(csm_download_engine* g) {
  if (!g) return 1;
  if (g->started) {
    std::vector<int> messages;
    {
      std::lock_guard<std::mutex> lock(g->mutex);
      g->stopping = true;
      for (Transfer* t : g->transfers) messages.push_back(t->message);
      g->changed.notify_all();
    }
    for (int m : messages) cmc_cancel_message(g->channel, m);
    csm_thread_join(g->thread);
  }
  csm_rendition_list_free(g->missing);
  delete g;
  return 0;
}
