#pragma once
// The caption window of the server: the set of eight caption windows the players' captions
// are copied into, the user's caption settings, the drawing of each window (text runs, fill,
// border, backgrounds, edges, underlines) and their composition into one picture with
// per-pixel alpha, shown in a click-through popup titled "Subtitle window" over the video.
// It also carries a one-line plain subtitle, lists the installed font families and can paint
// the captions into any draw target.
//
// Every operation runs under the renderer's recursive lock; a render pass takes the set's
// lock (and each window's) inside it. Lock order: renderer, set, window.

#include "captions/CaptionModel.h"
#include "common/LayeredSurface.h"
#include "platform/OwnWindow.h"
#include "platform/Text.h"
#include "platform/WindowHandle.h"
#include "server/captions/CaptionRuns.h"

#include <array>
#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace captions {

// What a drawn window keeps: its picture and its place in the caption picture. A caption
// window holds it in its surface slot (CaptionWindow::surface).
struct CaptionWindowPicture {
  LayeredSurface surface;
  int32_t x = 0, y = 0;
  int32_t laidOutY = 0;  // the y of a vertical layout
};
// The window's picture record (made on first use).
CaptionWindowPicture& pictureOf(CaptionWindow& window);

// The composed pixels handed out by `getFrame`: they belong to the renderer and stay valid
// until that picture's next size change.
struct CaptionFrame {
  const uint32_t* pixels = nullptr;
  int32_t length = 0;  // bytes
  int32_t width = 0, height = 0, stride = 0;  // stride in pixels
};

class CaptionRenderer {
 public:
  virtual ~CaptionRenderer() = default;
  virtual sentrava::platform::WindowHandle createWindow() = 0;
  virtual void show() {}
  virtual void hide() {}
  virtual void refresh(bool force) = 0;
  virtual void setGridMode(bool on) = 0;
  virtual void setMargins(int32_t horizontal, int32_t vertical) = 0;
  virtual void setPlainMode(bool on) = 0;
  virtual int32_t verticalLayout() = 0;
  virtual void setVerticalLayout(int32_t mode) = 0;
  virtual int32_t verticalOffset() = 0;
  virtual void setVerticalOffset(int32_t percent) = 0;
  virtual std::string textColor() = 0;
  virtual void setTextColor(std::string text) = 0;
  virtual float textOpacity() = 0;
  virtual void setTextOpacity(float value) = 0;
  virtual std::string backgroundColor() = 0;
  virtual void setBackgroundColor(std::string text) = 0;
  virtual float backgroundOpacity() = 0;
  virtual void setBackgroundOpacity(float value) = 0;
  virtual std::string windowColor() = 0;
  virtual void setWindowColor(std::string text) = 0;
  virtual float windowOpacity() = 0;
  virtual void setWindowOpacity(float value) = 0;
  virtual int32_t edge() = 0;
  virtual void setEdge(int32_t value) = 0;
  virtual std::vector<std::string> fontList() = 0;
  virtual std::string fontName() = 0;
  virtual void setFontName(std::string name) = 0;
  virtual std::string styleFontName(uint32_t index) = 0;
  virtual void setStyleFontName(uint32_t index, std::string name) = 0;
  virtual int32_t fontSize() = 0;
  virtual void setFontSize(int32_t value) = 0;
  virtual void setSubtitleText(std::string text) = 0;
  virtual void setWindowRect(int32_t left, int32_t top, int32_t right, int32_t bottom) = 0;

  // The set the players' caption windows are copied into.
  virtual CaptionWindowSet& windowSet() = 0;
};

// The faces of the eight font styles when neither the user nor the style names one.
inline constexpr std::array<const char*, 8> kDefaultFaces = {
    "Arial",           "Courier New", "Times New Roman", "Lucida Console",
    "Arial",           "Comic Sans MS", "Monotype Corsiva", "Arial Narrow"};
inline constexpr int kScreenDpi = 96;  // the pixels per inch of the size conversions

struct SubtitleWindowOptions {
  // The popup: on the display when one is set, in memory otherwise (or when forced).
  bool inMemory = false;
};

class SubtitleWindow : public CaptionRenderer {
 public:
  explicit SubtitleWindow(const SubtitleWindowOptions& options = {});
  ~SubtitleWindow() override;

  sentrava::platform::WindowHandle createWindow() override;
  void show() override;
  void hide() override;
  void refresh(bool force) override;
  void setGridMode(bool on) override;
  void setMargins(int32_t horizontal, int32_t vertical) override;
  void setPlainMode(bool on) override;
  int32_t verticalLayout() override;
  void setVerticalLayout(int32_t mode) override;
  int32_t verticalOffset() override;
  void setVerticalOffset(int32_t percent) override;
  std::string textColor() override;
  void setTextColor(std::string text) override;
  float textOpacity() override;
  void setTextOpacity(float value) override;
  std::string backgroundColor() override;
  void setBackgroundColor(std::string text) override;
  float backgroundOpacity() override;
  void setBackgroundOpacity(float value) override;
  std::string windowColor() override;
  void setWindowColor(std::string text) override;
  float windowOpacity() override;
  void setWindowOpacity(float value) override;
  int32_t edge() override;
  void setEdge(int32_t value) override;
  std::vector<std::string> fontList() override;
  std::string fontName() override;
  void setFontName(std::string name) override;
  std::string styleFontName(uint32_t index) override;
  void setStyleFontName(uint32_t index, std::string name) override;
  int32_t fontSize() override;
  void setFontSize(int32_t value) override;
  void setSubtitleText(std::string text) override;
  void setWindowRect(int32_t left, int32_t top, int32_t right, int32_t bottom) override;
  CaptionWindowSet& windowSet() override { return *set_; }

