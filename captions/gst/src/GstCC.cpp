// The caption element "CC" (type GstCC). Each buffer on "sink" holds the caption user data
// of one picture; the element hands it to the process-wide caption decoder, copies the
// decoder's windows into its caption model and pushes a buffer that points at the model
// whenever something visible changed. It tells the player with the element message
// "CC-Avail" whether the stream carries CEA-608 and CEA-708 captions at all.
//
// One mutex guards the decoder and the process-wide element state (current element, pending
// recheck, registered callback) and every element's own fields: the chain holds it while it
// decodes and copies, the property setters and the state changes take it. What the chain
// pushes and the "CC-Avail" messages its parse recorded go out after it released the lock,
// so a bus sync handler that sets a property when the message arrives cannot deadlock, and
// neither can a setter while a full "ccsink" holds the streaming thread in its push.
#include "GstCC.h"

#include <memory>
#include <mutex>
#include <vector>

#include "captions/CaptionDecoder.h"
#include "captions/CaptionElementNames.h"
#include "captions/CaptionModel.h"
#include "captions/ModelCopy.h"
#include "common/Log.h"

namespace cn = captionnames;

struct GstCC {
  GstElement parent;
  GstPad* src;
  GstPad* sink;
  guint serviceNumber;
  gboolean serviceType;  // TRUE: line 21 (CEA-608), FALSE: digital (CEA-708)
  gboolean enabled;
  gboolean permitted;
  gboolean resetPending;
  std::shared_ptr<CaptionModel>* model;
  gint playerId;
  gboolean webgl;
};

struct GstCCClass {
  GstElementClass parentClass;
};

G_DEFINE_TYPE(GstCC, gst_cc, GST_TYPE_ELEMENT)

