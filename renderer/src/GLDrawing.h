#pragma once
// The GL ES 2 objects the renderer draws with: programs (packed RGB, and planar YUV through
// the BT.601 matrix), textures (one BGRA texture, or three one-channel planes), the shared
// quad and the shader texts. Every GL call goes through the renderer's GLFunctionTable.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "GLFunctionTable.h"

namespace renderer {

// The shaders: each line but the last padded with spaces to 59 characters and ended by a
// line feed; the last line, "}", without either.
const std::string& vertexShaderSource();
const std::string& rgbFragmentShaderSource();
const std::string& yuvFragmentShaderSource();

// BT.601 video range, column by column as UniformMatrix3fv takes it untransposed.
extern const std::array<float, 9> kColorMatrix;

// The quad as a triangle strip: four positions, then four texture coordinates (row 0 of a
// picture at the top); 64 bytes.
extern const std::array<float, 16> kQuad;

// Unpack alignment for rows of `rowBytes`: 8, 4 or 2 when it divides them, else 1.
int32_t unpackAlignmentFor(int32_t rowBytes);

class Program {
 public:
  explicit Program(GLFunctionTable& gl) : gl_(gl) {}
  virtual ~Program() = default;  // no GL calls
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Compiles and links; false when a shader does not compile (the link is not checked).
  virtual bool build(const std::string& vertexSource, const std::string& fragmentSource,
                     const char* const samplerNames[], int32_t samplerCount);
  void use();
  void setOffset(float x, float y);
  void bindVertexBuffer(GLuint buffer);
  void release();  // deletes the GL program
  GLuint program() const { return program_; }

 protected:
  GLFunctionTable& gl_;
  GLuint program_ = 0;

 private:
  bool compile(GLenum type, const std::string& source);

  GLint positionLocation_ = 0;
  GLint texCoordLocation_ = 0;
  GLint offsetLocation_ = 0;
};

class YuvProgram : public Program {
 public:
  using Program::Program;
  // The base build, then the colour matrix.
  bool build(const std::string& vertexSource, const std::string& fragmentSource,
             const char* const samplerNames[], int32_t samplerCount) override;
};

class Texture {
 public:
  Texture(GLFunctionTable& gl, GLenum filter) : gl_(gl), filter_(filter) {}
  virtual ~Texture() = default;  // no GL calls
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;

  // Re-makes the storage when the size changed, then uploads; the size is stored even when
  // the upload fails.
  bool update(int32_t width, int32_t height, const uint8_t* pixels, size_t size);
  virtual void bind() = 0;
  virtual void release();
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }

 protected:
  void setUnpackAlignment(int32_t rowBytes);
  void resetUnpackAlignment();
  // Sets the filter and clamping of the bound texture.
  void setParameters();
  virtual bool upload(int32_t width, int32_t height, const uint8_t* pixels, size_t size) = 0;

  GLFunctionTable& gl_;
  const GLenum filter_;

 private:
  int32_t width_ = 0;
  int32_t height_ = 0;
};

// 32-bit BGRA pictures; the storage's internal format is chosen by the extension test.
class RgbTexture : public Texture {
 public:
  RgbTexture(GLFunctionTable& gl, GLenum filter, GLenum internalFormat)
      : Texture(gl, filter), internalFormat_(internalFormat) {}
  void bind() override;
  void release() override;
  GLenum internalFormat() const { return internalFormat_; }

 protected:
  bool upload(int32_t width, int32_t height, const uint8_t* pixels, size_t size) override;

 private:
  const GLenum internalFormat_;
  GLuint texture_ = 0;
};

// Planar 4:2:0: Y of width x height, then U and V of (width / 2) x (height / 2) each.
class YuvTexture : public Texture {
 public:
  using Texture::Texture;
  void bind() override;
  void release() override;

 protected:
  bool upload(int32_t width, int32_t height, const uint8_t* pixels, size_t size) override;

 private:
  bool created_ = false;
  GLuint names_[3] = {0, 0, 0};
};

}  // namespace renderer
