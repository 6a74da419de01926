#pragma once
// A value exchanged with the host (messages), holding one reference of the host's var while
// it lives. Strings live in the host; any thread may make and drop vars.

#include <string>

#include "platform/pepper/Types.h"

namespace pp {

class Var {
 public:
  Var();  // undefined
  explicit Var(int32_t value);
  Var(const std::string& text);  // NOLINT(runtime/explicit): a string converts
  Var(const char* text);         // NOLINT(runtime/explicit)
  // Takes a reference of its own to `var`.
  explicit Var(const PP_Var& var);
  Var(const Var& other);
  Var& operator=(const Var& other);
  ~Var();

  bool is_undefined() const { return var_.type == PP_VARTYPE_UNDEFINED; }
  bool is_string() const { return var_.type == PP_VARTYPE_STRING; }
  bool is_int() const { return var_.type == PP_VARTYPE_INT32; }
  // The text of a string var; empty for any other kind.
  std::string AsString() const;
  int32_t AsInt() const { return is_int() ? var_.value.as_int : 0; }
  const PP_Var& pp_var() const { return var_; }

 private:
  PP_Var var_;
};

}  // namespace pp
