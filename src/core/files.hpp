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

// Creates the folder and every missing folder above it with mode 700 (only its owner may enter,
// list or change it); folders that exist stay as they are. Returns the errno of the first level
// that could not be made (0 when the folder is there), and that level in `failed` when given.
int make_private_dirs(const std::filesystem::path& dir, std::filesystem::path* failed = nullptr);

// One of the user's base folders by the XDG rules: the variable `xdg_variable` when it holds an
// absolute path (relative values are ignored), else `home_below` under the home folder (HOME when
// absolute, else the user database). Empty when there is no home folder either.
std::filesystem::path user_base_dir(const char* xdg_variable, const std::filesystem::path& home_below);

}  // namespace corvella
