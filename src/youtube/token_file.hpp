#pragma once
// Loading, saving and deleting the token file (blocking file I/O).
#include <filesystem>
#include <optional>

#include "youtube/youtube_client.hpp"

namespace corvella::token_file {

// The token in the file, when the file exists and holds a valid token record.
std::optional<StoredToken> load(const std::filesystem::path& path);
// Replaces the file atomically (mode 600), creating missing parent folders first. A failure is
// logged as a warning with the path and the system's error text.
void save(const std::filesystem::path& path, const StoredToken& token);
// Deletes the file when it exists; a failure is logged like a failed save.
void remove(const std::filesystem::path& path);

}  // namespace corvella::token_file
