/*
 * Builds libmpv event records by hand and checks what translate_mpv_event makes of them, with no
 * player running. Helpers wrap a value in the nested records that libmpv would deliver, and the
 * tests read the result as an optional variant: no value means the event is dropped, and std::get
 * throws if another kind of event comes back. The records only point at one another, so whatever a
 * record points at has to stay alive until the translation returns.
 */
#include <gtest/gtest.h>
#include <mpv/client.h>

#include <vector>

#include "player/event_pump.hpp"

namespace corvella {
namespace {

using namespace mpv_events;

std::optional<InternalMpvEvent> property(const char* name, mpv_format format, void* data) {
  mpv_event_property p{name, format, data};
  mpv_event e{};
  e.event_id = MPV_EVENT_PROPERTY_CHANGE;
  e.data = &p;
  return translate_mpv_event(e);
}

std::optional<InternalMpvEvent> text_property(const char* name, const char* text) {
  // For MPV_FORMAT_STRING the data is a pointer to a char pointer, hence the address of this
  // local. A null text therefore still gives non-null data, with the null one level further down.
  char* value = const_cast<char*>(text);
  return property(name, MPV_FORMAT_STRING, &value);
}

// A metadata node map built from key/value pairs.
struct NodeMap {
  std::vector<char*> keys;
  std::vector<mpv_node> values;
  mpv_node_list list{};
  mpv_node node{};

