#pragma once
// Where the playlist parser reports what it finds: three flags (error, warning, ignored) and
// the line being read. Messages are composed and handed over; the record keeps only the flags.
// A listener, when one is set, sees every message with its sink (tests, diagnostics tools).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace orbel::abr {

enum class DiagnosticSink : int32_t { Error = 0, Warning = 1, Ignored = 2 };

class DiagnosticsListener {
 public:
  virtual ~DiagnosticsListener() = default;
  virtual void onMessage(DiagnosticSink sink, int32_t lineNumber, std::string_view message) = 0;
};

struct ParseDiagnostics {
  explicit ParseDiagnostics(std::shared_ptr<const std::string> url = nullptr)
      : playlistUrl(std::move(url)) {}

  void reportError(std::string_view message) { report(DiagnosticSink::Error, message); }
  void reportWarning(std::string_view message) { report(DiagnosticSink::Warning, message); }
  void reportIgnored(std::string_view message) { report(DiagnosticSink::Ignored, message); }

  bool errorSeen = false;
  bool warningSeen = false;
  bool ignoredSeen = false;
  std::shared_ptr<const std::string> playlistUrl;
  int32_t lineNumber = 0;
  DiagnosticsListener* listener = nullptr;

 private:
  void report(DiagnosticSink sink, std::string_view message) {
    (sink == DiagnosticSink::Error     ? errorSeen
     : sink == DiagnosticSink::Warning ? warningSeen
                                       : ignoredSeen) = true;
    if (listener != nullptr) listener->onMessage(sink, lineNumber, message);
  }
};

}  // namespace orbel::abr
