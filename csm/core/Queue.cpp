// The bounded queue of fixed-size items, over the library's locks and conditions.

#include "csm/Memory.h"
#include "csm/Threading.h"

struct csm_queue {
  csm_mutex lock;
  csm_cond not_empty;
  csm_cond not_full;
  unsigned char* buffer;
  int capacity;
  size_t slot_size;
  int count;
  int read_index;
  int write_index;
};

int csm_queue_create(csm_queue** queue, int capacity, size_t slot_size) {
  if (!queue || capacity <= 0 || slot_size == 0) return 1;
  auto* q = static_cast<csm_queue*>(csm_calloc(1, sizeof(csm_queue)));
  if (!q) return 2;
  q->buffer = static_cast<unsigned char*>(csm_calloc(capacity, slot_size));
  if (!q->buffer) {
    csm_free(q);
    return 2;
  }
  csm_mutex_init(&q->lock);
  q->not_empty.native.init();
  q->not_full.native.init();
  q->capacity = capacity;
  q->slot_size = slot_size;
  *queue = q;
  return 0;
}

namespace {
void queue_put(csm_queue* q, const void* item, size_t length) {
  unsigned char* slot = q->buffer + q->write_index * q->slot_size;
  size_t n = length < q->slot_size ? length : q->slot_size;
  csm_memset(slot, 0, q->slot_size);
  csm_memcpy(slot, item, n);
  q->write_index = (q->write_index + 1) % q->capacity;
  ++q->count;
  csm_cond_signal(&q->not_empty);
}

void queue_take(csm_queue* q, void* out, size_t length, bool remove) {
  unsigned char* slot = q->buffer + q->read_index * q->slot_size;
  size_t n = length < q->slot_size ? length : q->slot_size;
  if (out) csm_memcpy(out, slot, n);
  if (!remove) return;
  q->read_index = (q->read_index + 1) % q->capacity;
  --q->count;
  csm_cond_signal(&q->not_full);
}
}  // namespace

int csm_queue_send(csm_queue* q, const void* item, size_t length) {
  if (!q || !q->buffer) return 1;
  csm_mutex_lock(&q->lock);
  while (q->count == q->capacity) csm_cond_wait(&q->not_full, &q->lock);
  queue_put(q, item, length);
  csm_mutex_unlock(&q->lock);
  return 0;
}

int csm_queue_try_send(csm_queue* q, const void* item, size_t length) {
  if (!q || !q->buffer) return 1;
  csm_mutex_lock(&q->lock);
  int result = 1;
  if (q->count < q->capacity) {
    queue_put(q, item, length);
    result = 0;
  }
  csm_mutex_unlock(&q->lock);
  return result;
}

int csm_queue_receive(csm_queue* q, void* out, size_t length) {
  if (!q || !q->buffer) return 1;
  csm_mutex_lock(&q->lock);
  while (q->count == 0) csm_cond_wait(&q->not_empty, &q->lock);
  queue_take(q, out, length, true);
  csm_mutex_unlock(&q->lock);
  return 0;
}

int csm_queue_receive_timed(csm_queue* q, void* out, size_t length, uint32_t milliseconds) {
  if (!q || !q->buffer) return 1;
  // One deadline for the whole call: a wake-up that finds the queue empty (a signal another
  // receiver was quicker to use, or one without a cause) does not start the time again.
  csm_clock deadline = csm_clock_after_ms(milliseconds);
  csm_mutex_lock(&q->lock);
  while (q->count == 0) {
    if (csm_cond_timed_wait(&q->not_empty, &q->lock, &deadline) == CSM_WAIT_TIMED_OUT &&
        q->count == 0) {
      csm_mutex_unlock(&q->lock);
      return CSM_WAIT_TIMED_OUT;
    }
  }
  queue_take(q, out, length, true);
  csm_mutex_unlock(&q->lock);
  return 0;
}

int csm_queue_try_receive(csm_queue* q, void* out, size_t length) {
  if (!q || !q->buffer) return 1;
  csm_mutex_lock(&q->lock);
  int result = 1;
  if (q->count > 0) {
    queue_take(q, out, length, true);
    result = 0;
  }
  csm_mutex_unlock(&q->lock);
  return result;
}

int csm_queue_peek(csm_queue* q, void* out, size_t length) {
  if (!q || !q->buffer) return 1;
  csm_mutex_lock(&q->lock);
  int result = 1;
  if (q->count > 0) {
    queue_take(q, out, length, false);
    result = 0;
  }
  csm_mutex_unlock(&q->lock);
  return result;
}

int csm_queue_length(csm_queue* q) {
  if (!q || !q->buffer) return 0;
  csm_mutex_lock(&q->lock);
  int count = q->count;
  csm_mutex_unlock(&q->lock);
  return count;
}

int csm_queue_free(csm_queue* q) {
  if (!q || !q->buffer) return 1;
  q->not_empty.native.destroy();
  q->not_full.native.destroy();
  csm_mutex_destroy(&q->lock);
  csm_free(q->buffer);
  csm_free(q);
  return 0;
}
