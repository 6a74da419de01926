// The local file module: every message is a job on the worker's list; the worker opens a
// job's file, then reads one block per turn, so several files are served side by side and
// nothing is ever put back on a bounded queue.

#include "csm/LocalFile.h"

#include "csm/Buffers.h"
#include "csm/ByteRange.h"
#include "csm/FileAccess.h"
#include "csm/Memory.h"
#include "csm/PathConfine.h"
#include "csm/Strings.h"
#include "csm/Threading.h"
#include "csm/Url.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <deque>
#include <new>
#include <string>

namespace {

struct Job {
  csm_module* module;
  csm_callbacks client;
  void* client_context;
  int message;
  std::string path;
  std::string range_header;
  bool has_range_header;
  bool head_only;
  int file = -1;
  bool opened = false;  // the head has gone out
  volatile int32_t cancelled = 0;
  bool read_failed = false;
  uint64_t remaining = 0;
};

struct State {
  csm_mutex* lock = nullptr;
  csm_cond* wake = nullptr;
  std::deque<Job*> jobs;
  char* root = nullptr;
  bool running = false;
  bool stop = false;
  csm_thread thread{};
  csm_sem* done = nullptr;  // posted by the worker when it ends
};

int event_of(int file_result) {
  switch (file_result) {
    case 2: return CSM_LOCAL_FILE_NO_SPACE;
    case 3: return CSM_LOCAL_FILE_REFUSED;
    case 4: return CSM_LOCAL_FILE_NOT_FOUND;
    default: return CSM_LOCAL_FILE_FAILED;
  }
}

void report(csm_module* m, int event) {
  if (m->event) m->event(m->name, event, nullptr, m->event_user);
}

const char* media_type(const std::string& path) {
  auto ends = [&](const char* e) {
    size_t n = std::strlen(e);
    return path.size() >= n && csm_strcasecmp(path.c_str() + path.size() - n, e) == 0;
  };
  if (ends(".ts")) return "video/mp2t";
  if (ends(".m3u8")) return "application/vnd.apple.mpegurl";
  if (ends(".vtt")) return "text/vtt";
  return nullptr;
}

void send_head(Job* j, int status, int64_t length, const char* range, const char* type) {
  csm_response r{};
  r.status = status;
  r.content_length = length;
  char text[32];
  std::snprintf(text, sizeof text, "%" PRId64, length);
  csm_response_add_header(&r, "Content-Length", text);
  if (range) csm_response_add_header(&r, "Content-Range", range);
  if (type) csm_response_add_header(&r, "Content-Type", type);
  j->client.headers(j->module->table, j->message, &r, j->client_context);
  csm_response_clear(&r);
}

// Opens the job's file and sends its head; false when the job is finished (failure answered).
bool open_job(Job* j, const char* root) {
  j->opened = true;
  std::string real;
  int confined = csm_path_confine(root, j->path.c_str(), &real);
  if (confined != 0) {
    report(j->module, event_of(confined));
    send_head(j, confined == 4 ? 404 : 403, 0, nullptr, nullptr);
    return false;
  }
  uint64_t size = 0;
  int r = csm_file_size(real.c_str(), &size);
  if (r == 0) r = csm_file_open(&j->file, real.c_str(), CSM_FILE_READ);
  if (r != 0) {
    j->file = -1;
    report(j->module, event_of(r));
    send_head(j, 404, 0, nullptr, nullptr);
    return false;
  }
  csm_byte_range range =
      csm_parse_byte_range(j->has_range_header ? j->range_header.c_str() : nullptr, size);
  char range_text[96];
  if (range.kind == csm_range_kind::kUnsatisfiable) {
    csm_content_range_text(range, size, range_text, sizeof range_text);
    send_head(j, 416, 0, range_text, nullptr);
    return false;
  }
  uint64_t first = 0, length = size;
  if (range.kind == csm_range_kind::kSatisfiable) {
    first = range.first;
    length = range.last - range.first + 1;
    if (first != 0 && (r = csm_file_seek(j->file, first)) != 0) {
      report(j->module, event_of(r));
      send_head(j, 404, 0, nullptr, nullptr);
      return false;
    }
    csm_content_range_text(range, size, range_text, sizeof range_text);
  }
  send_head(j, range.kind == csm_range_kind::kSatisfiable ? 206 : 200, int64_t(length),
            range.kind == csm_range_kind::kSatisfiable ? range_text : nullptr, media_type(real));
  j->remaining = j->head_only ? 0 : length;
  return j->remaining > 0;
}

// One block; false when the job is finished.
bool read_block(Job* j) {
  size_t want = j->remaining < CSM_LOCAL_FILE_BLOCK ? size_t(j->remaining) : CSM_LOCAL_FILE_BLOCK;
  void* block = csm_buffer_alloc(CSM_LOCAL_FILE_BLOCK);
  if (block == nullptr) {
    j->read_failed = true;
    return false;
  }
  size_t got = 0;
  int r = csm_file_read(j->file, block, want, &got);
  if (r != 0 || got == 0) {
    if (r != 0) j->file = -1;  // the read closed it
    csm_buffer_unref(block);
    j->read_failed = true;
    report(j->module, event_of(r));
    return false;
  }
  j->client.data(j->module->table, j->message, block, got, 0, j->client_context);
  csm_buffer_unref(block);
  j->remaining -= got;
  return j->remaining > 0;
}

void finish(Job* j) {
  if (j->file >= 0) csm_file_close(j->file);
  // Under the lock, so a cancel never finds a job that is about to go.
  auto* s = static_cast<State*>(j->module->state);
  csm_mutex_lock(s->lock);
  csm_message_remove_module(j->message, j->module);
  csm_mutex_unlock(s->lock);
  int status = j->cancelled ? CSM_ABORTED : j->read_failed ? CSM_READ_FAILED : CSM_DONE;
  j->client.complete(j->module->table, j->message, status, j->client_context);
  delete j;
}

void worker(void* argument) {
  auto* m = static_cast<csm_module*>(argument);
  auto* s = static_cast<State*>(m->state);
  report(m, 1);
  for (;;) {
    csm_mutex_lock(s->lock);
    while (s->jobs.empty() && !s->stop) csm_cond_wait(s->wake, s->lock);
    if (s->jobs.empty() && s->stop) {
      csm_mutex_unlock(s->lock);
      break;
    }
    Job* j = s->jobs.front();
    s->jobs.pop_front();
    bool stopping = s->stop;
    csm_mutex_unlock(s->lock);
    bool more = false;
    if (!j->cancelled && !stopping) more = j->opened ? read_block(j) : open_job(j, s->root);
    if (stopping && !j->cancelled) j->cancelled = 1;
    if (more && !j->cancelled) {
      csm_mutex_lock(s->lock);
      s->jobs.push_back(j);
      csm_mutex_unlock(s->lock);
    } else {
      finish(j);
    }
  }
}

void free_state(State* s) {
  csm_free(s->root);
  csm_cond_free(s->wake);
  csm_mutex_free(s->lock);
  delete s;
}

int lf_init(csm_module* module) {
  auto* s = new (std::nothrow) State;
  if (s == nullptr) return 3;
  if (csm_mutex_create(&s->lock) != 0 || csm_cond_create(&s->wake) != 0) {
    free_state(s);
    return 3;
  }
  module->state = s;
  return 0;
}

int lf_destroy(csm_module* module, csm_sem* done) {
  auto* s = static_cast<State*>(module->state);
  if (s != nullptr) {
    if (s->running) {
      csm_mutex_lock(s->lock);
      s->stop = true;
      csm_cond_signal(s->wake);
      csm_mutex_unlock(s->lock);
      csm_thread_join(s->thread);
    }
    free_state(s);
    module->state = nullptr;
  }
  csm_sem_post(done);
  return 0;
}

int lf_set_option(csm_module* module, int option, va_list args) {
  auto* s = static_cast<State*>(module->state);
  if (s == nullptr) return 1;
  if (option == CSM_LOCAL_FILE_ROOT) {
    csm_mutex_lock(s->lock);
    int r = csm_str_replace(&s->root, va_arg(args, const char*)) ? 1 : 0;
    csm_mutex_unlock(s->lock);
    return r;
  }
  return 0;  // every other number is accepted and changes nothing
}

int lf_get_option(csm_module*, int, va_list) { return 1; }

int lf_send(csm_module* module, int message, const csm_request* request,
            const csm_callbacks* callbacks, void* context) {
  auto* s = static_cast<State*>(module->state);
  const char* path = request && request->url ? request->url->parts[CSM_URL_PATH] : nullptr;
  if (request && request->local_path) path = request->local_path;
  if (s == nullptr || path == nullptr || path[0] == '\0' || callbacks == nullptr) return 1;
  // "/C:/media/a.ts" names a drive path: the leading separator goes.
  if ((path[0] == '/' || path[0] == '\\') && path[1] != '\0' && path[2] == ':') ++path;
  auto* j = new (std::nothrow) Job;
  if (j == nullptr) return 3;
  j->module = module;
  j->client = *callbacks;
  j->client_context = context;
  j->message = message;
  j->path = path;
  j->head_only = request->method == CSM_METHOD_HEAD;
  j->has_range_header = false;
  for (int i = 0; i < request->header_count; ++i) {
    if (request->headers[i].name && csm_strcasecmp(request->headers[i].name, "Range") == 0) {
      j->range_header = request->headers[i].value ? request->headers[i].value : "";
      j->has_range_header = true;
    }
  }
  if (!j->has_range_header && request->range) {
    char text[64];
    std::snprintf(text, sizeof text, "bytes=%" PRIu64 "-%" PRIu64, request->range[0],
                  request->range[1]);
    j->range_header = text;
    j->has_range_header = true;
  }
  int r = csm_message_set_context(message, module, j);
  if (r != 0) {
    delete j;
    return r;
  }
  csm_mutex_lock(s->lock);
  s->jobs.push_back(j);
  csm_cond_signal(s->wake);
  csm_mutex_unlock(s->lock);
  return 0;
}

int lf_cancel(csm_module* module, int message, int mode) {
  auto* s = static_cast<State*>(module->state);
  if (s == nullptr) return 1;
  csm_mutex_lock(s->lock);
  void* context = nullptr;
  int r = csm_message_get_context(message, module, &context);
  if (r == 0 && context == nullptr) r = 1;
  if (r == 0 && mode != CSM_CANCEL_ABORT) r = 1;
  if (r == 0) csm_atomic_cas(&static_cast<Job*>(context)->cancelled, 0, 1);
  csm_mutex_unlock(s->lock);
  return r;
}

int lf_start(csm_module* module) {
  auto* s = static_cast<State*>(module->state);
  if (s == nullptr || s->running) return 1;
  if (csm_thread_start(worker, module, 64 * 1024, 0, &s->thread) != 0) return 1;
  s->running = true;
  report(module, 1);  // started
  return 0;
}

const csm_module_ops kOps = {lf_init, lf_destroy, lf_set_option, lf_get_option,
                             lf_send, lf_cancel,  lf_start};

}  // namespace

const csm_module_ops* csm_local_file_ops() { return &kOps; }
