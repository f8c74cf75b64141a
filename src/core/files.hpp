#pragma once
// Whole-file reading, and whole-file replacement that never leaves a truncated file behind.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvella {

// The whole content of a file; nothing when it cannot be opened or read (`error`, when given,
// then holds the errno of the failing step).
std::optional<std::string> read_file(const std::filesystem::path& path, int* error = nullptr);

// Replaces the file at `path` with `bytes`: a temporary file beside it (mode 600), written,
// flushed to disk and renamed over the target, then the folder flushed. Returns the errno of the
// failing step (the temporary file is removed then), or 0.
int replace_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace corvella
