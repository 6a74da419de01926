// A stand-in for the caption element "CC", built as libWendric.so for the player's tests: the
// element's properties and its "CC-Avail" message; for every block of caption bytes on "sink"
// it sends one caption buffer that points at a caption model of its own on "src". What the
// model holds is chosen by "test-rows" and "test-columns" (window 1's cells; window 0 is always
// 2 x 3 cells of "test-letter"), and "test-size" cuts the buffer (-1: the whole model).
// "test-outputs" counts the buffers sent.
#define PACKAGE "sentrava-tests"
#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "captions/CaptionElementNames.h"
#include "captions/CaptionModel.h"

namespace {

struct TestCcState {
  std::mutex lock;
  guint serviceId = 1;
  gboolean serviceType = TRUE, enable = FALSE, permitted = FALSE, accum = FALSE, webgl = FALSE;
  gint playerId = -1, present608 = -1, present708 = -1;
  gint rows = 0, columns = 0, size = -1, letter = 'A';
  int rechecks = 0, callbackClears = 0;
  std::atomic<int> outputs{0};
};

}  // namespace

typedef struct _WendricTestCc {
  GstElement parent;
  GstPad* sink;
  GstPad* src;
  TestCcState* state;
} WendricTestCc;

typedef struct _WendricTestCcClass {
  GstElementClass parent_class;
} WendricTestCcClass;

G_DEFINE_TYPE(WendricTestCc, wendric_test_cc, GST_TYPE_ELEMENT)

namespace {

enum {
  PROP_0,
  PROP_SERVICE_ID,
  PROP_SERVICE_TYPE,
  PROP_ENABLE,
  PROP_PERMITTED,
  PROP_RECHECK,
  PROP_ACCUM,
  PROP_CALLBACK_CLEAR,
  PROP_PLAYER_ID,
  PROP_WEBGL,
  PROP_608,
  PROP_708,
  PROP_T_ROWS,
  PROP_T_COLUMNS,
  PROP_T_SIZE,
  PROP_T_LETTER,
  PROP_T_OUTPUTS,
  PROP_T_RECHECKS,
  PROP_T_CLEARS,
};

GstStaticPadTemplate sinkTemplate =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
GstStaticPadTemplate srcTemplate = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS("application/x-sentrava-cc-windows"));

WendricTestCc* self(gpointer p) { return reinterpret_cast<WendricTestCc*>(p); }

// Window 1's cells: from the model's pool when they fit a block, else an array of their own
// (which the player refuses to copy).
CaptionCells makeCells(int rows, int columns, uint16_t letter) {
  if (rows <= 0 || columns <= 0) return nullptr;
  const int count = rows * columns;
  CaptionCells cells = count <= kCaptionCellsPerBlock
                           ? takeCaptionCells(count)
                           : CaptionCells(new textRenderer::TextRendererCharacter[count]);
  for (int i = 0; i < count; ++i) cells[i].character = static_cast<uint16_t>(letter + i);
  return cells;
}

GstFlowReturn chain(GstPad*, GstObject* parent, GstBuffer* input) {
  WendricTestCc* e = self(parent);
  gst_buffer_unref(input);
  gint rows, columns, size, letter;
  {
    std::lock_guard<std::mutex> hold(e->state->lock);
    rows = e->state->rows;
    columns = e->state->columns;
    size = e->state->size;
    letter = e->state->letter;
  }
  auto* model = new CaptionModel;
  model->windows[0].defined = model->windows[0].visible = true;
  model->windows[0].rows = 2;
  model->windows[0].columns = 3;
  model->windows[0].cells = makeCells(2, 3, static_cast<uint16_t>(letter));
  model->windows[1].rows = rows;
  model->windows[1].columns = columns;
  model->windows[1].cells = makeCells(rows, columns, 'a');
  const gsize bytes = size < 0 ? sizeof(CaptionModel) : std::min<gsize>(size, sizeof(CaptionModel));
  GstBuffer* out = gst_buffer_new_wrapped_full(
      GST_MEMORY_FLAG_READONLY, model, sizeof(CaptionModel), 0, bytes, model,
      [](gpointer p) { delete static_cast<CaptionModel*>(p); });
  GstFlowReturn flow = gst_pad_push(e->src, out);
  e->state->outputs.fetch_add(1);
  return flow;
}

