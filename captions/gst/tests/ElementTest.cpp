// The plug-in library and the element as registered: what gst-inspect-1.0 shows, the
// library's dynamic links and exports, the element's details, pads and properties.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "CaptionPipeline.h"
#include "ChildProcess.h"
#include "captions/CaptionElementNames.h"

namespace {

namespace cn = captionnames;
using captiongst::pluginFolder;

std::string pluginFile() { return pluginFolder() + "/" + cn::kPluginFile; }

// The whole output of a program.
std::string output(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
  sentrava::platform::ChildProcess child;
  EXPECT_TRUE(child.start(argv, env)) << argv[0];
  const std::string all = child.readAll(60000);
  EXPECT_EQ(0, child.wait(30000)) << argv[0];
  return all;
}

TEST(PlugIn, TakesTheFoundationFromTheServerLibraryAndExportsOnlyItsDescription) {
  const std::string dynamic = output({"/usr/bin/readelf", "-d", pluginFile()});
  EXPECT_NE(std::string::npos, dynamic.find("Shared library: [libKestrixServer.so]")) << dynamic;
  // Defined dynamic symbols: the plug-in's description functions and nothing of the
  // foundation (or anything else linked into it).
  std::istringstream lines(output({"/usr/bin/nm", "-D", "--defined-only", pluginFile()}));
  std::set<std::string> names;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) names.insert(line.substr(line.rfind(' ') + 1));
  }
  EXPECT_EQ((std::set<std::string>{"gst_plugin_Wendric_get_desc", "gst_plugin_Wendric_register"}),
            names);
  // And the plug-in calls the foundation it imports.
  const std::string undefined =
      output({"/usr/bin/nm", "-D", "--undefined-only", "-C", pluginFile()});
  EXPECT_NE(std::string::npos, undefined.find("registerLogGroup")) << undefined;
}

TEST(PlugIn, GstInspectListsTheElementWithItsElevenProperties) {
  std::vector<std::string> env = {
      "GST_PLUGIN_PATH=" + pluginFolder(),
      "GST_PLUGIN_SYSTEM_PATH_1_0=", "GST_REGISTRY=" + testing::TempDir() + "/inspect-registry.bin",
      "GST_REGISTRY_FORK=no", "ASAN_OPTIONS=detect_leaks=0"};
  const char* preload = std::getenv("CAPTIONS_PRELOAD");
  if (preload && *preload) env.push_back(std::string("LD_PRELOAD=") + preload);
  const std::string listed = output({"/usr/bin/gst-inspect-1.0", "Wendric"}, env);
  EXPECT_NE(std::string::npos, listed.find("CC: gstCC")) << listed;
  const std::string out = output({"/usr/bin/gst-inspect-1.0", cn::kFactory}, env);
  for (const char* expected :
       {"Long-name                gstCC", "Klass                    ORBEL Closed Caption Parser",
        "Description              ORBEL Closed Caption Parser", "Rank                     none (0)",
        "+----GstCC", "SRC template: 'src'", "SINK template: 'sink'"}) {
    EXPECT_NE(std::string::npos, out.find(expected)) << expected << "\n" << out;
  }
  for (const char* property : cn::kPropertyOrder) {
    EXPECT_NE(std::string::npos, out.find(std::string("  ") + property + " ")) << property << "\n"
                                                                               << out;
  }
}

