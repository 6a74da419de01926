// The stored-content generator over the download engine.

#include "csm/Generator.h"

#include "csm/DownloadEngine.h"
#include "csm/Memory.h"
#include "csm/MessageClient.h"
#include "csm/Session.h"
#include "csm/cmc.h"

#include <cstdarg>
#include <cstdio>
#include <new>
#include <string>

struct csm_generator {
  int table = -1;
  std::string transport, url, number_text, location, name, root;
  uint64_t number = 0;
  bool number_set = false;  // by option 3 or 4; `number_text` tells which
  int bandwidth_kbit = -1;
  csm_generator_event_fn event = nullptr;
  void* event_user = nullptr;
  csm_generator_progress_fn progress = nullptr;
  void* progress_user = nullptr;
  int parallel = 10, timeout_ms = 36000000, probe = 0;
  int channel = -1;
  csm_download_engine* engine = nullptr;
  csm_rendition_list* wanted = nullptr;  // a copy; null when none was given
  const void* upstream = nullptr;        // the session's upstream URL record, not owned
};

namespace {

void on_status(int code, void* data, void* user) {
  auto* g = static_cast<csm_generator*>(user);
  if (g->event) g->event(g->name.c_str(), code, data, g->event_user);
}

void on_progress(const csm_download_progress* p, void* user) {
  auto* g = static_cast<csm_generator*>(user);
  if (!g->progress) return;
  const csm_session_progress progress = {p->bytes, p->total_bytes, p->ms, p->total_ms};
  g->progress(&progress, g->progress_user);
}

}  // namespace

int csm_generator_create(csm_generator** out) {
  if (!out) return 104;
  *out = new (std::nothrow) csm_generator;
  return *out ? 0 : 104;
}

int csm_generator_set_option(csm_generator* g, int option, ...) {
  if (!g) return 1;
  va_list args;
  va_start(args, option);
  auto text = [&args] {
    const char* t = va_arg(args, const char*);
    return std::string(t ? t : "");
  };
  switch (option) {
    case CSM_GENERATOR_TABLE: g->table = va_arg(args, int); break;
    case CSM_GENERATOR_TRANSPORT: g->transport = text(); break;
    case CSM_GENERATOR_URL: g->url = text(); break;
    case CSM_GENERATOR_NUMBER_TEXT: {
      g->number_text = text();
      unsigned long long v = 0;
      if (std::sscanf(g->number_text.c_str(), "%llu", &v) == 1) g->number = v;
      g->number_set = true;
      break;
    }
    case CSM_GENERATOR_NUMBER:
      g->number = va_arg(args, uint64_t);
      g->number_text.clear();
      g->number_set = true;
      break;
    case CSM_GENERATOR_LOCATION:
      g->location = text();
      if (g->location.size() > 1 && (g->location.back() == '/' || g->location.back() == '\\'))
        g->location.pop_back();
      break;
    case CSM_GENERATOR_EVENT: g->event = va_arg(args, csm_generator_event_fn); break;
    case CSM_GENERATOR_EVENT_USER: g->event_user = va_arg(args, void*); break;
    case CSM_GENERATOR_PROGRESS: g->progress = va_arg(args, csm_generator_progress_fn); break;
    case CSM_GENERATOR_PROGRESS_USER: g->progress_user = va_arg(args, void*); break;
    case CSM_GENERATOR_PARALLEL: g->parallel = va_arg(args, int); break;
    case CSM_GENERATOR_TIMEOUT_MS: g->timeout_ms = va_arg(args, int); break;
    case CSM_GENERATOR_NAME: g->name = text(); break;
    case CSM_GENERATOR_PROBE: g->probe = va_arg(args, int); break;
    case CSM_GENERATOR_ROOT: g->root = text(); break;
    case CSM_GENERATOR_BANDWIDTH_KBIT: g->bandwidth_kbit = va_arg(args, int); break;
    case CSM_GENERATOR_RENDITIONS: {
      const auto* list = va_arg(args, const csm_rendition_list*);
      csm_rendition_list_free(g->wanted);
      g->wanted = nullptr;
      if (list && csm_rendition_list_copy(list, &g->wanted) != 0) g->wanted = nullptr;
      break;
    }
    case CSM_GENERATOR_UPSTREAM: g->upstream = va_arg(args, const void*); break;
    case CSM_GENERATOR_FLAG_15: va_arg(args, int); break;
    default: break;  // unknown options are ignored
  }
  va_end(args);
  return 0;
}

int csm_generator_start(csm_generator* g) {
  if (!g || g->engine) return 1;
  if (csm_channel_attach(&g->channel, g->transport.c_str(), g->table) != 0) return 1;
  csm_download_engine* e = nullptr;
  if (csm_download_engine_create(&e) != 0) return 1;
  csm_download_engine_set(e, CSM_DOWNLOAD_CHANNEL, g->channel);
  csm_download_engine_set(e, CSM_DOWNLOAD_SOURCE_URL, g->url.c_str());
  csm_download_engine_set(e, CSM_DOWNLOAD_FOLDER, g->location.c_str());
  csm_download_engine_set(e, CSM_DOWNLOAD_ROOT, g->root.c_str());
  // The variant to store: option 11 in kbit/s when it is given, else the content number,
  // which names the stored variant by its bandwidth (a 64-bit number in bit/s, a text in
  // kbit/s), as the stored-content store reads the same folder back.
  if (g->bandwidth_kbit >= 0)
    csm_download_engine_set(e, CSM_DOWNLOAD_BANDWIDTH_KBIT,
                            std::to_string(g->bandwidth_kbit).c_str());
  else if (g->number_set && !g->number_text.empty())
    csm_download_engine_set(e, CSM_DOWNLOAD_BANDWIDTH_KBIT, g->number_text.c_str());
  else if (g->number_set)
    csm_download_engine_set(e, CSM_DOWNLOAD_BANDWIDTH, unsigned(g->number),
                            unsigned(g->number >> 32));
  csm_download_engine_set(e, CSM_DOWNLOAD_PARALLEL, g->parallel);
  csm_download_engine_set(e, CSM_DOWNLOAD_TIMEOUT_MS, g->timeout_ms);
  csm_download_engine_set(e, CSM_DOWNLOAD_JOB_NAME, g->name.c_str());
  csm_download_engine_set(e, CSM_DOWNLOAD_PROBE, g->probe);
  csm_download_engine_set(e, CSM_DOWNLOAD_WANTED, g->wanted);
  csm_download_engine_set(e, CSM_DOWNLOAD_STATUS_CALLBACK, &on_status);
  csm_download_engine_set(e, CSM_DOWNLOAD_STATUS_USER, g);
  csm_download_engine_set(e, CSM_DOWNLOAD_PROGRESS_CALLBACK, &on_progress);
  csm_download_engine_set(e, CSM_DOWNLOAD_PROGRESS_USER, g);
  if (csm_download_engine_start(e) != 0) {
    csm_download_engine_destroy(e);
    return 1;
  }
  g->engine = e;
  return 0;
}

int csm_generator_free(csm_generator* g) {
  if (!g) return 1;
  if (g->engine) csm_download_engine_destroy(g->engine);
  if (g->channel != -1) cmc_destroy(g->channel);
  csm_rendition_list_free(g->wanted);
  delete g;
  return 0;
}
