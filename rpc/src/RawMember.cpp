#include "RawMember.h"

#include "json/Reader.h"

namespace JsonRPC {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  void skipSpace() {
    while (at_ < text_.size() && isSpace(text_[at_])) ++at_;
  }
  bool next(char c) {
    skipSpace();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  // A string token from its opening quote; answers it with both quotes.
  std::string_view string() {
    size_t start = at_++;
    while (at_ < text_.size() && text_[at_] != '"') at_ += text_[at_] == '\\' ? 2 : 1;
    at_ = std::min(at_ + 1, text_.size());
    return text_.substr(start, at_ - start);
  }
  // One value of any kind; answers its text.
  std::string_view value() {
    skipSpace();
    size_t start = at_;
    if (at_ >= text_.size()) return {};
    if (text_[at_] == '"') return string();
    if (text_[at_] == '{' || text_[at_] == '[') {
      size_t depth = 0;
      while (at_ < text_.size()) {
        char c = text_[at_];
        if (c == '"') {
          string();
          continue;
        }
        ++at_;
        if (c == '{' || c == '[') ++depth;
        if ((c == '}' || c == ']') && --depth == 0) break;
      }
    } else {
      while (at_ < text_.size() &&
             std::string_view(",}] \t\r\n").find(text_[at_]) == std::string_view::npos)
        ++at_;
    }
    return text_.substr(start, at_ - start);
  }
  bool atString() {
    skipSpace();
    return at_ < text_.size() && text_[at_] == '"';
  }

 private:
  std::string_view text_;
  size_t at_ = 0;
};

bool sameName(std::string_view token, std::string_view name) {
  std::string_view inner = token.substr(1, token.size() >= 2 ? token.size() - 2 : 0);
  if (inner.find('\\') == std::string_view::npos) return inner == name;
  try {
    return json::read(token).asString() == name;
  } catch (const json::Exception&) {
    return false;
  }
}

}  // namespace

std::optional<std::string_view> rawMemberText(std::string_view objectText, std::string_view name) {
  Scanner scan(objectText);
  if (!scan.next('{')) return std::nullopt;
  if (scan.next('}')) return std::nullopt;
  do {
    if (!scan.atString()) return std::nullopt;
    std::string_view member = scan.string();
    if (!scan.next(':')) return std::nullopt;
    std::string_view value = scan.value();
    if (sameName(member, name)) return value;
  } while (scan.next(','));
  return std::nullopt;
}

}  // namespace JsonRPC
