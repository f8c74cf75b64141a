/*
 * Turns player events into changes of a PlayerStatus and decides which events come too late to
 * count. apply_mpv_event picks one handler by event type, changes the status in place and returns
 * whether the change is worth publishing; it takes no lock itself. FileGeneration keeps two rising
 * marks, the newest file started and the last one retired, and is_stale compares an event's file
 * with the second. That check has to come before the event is applied, because the handlers never
 * see a file number.
 */
#include "player/player_status.hpp"

#include <mpv/client.h>

#include <algorithm>
#include <cmath>

#include "core/unicode.hpp"

namespace corvella {

namespace {

// Merges the lambdas into one visitor for std::visit. An event type added to the variant without a
// matching lambda does not compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Stores the value when it differs; true when it did.
bool store(std::string& field, const std::string& value) {
  if (field == value) return false;
  field = value;
  return true;
}

void clear_texts(PlayerStatus& s) {
  s.media_type.clear();
  s.title.clear();
  s.artist.clear();
  s.genre.clear();
  s.stream_title.clear();
}

// A normal end clears position and texts but keeps duration and any error; a failed one keeps the
// texts, so the status still names the file that failed.
bool apply_end_file(PlayerStatus& s, const mpv_events::EndFile& e) {
  if (e.reason == kEndFileEof) {
    s.state = PlaybackState::Stopped;
    s.position = 0;
    clear_texts(s);
    return true;
  }
  if (e.reason == kEndFileError) {
    s.state = PlaybackState::Stopped;
    s.error = playback_error_text(e.error);
    return true;
  }
  return false;  // stop, quit, redirect
}

// An absent tag leaves its field as it was. Only a title that differs from the current stream
// title switches the media type to "stream".
bool apply_metadata(PlayerStatus& s, const mpv_events::Metadata& m) {
  bool changed = false;
  if (m.artist) changed |= store(s.artist, *m.artist);
  if (m.genre) changed |= store(s.genre, *m.genre);
  if (m.title && *m.title != s.stream_title) {
    s.stream_title = *m.title;
    s.media_type = "stream";
    changed = true;
  }
  return changed;
}

}  // namespace

std::string playback_error_text(std::int32_t mpv_error) {
  if (mpv_error == 0) return "Afspeelfout";
  const char* text = mpv_error_string(mpv_error);
  std::string description = text ? text : "";
  if (description.empty() || !unicode::is_valid_utf8(description)) description = "Afspeelfout";
  return "Afspeelfout: " + description;
}

void FileGeneration::started(std::int64_t entry) {
  std::int64_t seen = newest_started_.load();
  // A failed exchange reloads `seen`, so the loop ends once the mark is at least `entry` and never
  // lowers it.
  while (entry > seen && !newest_started_.compare_exchange_weak(seen, entry)) {
  }
}

void FileGeneration::retire_through(std::int64_t entry) {
  // With `entry` 3 and newest started 5, files up to 5 are retired. The separate load and store
  // below rely on the status lock to keep out other callers.
  const std::int64_t through = std::max(entry, newest_started_.load());
  if (through > past_through_.load()) past_through_.store(through);
}

bool FileGeneration::is_stale(const FileEvent& e) const {
  // Pause, volume and mute belong to the player, not to a file.
  using namespace mpv_events;
  if (std::holds_alternative<Pause>(e.event) || std::holds_alternative<Volume>(e.event) ||
      std::holds_alternative<Mute>(e.event)) {
    return false;
  }
  const std::int64_t past = past_through_.load();
  // Until something is retired the mark is 0; without the first test, events of file 0 would count
  // as stale.
  return past > 0 && e.file <= past;
}

bool apply_mpv_event(PlayerStatus& s, const InternalMpvEvent& event) {
  using namespace mpv_events;
  return std::visit(
      Overloaded{
          [&](const StartFile&) {
            s.state = PlaybackState::Playing;
            s.error.reset();
            return true;
          },
          [&](const FileLoaded&) {
            s.state = PlaybackState::Playing;
            s.error.reset();
            return true;
          },
          [&](const TimePos& e) {
            // What libmpv reports after the end of a file is no position: nothing plays.
            if (s.state != PlaybackState::Stopped) s.position = e.value;
            return false;
          },
          [&](const Duration& e) {
            // Returning false means position and duration alone trigger no publishing.
            s.duration = e.value;
            return false;
          },
          [&](const Pause& e) {
            // Otherwise an unpause with nothing loaded would turn Stopped into Playing.
            if (s.state == PlaybackState::Stopped) return false;
            PlaybackState next = e.paused ? PlaybackState::Paused : PlaybackState::Playing;
            if (next == s.state) return false;
            s.state = next;
            return true;
          },
          [&](const Volume& e) {
            // The negated comparison also rejects NaN. From 50, a report of 50.005 is ignored and
            // 50.02 is stored.
            if (!(std::fabs(s.volume - e.value) > 0.01)) return false;
            s.volume = e.value;
            return true;
          },
          [&](const Mute& e) {
            if (e.muted == s.muted) return false;
            s.muted = e.muted;
            return true;
          },
          [&](const MediaTitle& e) {
            if (s.media_type == "stream") return store(s.stream_title, e.text);
            // A title already set wins; libmpv's only fills an empty one.
            if (!s.title.empty()) return false;
            return store(s.title, e.text);
          },
          [&](const IcyTitle& e) {
            if (e.text == s.stream_title) return false;
            s.stream_title = e.text;
            s.media_type = "stream";
            return true;
          },
          [&](const Metadata& e) { return apply_metadata(s, e); },
          [&](const EndFile& e) { return apply_end_file(s, e); },
      },
      event);
}

}  // namespace corvella
