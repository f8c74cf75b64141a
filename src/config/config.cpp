#include "config/config.hpp"

namespace corvella {

Result<AppConfig> AppConfig::load() {
  return load_from({"config.yaml", "../config.yaml", "/etc/corvella/config.yaml", "config.example.yaml",
                    "../config.example.yaml"});
}

Result<AppConfig> AppConfig::load_from(const std::vector<std::string>&) {
  return Error("No config.yaml found in search paths");
}

Result<AppConfig> AppConfig::parse(std::string_view) { return Error("not implemented"); }

}  // namespace corvella