namespace {

// Property ids in the order the properties are installed, which is the order GObject lists
// them in.
enum Property : guint {
  kServiceIdProperty = 1,
  kServiceTypeProperty,
  kEnableProperty,
  kWebGlProperty,
  k608PresentProperty,
  k708PresentProperty,
  kRecheckProperty,
  kAccumProperty,
  kCallbackClearProperty,
  kPermittedProperty,
  kPlayerIdProperty,
};

GstStaticPadTemplate srcTemplate =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
GstStaticPadTemplate sinkTemplate =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

// One "CC-Avail" the parse asked for, posted once the lock is released.
struct AvailPost {
  GstCC* element;  // a reference of its own
  gint callbackPlayer;
  gint streamPlayer;
};

// The decoder and the state every element of the process shares.
struct Shared {
  std::mutex lock;
  captions::CaptionDecoder decoder;
  GstCC* current = nullptr;  // the last element that ran its chain to decode or detect
  gint pendingRecheck = -1;
  std::vector<AvailPost> posts;
};

Shared& shared() {
  static Shared* s = new Shared;  // lives as long as the process
  return *s;
}

GstCC* self(gpointer object) { return reinterpret_cast<GstCC*>(object); }

// The availability callback: records a "CC-Avail" from the current element (the lock is held).
void registerPosting(Shared& s, gint player) {
  s.decoder.registerAvailabilityCallback(
      [&s](int32_t registered) {
        if (!s.current) return;  // nothing is posted while there is no current element
        s.posts.push_back({self(gst_object_ref(s.current)), s.current->playerId, registered});
      },
      player);
}

void postRecorded(std::vector<AvailPost>& posts) {
  for (AvailPost& p : posts) {
    GstStructure* fields =
        gst_structure_new(cn::kAvailMessage, cn::kCallbackPlayer, G_TYPE_INT, p.callbackPlayer,
                          cn::kStreamPlayer, G_TYPE_INT, p.streamPlayer, nullptr);
    gst_element_post_message(GST_ELEMENT(p.element),
                             gst_message_new_element(GST_OBJECT(p.element), fields));
    gst_object_unref(p.element);
  }
  posts.clear();
}

// Decoder start-up for an element (instance init and FLUSH_STOP); the lock is held.
void startDecoder(Shared& s, GstCC* e) {
  s.decoder.startUp();
  registerPosting(s, -1);
  s.decoder.clearWindows();
  s.decoder.fullFlush();
  s.decoder.selectService(e->serviceType ? captions::kLine21 : captions::kCea708, e->serviceNumber);
}

void reconfigure(Shared& s, GstCC* e) {
  s.decoder.clearWindows();
  s.decoder.fullFlush();
  s.decoder.selectService(e->serviceType ? captions::kLine21 : captions::kCea708, e->serviceNumber);
}

// The chain registers the callback for its element's player and performs a pending recheck.
void registerForChain(Shared& s, GstCC* e) {
  if (!s.decoder.hasAvailabilityCallback() || s.decoder.callbackPlayer() != e->playerId)
    registerPosting(s, e->playerId);
  if (e->playerId == s.pendingRecheck) {
    s.decoder.forgetAvailability();
    s.pendingRecheck = -1;
  }
}

void recheck(Shared& s, gint player) {
  if (player == s.decoder.callbackPlayer()) {
    s.decoder.forgetAvailability();  // the next caption data posts "CC-Avail" again
  } else {
    s.pendingRecheck = player;
  }
}

GstBuffer* wrapModel(GstCC* e) {
  // The buffer holds a reference to the model, so the model outlives every buffer the player
  // or "ccsink" still holds.
  auto* hold = new std::shared_ptr<CaptionModel>(*e->model);
  return gst_buffer_new_wrapped_full(
      GST_MEMORY_FLAG_READONLY, hold->get(), sizeof(CaptionModel), 0, sizeof(CaptionModel), hold,
      [](gpointer p) { delete static_cast<std::shared_ptr<CaptionModel>*>(p); });
}

gboolean pushSourceCaps(GstCC* e) {
  GstCaps* caps = gst_caps_from_string(cn::kSourceCaps);
  const gboolean sent = gst_pad_push_event(e->src, gst_event_new_caps(caps));
  gst_caps_unref(caps);
  return sent;
}

GstFlowReturn push(GstCC* e, GstBuffer* out) {
  if (!gst_pad_has_current_caps(e->src)) pushSourceCaps(e);
  return gst_pad_push(e->src, out);
}

GstFlowReturn chain(GstPad*, GstObject* parent, GstBuffer* input) {
  GstCC* e = self(parent);
  Shared& s = shared();
  GstBuffer* out = nullptr;
  std::vector<AvailPost> posts;
  {
    std::unique_lock<std::mutex> hold(s.lock);
    if (e->webgl) {
      hold.unlock();
      // The same memory in a new buffer: every byte as it came, nothing decoded.
      out = gst_buffer_copy_region(input, GST_BUFFER_COPY_MEMORY, 0, static_cast<gsize>(-1));
      gst_buffer_unref(input);
      return push(e, out);
    }
    if (e->resetPending) {
      e->resetPending = FALSE;
      (*e->model)->resetAll();
      out = wrapModel(e);
    } else {
      s.current = e;
      const bool decode = e->enabled;
      if (decode || e->permitted) {
        registerForChain(s, e);
        GstMapInfo map;
        if (gst_buffer_map(input, &map, GST_MAP_READ)) {
          // The buffer's real size; the decoder takes its working copy from it.
          if (decode) {
            s.decoder.decodeUserData(map.data, map.size);
          } else {
            s.decoder.detectUserData(map.data, map.size);
          }
          gst_buffer_unmap(input, &map);
        }
        if (decode &&
            captions::copyDecoderWindows(**e->model, s.decoder.windows(), kCaptionWindowCount)) {
          out = wrapModel(e);
        }
      }
    }
    posts.swap(s.posts);
  }
  gst_buffer_unref(input);
  postRecorded(posts);
  if (!out) return GST_FLOW_OK;
  return push(e, out);
}

gboolean sinkEvent(GstPad* pad, GstObject* parent, GstEvent* event) {
  GstCC* e = self(parent);
  switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_FLUSH_STOP: {
      Shared& s = shared();
      std::lock_guard<std::mutex> hold(s.lock);
      startDecoder(s, e);
      break;  // then handled by default
    }
    case GST_EVENT_CAPS:
      // The source pad's caps are fixed: upstream's are not passed on.
      gst_event_unref(event);
      return gst_pad_has_current_caps(e->src) ? TRUE : pushSourceCaps(e);
    case GST_EVENT_STREAM_START: {
      const gboolean forwarded = gst_pad_event_default(pad, parent, event);
      if (!gst_pad_has_current_caps(e->src)) pushSourceCaps(e);
      return forwarded;
    }
    default: break;
  }
  return gst_pad_event_default(pad, parent, event);
}

