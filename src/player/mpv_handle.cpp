#include "player/mpv_handle.hpp"

#include <mpv/client.h>

#include <algorithm>
#include <charconv>
#include <mutex>

#include "core/logging.hpp"

namespace corvella {

namespace {

// libmpv takes C strings, which end at the first NUL: a text holding one would arrive cut short.
bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

MpvHandle::MpvHandle(mpv_handle* raw, MpvCommandObserver observer) : s_(std::make_shared<Shared>()) {
  s_->raw = raw;
  s_->observer = std::move(observer);
}

bool MpvHandle::is_null() const { return raw() == nullptr; }

// The lock covers the read alone. A caller that goes on using the pointer must itself make sure
// that destroy() does not run meanwhile.
mpv_handle* MpvHandle::raw() const {
  if (!s_) return nullptr;
  std::shared_lock lock(s_->mutex);
  return s_->raw;
}

void MpvHandle::set_option_string(std::string_view name, std::string_view value) const {
  if (!s_ || has_nul(name) || has_nul(value)) return;
  std::string n(name), v(value);
  std::shared_lock lock(s_->mutex);
  if (!s_->raw) return;
  mpv_set_option_string(s_->raw, n.c_str(), v.c_str());
}

void MpvHandle::cmd(const std::vector<std::string>& args) const {
  if (!s_ || args.empty()) return;
  if (std::any_of(args.begin(), args.end(), [](const std::string& a) { return has_nul(a); })) {
    // Leaving out one argument would shift the others (a "loadfile" could open the wrong file).
    log::get("corvella::player")
        ->warn("Dropping mpv command '{}': an argument holds a NUL byte", log::escape(args.front()));
    return;
  }
  std::vector<const char*> argv;
  argv.reserve(args.size() + 1);
  for (const auto& a : args) argv.push_back(a.c_str());
  // mpv_command takes no count and finds the end of the arguments by this null.
  argv.push_back(nullptr);
  std::shared_lock lock(s_->mutex);
  if (!s_->raw) return;
  // Runs under the shared lock, so an observer must not call destroy() on this handle: that would
  // wait for the lock its own thread holds.
  if (s_->observer) s_->observer(args);
  mpv_command(s_->raw, argv.data());
}

std::optional<std::int64_t> MpvHandle::loadfile(
    const std::string& url, const std::vector<std::pair<std::string, std::string>>& options) const {
  if (!s_) return std::nullopt;
  std::vector<std::string> observed{"loadfile", url, "replace"};
  for (const auto& [name, value] : options) observed.push_back(name + "=" + value);
  if (std::any_of(observed.begin(), observed.end(), [](const std::string& a) { return has_nul(a); })) {
    log::get("corvella::player")->warn("Dropping mpv command 'loadfile': an argument holds a NUL byte");
    return std::nullopt;
  }
  // Named arguments in a node map: the option values go to libmpv as they are, with no
  // quoting rules of a command line to get wrong.
  auto text_node = [](const std::string& text) {
    mpv_node node{};
    node.format = MPV_FORMAT_STRING;
    node.u.string = const_cast<char*>(text.c_str());
    return node;
  };
  std::vector<char*> option_keys;
  std::vector<mpv_node> option_values;
  for (const auto& [name, value] : options) {
    option_keys.push_back(const_cast<char*>(name.c_str()));
    option_values.push_back(text_node(value));
  }
  mpv_node_list option_list{static_cast<int>(options.size()), option_values.data(), option_keys.data()};
  static const std::string kName = "loadfile", kFlags = "replace";
  char* keys[] = {const_cast<char*>("name"), const_cast<char*>("url"), const_cast<char*>("flags"),
                  const_cast<char*>("options")};
  mpv_node values[4] = {text_node(kName), text_node(url), text_node(kFlags), {}};
  values[3].format = MPV_FORMAT_NODE_MAP;
  values[3].u.list = &option_list;
  mpv_node_list command_list{options.empty() ? 3 : 4, values, keys};
  mpv_node command{};
  command.format = MPV_FORMAT_NODE_MAP;
  command.u.list = &command_list;
  std::shared_lock lock(s_->mutex);
  if (!s_->raw) return std::nullopt;
  if (s_->observer) s_->observer(observed);
  mpv_node result{};
  if (mpv_command_node(s_->raw, &command, &result) < 0) return std::nullopt;
  // libmpv answers with the playlist entry id of the file.
  std::optional<std::int64_t> entry;
  if (result.format == MPV_FORMAT_NODE_MAP && result.u.list) {
    const mpv_node_list& map = *result.u.list;
    for (int i = 0; i < map.num; ++i) {
      if (map.keys[i] && std::string_view(map.keys[i]) == "playlist_entry_id" &&
          map.values[i].format == MPV_FORMAT_INT64) {
        entry = map.values[i].u.int64;
      }
    }
  }
  mpv_free_node_contents(&result);
  return entry;
}

void MpvHandle::destroy() const {
  if (!s_) return;
  mpv_handle* raw = nullptr;
  {
    std::unique_lock lock(s_->mutex);
    // The exchange lets exactly one caller obtain the pointer, so a second destroy() finds null.
    // The handle is destroyed after the lock is released, so other callers see null at once and
    // need not wait for libmpv to finish.
    raw = std::exchange(s_->raw, nullptr);
  }
  if (raw) mpv_destroy(raw);
}

std::string format_mpv_number(double value) {
  char buf[400];  // fixed notation of the largest double has 309 digits
  // to_chars ignores the locale, so the decimal separator is a point everywhere. Tiny values fit
  // the buffer too: the smallest positive double takes 326 characters.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

std::string format_mpv_number(std::int32_t value) { return std::to_string(value); }

}  // namespace corvella
