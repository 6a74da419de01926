#include "platform/pepper/cpp/Var.h"

#include "platform/pepper/cpp/Module.h"

namespace pp {

namespace {

// AddRef, Release and VarToUtf8 sit at the same places in every version of the record.
const PPB_Var_1_2* common() {
  Module* module = Module::Get();
  return module ? static_cast<const PPB_Var_1_2*>(module->var()) : nullptr;
}

PP_Var fromText(const char* data, size_t length) {
  Module* module = Module::Get();
  if (!module || !module->var()) return PP_MakeUndefined();
  const uint32_t n = static_cast<uint32_t>(length);
  if (module->var_minor() == 0)
    return static_cast<const PPB_Var_1_0*>(module->var())
        ->VarFromUtf8(module->pp_module(), data, n);
  return static_cast<const PPB_Var_1_2*>(module->var())->VarFromUtf8(data, n);
}

bool counted(const PP_Var& var) { return var.type == PP_VARTYPE_STRING; }

}  // namespace

Var::Var() : var_(PP_MakeUndefined()) {}

Var::Var(int32_t value) : var_(PP_MakeInt32(value)) {}

Var::Var(const std::string& text) : var_(fromText(text.data(), text.size())) {}

Var::Var(const char* text) : Var(std::string(text ? text : "")) {}

Var::Var(const PP_Var& var) : var_(var) {
  if (counted(var_) && common()) common()->AddRef(var_);
}

Var::Var(const Var& other) : Var(other.var_) {}

Var& Var::operator=(const Var& other) {
  if (this == &other) return *this;
  if (counted(other.var_) && common()) common()->AddRef(other.var_);
  if (counted(var_) && common()) common()->Release(var_);
  var_ = other.var_;
  return *this;
}

Var::~Var() {
  if (counted(var_) && common()) common()->Release(var_);
}

std::string Var::AsString() const {
  if (!is_string() || !common()) return std::string();
  uint32_t length = 0;
  const char* data = common()->VarToUtf8(var_, &length);
  return data ? std::string(data, length) : std::string();
}

}  // namespace pp
