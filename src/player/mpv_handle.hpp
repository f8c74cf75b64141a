#pragma once
// MpvHandle: the thin wrapper through which every option and command reaches libmpv. Copies share
// one guarded raw handle; once the player has destroyed it, every call does nothing.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct mpv_handle;

namespace corvella {

// Sees every command that is passed to libmpv (a test seam).
using MpvCommandObserver = std::function<void(const std::vector<std::string>&)>;

class MpvHandle {
 public:
  MpvHandle() = default;  // a null handle
  explicit MpvHandle(mpv_handle* raw, MpvCommandObserver observer = {});

  bool is_null() const;
  // The raw handle for the event thread and the render context; null after destroy().
  mpv_handle* raw() const;

  // Sets an option before initialisation; a name or value holding a NUL byte is not set.
  void set_option_string(std::string_view name, std::string_view value) const;

  // Runs a command (the command word and its arguments) without examining the result. A command
  // with a NUL byte in any argument is not sent at all.
  void cmd(const std::vector<std::string>& args) const;

  // "loadfile" url "replace" with per-file options (name, value), which apply to that file only.
  // Without options this is the plain command. The observer sees the three words followed by
  // one "name=value" text per option. Gives libmpv's playlist entry id of the file, or nothing
  // when the command was not sent or libmpv refused it.
  std::optional<std::int64_t> loadfile(const std::string& url,
                                       const std::vector<std::pair<std::string, std::string>>& options) const;

  // Takes the handle out of every copy (waiting for commands in flight) and destroys it.
  void destroy() const;

 private:
  struct Shared {
    mutable std::shared_mutex mutex;
    mpv_handle* raw = nullptr;
    MpvCommandObserver observer;
  };
  std::shared_ptr<Shared> s_;
};

// Number arguments of libmpv commands: shortest round-trip decimal without exponent ("10",
// "-60", "2.5", "0.1"), and 32-bit integers in decimal.
std::string format_mpv_number(double value);
std::string format_mpv_number(std::int32_t value);

}  // namespace corvella
