/* A push source with several source pads over GStreamer 1.x's GstElement.
 *
 * "src" is the main pad: its task calls the class's `create` for each buffer and pushes it,
 * after the stream-start, the caps the class set and the segment. GstBaseSrc cannot carry
 * further source pads (it names its stream without a stream id, which GStreamer refuses on
 * an element with several source pads), so this class runs the pad itself: activation with
 * start and stop, seeks (flushing or not) through do_seek, unlock and unlock_stop around
 * them, queries, and end of stream.
 *
 * Further source pads join with gst_multi_push_src_add_pad; each gets its own GstTask,
 * started when the pad is activated in push mode and stopped (after a flush-start
 * downstream) when it is deactivated. On those pads the data flows through
 * gst_multi_push_src_push and gst_multi_push_src_push_event, which keep GStreamer's order of
 * sticky events: stream-start, then caps, then the segment, before any data. A new segment
 * of "src" reaches the class's `forward_event`, which hands it to the other pads' tasks.
 *
 * The gst_multi_base_src_* calls set live, format and do-timestamp and start a seamless
 * segment. */
#pragma once

#include <gst/gst.h>

G_BEGIN_DECLS

#define GST_TYPE_MULTI_PUSH_SRC (gst_multi_push_src_get_type())
#define GST_MULTI_PUSH_SRC(obj) \
  (G_TYPE_CHECK_INSTANCE_CAST((obj), GST_TYPE_MULTI_PUSH_SRC, GstMultiPushSrc))
#define GST_MULTI_PUSH_SRC_CLASS(klass) \
  (G_TYPE_CHECK_CLASS_CAST((klass), GST_TYPE_MULTI_PUSH_SRC, GstMultiPushSrcClass))
#define GST_MULTI_PUSH_SRC_GET_CLASS(obj) \
  (G_TYPE_INSTANCE_GET_CLASS((obj), GST_TYPE_MULTI_PUSH_SRC, GstMultiPushSrcClass))

typedef struct _GstMultiPushSrc GstMultiPushSrc;
typedef struct _GstMultiPushSrcClass GstMultiPushSrcClass;
typedef struct _GstMultiPushSrcPrivate GstMultiPushSrcPrivate;

struct _GstMultiPushSrc {
  GstElement parent;
  GstPad* srcpad;
  GstSegment segment; /* of "src"; read and written by this class only, under its lock */
  GstMultiPushSrcPrivate* priv;
};

struct _GstMultiPushSrcClass {
  GstElementClass parent_class;
  /* Activation of "src": FALSE refuses it (and the change to PAUSED). */
  gboolean (*start)(GstMultiPushSrc* src);
  gboolean (*stop)(GstMultiPushSrc* src);
  gboolean (*is_seekable)(GstMultiPushSrc* src);
  /* The segment of a seek (flags with GST_SEGMENT_FLAG_RESET for a flushing one) or, at
   * activation, the initial segment (no flags); the class may change it. */
  gboolean (*do_seek)(GstMultiPushSrc* src, GstSegment* segment);
  /* Queries of "src"; the default answers formats, seeking, segment and latency. */
  gboolean (*query)(GstMultiPushSrc* src, GstQuery* query);
  /* Make a blocked create return GST_FLOW_FLUSHING at once; undone by unlock_stop. */
  gboolean (*unlock)(GstMultiPushSrc* src);
  gboolean (*unlock_stop)(GstMultiPushSrc* src);
  /* The video pull: one buffer for "src". */
  GstFlowReturn (*create)(GstMultiPushSrc* src, GstPad* pad, GstBuffer** buffer);
  /* A downstream event of "src" for the other pads (ownership passes); TRUE when taken. */
  gboolean (*forward_event)(GstMultiPushSrc* src, GstEvent* event);
};

GType gst_multi_push_src_get_type(void);
/* The multi-base-source type is the same class: one type carries both roles here. */
GType gst_multi_base_src_get_type(void);

/* Adds a source pad whose task runs `loop(data)` while the pad is active. The pad must not
 * be added to the element yet: this adds it. */
void gst_multi_push_src_add_pad(GstMultiPushSrc* src, GstPad* pad, GstTaskFunction loop,
                                gpointer data);
/* Push on an added pad, from its own task only. The sticky events missing before data are
 * pushed first (a segment of the base class's format when none was given). */
GstFlowReturn gst_multi_push_src_push(GstMultiPushSrc* src, GstPad* pad, GstBuffer* buffer);
gboolean gst_multi_push_src_push_event(GstMultiPushSrc* src, GstPad* pad, GstEvent* event);
/* Records the caps of an added pad from any thread; its task pushes them before its next
 * data. */
void gst_multi_push_src_set_pad_caps(GstMultiPushSrc* src, GstPad* pad, GstCaps* caps);
/* Waits up to timeout_ms on the pad's task, ending at once when the pad is deactivated or
 * gst_multi_push_src_wake is called. FALSE when the pad is stopping. */
gboolean gst_multi_push_src_pad_wait(GstMultiPushSrc* src, GstPad* pad, guint timeout_ms);
gboolean gst_multi_push_src_pad_stopping(GstMultiPushSrc* src, GstPad* pad);
void gst_multi_push_src_wake(GstMultiPushSrc* src);

/* The caps of "src", pushed before its next buffer (from create) or at once. */
gboolean gst_multi_push_src_set_caps(GstMultiPushSrc* src, GstCaps* caps);
/* The default query handling of "src". */
gboolean gst_multi_push_src_default_query(GstMultiPushSrc* src, GstQuery* query);

void gst_multi_base_src_set_do_timestamp(GstMultiPushSrc* src, gboolean timestamp);
gboolean gst_multi_base_src_is_live(GstMultiPushSrc* src);
void gst_multi_base_src_set_format(GstMultiPushSrc* src, GstFormat format);
void gst_multi_base_src_set_live(GstMultiPushSrc* src, gboolean live);
/* From the streaming thread of "src" (inside create): a new segment with these times,
 * pushed on "src" before the next buffer and forwarded to the other pads. */
gboolean gst_multi_base_src_new_seamless_segment(GstMultiPushSrc* src, gint64 start, gint64 stop,
                                                 gint64 time);

G_END_DECLS