// Answers a CAPS query with `caps` (taken over) narrowed by the query's filter.
gboolean answerCaps(GstQuery* query, GstCaps* caps) {
  GstCaps* filter = nullptr;
  gst_query_parse_caps(query, &filter);
  if (filter) {
    GstCaps* both = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
    gst_caps_unref(caps);
    caps = both;
  }
  gst_query_set_caps_result(query, caps);
  gst_caps_unref(caps);
  return TRUE;
}

gboolean sinkQuery(GstPad* pad, GstObject* parent, GstQuery* query) {
  switch (GST_QUERY_TYPE(query)) {
    case GST_QUERY_CAPS:
      return answerCaps(query, gst_pad_get_pad_template_caps(pad));  // whatever upstream offers
    case GST_QUERY_ACCEPT_CAPS: gst_query_set_accept_caps_result(query, TRUE); return TRUE;
    default: return gst_pad_query_default(pad, parent, query);
  }
}

gboolean srcQuery(GstPad* pad, GstObject* parent, GstQuery* query) {
  if (GST_QUERY_TYPE(query) != GST_QUERY_CAPS) return gst_pad_query_default(pad, parent, query);
  return answerCaps(query, gst_caps_from_string(cn::kSourceCaps));
}

gboolean srcActivate(GstPad* pad, GstObject*) {
  // The peer of a source pad is downstream, which pulls nothing from it: push mode.
  gst_pad_activate_mode(pad, GST_PAD_MODE_PUSH, TRUE);
  return TRUE;
}

gboolean srcActivateMode(GstPad* pad, GstObject*, GstPadMode mode, gboolean active) {
  if (mode == GST_PAD_MODE_PUSH && !active) gst_pad_push_event(pad, gst_event_new_flush_start());
  return TRUE;  // activation and deactivation always succeed
}

GstStateChangeReturn changeState(GstElement* element, GstStateChange transition) {
  if (transition == GST_STATE_CHANGE_NULL_TO_READY ||
      transition == GST_STATE_CHANGE_READY_TO_NULL) {
    Shared& s = shared();
    std::lock_guard<std::mutex> hold(s.lock);
    s.decoder.forgetAvailability();
  }
  GstElementClass* parentClass = GST_ELEMENT_CLASS(gst_cc_parent_class);
  return parentClass->change_state ? parentClass->change_state(element, transition)
                                   : GST_STATE_CHANGE_SUCCESS;
}

int presence(const captions::CaptionDecoder& decoder, uint8_t bit) {
  const uint8_t flags = decoder.availability();
  if (flags == captions::kAvailabilityUnknown) return 2;
  return (flags & bit) ? 1 : 0;
}

void setProperty(GObject* object, guint id, const GValue* value, GParamSpec* param) {
  GstCC* e = self(object);
  Shared& s = shared();
  std::lock_guard<std::mutex> hold(s.lock);
  switch (id) {
    case kServiceIdProperty:
      e->serviceNumber = g_value_get_uint(value);
      reconfigure(s, e);
      e->resetPending = TRUE;
      break;
    case kServiceTypeProperty:
      e->serviceType = g_value_get_boolean(value);
      reconfigure(s, e);
      e->resetPending = TRUE;
      break;
    case kEnableProperty:
      e->enabled = g_value_get_boolean(value);
      e->resetPending = TRUE;
      if (e->enabled) reconfigure(s, e);
      break;
    case k608PresentProperty:
    case k708PresentProperty: break;  // read only in effect
    case kRecheckProperty:
      if (e->permitted) recheck(s, e->playerId);
      break;
    case kAccumProperty: s.decoder.setAccumulateMode(g_value_get_boolean(value)); break;
    case kCallbackClearProperty: s.decoder.clearAvailabilityCallback(); break;
    case kPermittedProperty: e->permitted = g_value_get_boolean(value); break;
    case kPlayerIdProperty: e->playerId = g_value_get_int(value); break;
    case kWebGlProperty: e->webgl = g_value_get_boolean(value); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, param); break;
  }
}

void getProperty(GObject* object, guint id, GValue* value, GParamSpec* param) {
  GstCC* e = self(object);
  Shared& s = shared();
  std::lock_guard<std::mutex> hold(s.lock);
  switch (id) {
    case kServiceIdProperty: g_value_set_uint(value, e->serviceNumber); break;
    case kServiceTypeProperty: g_value_set_boolean(value, e->serviceType); break;
    case kEnableProperty: g_value_set_boolean(value, e->enabled); break;
    case k608PresentProperty:
      g_value_set_int(value, presence(s.decoder, captions::kCea608Present));
      break;
    case k708PresentProperty:
      g_value_set_int(value, presence(s.decoder, captions::kCea708Present));
      break;
    case kRecheckProperty:
    case kAccumProperty:
    case kCallbackClearProperty:
    case kPermittedProperty:
    case kPlayerIdProperty:
    case kWebGlProperty: break;  // nothing is written
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, param); break;
  }
}

