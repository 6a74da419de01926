// The GL entry table, the shader texts and the drawing constants.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>

#include "GLDrawing.h"
#include "GLFunctionTable.h"

namespace renderer {
namespace {

TEST(GLTable, Holds142EntriesInTheBindingsOrderFromActiveTextureToViewport) {
  static_assert(sizeof(GLFunctionTable) == kGLFunctionCount * sizeof(std::function<void()>));
  const char* const* names = glFunctionNames();
  EXPECT_STREQ("ActiveTexture", names[0]);
  EXPECT_STREQ("AttachShader", names[1]);
  EXPECT_STREQ("GenBuffers", names[49]);
  EXPECT_STREQ("GenerateMipmap", names[50]);  // the header's order, not strictly alphabetical
  EXPECT_STREQ("TexImage2D", names[105]);
  EXPECT_STREQ("VertexAttribPointer", names[140]);
  EXPECT_STREQ("Viewport", names[141]);
  // The table's members lie in the same order.
  GLFunctionTable table;
  EXPECT_EQ(reinterpret_cast<char*>(&table.ActiveTexture), reinterpret_cast<char*>(&table));
  EXPECT_EQ(reinterpret_cast<char*>(&table.Viewport) - reinterpret_cast<char*>(&table),
            static_cast<std::ptrdiff_t>(141 * sizeof(std::function<void()>)));
}

TEST(GLTable, AnEmptyEntryThrowsBadFunctionCallAndAClearedTableIsEmpty) {
  GLFunctionTable table = bindingGLFunctions();
  EXPECT_TRUE(static_cast<bool>(table.DrawArrays));
  EXPECT_NO_THROW(table.Viewport(0, 0, 1, 1));  // no binding: nothing happens
  EXPECT_EQ(0u, table.CreateProgram());
  clearGLFunctions(table);
  EXPECT_FALSE(static_cast<bool>(table.DrawArrays));
  EXPECT_THROW(table.Viewport(0, 0, 1, 1), std::bad_function_call);
}

TEST(GLDrawingText, ShaderLinesArePaddedTo59CharactersButTheLast) {
  for (const std::string* text :
       {&vertexShaderSource(), &rgbFragmentShaderSource(), &yuvFragmentShaderSource()}) {
    std::istringstream lines(*text);
    std::vector<std::string> all;
    for (std::string line; std::getline(lines, line);) all.push_back(line);
    ASSERT_GE(all.size(), 2u);
    for (size_t i = 0; i + 1 < all.size(); ++i) EXPECT_EQ(59u, all[i].size()) << all[i];
    EXPECT_EQ("}", all.back());
    EXPECT_NE('\n', text->back());
  }
  EXPECT_EQ(0u, vertexShaderSource().find("varying vec2 v_texCoord;"));
  EXPECT_NE(std::string::npos, yuvFragmentShaderSource().find(
                                   "  vec3 rgb = color_matrix * (yuv - vec3(0.0625, 0.5, 0.5));"));
}

TEST(GLDrawingText, TheMatrixIsBt601VideoRangeColumnByColumn) {
  // Columns Y, U, V; rows red, green, blue. Full white (Y 235, U = V = 128) comes out at 1.
  const float y = 235.0f / 255.0f - 0.0625f, u = 128.0f / 255.0f - 0.5f, v = u;
  for (int row = 0; row < 3; ++row) {
    const float out = kColorMatrix[row] * y + kColorMatrix[3 + row] * u + kColorMatrix[6 + row] * v;
    EXPECT_NEAR(1.0f, out, 0.01f) << row;
  }
  EXPECT_FLOAT_EQ(2.0172343f, kColorMatrix[5]);  // U into blue
  EXPECT_FLOAT_EQ(1.5960274f, kColorMatrix[6]);  // V into red
  EXPECT_EQ(64u, sizeof kQuad);
}

TEST(GLDrawingText, TheUnpackAlignmentIsTheLargestOf8421ThatDividesTheRow) {
  const struct {
    int32_t rowBytes, alignment;
  } cases[] = {{1280, 8}, {640, 8}, {1366, 2}, {683, 1}, {641, 1}, {320, 8}, {2564, 4}, {6, 2}};
  for (const auto& c : cases) EXPECT_EQ(c.alignment, unpackAlignmentFor(c.rowBytes)) << c.rowBytes;
}

}  // namespace
}  // namespace renderer
