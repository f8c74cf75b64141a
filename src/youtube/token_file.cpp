// The token file: where it lies, its exact text, strict reading, and atomic saves.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>

#include "core/files.hpp"
#include "core/logging.hpp"
#include "core/unicode.hpp"
#include "youtube/token_file.hpp"
#include "youtube/typed_json.hpp"
#include "youtube/youtube_client.hpp"

namespace corvella {

template <class V>
void fields(V& v, StoredToken& t) {
  v("access_token", t.access_token);
  v("refresh_token", t.refresh_token);
  v("expires_at", t.expires_at);
  v("token_type", t.token_type);
}

std::filesystem::path resolve_token_file(std::string_view token_path) {
  if (token_path.size() >= 2 && token_path.starts_with("~/")) {
    const char* home = std::getenv("HOME");
    if (home != nullptr && unicode::is_valid_utf8(home)) {
      return std::filesystem::path(home) / std::filesystem::path(std::string(token_path.substr(2)));
    }
  }
  return std::filesystem::path(std::string(token_path));
}

std::string token_file_text(const StoredToken& token) {
  nlohmann::ordered_json record;
  record["access_token"] = token.access_token;
  record["refresh_token"] = token.refresh_token ? nlohmann::ordered_json(*token.refresh_token) : nullptr;
  record["expires_at"] = token.expires_at;
  record["token_type"] = token.token_type;
  // Texts that are not UTF-8 cannot come from a JSON answer; replace rather than throw.
  return record.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<StoredToken> parse_token_file(std::string_view text) {
  return typed_json::read_text<StoredToken>(text);
}

namespace token_file {

namespace {

// Saves of every client in the process go one at a time, so parallel refreshes never race on
// the temporary file or the rename.
std::mutex save_mutex;

std::string path_text(const std::filesystem::path& path) { return log::escape(unicode::lossy_utf8(path.string())); }

std::string errno_text(int error) { return std::system_category().message(error); }

}  // namespace

std::optional<StoredToken> load(const std::filesystem::path& path) {
  if (path.empty()) return std::nullopt;
  int error = 0;
  std::optional<std::string> text = read_file(path, &error);
  auto logger = log::get("corvella::youtube");
  if (!text) {
    // No file is the usual state of an unlinked kiosk; anything else is worth a line.
    if (error != ENOENT) logger->warn("Failed to read YouTube token file {}: {}", path_text(path), errno_text(error));
    return std::nullopt;
  }
  std::optional<StoredToken> token = parse_token_file(*text);
  if (!token) logger->warn("Failed to read YouTube token file {}: not a valid token record", path_text(path));
  return token;
}

void save(const std::filesystem::path& path, const StoredToken& token) {
  auto logger = log::get("corvella::youtube");
  if (path.empty()) {
    logger->warn("Failed to save YouTube token file {}: {}", path_text(path), errno_text(ENOENT));
    return;
  }
  std::filesystem::path parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
  }
  std::string text = token_file_text(token);
  int error = 0;
  {
    std::lock_guard lock(save_mutex);
    error = replace_file(path, text);
  }
  if (error != 0) logger->warn("Failed to save YouTube token file {}: {}", path_text(path), errno_text(error));
}

void remove(const std::filesystem::path& path) {
  if (path.empty()) return;
  std::lock_guard lock(save_mutex);
  // unlink, not remove: a folder standing where the file should be is never deleted.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    const int error = errno;
    log::get("corvella::youtube")->warn("Failed to delete YouTube token file {}: {}", path_text(path), errno_text(error));
  }
}

}  // namespace token_file

}  // namespace corvella