TEST(Element, HasItsDetailsPadsAndRank) {
  captiongst::setUpGstreamer();
  GstElementFactory* factory = gst_element_factory_find(cn::kFactory);
  ASSERT_NE(nullptr, factory);
  EXPECT_EQ(GST_RANK_NONE,
            static_cast<int>(gst_plugin_feature_get_rank(GST_PLUGIN_FEATURE(factory))));
  EXPECT_STREQ(cn::kLongName,
               gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_LONGNAME));
  EXPECT_STREQ(cn::kClassification,
               gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS));
  EXPECT_STREQ(cn::kDescription,
               gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_DESCRIPTION));
  int pads = 0;
  for (const GList* t = gst_element_factory_get_static_pad_templates(factory); t; t = t->next) {
    const auto* templ = static_cast<const GstStaticPadTemplate*>(t->data);
    GstCaps* caps = gst_static_caps_get(const_cast<GstStaticCaps*>(&templ->static_caps));
    EXPECT_TRUE(gst_caps_is_any(caps)) << templ->name_template;
    gst_caps_unref(caps);
    EXPECT_EQ(GST_PAD_ALWAYS, templ->presence);
    const std::string name = templ->name_template;
    EXPECT_TRUE((name == "src" && templ->direction == GST_PAD_SRC) ||
                (name == "sink" && templ->direction == GST_PAD_SINK))
        << name;
    ++pads;
  }
  EXPECT_EQ(2, pads);
  GstElement* cc = gst_element_factory_create(factory, nullptr);
  ASSERT_NE(nullptr, cc);
  EXPECT_STREQ(cn::kTypeName, G_OBJECT_TYPE_NAME(cc));
  // The source pad answers its fixed caps; the sink pad takes anything.
  GstPad* src = gst_element_get_static_pad(cc, "src");
  GstCaps* caps = gst_pad_query_caps(src, nullptr);
  GstCaps* mpegts = gst_caps_from_string(cn::kSourceCaps);
  EXPECT_TRUE(gst_caps_is_equal(mpegts, caps));
  gst_caps_unref(caps);
  caps = gst_caps_from_string("audio/x-raw");
  GstCaps* narrowed = gst_pad_query_caps(src, caps);
  EXPECT_TRUE(gst_caps_is_empty(narrowed));
  gst_caps_unref(narrowed);
  GstPad* sink = gst_element_get_static_pad(cc, "sink");
  EXPECT_TRUE(gst_pad_query_accept_caps(sink, caps));
  gst_caps_unref(caps);
  gst_caps_unref(mpegts);
  gst_object_unref(sink);
  gst_object_unref(src);
  gst_object_unref(cc);
  gst_object_unref(factory);
}

TEST(Element, PropertiesAreInstalledInOrderWithTheirDefaults) {
  captiongst::setUpGstreamer();
  GstElement* cc = gst_element_factory_make(cn::kFactory, nullptr);
  ASSERT_NE(nullptr, cc);
  guint count = 0;
  GParamSpec** params = g_object_class_list_properties(G_OBJECT_GET_CLASS(cc), &count);
  std::vector<std::string> own;
  for (guint i = 0; i < count; ++i) {
    if (params[i]->owner_type == G_OBJECT_TYPE(cc)) {
      own.push_back(g_param_spec_get_name(params[i]));
      // name, nick and blurb are the same string
      EXPECT_STREQ(g_param_spec_get_name(params[i]), g_param_spec_get_nick(params[i]));
      EXPECT_STREQ(g_param_spec_get_name(params[i]), g_param_spec_get_blurb(params[i]));
      EXPECT_TRUE((params[i]->flags & G_PARAM_READWRITE) == G_PARAM_READWRITE);
    }
  }
  g_free(params);
  EXPECT_EQ(std::vector<std::string>(std::begin(cn::kPropertyOrder), std::end(cn::kPropertyOrder)),
            own);
  guint service = 0;
  gboolean type = FALSE, enable = TRUE;
  gint present608 = 0, present708 = 0;
  g_object_get(cc, cn::kServiceId, &service, cn::kServiceType, &type, cn::kEnable, &enable,
               cn::k608Present, &present608, cn::k708Present, &present708, nullptr);
  EXPECT_EQ(1u, service);
  EXPECT_TRUE(type);
  EXPECT_FALSE(enable);
  EXPECT_EQ(2, present608);  // not yet known
  EXPECT_EQ(2, present708);
  // The presence counts cannot be set; the write-side properties read as nothing written.
  g_object_set(cc, cn::k608Present, 1, cn::kPlayerId, 5, cn::kPermitted, TRUE, nullptr);
  g_object_get(cc, cn::k608Present, &present608, nullptr);
  EXPECT_EQ(2, present608);
  GValue player = G_VALUE_INIT;
  g_value_init(&player, G_TYPE_INT);
  g_value_set_int(&player, 77);
  g_object_get_property(G_OBJECT(cc), cn::kPlayerId, &player);
  EXPECT_EQ(0, g_value_get_int(&player));  // GObject resets the value; the element writes nothing
  g_value_unset(&player);
  gst_object_unref(cc);
}

}  // namespace
