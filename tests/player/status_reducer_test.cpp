/*
 * Feeds hand-built player events to the status reducer and compares the outcome with a table, so
 * no player has to run. Each row holds a starting status, one event, the expected return value and
 * a function that edits a copy of the start into the expected status; whatever that function
 * leaves alone is thereby checked to stay unchanged. Two further tests cover which events count as
 * belonging to past files, and the text shown for a playback error code.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "player/player_status.hpp"

namespace corvella {
namespace {

using namespace mpv_events;

// The texts and times are filled in so that a row notices when an event wipes a field it should
// keep: the "error end" row, for one, relies on position 42 and title "Film" surviving.
PlayerStatus playing(std::string media_type = "video") {
  PlayerStatus s;
  s.state = PlaybackState::Playing;
  s.media_type = std::move(media_type);
  s.title = "Film";
  s.artist = "A";
  s.genre = "G";
  s.position = 42;
  s.duration = 100;
  return s;
}

// `publishes` is the expected return value of apply_mpv_event and is independent of whether the
// status changes: a position event alters the status and still expects false.
struct Case {
  const char* name;
  PlayerStatus before;
  InternalMpvEvent event;
  bool publishes;
  std::function<void(PlayerStatus&)> expected_change;  // applied to `before`
};

// Rows start from these variants of playing() or from a default PlayerStatus, which stands for a
// stopped player at volume 100.
std::vector<Case> cases() {
  PlayerStatus errored = playing();
  errored.state = PlaybackState::Stopped;
  errored.error = "Afspeelfout: loading failed";
  PlayerStatus paused = playing();
  paused.state = PlaybackState::Paused;
  PlayerStatus stream = playing("stream");
  stream.stream_title = "Radio 1";
  PlayerStatus untitled = playing();
  untitled.title.clear();
  return {
      {"start clears the error", errored, StartFile{}, true,
       [](PlayerStatus& s) {
         s.state = PlaybackState::Playing;
         s.error.reset();
       }},
      {"file loaded confirms playing", paused, FileLoaded{}, true,
       [](PlayerStatus& s) { s.state = PlaybackState::Playing; }},
      {"position is stored silently", playing(), TimePos{7.5}, false, [](PlayerStatus& s) { s.position = 7.5; }},
      {"no position while stopped", PlayerStatus{}, TimePos{7.5}, false, [](PlayerStatus&) {}},
      {"duration is stored silently", playing(), Duration{60}, false, [](PlayerStatus& s) { s.duration = 60; }},
      {"pause while stopped changes nothing", PlayerStatus{}, Pause{true}, false, [](PlayerStatus&) {}},
      {"pause while playing", playing(), Pause{true}, true,
       [](PlayerStatus& s) { s.state = PlaybackState::Paused; }},
      {"unpause while paused", paused, Pause{false}, true, [](PlayerStatus& s) { s.state = PlaybackState::Playing; }},
      {"unpause while playing is no change", playing(), Pause{false}, false, [](PlayerStatus&) {}},
      {"volume within 0.01 is ignored", PlayerStatus{}, Volume{100.005}, false, [](PlayerStatus&) {}},
      {"volume beyond 0.01 is stored", PlayerStatus{}, Volume{100.02}, true,
       [](PlayerStatus& s) { s.volume = 100.02; }},
      {"NaN volume is ignored", PlayerStatus{}, Volume{std::nan("")}, false, [](PlayerStatus&) {}},
      {"mute change", PlayerStatus{}, Mute{true}, true, [](PlayerStatus& s) { s.muted = true; }},
      {"same mute", PlayerStatus{}, Mute{false}, false, [](PlayerStatus&) {}},
      {"media title fills an empty title", untitled, MediaTitle{"clip.mkv"}, true,
       [](PlayerStatus& s) { s.title = "clip.mkv"; }},
      {"media title keeps a given title", playing(), MediaTitle{"clip.mkv"}, false, [](PlayerStatus&) {}},
      {"media title in stream mode sets the stream title", playing("stream"), MediaTitle{"Live"}, true,
       [](PlayerStatus& s) { s.stream_title = "Live"; }},
      {"same media title in stream mode", stream, MediaTitle{"Radio 1"}, false, [](PlayerStatus&) {}},
      {"icy title switches to stream", playing("music"), IcyTitle{"Song"}, true,
       [](PlayerStatus& s) {
         s.stream_title = "Song";
         s.media_type = "stream";
       }},
      {"icy title equal to the stream title, not yet a stream", [] {
         // The lambda is called on the spot to build a start used by this row alone. The title
         // brings nothing new, so media_type must stay "music", although a different title would
         // have switched it to "stream".
         PlayerStatus s = playing("music");
         s.stream_title = "Song";
         return s;
       }(),
       IcyTitle{"Song"}, false, [](PlayerStatus&) {}},
      {"metadata artist and genre", playing(), Metadata{"B", "H", std::nullopt}, true,
       [](PlayerStatus& s) {
         s.artist = "B";
         s.genre = "H";
       }},
      {"metadata equal to the status", playing(), Metadata{"A", "G", std::nullopt}, false, [](PlayerStatus&) {}},
      {"metadata title becomes the stream title", playing("music"), Metadata{std::nullopt, std::nullopt, "Now"}, true,
       [](PlayerStatus& s) {
         s.stream_title = "Now";
         s.media_type = "stream";
       }},
      {"normal end keeps duration and error", [] {
         // The error is set beforehand so the row can show that a normal end leaves it in place.
         PlayerStatus s = playing("stream");
         s.stream_title = "x";
         s.error = "Afspeelfout";
         return s;
       }(),
       EndFile{kEndFileEof, 0}, true,
       [](PlayerStatus& s) {
         s.state = PlaybackState::Stopped;
         s.position = 0;
         // Neither duration nor error is named here, so 100 and "Afspeelfout" must still be there
         // afterwards.
         s.media_type = s.title = s.artist = s.genre = s.stream_title = "";
       }},
      {"error end keeps texts and position", playing(), EndFile{kEndFileError, -13}, true,
       [](PlayerStatus& s) {
         s.state = PlaybackState::Stopped;
         // Code -13 adds its description after the colon; code 0 in the next row has none to add
         // and leaves the bare word.
         s.error = "Afspeelfout: loading failed";
       }},
      {"error end with code 0", playing(), EndFile{kEndFileError, 0}, true,
       [](PlayerStatus& s) {
         s.state = PlaybackState::Stopped;
         s.error = "Afspeelfout";
       }},
      {"stop end changes nothing", playing(), EndFile{2, 0}, false, [](PlayerStatus&) {}},
      {"redirect end changes nothing", playing(), EndFile{5, 0}, false, [](PlayerStatus&) {}},
  };
}

// The return value and the whole status are checked separately, so a row fails both for a wrong
// field and for a wrong decision to publish. EXPECT rather than ASSERT lets the remaining rows run
// after a failure, and the trace names the row.
TEST(StatusReducer, AppliesEventsAsTheTableSays) {
  for (auto& c : cases()) {
    SCOPED_TRACE(c.name);
    PlayerStatus actual = c.before;
    PlayerStatus expected = c.before;
    c.expected_change(expected);
    EXPECT_EQ(apply_mpv_event(actual, c.event), c.publishes);
    EXPECT_EQ(actual, expected);
  }
}

// Events of files that a start or a stop of the player's own has made past ones are left out;
// pause, volume and mute belong to the player and always count.
TEST(StatusReducer, EventsOfPastFilesAreLeftOut) {
  // The first number of a FileEvent is the file it belongs to; 0 means that no file had started
  // yet.
  FileGeneration files;
  const FileEvent end_of_first{1, EndFile{kEndFileEof, 0}};
  EXPECT_FALSE(files.is_stale(end_of_first));  // nothing is past before the first retirement
  EXPECT_FALSE(files.is_stale({0, Volume{50}}));
  files.started(1);
  files.started(2);  // libmpv went on to a second file of its own (a redirect, say)
  // Only file 1 is named, yet file 2 had already started by then, so the rows expect both to be
  // past. File 3 is the first whose events count again.
  files.retire_through(1);
  struct Row {
    const char* name;
    FileEvent event;
    bool stale;
  };
  // Number 1 appears with both outcomes: its end is stale while its pause is not, so the kind of
  // event decides as well as the number.
  const Row rows[] = {
      {"end of the first file", end_of_first, true},
      {"error of the second file", {2, EndFile{kEndFileError, -13}}, true},
      {"position of the second file", {2, TimePos{5}}, true},
      {"before any file", {0, MediaTitle{"x"}}, true},
      {"start of the next file", {3, StartFile{}}, false},
      {"title of the next file", {3, MediaTitle{"Film"}}, false},
      {"pause", {1, Pause{true}}, false},
      {"volume", {1, Volume{40}}, false},
      {"mute", {2, Mute{true}}, false},
  };
  for (const Row& row : rows) EXPECT_EQ(files.is_stale(row.event), row.stale) << row.name;
}

// A code that libmpv does not know, such as -9999, must still give a readable text.
TEST(StatusReducer, ErrorTexts) {
  EXPECT_EQ(playback_error_text(0), "Afspeelfout");
  EXPECT_EQ(playback_error_text(-13), "Afspeelfout: loading failed");
  EXPECT_EQ(playback_error_text(-16), "Afspeelfout: no audio or video data played");
  EXPECT_EQ(playback_error_text(-9999), "Afspeelfout: unknown error");
}

}  // namespace
}  // namespace corvella
