#pragma once
// The exceptions of the JSON layer. Every one derives from json::Exception, so a caller that
// only needs "the JSON layer failed" catches that one type.

#include <cstddef>
#include <stdexcept>
#include <string>

#include "json/Kind.h"

namespace json {

class Exception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An element was taken as a kind it does not hold (a string read as a number, say).
class BadCast : public Exception {
 public:
  BadCast(Kind expected, Kind actual);
  Kind expected() const noexcept { return expected_; }
  Kind actual() const noexcept { return actual_; }

 private:
  Kind expected_;
  Kind actual_;
};

// A member name that the object does not hold, or an array index past the end.
class NotFound : public Exception {
 public:
  using Exception::Exception;
};

// A member inserted under a name the object already holds.
class DuplicateName : public Exception {
 public:
  explicit DuplicateName(const std::string& name);
};

// A number that does not fit the integer type it is converted to (NaN included).
class OutOfRange : public Exception {
 public:
  using Exception::Exception;
};

// A text the reader could not read. `offset` counts bytes from the start of the text;
// `line` and `column` count from 1 (the column in bytes).
class ReadError : public Exception {
 public:
  ReadError(const std::string& what, std::size_t offset, std::size_t line, std::size_t column);
  std::size_t offset() const noexcept { return offset_; }
  std::size_t line() const noexcept { return line_; }
  std::size_t column() const noexcept { return column_; }

 private:
  std::size_t offset_;
  std::size_t line_;
  std::size_t column_;
};

// A character that starts no JSON token, or a token that is malformed (a bad literal, number,
// escape or an unterminated string).
class TokenError : public ReadError {
 public:
  using ReadError::ReadError;
};

// Well-formed tokens in the wrong place, a missing end, text after the value, a member name
// repeated within one object, or nesting beyond the reader's depth limit.
class StructureError : public ReadError {
 public:
  using ReadError::ReadError;
};

}  // namespace json