gboolean sinkEvent(GstPad* pad, GstObject* parent, GstEvent* event) {
  WendricTestCc* e = self(parent);
  if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
    gst_event_unref(event);
    GstCaps* caps = gst_caps_new_empty_simple("application/x-sentrava-cc-windows");
    gboolean done = gst_pad_push_event(e->src, gst_event_new_caps(caps));
    gst_caps_unref(caps);
    return done;
  }
  return gst_pad_event_default(pad, parent, event);
}

void setProperty(GObject* object, guint id, const GValue* value, GParamSpec* param) {
  WendricTestCc* e = self(object);
  TestCcState& s = *e->state;
  bool postAvail = false;
  gint player = -1;
  {
    std::lock_guard<std::mutex> hold(s.lock);
    switch (id) {
      case PROP_SERVICE_ID: s.serviceId = g_value_get_uint(value); break;
      case PROP_SERVICE_TYPE: s.serviceType = g_value_get_boolean(value); break;
      case PROP_ENABLE: s.enable = g_value_get_boolean(value); break;
      case PROP_PERMITTED: s.permitted = g_value_get_boolean(value); break;
      case PROP_RECHECK:
        ++s.rechecks;
        postAvail = s.permitted;
        player = s.playerId;
        break;
      case PROP_ACCUM: s.accum = g_value_get_boolean(value); break;
      case PROP_CALLBACK_CLEAR: ++s.callbackClears; break;
      case PROP_PLAYER_ID: s.playerId = g_value_get_int(value); break;
      case PROP_WEBGL: s.webgl = g_value_get_boolean(value); break;
      case PROP_608: s.present608 = g_value_get_int(value); break;
      case PROP_708: s.present708 = g_value_get_int(value); break;
      case PROP_T_ROWS: s.rows = g_value_get_int(value); break;
      case PROP_T_COLUMNS: s.columns = g_value_get_int(value); break;
      case PROP_T_SIZE: s.size = g_value_get_int(value); break;
      case PROP_T_LETTER: s.letter = g_value_get_int(value); break;
      default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, param); return;
    }
  }
  if (postAvail)
    gst_element_post_message(
        GST_ELEMENT(object),
        gst_message_new_element(
            GST_OBJECT(object),
            gst_structure_new(captionnames::kAvailMessage, captionnames::kCallbackPlayer,
                              G_TYPE_INT, player, captionnames::kStreamPlayer, G_TYPE_INT, player,
                              nullptr)));
}

void getProperty(GObject* object, guint id, GValue* value, GParamSpec* param) {
  TestCcState& s = *self(object)->state;
  std::lock_guard<std::mutex> hold(s.lock);
  switch (id) {
    case PROP_SERVICE_ID: g_value_set_uint(value, s.serviceId); break;
    case PROP_SERVICE_TYPE: g_value_set_boolean(value, s.serviceType); break;
    case PROP_ENABLE: g_value_set_boolean(value, s.enable); break;
    case PROP_PERMITTED: g_value_set_boolean(value, s.permitted); break;
    case PROP_RECHECK: g_value_set_boolean(value, FALSE); break;
    case PROP_ACCUM: g_value_set_boolean(value, s.accum); break;
    case PROP_CALLBACK_CLEAR: g_value_set_boolean(value, FALSE); break;
    case PROP_PLAYER_ID: g_value_set_int(value, s.playerId); break;
    case PROP_WEBGL: g_value_set_boolean(value, s.webgl); break;
    case PROP_608: g_value_set_int(value, s.present608); break;
    case PROP_708: g_value_set_int(value, s.present708); break;
    case PROP_T_ROWS: g_value_set_int(value, s.rows); break;
    case PROP_T_COLUMNS: g_value_set_int(value, s.columns); break;
    case PROP_T_SIZE: g_value_set_int(value, s.size); break;
    case PROP_T_LETTER: g_value_set_int(value, s.letter); break;
    case PROP_T_OUTPUTS: g_value_set_int(value, s.outputs.load()); break;
    case PROP_T_RECHECKS: g_value_set_int(value, s.rechecks); break;
    case PROP_T_CLEARS: g_value_set_int(value, s.callbackClears); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, param); break;
  }
}

