// The message client: channels, their module chains and the forwarding of callbacks.

#include "csm/MessageClient.h"

#include "csm/HttpTransport.h"
#include "csm/Memory.h"
#include "csm/Modules.h"
#include "csm/MultipartFilter.h"
#include "csm/Strings.h"
#include "csm/Url.h"

#include "common/Log.h"

namespace {

constexpr const char* kLog = "csm.cmc";

struct Channel {
  int table;
  const char* entry;      // the entry module's own name, or the copy of a borrowed channel
  const char* transport;  // null for a borrowed table
  int borrowed;
};

struct CallbackContext {
  int channel;
  cmc_callbacks callbacks;
  void* user;
};

Channel* channel_of(int channel) {
  return csm_handle_payload<Channel>(channel, CSM_HANDLE_CHANNEL);
}

int on_headers(int, int message, const csm_response* response, void* context) {
  auto* c = static_cast<CallbackContext*>(context);
  if (!c->callbacks.headers) return 0;
  cmc_header pairs[CSM_MAX_HEADERS];
  int count = response->header_count < CSM_MAX_HEADERS ? response->header_count : CSM_MAX_HEADERS;
  for (int i = 0; i < count; ++i)
    pairs[i] = {response->headers[i].name, response->headers[i].value};
  cmc_response view{response->status, 0, response->content_length, count ? pairs : nullptr, count};
  c->callbacks.headers(c->channel, message, &view, c->user);
  return 0;
}

int on_data(int, int message, const void* bytes, size_t length, int, void* context) {
  auto* c = static_cast<CallbackContext*>(context);
  if (!c->callbacks.data) return 0;
  return c->callbacks.data(c->channel, message, bytes, static_cast<int32_t>(length), c->user);
}

int on_complete(int, int message, int status, void* context) {
  auto* c = static_cast<CallbackContext*>(context);
  if (c->callbacks.complete) c->callbacks.complete(c->channel, message, status, c->user);
  csm_free(c);
  return 0;
}

const csm_callbacks kForward = {on_headers, on_data, on_complete};

}  // namespace

extern "C" int cmc_create(int* channel) {
  if (!channel) return 1;
  csm_handle_table_acquire();
  int handle = CSM_NO_HANDLE;
  void* payload = nullptr;
  if (csm_handle_alloc(CSM_HANDLE_CHANNEL, sizeof(Channel), &handle, &payload) != 0) {
    *channel = CSM_NO_HANDLE;
    csm_handle_table_release();
    return 0;
  }
  auto* c = static_cast<Channel*>(payload);
  int table = CSM_NO_HANDLE;
  int result = csm_module_table_create(&table);
  const char* transport = nullptr;
  const char* entry = nullptr;
  if (result == 0) {
    // Type 4 is the transport this library has; the others are tried first as designed.
    for (int type : {5, static_cast<int>(CSM_MODULE_HTTP_TRANSPORT), 6})
      if ((result = csm_module_register(table, type, nullptr, nullptr, &transport)) == 0) break;
  }
  if (result == 0)
    result = csm_module_register(table, CSM_MODULE_MULTIPART_FILTER, nullptr, nullptr, &entry);
  if (result == 0)
    result = csm_module_set_option(table, entry, CSM_MULTIPART_NEXT_MODULE, transport);
  if (result != 0) {
    if (table != CSM_NO_HANDLE) csm_module_table_destroy(table);
    csm_handle_free(handle);
    csm_handle_table_release();
    *channel = CSM_NO_HANDLE;
    return result;
  }
  csm_module_start(table, transport);
  csm_module_start(table, entry);
  c->table = table;
  c->entry = entry;
  c->transport = transport;
  c->borrowed = 0;
  *channel = handle;
  return 0;
}

extern "C" int cmc_destroy(int channel) {
  Channel* c = channel_of(channel);
  if (!c) return 2;
  bool owning = !c->borrowed;
  if (owning) {
    // The transport goes first: while it waits for a paused transfer, the filter still
    // passes a resume or an abort through to it.
    csm_module_unregister(c->table, c->transport);
    csm_module_table_destroy(c->table);
  } else
    csm_free(const_cast<char*>(c->entry));
  csm_handle_free(channel);
  if (owning) csm_handle_table_release();
  return 0;
}

extern "C" int cmc_create_message_handle(int, int* message) { return csm_message_create(message); }

extern "C" int cmc_destroy_message_handle(int, int message) { return csm_message_destroy(message); }

extern "C" int cmc_send_message(int channel, int message, const cmc_request* request,
                                const cmc_callbacks* callbacks, void* user) {
  Channel* c = channel_of(channel);
  if (!c) return 2;
  if (!request) return 1;
  csm_request internal{};
  internal.method = request->method;
  internal.body = request->body;
  internal.body_length = request->body_length;
  const uint64_t range[2] = {request->range_start, request->range_end};
  internal.range = range;
  internal.timeout_ms = request->timeout_ms;
  int count = request->headers ? request->header_count : 0;
  if (count > CSM_MAX_HEADERS) {
    SV_LOG(WRN, kLog, "request with %d headers: the first %d are sent", count, CSM_MAX_HEADERS);
    count = CSM_MAX_HEADERS;
  }
  if (count < 0) count = 0;
  for (int i = 0; i < count; ++i)
    internal.headers[i] = {request->headers[i].name, request->headers[i].value};
  internal.header_count = count;
  if (csm_url_create(&internal.url) != 0) return 1;
  csm_url_parse(internal.url, request->url);  // a bad URL fails in the transfer
  auto* context = static_cast<CallbackContext*>(csm_calloc(1, sizeof(CallbackContext)));
  int result = 1;
  if (context) {
    context->channel = channel;
    if (callbacks) context->callbacks = *callbacks;
    context->user = user;
    result = csm_module_send(c->table, message, c->entry, &internal, &kForward, context);
    if (result != 0) csm_free(context);
  }
  csm_url_free(internal.url);
  return result;
}

extern "C" int cmc_cancel_message(int channel, int message) {
  return csm_channel_cancel(channel, message, CSM_CANCEL_ABORT);
}

int csm_channel_cancel(int channel, int message, int mode) {
  Channel* c = channel_of(channel);
  if (!c) return 2;
  return csm_module_cancel(c->table, message, c->entry, mode);
}

int csm_channel_attach(int* channel, const char* entry, int table) {
  if (!channel) return 1;
  void* payload = nullptr;
  char* name = csm_strdup(entry);
  if (!name || csm_handle_alloc(CSM_HANDLE_CHANNEL, sizeof(Channel), channel, &payload) != 0) {
    csm_free(name);
    *channel = CSM_NO_HANDLE;
    return 1;
  }
  auto* c = static_cast<Channel*>(payload);
  c->table = table;
  c->entry = name;
  c->transport = nullptr;
  c->borrowed = 1;
  return 0;
}

int csm_channel_info(int channel, int* table, const char** entry, const char** transport) {
  Channel* c = channel_of(channel);
  if (!c) return 2;
  if (table) *table = c->table;
  if (entry) *entry = c->entry;
  if (transport) *transport = c->transport;
  return 0;
}
