#include "GLDrawing.h"

#include <GLES2/gl2ext.h>

#include <initializer_list>
#include <string_view>

namespace renderer {

namespace {

// Each line but the last padded to 59 characters and ended by a line feed.
std::string shaderText(std::initializer_list<std::string_view> lines) {
  constexpr size_t kWidth = 59;
  std::string text;
  size_t left = lines.size();
  for (std::string_view line : lines) {
    text += line;
    if (--left == 0) break;
    if (line.size() < kWidth) text.append(kWidth - line.size(), ' ');
    text += '\n';
  }
  return text;
}

}  // namespace

const std::string& vertexShaderSource() {
  static const std::string text = shaderText({
      "varying vec2 v_texCoord;",
      "attribute vec4 a_position;",
      "attribute vec2 a_texCoord;",
      "uniform vec2 u_offset;",
      "void main()",
      "{",
      "    v_texCoord = a_texCoord;",
      "    gl_Position = a_position;",
      "    gl_Position.x -= sign(gl_Position.x) * u_offset.x;",
      "    gl_Position.y -= sign(gl_Position.y) * u_offset.y;",
      "}",
  });
  return text;
}

const std::string& rgbFragmentShaderSource() {
  static const std::string text = shaderText({
      "#ifdef GL_ES",
      "precision mediump float;",
      "#endif",
      "varying vec2 v_texCoord;",
      "uniform sampler2D rgb_texture;",
      "void main()",
      "{",
      "  gl_FragColor = texture2D(rgb_texture, v_texCoord);",
      "}",
  });
  return text;
}

const std::string& yuvFragmentShaderSource() {
  static const std::string text = shaderText({
      "#ifdef GL_ES",
      "precision mediump float;",
      "#endif",
      "varying vec2 v_texCoord;",
      "uniform sampler2D y_texture;",
      "uniform sampler2D u_texture;",
      "uniform sampler2D v_texture;",
      "uniform mat3 color_matrix;",
      "void main()",
      "{",
      "  vec3 yuv;",
      "  yuv.x = texture2D(y_texture, v_texCoord).r;",
      "  yuv.y = texture2D(u_texture, v_texCoord).r;",
      "  yuv.z = texture2D(v_texture, v_texCoord).r;",
      "  vec3 rgb = color_matrix * (yuv - vec3(0.0625, 0.5, 0.5));",
      "  gl_FragColor = vec4(rgb, 1.0);",
      "}",
  });
  return text;
}

// Columns: the Y coefficients of red, green and blue; then U's; then V's.
const std::array<float, 9> kColorMatrix = {1.1643828f, 1.1643828f, 1.1643828f,   0.0f, -0.39176172f,
                                           2.0172343f, 1.5960274f, -0.81296873f, 0.0f};

const std::array<float, 16> kQuad = {
    -1.0f, 1.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f, -1.0f,  // positions
    0.0f,  0.0f, 0.0f,  1.0f,  1.0f, 0.0f, 1.0f, 1.0f,   // texture coordinates
};

int32_t unpackAlignmentFor(int32_t rowBytes) {
  if (rowBytes % 8 == 0) return 8;
  if (rowBytes % 4 == 0) return 4;
  if (rowBytes % 2 == 0) return 2;
  return 1;
}

// --- programs ---------------------------------------------------------------------------------

bool Program::compile(GLenum type, const std::string& source) {
  GLuint shader = gl_.CreateShader(type);
  const GLchar* text = source.c_str();
  // The length counts the terminating zero byte too.
  const GLint length = static_cast<GLint>(source.size() + 1);
  gl_.ShaderSource(shader, 1, &text, &length);
  gl_.CompileShader(shader);
  GLint compiled = GL_FALSE;
  gl_.GetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
  if (compiled != GL_TRUE) {
    gl_.DeleteShader(shader);
    return false;
  }
  gl_.AttachShader(program_, shader);
  gl_.DeleteShader(shader);  // the program keeps it
  return true;
}

bool Program::build(const std::string& vertexSource, const std::string& fragmentSource,
                    const char* const samplerNames[], int32_t samplerCount) {
  program_ = gl_.CreateProgram();
  if (!compile(GL_VERTEX_SHADER, vertexSource) || !compile(GL_FRAGMENT_SHADER, fragmentSource))
    return false;
  gl_.LinkProgram(program_);
  use();
  positionLocation_ = gl_.GetAttribLocation(program_, "a_position");
  texCoordLocation_ = gl_.GetAttribLocation(program_, "a_texCoord");
  offsetLocation_ = gl_.GetUniformLocation(program_, "u_offset");
  for (int32_t i = 0; i < samplerCount; ++i)
    gl_.Uniform1i(gl_.GetUniformLocation(program_, samplerNames[i]), i);
  return true;
}

void Program::use() { gl_.UseProgram(program_); }

void Program::setOffset(float x, float y) { gl_.Uniform2f(offsetLocation_, x, y); }

void Program::bindVertexBuffer(GLuint buffer) {
  gl_.BindBuffer(GL_ARRAY_BUFFER, buffer);
  gl_.EnableVertexAttribArray(static_cast<GLuint>(positionLocation_));
  gl_.VertexAttribPointer(static_cast<GLuint>(positionLocation_), 2, GL_FLOAT, GL_FALSE, 0,
                          nullptr);
  gl_.EnableVertexAttribArray(static_cast<GLuint>(texCoordLocation_));
  gl_.VertexAttribPointer(static_cast<GLuint>(texCoordLocation_), 2, GL_FLOAT, GL_FALSE, 0,
                          reinterpret_cast<const void*>(8 * sizeof(float)));
}

void Program::release() {
  if (program_ != 0) gl_.DeleteProgram(program_);
  program_ = 0;
  positionLocation_ = texCoordLocation_ = offsetLocation_ = 0;
}

bool YuvProgram::build(const std::string& vertexSource, const std::string& fragmentSource,
                       const char* const samplerNames[], int32_t samplerCount) {
  if (!Program::build(vertexSource, fragmentSource, samplerNames, samplerCount)) return false;
  gl_.UniformMatrix3fv(gl_.GetUniformLocation(program_, "color_matrix"), 1, GL_FALSE,
                       kColorMatrix.data());
  return true;
}

// --- textures ---------------------------------------------------------------------------------

bool Texture::update(int32_t width, int32_t height, const uint8_t* pixels, size_t size) {
  if (width != width_ || height != height_) release();
  const bool uploaded = upload(width, height, pixels, size);
  width_ = width;
  height_ = height;
  return uploaded;
}

void Texture::release() { width_ = height_ = 0; }

void Texture::setUnpackAlignment(int32_t rowBytes) {
  gl_.PixelStorei(GL_UNPACK_ALIGNMENT, unpackAlignmentFor(rowBytes));
}

void Texture::resetUnpackAlignment() { gl_.PixelStorei(GL_UNPACK_ALIGNMENT, 4); }

void Texture::setParameters() {
  gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(filter_));
  gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(filter_));
  gl_.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, static_cast<GLfloat>(GL_CLAMP_TO_EDGE));
  gl_.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, static_cast<GLfloat>(GL_CLAMP_TO_EDGE));
}

