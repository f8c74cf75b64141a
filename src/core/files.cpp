/*
 * Reads and replaces whole files, creates private folders and finds the user's base folders with
 * plain POSIX calls. The functions share no state and report a failed call through its errno,
 * which is saved before a later call can overwrite it.
 */
#include "core/files.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace corvella {

namespace {

// Writes every byte; false with errno set on failure.
bool write_all(int fd, std::string_view bytes) {
  // write may take fewer bytes than asked, so the loop goes on with the rest; a signal's EINTR
  // just repeats the call.
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::optional<std::string> read_file(const std::filesystem::path& path, int* error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = errno;
    return std::nullopt;
  }
  std::string out;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved first, because close may change errno.
      const int read_error = errno;
      ::close(fd);
      if (n < 0) {
        if (error) *error = read_error;
        return std::nullopt;
      }
      return out;
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

int replace_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path dir = path.parent_path();
  // Placed in the target's own folder, since rename works only within one file system: a/b.json is
  // written as a/.b.json.XXXXXX, with the X's filled in by mkstemp.
  std::string temp = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return errno;
  int error = 0;
  // The data reaches the disk before the rename, so after a crash the target name does not lead to
  // unwritten content.
  if (!write_all(fd, bytes) || ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    return error;
  }
  // Make the rename itself durable; a failure here leaves a complete file either way.
  int dir_fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return 0;
}

int make_private_dirs(const std::filesystem::path& dir, std::filesystem::path* failed) {
  if (dir.empty()) return ENOENT;
  std::filesystem::path level;
  for (const auto& part : dir) {
    level /= part;
    // The root and the empty last part of a path such as "a/b/" name nothing to create.
    if (part == "/" || part.empty()) continue;
    if (::mkdir(level.c_str(), 0700) == 0) continue;
    const int error = errno;
    struct stat st {};
    // stat follows links, so a link to a folder counts as one; anything else in the way is
    // reported as ENOTDIR.
    if (error == EEXIST && ::stat(level.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    if (failed) *failed = level;
    return error == EEXIST ? ENOTDIR : error;
  }
  return 0;
}

std::filesystem::path user_base_dir(const char* xdg_variable, const std::filesystem::path& home_below) {
  if (const char* xdg = std::getenv(xdg_variable); xdg != nullptr && xdg[0] == '/') return xdg;
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home / home_below;
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return found->pw_dir / home_below;
  }
  return {};
}

}  // namespace corvella
