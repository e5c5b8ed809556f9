#pragma once
// A JSON value tree for messages that are built up piece by piece. Objects are ordered maps, so
// their members always come out in ascending byte order of the key, whatever the order of
// insertion.
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace velsor::json {

class Value;
using Array = std::vector<Value>;
using Object = std::map<std::string, Value, std::less<>>;

class Value {
 public:
  using Storage = std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double,
                               std::string, Array, Object>;

  Value() : v_(nullptr) {}
  Value(std::nullptr_t) : v_(nullptr) {}
  Value(bool b) : v_(b) {}
  Value(int i) : v_(static_cast<std::int64_t>(i)) {}
  Value(long i) : v_(static_cast<std::int64_t>(i)) {}
  Value(long long i) : v_(static_cast<std::int64_t>(i)) {}
  Value(unsigned i) : v_(static_cast<std::uint64_t>(i)) {}
  Value(unsigned long i) : v_(static_cast<std::uint64_t>(i)) {}
  Value(unsigned long long i) : v_(static_cast<std::uint64_t>(i)) {}
  Value(double d) : v_(d) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}

  // Value::object({{"type", "append"}, {"seq", 3}})
  static Value object(std::initializer_list<std::pair<const std::string, Value>> members = {}) {
    return Value(Object(members));
  }
  static Value array(std::initializer_list<Value> items = {}) { return Value(Array(items)); }

  bool is_null() const { return std::holds_alternative<std::nullptr_t>(v_); }
  bool is_object() const { return std::holds_alternative<Object>(v_); }
  bool is_array() const { return std::holds_alternative<Array>(v_); }
  bool is_string() const { return std::holds_alternative<std::string>(v_); }

  // Sets a member; the value becomes an object first if it is null.
  Value& operator[](std::string_view key) {
    if (is_null()) v_ = Object{};
    auto& obj = std::get<Object>(v_);
    auto it = obj.find(key);
    if (it == obj.end()) it = obj.emplace(std::string(key), Value{}).first;
    return it->second;
  }
  void push_back(Value v) {
    if (is_null()) v_ = Array{};
    std::get<Array>(v_).push_back(std::move(v));
  }

  const Storage& storage() const { return v_; }
  Storage& storage() { return v_; }
  friend bool operator==(const Value&, const Value&) = default;

 private:
  Storage v_;
};

}  // namespace velsor::json
