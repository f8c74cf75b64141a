#pragma once
// The environment a test hands to a child program: its own, with some variables set or removed.
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace corvella::test {

class ChildEnvironment {
 public:
  // The test's environment with `overrides` laid over it; an empty value removes the variable
  // (except NO_COLOR, whose empty value means something). The user's own cache and state folders
  // are not inherited: a child that is not given them writes below the HOME its test sets.
  explicit ChildEnvironment(const std::map<std::string, std::string>& overrides) {
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      auto eq = kv.find('=');
      if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    vars.erase("XDG_CACHE_HOME");
    vars.erase("XDG_STATE_HOME");
    for (const auto& [k, v] : overrides) {
      if (v.empty() && k != "NO_COLOR") {
        vars.erase(k);
      } else {
        vars[k] = v;
      }
    }
  }

  // The NULL-terminated "NAME=value" array for posix_spawn; valid while this object lives and
  // `vars` is left alone.
  char** envp() {
    flat_.clear();
    pointers_.clear();
    for (const auto& [k, v] : vars) flat_.push_back(k + "=" + v);
    for (auto& s : flat_) pointers_.push_back(s.data());
    pointers_.push_back(nullptr);
    return pointers_.data();
  }

  std::map<std::string, std::string> vars;

 private:
  std::vector<std::string> flat_;
  std::vector<char*> pointers_;
};

}  // namespace corvella::test