void RgbTexture::bind() {
  gl_.ActiveTexture(GL_TEXTURE0);
  gl_.BindTexture(GL_TEXTURE_2D, texture_);
}

void RgbTexture::release() {
  if (texture_ != 0) gl_.DeleteTextures(1, &texture_);
  texture_ = 0;
  Texture::release();
}

bool RgbTexture::upload(int32_t width, int32_t height, const uint8_t* pixels, size_t size) {
  if (size < static_cast<size_t>(width) * static_cast<size_t>(height) * 4) return false;
  setUnpackAlignment(width * 4);
  if (texture_ != 0) {
    bind();
    gl_.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_BGRA_EXT, GL_UNSIGNED_BYTE, pixels);
  } else {
    gl_.GenTextures(1, &texture_);
    bind();
    setParameters();
    gl_.TexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat_), width, height, 0,
                   GL_BGRA_EXT, GL_UNSIGNED_BYTE, pixels);
  }
  resetUnpackAlignment();
  return true;
}

void YuvTexture::bind() {
  for (GLenum i = 0; i < 3; ++i) {
    gl_.ActiveTexture(GL_TEXTURE0 + i);
    gl_.BindTexture(GL_TEXTURE_2D, names_[i]);
  }
}

void YuvTexture::release() {
  if (created_) gl_.DeleteTextures(3, names_);
  names_[0] = names_[1] = names_[2] = 0;
  created_ = false;
  Texture::release();
}

bool YuvTexture::upload(int32_t width, int32_t height, const uint8_t* pixels, size_t size) {
  const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
  if (size < w * h * 12 / 8) return false;
  const int32_t planeWidth[3] = {width, width / 2, width / 2};
  const int32_t planeHeight[3] = {height, height / 2, height / 2};
  const size_t chroma = (w / 2) * (h / 2);
  const uint8_t* plane[3] = {pixels, pixels + w * h, pixels + w * h + chroma};
  const bool first = !created_;
  if (first) {
    gl_.GenTextures(3, names_);
    created_ = true;
  }
  bind();
  for (GLenum i = 0; i < 3; ++i) {
    gl_.ActiveTexture(GL_TEXTURE0 + i);
    // Each plane's rows by their own width, so that odd widths upload upright.
    setUnpackAlignment(planeWidth[i]);
    if (first) {
      setParameters();
      gl_.TexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, planeWidth[i], planeHeight[i], 0, GL_LUMINANCE,
                     GL_UNSIGNED_BYTE, plane[i]);
    } else {
      gl_.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, planeWidth[i], planeHeight[i], GL_LUMINANCE,
                        GL_UNSIGNED_BYTE, plane[i]);
    }
  }
  resetUnpackAlignment();
  return true;
}

}  // namespace renderer
