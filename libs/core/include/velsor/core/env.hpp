#pragma once
// An injectable view of the process environment, so that tests never change the real one.
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velsor {

class Env {
 public:
  virtual ~Env() = default;
  // The variable's value, or nullopt when it is unset.
  virtual std::optional<std::string> get(std::string_view name) const = 0;
};

class SystemEnv final : public Env {
 public:
  std::optional<std::string> get(std::string_view name) const override {
    const char* v = std::getenv(std::string(name).c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  }
};

inline const Env& system_env() {
  static const SystemEnv env;
  return env;
}

class MapEnv final : public Env {
 public:
  MapEnv() = default;
  MapEnv(std::initializer_list<std::pair<const std::string, std::string>> vars) : vars_(vars) {}

  std::optional<std::string> get(std::string_view name) const override {
    auto it = vars_.find(std::string(name));
    if (it == vars_.end()) return std::nullopt;
    return it->second;
  }
  void set(std::string name, std::string value) { vars_[std::move(name)] = std::move(value); }
  void unset(const std::string& name) { vars_.erase(name); }

 private:
  std::map<std::string, std::string> vars_;
};

}  // namespace velsor