void dispose(GObject* object) {
  {
    Shared& s = shared();
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.current == self(object)) s.current = nullptr;
  }
  G_OBJECT_CLASS(gst_cc_parent_class)->dispose(object);
}

void finalize(GObject* object) {
  GstCC* e = self(object);
  delete e->model;
  e->model = nullptr;
  G_OBJECT_CLASS(gst_cc_parent_class)->finalize(object);
}

void registerLogging(const char* group) {
  try {
    registerLogGroup(group);
  } catch (...) {
    // A log group whose file cannot be opened leaves the element without it.
  }
}

}  // namespace

static void gst_cc_class_init(GstCCClass* klass) {
  registerLogging(cn::kLogGroup);
  GObjectClass* object = G_OBJECT_CLASS(klass);
  GstElementClass* element = GST_ELEMENT_CLASS(klass);
  element->change_state = changeState;
  object->set_property = setProperty;
  object->get_property = getProperty;
  object->dispose = dispose;
  object->finalize = finalize;

  const GParamFlags rw = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  auto install = [&](guint id, GParamSpec* param) {
    g_object_class_install_property(object, id, param);
  };
  auto boolean = [&](const char* name, gboolean initial) {
    return g_param_spec_boolean(name, name, name, initial, rw);
  };
  auto integer = [&](const char* name) {
    return g_param_spec_int(name, name, name, G_MININT, G_MAXINT, -1, rw);
  };
  // Installed in the element's order.
  install(kServiceIdProperty,
          g_param_spec_uint(cn::kServiceId, cn::kServiceId, cn::kServiceId, 0, G_MAXUINT, 1, rw));
  install(kServiceTypeProperty, boolean(cn::kServiceType, TRUE));
  install(kEnableProperty, boolean(cn::kEnable, FALSE));
  install(kWebGlProperty, boolean(cn::kIsWebGl, FALSE));
  install(k608PresentProperty, integer(cn::k608Present));
  install(k708PresentProperty, integer(cn::k708Present));
  install(kRecheckProperty, boolean(cn::kRecheckAvail, FALSE));
  install(kAccumProperty, boolean(cn::kAccumMode, FALSE));
  install(kCallbackClearProperty, boolean(cn::kCallbackClear, FALSE));
  install(kPermittedProperty, boolean(cn::kPermitted, FALSE));
  install(kPlayerIdProperty, integer(cn::kPlayerId));

  gst_element_class_add_static_pad_template(element, &srcTemplate);
  gst_element_class_add_static_pad_template(element, &sinkTemplate);
  gst_element_class_set_static_metadata(element, cn::kLongName, cn::kClassification,
                                        cn::kDescription, cn::kAuthor);
}

static void gst_cc_init(GstCC* e) {
  registerLogging(cn::kElementLogGroup);
  e->serviceNumber = 1;
  e->serviceType = TRUE;
  e->enabled = FALSE;
  e->permitted = FALSE;
  e->resetPending = FALSE;
  e->model = new std::shared_ptr<CaptionModel>(std::make_shared<CaptionModel>());
  e->playerId = -1;
  e->webgl = FALSE;

  e->src = gst_pad_new_from_static_template(&srcTemplate, "src");
  gst_pad_set_activate_function(e->src, srcActivate);
  gst_pad_set_activatemode_function(e->src, srcActivateMode);
  gst_pad_set_query_function(e->src, srcQuery);
  gst_pad_use_fixed_caps(e->src);
  gst_element_add_pad(GST_ELEMENT(e), e->src);

  e->sink = gst_pad_new_from_static_template(&sinkTemplate, "sink");
  gst_pad_set_chain_function(e->sink, chain);
  gst_pad_set_event_function(e->sink, sinkEvent);
  gst_pad_set_query_function(e->sink, sinkQuery);
  gst_element_add_pad(GST_ELEMENT(e), e->sink);

  Shared& s = shared();
  std::lock_guard<std::mutex> hold(s.lock);
  startDecoder(s, e);
}

gboolean gst_cc_plugin_init(GstPlugin* plugin) {
  return gst_element_register(plugin, cn::kFactory, GST_RANK_NONE, gst_cc_get_type());
}
