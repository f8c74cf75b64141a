#pragma once
// A fresh directory under the system's temporary directory, removed with everything in it when
// the object goes.
#include <filesystem>
#include <string>
#include <string_view>

namespace corvella::test {

class TempDir {
 public:
  // Throws std::system_error when the directory cannot be made.
  explicit TempDir(std::string_view prefix = "corvella-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // path() / name.
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }
  // Writes (replaces) a file below the directory, creating parent directories; returns its path.
  std::filesystem::path write(std::string_view name, std::string_view content) const;

 private:
  std::filesystem::path path_;
};

// The whole content of a file; throws std::runtime_error when it cannot be read.
std::string read_file(const std::filesystem::path& file);

}  // namespace corvella::test