void wendricTestFinalize(GObject* object) {
  // The last reference may go on another thread than the streaming thread's and the property
  // writers'; taking the lock once orders the destruction after their last use (the
  // reference count that hands the element over is GLib's, which ThreadSanitizer cannot see).
  { std::lock_guard<std::mutex> hold(self(object)->state->lock); }
  delete self(object)->state;
  G_OBJECT_CLASS(wendric_test_cc_parent_class)->finalize(object);
}

}  // namespace

static void wendric_test_cc_class_init(WendricTestCcClass* klass) {
  using namespace captionnames;
  GObjectClass* object = G_OBJECT_CLASS(klass);
  GstElementClass* element = GST_ELEMENT_CLASS(klass);
  object->set_property = setProperty;
  object->get_property = getProperty;
  object->finalize = wendricTestFinalize;
  const GParamFlags rw = static_cast<GParamFlags>(G_PARAM_READWRITE);
  const GParamFlags ro = static_cast<GParamFlags>(G_PARAM_READABLE);
  auto add = [&](guint id, GParamSpec* param) {
    g_object_class_install_property(object, id, param);
  };
  add(PROP_SERVICE_ID, g_param_spec_uint(kServiceId, "", "", 0, G_MAXUINT, 1, rw));
  add(PROP_SERVICE_TYPE, g_param_spec_boolean(kServiceType, "", "", TRUE, rw));
  add(PROP_ENABLE, g_param_spec_boolean(kEnable, "", "", FALSE, rw));
  add(PROP_PERMITTED, g_param_spec_boolean(kPermitted, "", "", FALSE, rw));
  add(PROP_RECHECK, g_param_spec_boolean(kRecheckAvail, "", "", FALSE, rw));
  add(PROP_ACCUM, g_param_spec_boolean(kAccumMode, "", "", FALSE, rw));
  add(PROP_CALLBACK_CLEAR, g_param_spec_boolean(kCallbackClear, "", "", FALSE, rw));
  add(PROP_PLAYER_ID, g_param_spec_int(kPlayerId, "", "", G_MININT32, G_MAXINT32, -1, rw));
  add(PROP_WEBGL, g_param_spec_boolean(kIsWebGl, "", "", FALSE, rw));
  add(PROP_608, g_param_spec_int(k608Present, "", "", -1, 1, -1, rw));
  add(PROP_708, g_param_spec_int(k708Present, "", "", -1, 1, -1, rw));
  add(PROP_T_ROWS, g_param_spec_int("test-rows", "", "", 0, 1000, 0, rw));
  add(PROP_T_COLUMNS, g_param_spec_int("test-columns", "", "", 0, 1000, 0, rw));
  add(PROP_T_SIZE, g_param_spec_int("test-size", "", "", -1, 100000, -1, rw));
  add(PROP_T_LETTER, g_param_spec_int("test-letter", "", "", 0, 65535, 'A', rw));
  add(PROP_T_OUTPUTS, g_param_spec_int("test-outputs", "", "", 0, G_MAXINT32, 0, ro));
  add(PROP_T_RECHECKS, g_param_spec_int("test-rechecks", "", "", 0, G_MAXINT32, 0, ro));
  add(PROP_T_CLEARS, g_param_spec_int("test-callback-clears", "", "", 0, G_MAXINT32, 0, ro));
  gst_element_class_add_static_pad_template(element, &sinkTemplate);
  gst_element_class_add_static_pad_template(element, &srcTemplate);
  gst_element_class_set_static_metadata(element, "Test caption element", "Decoder/Subtitle",
                                        "Stand-in for tests", "Sentrava");
}

static void wendric_test_cc_init(WendricTestCc* e) {
  e->state = new TestCcState;
  e->sink = gst_pad_new_from_static_template(&sinkTemplate, "sink");
  gst_pad_set_chain_function(e->sink, chain);
  gst_pad_set_event_function(e->sink, sinkEvent);
  gst_element_add_pad(GST_ELEMENT(e), e->sink);
  e->src = gst_pad_new_from_static_template(&srcTemplate, "src");
  gst_pad_use_fixed_caps(e->src);
  gst_element_add_pad(GST_ELEMENT(e), e->src);
}

static gboolean pluginInit(GstPlugin* plugin) {
  return gst_element_register(plugin, captionnames::kFactory, GST_RANK_NONE,
                              wendric_test_cc_get_type());
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, Wendric, "Test caption element", pluginInit,
                  "1.0", "LGPL", "sentrava-tests", "sentrava")
