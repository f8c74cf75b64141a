#include "player/event_pump.hpp"

#include <mpv/client.h>

#include <cstring>
#include <string_view>

#include "core/logging.hpp"
#include "core/unicode.hpp"

namespace corvella {

namespace {

// A property text trimmed of white space; nothing when missing, not UTF-8 or blank.
std::optional<std::string> clean_text(const char* raw) {
  if (!raw) return std::nullopt;
  std::string_view text(raw);
  if (!unicode::is_valid_utf8(text)) return std::nullopt;
  text = unicode::trim(text);
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Picks the known tags out of a metadata map; key case does not matter. When two entries feed the
// same field, such as "icy-title" and "StreamTitle", the later one in the map wins.
std::optional<InternalMpvEvent> metadata_event(const mpv_node& node) {
  if (node.format != MPV_FORMAT_NODE_MAP || !node.u.list) return std::nullopt;
  const mpv_node_list& map = *node.u.list;
  mpv_events::Metadata m;
  for (int i = 0; i < map.num; ++i) {
    const char* key = map.keys ? map.keys[i] : nullptr;
    const mpv_node& value = map.values[i];
    if (!key || !unicode::is_valid_utf8(key)) continue;
    if (value.format != MPV_FORMAT_STRING) continue;
    auto text = clean_text(value.u.string);
    // Skipping a blank value also keeps it from overwriting a good one found earlier in the map.
    if (!text) continue;
    if (ascii_iequals(key, "artist")) {
      m.artist = std::move(text);
    } else if (ascii_iequals(key, "genre")) {
      m.genre = std::move(text);
    } else if (ascii_iequals(key, "icy-title") || ascii_iequals(key, "streamtitle")) {
      m.title = std::move(text);
    }
  }
  // With no known tag there is no message at all, rather than one with three empty fields.
  if (!m.artist && !m.genre && !m.title) return std::nullopt;
  return m;
}

std::optional<InternalMpvEvent> property_event(const mpv_event_property* p, std::string_view file_name) {
  if (!p || !p->name || !p->data || !unicode::is_valid_utf8(p->name)) return std::nullopt;
  std::string_view name(p->name);
  auto number = [&]() { return *static_cast<const double*>(p->data); };
  auto flag = [&]() { return *static_cast<const int*>(p->data) != 0; };
  auto text = [&]() { return clean_text(*static_cast<char* const*>(p->data)); };
  switch (p->format) {
    case MPV_FORMAT_DOUBLE:
      if (name == "time-pos") return mpv_events::TimePos{number()};
      if (name == "duration") return mpv_events::Duration{number()};
      if (name == "volume") return mpv_events::Volume{number()};
      return std::nullopt;
    case MPV_FORMAT_FLAG:
      if (name == "pause") return mpv_events::Pause{flag()};
      if (name == "mute") return mpv_events::Mute{flag()};
      return std::nullopt;
    case MPV_FORMAT_STRING:
      if (name == "media-title") {
        // Without a title of its own libmpv names a file by its URL's last part, query and
        // all: that is no title.
        if (auto t = text(); t && *t != unicode::trim(file_name)) return mpv_events::MediaTitle{std::move(*t)};
      } else if (name == "icy-title") {
        if (auto t = text()) return mpv_events::IcyTitle{std::move(*t)};
      }
      return std::nullopt;
    case MPV_FORMAT_NODE:
      if (name == "metadata") return metadata_event(*static_cast<const mpv_node*>(p->data));
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

bool is_media_title_change(const mpv_event& event) {
  if (event.event_id != MPV_EVENT_PROPERTY_CHANGE) return false;
  const auto* p = static_cast<const mpv_event_property*>(event.data);
  return p && p->name && std::strcmp(p->name, "media-title") == 0;
}

}  // namespace

std::optional<InternalMpvEvent> translate_mpv_event(const mpv_event& event, std::string_view file_name) {
  switch (event.event_id) {
    case MPV_EVENT_START_FILE:
      return mpv_events::StartFile{};
    case MPV_EVENT_FILE_LOADED:
      return mpv_events::FileLoaded{};
    case MPV_EVENT_END_FILE: {
      const auto* end = static_cast<const mpv_event_end_file*>(event.data);
      if (!end) return mpv_events::EndFile{0, 0};
      // Reason and error are copied as plain numbers, so the message keeps no pointer into
      // libmpv's event.
      return mpv_events::EndFile{static_cast<std::int32_t>(end->reason), end->error};
    }
    case MPV_EVENT_PROPERTY_CHANGE:
      return property_event(static_cast<const mpv_event_property*>(event.data), file_name);
    default:
      return std::nullopt;
  }
}

namespace {

// The playlist entry id that a start-file or end-file event names.
std::optional<std::int64_t> event_file_entry(const mpv_event& event) {
  if (!event.data) return std::nullopt;
  if (event.event_id == MPV_EVENT_START_FILE) {
    return static_cast<const mpv_event_start_file*>(event.data)->playlist_entry_id;
  }
  if (event.event_id == MPV_EVENT_END_FILE) {
    return static_cast<const mpv_event_end_file*>(event.data)->playlist_entry_id;
  }
  return std::nullopt;
}

}  // namespace

void run_mpv_event_loop(mpv_handle* handle, std::shared_ptr<std::atomic<bool>> running,
                        QueueSender<FileEvent> events, FileEventObserver observe) {
  log::prepare_thread();
  if (!handle || !running->load()) return;
  // What libmpv reports between the start of one file and the start of the next is about the
  // first one.
  std::int64_t file = 0;
  for (;;) {
    mpv_event* event = mpv_wait_event(handle, 0.05);
    if (!running->load()) break;
    if (!event || event->event_id == MPV_EVENT_NONE) continue;
    if (event->event_id == MPV_EVENT_SHUTDOWN) break;
    std::string file_name;
    if (is_media_title_change(*event)) {
      if (char* name = mpv_get_property_string(handle, "filename")) {
        file_name = name;
        mpv_free(name);
      }
    }
    std::optional<std::int64_t> entry = event_file_entry(*event);
    if (entry && event->event_id == MPV_EVENT_START_FILE) file = *entry;
    auto message = translate_mpv_event(*event, file_name);
    if (!message) continue;
    FileEvent tagged{entry.value_or(file), std::move(*message)};
    if (observe) observe(tagged);
    events.send(std::move(tagged));
  }
}

awaitable<void> run_status_task(QueueReceiver<FileEvent> events, StatusLock status,
                                std::shared_ptr<WatchSender<PlayerStatus>> publish,
                                std::shared_ptr<const FileGeneration> files) {
  auto logger = log::get("corvella::player");
  while (auto event = co_await events.async_recv(use_awaitable)) {
    auto guard = co_await status.lock();
    if (files->is_stale(*event)) continue;
    bool changed = apply_mpv_event(*guard, event->event);
    const auto* end = std::get_if<mpv_events::EndFile>(&event->event);
    if (end && end->reason == kEndFileError && guard->error) {
      logger->warn("MPV playback error: {}", *guard->error);
    }
    if (changed) publish->send(*guard);
  }
}

}  // namespace corvella