  // Renders the captions for an area of (right - left) x (bottom - top) into the second
  // picture when its size changed, and composes it over `target` at (left, top).
  void paintTo(sentrava::platform::DrawTarget* target, int32_t left, int32_t top, int32_t right,
               int32_t bottom);
  // The composed picture (the popup's when `primary`), and whether it changed since the last
  // call.
  CaptionFrame getFrame(bool primary, bool& changed);

  // Draws one window for a video area (left, top, right, bottom).
  void renderWindow(CaptionWindow& window, int32_t left, int32_t top, int32_t right,
                    int32_t bottom);
  // The point size of a pen in an area of W x H, and the grid cell it gives.
  int32_t pointSizeFor(const std::string& face, int32_t penSize, int32_t width, int32_t height,
                       bool bold, bool italic, int32_t& cellWidth, int32_t& cellHeight);
  std::shared_ptr<sentrava::platform::text::Font> fontFor(const std::string& face,
                                                         int32_t points, bool bold,
                                                         bool italic);
  std::shared_ptr<sentrava::platform::text::Font> fontForPen(const PenAttributes& pen,
                                                            int32_t width, int32_t height);
  // The face a font style is drawn in.
  std::string faceFor(int32_t fontStyle);
  // The extents of "W" at 10 points: regular, italic, bold, bold italic.
  const std::array<sentrava::platform::text::TextExtent, 4>& measureFace(const std::string& face);

  // For tests and the bench.
  sentrava::platform::OwnWindow* popup() { return popup_.get(); }
  const LayeredSurface& composed() const { return surfaceA_; }
  int renderCount() const { return renders_.load(std::memory_order_relaxed); }
  // The text the last run drawn was laid out with, as the text layer holds it (UTF-8).
  std::string laidOutText() const {
    std::lock_guard hold(lock_);
    return laidOutText_;
  }
  CaptionWindow& subtitleWindow() { return subtitle_; }
  // Forgets the finished cell pictures (the bench times a first drawing with it).
  void dropCellPictures() {
    std::lock_guard hold(lock_);
    cellPictures_.clear();
    cellPictureBytes_ = 0;
  }
  std::size_t cellPictureCount() const {
    std::lock_guard hold(lock_);
    return cellPictures_.size();
  }

 private:
  void renderAll(bool force, int32_t width, int32_t height);
  void applyVerticalLayout(int32_t height);
  void compose(LayeredSurface& target);
  void push(const sentrava::platform::Point* position);
  void setColorText(CaptionColor& color, const std::string& text);
  bool knownFamily(const std::string& name);

  mutable std::recursive_mutex lock_;
  SubtitleWindowOptions options_;
  std::shared_ptr<CaptionWindowSet> set_;
  bool gridMode_ = true;
  bool plainMode_ = false;
  int32_t marginH_ = 0, marginV_ = 0;
  int32_t verticalLayout_ = 0;
  int32_t verticalOffset_ = 0;
  CaptionColor userText_{kUnset, kUnset, kUnset, kUnset};
  CaptionColor userBackground_{kUnset, kUnset, kUnset, kUnset};
  CaptionColor userWindow_{kUnset, kUnset, kUnset, kUnset};
  int32_t userEdge_ = 0;
  std::vector<std::string> fontList_;
  std::string userFont_;
  std::array<std::string, 8> styleFonts_;
  int32_t fontSize_ = -1;

  std::unique_ptr<sentrava::platform::OwnWindow> popup_;
  // The fonts in use, most recently used last (at most 10).
  std::list<std::shared_ptr<sentrava::platform::text::Font>> fontCache_;
  LayeredSurface surfaceA_, surfaceB_;
  LayeredSurface scratch_;  // where a render draws its text before the alpha step
  int32_t left_ = 0, top_ = 0, right_ = 0, bottom_ = 0;
  std::map<std::string, std::array<sentrava::platform::text::TextExtent, 4>> glyphMetrics_;
  bool changed_ = false;
  std::string subtitleText_;
  bool subtitleChanged_ = false;
  CaptionWindow subtitle_;
  std::atomic<int> renders_{0};
  std::string laidOutText_;
  // Finished run pictures (text and edge after the alpha step, premultiplied), keyed by
  // font, text, colours, edge and rectangle size; only for drawings that stay inside their
  // rectangle. Dropped as a whole above kCellPictureBytes. Only the box of a picture's
  // non-zero pixels is kept (the rest of its rectangle is transparent).
  struct KeptPicture {
    Rect ink;  // within the run's rectangle
    std::vector<uint32_t> pixels;
  };
  std::unordered_map<std::string, KeptPicture> cellPictures_;
  std::size_t cellPictureBytes_ = 0;
};

std::shared_ptr<SubtitleWindow> createSubtitleWindow(const SubtitleWindowOptions& options = {});

}  // namespace captions
