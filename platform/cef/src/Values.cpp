// The layer's plain values: lists, process messages, menu models, JavaScript values, command
// lines and the cookie manager.

#include "platform/cef/CefApp.h"

#include <algorithm>

namespace cef {

bool CefListValue::SetString(size_t index, const CefString& value) {
  if (index >= values_.size()) values_.resize(index + 1);
  values_[index] = value;
  return true;
}

CefString CefListValue::GetString(size_t index) const {
  return index < values_.size() ? values_[index] : CefString();
}

CefRefPtr<CefProcessMessage> CefProcessMessage::Create(const CefString& name) {
  auto message = std::make_shared<CefProcessMessage>();
  message->name_ = name;
  return message;
}

bool CefMenuModel::AddSeparator() {
  items_.push_back(Item{-1, CefString()});
  return true;
}

bool CefMenuModel::AddItem(int commandId, const CefString& label) {
  items_.push_back(Item{commandId, label});
  return true;
}

bool CefCommandLine::HasSwitch(const CefString& name) const {
  std::string plain = "--" + name, valued = plain + "=";
  return std::any_of(arguments_.begin(), arguments_.end(), [&](const std::string& a) {
    return a == plain || a.rfind(valued, 0) == 0;
  });
}

CefRefPtr<CefCookieManager> cef_cookie_manager_get_global_manager() {
  static CefRefPtr<CefCookieManager> manager = std::make_shared<CefCookieManager>();
  return manager;
}

CefRefPtr<CefV8Value> CefV8Value::CreateUndefined() { return std::make_shared<CefV8Value>(); }
CefRefPtr<CefV8Value> CefV8Value::CreateNull() {
  auto v = std::make_shared<CefV8Value>();
  v->kind_ = Null;
  return v;
}
CefRefPtr<CefV8Value> CefV8Value::CreateObject() {
  auto v = std::make_shared<CefV8Value>();
  v->kind_ = Object;
  return v;
}
CefRefPtr<CefV8Value> CefV8Value::CreateBool(bool value) {
  auto v = std::make_shared<CefV8Value>();
  v->kind_ = Bool;
  v->number_ = value ? 1 : 0;
  return v;
}
CefRefPtr<CefV8Value> CefV8Value::CreateNumber(double value) {
  auto v = std::make_shared<CefV8Value>();
  v->kind_ = Number;
  v->number_ = value;
  return v;
}
CefRefPtr<CefV8Value> CefV8Value::CreateString(const CefString& value) {
  auto v = std::make_shared<CefV8Value>();
  v->kind_ = String;
  v->text_ = value;
  return v;
}

}  // namespace cef
