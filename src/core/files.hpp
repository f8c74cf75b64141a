#pragma once
// Whole-file replacement that never leaves a truncated file behind.
#include <filesystem>
#include <string_view>

namespace corvella {

// Replaces the file at `path` with `bytes`: a temporary file beside it (mode 600), written,
// flushed to disk and renamed over the target, then the folder flushed. Returns the errno of the
// failing step (the temporary file is removed then), or 0.
int replace_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace corvella
