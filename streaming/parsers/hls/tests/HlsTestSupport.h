#pragma once
// Parsing a playlist text in a test: the parser with its own tag table, and every message it
// reported with its sink and line.

#include <memory>
#include <string>
#include <vector>

#include "parsers/hls/M3u8Parser.h"
#include "parsers/hls/ParseDiagnostics.h"
#include "parsers/hls/TagTable.h"

namespace hlstest {

struct Message {
  orbel::abr::DiagnosticSink sink;
  int32_t line;
  std::string text;
};

class MessageLog : public orbel::abr::DiagnosticsListener {
 public:
  void onMessage(orbel::abr::DiagnosticSink sink, int32_t line, std::string_view text) override {
    messages.push_back({sink, line, std::string(text)});
  }
  bool has(const std::string& text) const {
    for (const Message& m : messages) {
      if (m.text == text) return true;
    }
    return false;
  }
  const Message* find(const std::string& text) const {
    for (const Message& m : messages) {
      if (m.text == text) return &m;
    }
    return nullptr;
  }
  std::vector<Message> messages;
};

struct ParseRun {
  std::string bytes;
  orbel::abr::TagTable table;
  MessageLog log;
  std::shared_ptr<orbel::abr::DateRangeList> dateRanges =
      std::make_shared<orbel::abr::DateRangeList>();
  std::unique_ptr<orbel::abr::M3u8Parser> parser;
};

inline std::unique_ptr<ParseRun> parseText(std::string text,
                                           const std::string& url = "http://h.test/p/list.m3u8") {
  auto run = std::make_unique<ParseRun>();
  run->bytes = std::move(text);
  orbel::abr::buildTagTable(run->table);
  run->parser = std::make_unique<orbel::abr::M3u8Parser>(
      reinterpret_cast<const uint8_t*>(run->bytes.data()), run->bytes.size(),
      std::make_shared<const std::string>(url), run->table, run->dateRanges);
  run->parser->diagnostics().listener = &run->log;
  run->parser->parse();
  return run;
}

}  // namespace hlstest