  NodeMap(std::initializer_list<std::pair<const char*, const char*>> entries) {
    for (auto& [k, v] : entries) {
      keys.push_back(const_cast<char*>(k));
      mpv_node n{};
      n.format = MPV_FORMAT_STRING;
      n.u.string = const_cast<char*>(v);
      values.push_back(n);
    }
    // The pointers are taken only after both vectors are full, since a push_back may move their
    // storage.
    list.num = static_cast<int>(keys.size());
    list.keys = keys.data();
    list.values = values.data();
    node.format = MPV_FORMAT_NODE_MAP;
    // The node points at this object's own list member, so a copied NodeMap would still refer to
    // the list of the one it was copied from.
    node.u.list = &list;
  }
};

TEST(EventTranslation, PlainEvents) {
  mpv_event e{};
  e.event_id = MPV_EVENT_START_FILE;
  EXPECT_TRUE(std::holds_alternative<StartFile>(*translate_mpv_event(e)));
  e.event_id = MPV_EVENT_FILE_LOADED;
  EXPECT_TRUE(std::holds_alternative<FileLoaded>(*translate_mpv_event(e)));
  e.event_id = MPV_EVENT_END_FILE;
  // Without an end record the event still comes through, with reason and error both 0.
  auto bare = std::get<EndFile>(*translate_mpv_event(e));
  EXPECT_EQ(bare.reason, 0);
  EXPECT_EQ(bare.error, 0);
  mpv_event_end_file end{};
  end.reason = MPV_END_FILE_REASON_ERROR;
  end.error = MPV_ERROR_LOADING_FAILED;
  e.data = &end;
  auto failed = std::get<EndFile>(*translate_mpv_event(e));
  // The plain numbers are libmpv's values for the two constants set above, so the translation
  // passes them on unchanged.
  EXPECT_EQ(failed.reason, 4);
  EXPECT_EQ(failed.error, -13);
  e.event_id = MPV_EVENT_IDLE;
  EXPECT_FALSE(translate_mpv_event(e));
}

TEST(EventTranslation, PropertiesNeedTheirFormatAndData) {
  double d = 12.5;
  int flag = 1;
  EXPECT_EQ(std::get<TimePos>(*property("time-pos", MPV_FORMAT_DOUBLE, &d)).value, 12.5);
  EXPECT_EQ(std::get<Duration>(*property("duration", MPV_FORMAT_DOUBLE, &d)).value, 12.5);
  EXPECT_EQ(std::get<Volume>(*property("volume", MPV_FORMAT_DOUBLE, &d)).value, 12.5);
  EXPECT_TRUE(std::get<Pause>(*property("pause", MPV_FORMAT_FLAG, &flag)).paused);
  EXPECT_TRUE(std::get<Mute>(*property("mute", MPV_FORMAT_FLAG, &flag)).muted);
  EXPECT_FALSE(property("eof-reached", MPV_FORMAT_FLAG, &flag));  // libmpv ends the file itself
  EXPECT_FALSE(property("time-pos", MPV_FORMAT_NONE, nullptr));       // the value went away
  // The data is a double; reading its bytes as an integer would give a nonsense position, so a
  // known name alone is not enough.
  EXPECT_FALSE(property("time-pos", MPV_FORMAT_INT64, &d));          // other format
  EXPECT_FALSE(property("Time-Pos", MPV_FORMAT_DOUBLE, &d));         // names are case-sensitive
  EXPECT_FALSE(property("speed", MPV_FORMAT_DOUBLE, &d));
  EXPECT_FALSE(property(nullptr, MPV_FORMAT_DOUBLE, &d));
  EXPECT_FALSE(property("time-pos\xff", MPV_FORMAT_DOUBLE, &d));
  mpv_event e{};
  e.event_id = MPV_EVENT_PROPERTY_CHANGE;
  EXPECT_FALSE(translate_mpv_event(e));  // no property record
}

TEST(EventTranslation, TitlesAreTrimmedAndChecked) {
  EXPECT_EQ(std::get<MediaTitle>(*text_property("media-title", "  Radio Eén  ")).text, "Radio Eén");
  // The no-break space is two bytes in UTF-8, so trimming has to know more than ASCII white space.
  EXPECT_EQ(std::get<IcyTitle>(*text_property("icy-title", "\u00a0Song\t")).text, "Song");
  EXPECT_FALSE(text_property("media-title", "    "));
  // The byte c3 opens a two-byte sequence that the space cannot complete; the whole title is
  // refused, not repaired.
  EXPECT_FALSE(text_property("icy-title", "bad \xc3 utf8"));
  EXPECT_FALSE(text_property("media-title", nullptr));
}

// libmpv's fallback title of a file without one is the last part of its URL, query included.
TEST(EventTranslation, AMediaTitleThatIsTheFileNameIsNoTitle) {
  char* fallback = const_cast<char*>("stream?static=true&ApiKey=secret");
  mpv_event_property p{"media-title", MPV_FORMAT_STRING, &fallback};
  mpv_event e{};
  e.event_id = MPV_EVENT_PROPERTY_CHANGE;
  e.data = &p;
  EXPECT_FALSE(translate_mpv_event(e, "stream?static=true&ApiKey=secret"));
  // The same text counts as a title when the file name passed in differs: the comparison decides,
  // not the look of the text.
  EXPECT_EQ(std::get<MediaTitle>(*translate_mpv_event(e, "other")).text, "stream?static=true&ApiKey=secret");
  char* title = const_cast<char*>("Dune");
  // The event still points at p, so changing p.data is enough to change what is translated.
  p.data = &title;
  EXPECT_EQ(std::get<MediaTitle>(*translate_mpv_event(e, "stream?static=true")).text, "Dune");
}

TEST(EventTranslation, MetadataMap) {
  // Keys match whatever their case, and of the two artists the later one stands, trimmed to
  // "second". A plain "title" key does not fill the title.
  NodeMap dup{{"ARTIST", "first"}, {"Artist", " second "}, {"genre", "Jazz"}, {"title", "ignored"}};
  auto m = std::get<Metadata>(*property("metadata", MPV_FORMAT_NODE, &dup.node));
  EXPECT_EQ(m.artist, "second");
  EXPECT_EQ(m.genre, "Jazz");
  EXPECT_EQ(m.title, std::nullopt);

  // Both stream keys can fill the title. A blank or badly encoded value leaves just its own field
  // unset and does not spoil the others.
  NodeMap icy{{"icy-title", "Now playing"}, {"StreamTitle", "Later"}, {"artist", "  "}, {"genre", "\xff"}};
  auto i = std::get<Metadata>(*property("metadata", MPV_FORMAT_NODE, &icy.node));
  EXPECT_EQ(i.title, "Later");
  EXPECT_EQ(i.artist, std::nullopt);
  EXPECT_EQ(i.genre, std::nullopt);

  // A map that fills no field gives no event at all, rather than a Metadata with nothing in it.
  NodeMap only_title{{"title", "x"}};
  EXPECT_FALSE(property("metadata", MPV_FORMAT_NODE, &only_title.node));
  NodeMap empty{};
  EXPECT_FALSE(property("metadata", MPV_FORMAT_NODE, &empty.node));

  // The zeroed node has a null list, so it must be turned down by its format before any entry is
  // read.
  mpv_node not_a_map{};
  not_a_map.format = MPV_FORMAT_NODE_ARRAY;
  EXPECT_FALSE(property("metadata", MPV_FORMAT_NODE, &not_a_map));
}

}  // namespace
}  // namespace corvella
