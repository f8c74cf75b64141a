// The library methods against a library loaded from the fake Jellyfin server: request text in,
// exact answer text out. Each test starts a fresh server state, so Kodi ids count from 1 in the
// order in which the requests of the test first list the items.
#include <gtest/gtest.h>

#include <vector>

#include "library_fixture.hpp"

namespace corvella {
namespace {

using test::Exchange;
using test::jellyfin_item;

// The artwork URLs of an item whose primary image is its own.
std::string primary(const std::string& id, const std::string& size) {
  // "$B" stays in the text here and becomes the server's base URL only in LibraryRpc::answer, so
  // these helpers need no running server.
  return "$B/Items/" + id + "/Images/Primary?" + size + "&quality=85";
}
// The three shapes differ in ratio: 2:3 for posters, 16:9 for thumbs and 1:1 for music. The URLs
// are expected even for items without an image tag.
std::string poster(const std::string& id) { return primary(id, "fillWidth=320&fillHeight=480"); }
std::string thumb(const std::string& id) { return primary(id, "fillWidth=480&fillHeight=270"); }
std::string square(const std::string& id) { return primary(id, "fillWidth=300&fillHeight=300"); }
// Expected when the item lists a backdrop image of its own, or for an episode whose parent has
// one.
std::string backdrop(const std::string& id) { return "$B/Items/" + id + "/Images/Backdrop/0?maxWidth=1920&quality=85"; }
// The stand-by for items without a backdrop: their primary image by width, with no height given.
std::string no_backdrop(const std::string& id) { return "$B/Items/" + id + "/Images/Primary?maxWidth=1280&quality=85"; }

class LibraryMethods : public ::testing::Test {
 protected:
  // Runs the exchanges in the order given, which matters because the first listing of an item
  // fixes its id. The whole answer text is compared, so the order of members and the way numbers
  // are written count as well.
  void check(const std::vector<Exchange>& exchanges) {
    for (const Exchange& e : exchanges) {
      EXPECT_EQ(rpc_.rpc(e.method, e.params), rpc_.answer(e.result)) << e.method << " " << e.params;
    }
  }

  // The values of `key` in the records of a list answer's `list`.
  std::vector<std::int64_t> ids(const std::string& method, const std::string& params, const std::string& list,
                                const std::string& key) {
    // A missing list or key throws from at() and fails the test, so a shorter result can't be
    // mistaken for an answer with fewer records.
    std::vector<std::int64_t> out;
    const Json result = rpc_.result(method, params);
    for (const Json& record : result.at(list)) out.push_back(record.at(key).get<std::int64_t>());
    return out;
  }

  test::LibraryRpc rpc_;
};

// --- movies ---

// Stored in letter order, as the client sorts them: Alien, Brazil, Casablanca. Dune is only
// among the newest.
test::FakeLibrary movie_library() {
  test::FakeLibrary library;
  // The values lie on both sides of the rounding and watched limits. Ticks are tenths of a
  // microsecond, so 72000000000 is 7200 s, while one tick less is cut to 7199 and 5999999 to 0.
  // Alien at 90.0 percent counts as played, Brazil at 89.9 doesn't. Alien's genres also carry
  // blanks and an empty entry, which the answer must clean up to "Horror" and "Sci-Fi".
  library.movies = Json::array({
      jellyfin_item("m-a", "Alien", "Movie",
                    {{"Overview", "Space."},
                     {"Genres", {" Horror ", "", "Sci-Fi"}},
                     {"ProductionYear", 1979},
                     {"CommunityRating", 7.2},
                     {"RunTimeTicks", 72000000000},
                     {"UserData", {{"PlayedPercentage", 90.0}}},
                     {"ImageTags", {{"Primary", "p"}}},
                     {"BackdropImageTags", {"b"}}}),
      jellyfin_item("m-b", "Brazil", "Movie", {{"RunTimeTicks", 71999999999}, {"UserData", {{"PlayedPercentage", 89.9}}}}),
      jellyfin_item("m-c", "Casablanca", "Movie", {{"CommunityRating", 6.5}, {"RunTimeTicks", 5999999}}),
  });
  // Casablanca is in both lists, which is how the tests see that a movie keeps one id.
  library.latest_movies = Json::array({jellyfin_item("m-d", "Dune", "Movie"), library.movies[2]});
  return library;
}

std::string alien(int id) {
  // The rating 7.2 passes through a 32-bit float and is then written with double precision, which
  // gives 7.199999809265137. A played movie has "playcount" 1 and a resume position of 0.0, not
  // the 90 percent point.
  return R"({"art":{"fanart":")" + backdrop("m-a") + R"(","poster":")" + poster("m-a") + R"(","thumb":")" +
         thumb("m-a") + R"("},"fanart":")" + backdrop("m-a") +
         R"(","file":"jellyfin://movie/m-a","genre":["Horror","Sci-Fi"],"label":"Alien","movieid":)" +
         std::to_string(id) +
         R"(,"originaltitle":"Alien","playcount":1,"plot":"Space.","rating":7.199999809265137,)"
         R"("resume":{"position":0.0,"total":7200.0},"runtime":7200,"thumbnail":")" +
         thumb("m-a") + R"(","title":"Alien","year":1979})";
}

// A movie without overview, genres, rating, year or images of its own, optionally without "resume".
std::string plain_movie(const std::string& jellyfin_id, const std::string& name, int id, std::string_view extra,
                        int runtime, bool resume = true) {
  // Missing data appears as an empty or zero value and is never left out: no genres give [], no
  // year gives 0. `extra` carries the members that sort between "originaltitle" and "resume" and
  // must end with a comma. Without `resume` that member disappears together with its own comma, so
  // the text stays valid.
  return R"({"art":{"fanart":")" + no_backdrop(jellyfin_id) + R"(","poster":")" + poster(jellyfin_id) +
         R"(","thumb":")" + thumb(jellyfin_id) + R"("},"fanart":")" + no_backdrop(jellyfin_id) +
         R"(","file":"jellyfin://movie/)" + jellyfin_id + R"(","genre":[],"label":")" + name +
         R"(","movieid":)" + std::to_string(id) + R"(,"originaltitle":")" + name + R"(",)" + std::string(extra) +
         (resume ? R"("resume":{"position":0.0,"total":)" + std::to_string(runtime) + ".0}," : "") +
         R"("runtime":)" + std::to_string(runtime) + R"(,"thumbnail":")" + thumb(jellyfin_id) + R"(","title":")" +
         name + R"(","year":0})";
}

std::string brazil(int id) {
  // At 89.9 percent the movie isn't counted as played, and 71999999999 ticks are cut to 7199
  // seconds, not rounded up.
  return plain_movie("m-b", "Brazil", id, R"("playcount":0,"plot":"","rating":0.0,)", 7199);
}
std::string casablanca(int id, bool resume = true) {
  // 5999999 ticks are less than one second, so the runtime is 0 and the resume total 0.0.
  return plain_movie("m-c", "Casablanca", id, R"("playcount":0,"plot":"","rating":6.5,)", 0, resume);
}
std::string dune(int id) {
  // Without "resume", as this movie is expected only in the list of the newest.
  return plain_movie("m-d", "Dune", id, R"("playcount":0,"plot":"","rating":0.0,)", 0, false);
}

TEST_F(LibraryMethods, MovieListsAndDetails) {
  rpc_.serve(movie_library());
  // The first request numbers the three movies in list order. Dune then gets 4 from the newest
  // movies while Casablanca keeps 3, and the later exchanges rely on these ids.
  const std::string all = alien(1) + "," + brazil(2) + "," + casablanca(3);
  // Limits are clamped to the list: start 5 with a huge end gives 3 to 3, and start 2 with end 1
  // gives an empty slice at 1. Negative values count as not given, and asking for properties or
  // sorting changes nothing. An id may be an integer or a string such as "2" or "+2", by name or
  // by position. 2.0, " 2" and unknown or missing ids give an empty record, not an error.
  check({
      {"VideoLibrary.GetMovies", "", R"({"limits":{"end":3,"start":0,"total":3},"movies":[)" + all + "]}"},
      // The newest: no "resume"; a movie of both lists keeps its id.
      {"VideoLibrary.GetRecentlyAddedMovies", R"({"properties":["title"]})",
       R"({"limits":{"end":2,"start":0,"total":2},"movies":[)" + dune(4) + "," + casablanca(3, false) + "]}"},
      // "end" is the index past the last record, in the request as in the answer.
      {"VideoLibrary.GetMovies", R"({"limits":{"start":1,"end":2}})",
       R"({"limits":{"end":2,"start":1,"total":3},"movies":[)" + brazil(2) + "]}"},
      {"VideoLibrary.GetMovies", R"({"limits":{"start":2,"end":1}})",
       R"({"limits":{"end":1,"start":1,"total":3},"movies":[]})"},
      {"VideoLibrary.GetMovies", R"([{"properties":["title"]},{"limits":{"start":2}}])",
       R"({"limits":{"end":3,"start":2,"total":3},"movies":[)" + casablanca(3) + "]}"},
      {"VideoLibrary.GetMovies", R"({"limits":{"start":5,"end":18446744073709551615}})",
       R"({"limits":{"end":3,"start":3,"total":3},"movies":[]})"},
      {"VideoLibrary.GetMovies", R"({"limits":{"start":-1,"end":-1},"sort":{"method":"year"}})",
       R"({"limits":{"end":3,"start":0,"total":3},"movies":[)" + all + "]}"},
      {"VideoLibrary.GetRecentlyAddedMovies", R"({"limits":{"start":0,"end":1}})",
       R"({"limits":{"end":1,"start":0,"total":2},"movies":[)" + dune(4) + "]}"},

      {"VideoLibrary.GetMovieDetails", R"({"movieid":2})", R"({"moviedetails":)" + brazil(2) + "}"},
      {"VideoLibrary.GetMovieDetails", R"({"movieid":"2","properties":["plot"]})", R"({"moviedetails":)" + brazil(2) + "}"},
      {"VideoLibrary.GetMovieDetails", R"({"movieid":"+2"})", R"({"moviedetails":)" + brazil(2) + "}"},
      {"VideoLibrary.GetMovieDetails", "[2]", R"({"moviedetails":)" + brazil(2) + "}"},
      {"VideoLibrary.GetMovieDetails", R"(["2"])", R"({"moviedetails":)" + brazil(2) + "}"},
      {"VideoLibrary.GetMovieDetails", R"({"movieid":2.0})", R"({"moviedetails":{}})"},
      {"VideoLibrary.GetMovieDetails", R"({"movieid":" 2"})", R"({"moviedetails":{}})"},
      {"VideoLibrary.GetMovieDetails", R"({"movie":2})", R"({"moviedetails":{}})"},
      {"VideoLibrary.GetMovieDetails", "{}", R"({"moviedetails":{}})"},
      {"VideoLibrary.GetMovieDetails", "[]", R"({"moviedetails":{}})"},
      {"VideoLibrary.GetMovieDetails", "", R"({"moviedetails":{}})"},
      {"VideoLibrary.GetMovieDetails", R"({"movieid":0})", R"({"moviedetails":{}})"},
      {"VideoLibrary.GetMovieDetails", R"({"movieid":999999})", R"({"moviedetails":{}})"},
      // Known from the newest movies only: not in the movie list.
      {"VideoLibrary.GetMovieDetails", R"({"movieid":4})", R"({"moviedetails":{}})"},
  });
  EXPECT_EQ(rpc_.view_requests(), 1u) << "the library is loaded once";
}

TEST_F(LibraryMethods, AListingNumbersEveryMovieBeforeItTakesItsSlice) {
  rpc_.serve(movie_library());
  // "total" counts the whole list even when the slice is shorter, and the slice has no influence
  // on which ids are given out.
  check({
      {"VideoLibrary.GetMovies", R"({"limits":{"start":0,"end":1}})",
       R"({"limits":{"end":1,"start":0,"total":3},"movies":[)" + alien(1) + "]}"},
      // Casablanca was numbered by that listing, outside its slice.
      {"VideoLibrary.GetMovieDetails", R"({"movieid":3})", R"({"moviedetails":)" + casablanca(3) + "}"},
  });
}

TEST_F(LibraryMethods, ARatingBeyondTheFloatRangeIsNull) {
  test::FakeLibrary library;
  // The largest 32-bit float is about 3.4e38, so 1e39 becomes infinity. JSON has no way to write
  // that, and the value is sent as null.
  library.movies = Json::array({jellyfin_item("m-x", "Xanadu", "Movie", {{"CommunityRating", 1e39}})});
  rpc_.serve(library);
  const Json movies = rpc_.result("VideoLibrary.GetMovies").at("movies");
  ASSERT_EQ(movies.size(), 1u);
  EXPECT_TRUE(movies[0].at("rating").is_null()) << movies[0].at("rating");
}

TEST_F(LibraryMethods, AnEmptyOrUnreachableLibraryGivesEmptyAnswers) {
  // One table serves both situations, as a caller must get the same answers from a failed load as
  // from an empty library. Id 1 is asked for although nothing was ever numbered, so the detail
  // requests have to cope with an unknown id.
  const std::vector<Exchange> empty = {
      {"VideoLibrary.GetMovies", R"({"limits":{"start":0,"end":50}})",
       R"({"limits":{"end":0,"start":0,"total":0},"movies":[]})"},
      {"VideoLibrary.GetRecentlyAddedMovies", "", R"({"limits":{"end":0,"start":0,"total":0},"movies":[]})"},
      {"VideoLibrary.GetTVShows", "", R"({"limits":{"end":0,"start":0,"total":0},"tvshows":[]})"},
      {"AudioLibrary.GetArtists", "", R"({"artists":[],"limits":{"end":0,"start":0,"total":0}})"},
      {"AudioLibrary.GetAlbums", "", R"({"albums":[],"limits":{"end":0,"start":0,"total":0}})"},
      {"AudioLibrary.GetRecentlyAddedAlbums", "", R"({"albums":[],"limits":{"end":0,"start":0,"total":0}})"},
      {"VideoLibrary.GetMovieDetails", R"({"movieid":1})", R"({"moviedetails":{}})"},
      {"VideoLibrary.GetTVShowDetails", R"({"tvshowid":1})", R"({"tvshowdetails":{}})"},
      {"VideoLibrary.GetSeasons", R"({"tvshowid":1})", R"({"limits":{"end":0,"start":0,"total":0},"seasons":[]})"},
      {"VideoLibrary.GetEpisodes", R"({"tvshowid":1})", R"({"episodes":[],"limits":{"end":0,"start":0,"total":0}})"},
      {"VideoLibrary.GetEpisodeDetails", R"({"episodeid":1})", R"({"episodedetails":{}})"},
  };
  // The server refuses the views: the load fails and the cache stays empty.
  rpc_.server_.on("GET", "/Users/u1/Views", test::FakeResponse::text("down", 503));
  // A refused load isn't reported as an error: each request still gets a normal result.
  check(empty);
  // A library without movies or series is loaded anew by each list request.
  rpc_.serve({});
  // Forgets the views requests of the failed run, so that the count below covers the second run
  // alone.
  rpc_.server_.clear_requests();
  check(empty);
  // The six list requests each load the library once. The five requests by id add no load of their
  // own.
  EXPECT_EQ(rpc_.view_requests(), 6u);
}

// --- series ---

test::FakeLibrary series_library() {
  test::FakeLibrary library;
  // Babylon 5 has every optional member and Columbo none, so the pair covers the filled and the
  // default form of a series record.
  library.series = Json::array({
      jellyfin_item("s-b", "Babylon 5", "Series",
                    {{"Overview", "Station."},
                     {"Genres", {"Sci-Fi"}},
                     {"ProductionYear", 1993},
                     {"CommunityRating", 8.5},
                     {"ImageTags", {{"Primary", "p"}}},
                     {"BackdropImageTags", {"b"}}}),
      jellyfin_item("s-c", "Columbo", "Series"),
  });
  return library;
}

// The episodes of Babylon 5 in the server's order.
test::FakeResponse babylon_episodes() {
  // Fixes the type, so that the entries below show only what differs between the episodes.
  auto episode = [](std::string id, std::string name, Json extra) {
    return jellyfin_item(std::move(id), std::move(name), "Episode", std::move(extra));
  };
  // Each entry covers one way of numbering. Pilot has neither season nor number and is treated as
  // 1x01, Third has only a season and becomes 3x01, Special belongs to season 0, and Long has a
  // number wider than two digits. The order isn't sorted by season, which makes it visible whether
  // a listing keeps the server's order. Midnight has no backdrop and borrows the one of its
  // series.
  return test::FakeResponse::json(
      {{"Items", Json::array({
                     episode("e1", "Midnight",
                             {{"ParentIndexNumber", 1},
                              {"IndexNumber", 5},
                              {"Overview", "Night."},
                              {"CommunityRating", 7.2},
                              {"RunTimeTicks", 36000000000},
                              {"UserData", {{"PlayedPercentage", 90.0}}},
                              {"ImageTags", {{"Primary", "p"}}},
                              {"ParentBackdropItemId", "s-b"}}),
                     episode("e2", "Pilot", Json::object()),
                     episode("e3", "Special", {{"ParentIndexNumber", 0}, {"IndexNumber", 2}}),
                     episode("e4", "Long", {{"ParentIndexNumber", 10}, {"IndexNumber", 123}}),
                     episode("e5", "Third", {{"ParentIndexNumber", 3}}),
                 })}});
}

std::string babylon(int id) {
  // The series record has 0 for both "episode" and "watchedepisodes". Only the season records
  // carry a real episode count.
  return R"({"art":{"fanart":")" + backdrop("s-b") + R"(","poster":")" + poster("s-b") + R"(","thumb":")" +
         thumb("s-b") + R"("},"episode":0,"fanart":")" + backdrop("s-b") +
         R"(","file":"jellyfin://show/s-b","genre":["Sci-Fi"],"label":"Babylon 5","originaltitle":"Babylon 5",)"
         R"("plot":"Station.","rating":8.5,"thumbnail":")" +
         thumb("s-b") + R"(","title":"Babylon 5","tvshowid":)" + std::to_string(id) +
         R"(,"watchedepisodes":0,"year":1993})";
}

std::string columbo(int id) {
  // Without a backdrop the fanart falls back to the primary image. Plot, rating and year take
  // their empty values.
  return R"({"art":{"fanart":")" + no_backdrop("s-c") + R"(","poster":")" + poster("s-c") + R"(","thumb":")" +
         thumb("s-c") + R"("},"episode":0,"fanart":")" + no_backdrop("s-c") +
         R"(","file":"jellyfin://show/s-c","genre":[],"label":"Columbo","originaltitle":"Columbo",)"
         R"("plot":"","rating":0.0,"thumbnail":")" +
         thumb("s-c") + R"(","title":"Columbo","tvshowid":)" + std::to_string(id) + R"(,"watchedepisodes":0,"year":0})";
}

// A season of Babylon 5 (artwork "" when the series is not in the library).
std::string season(int number, int episodes, int season_id, int show_id, bool art = true) {
  // A season has no images of its own and shows those of its series. When the series can't be
  // found the members remain, with empty strings.
  const std::string p = art ? poster("s-b") : "";
  const std::string f = art ? backdrop("s-b") : "";
  // The poster serves as "thumb" and "thumbnail" too, unlike in movie and series records.
  // "watchedepisodes" stays 0 even for season 1, although Midnight counts as played.
  return R"({"art":{"fanart":")" + f + R"(","poster":")" + p + R"(","thumb":")" + p + R"("},"episode":)" +
         std::to_string(episodes) + R"(,"fanart":")" + f + R"(","label":"Seizoen )" + std::to_string(number) +
         R"(","season":)" + std::to_string(number) + R"(,"seasonid":)" + std::to_string(season_id) +
         R"(,"thumbnail":")" + p + R"(","tvshowid":)" + std::to_string(show_id) + R"(,"watchedepisodes":0})";
}

// "tvshowid" is only in the records of episode lists: pass 0 for the details record.
std::string midnight(int id, int show_id) {
  // The label pads the episode to two digits but not the season, giving "1x05". The fanart is the
  // series' backdrop while poster and thumb are the episode's own, and 36000000000 ticks are 3600
  // seconds. The "tvshowid" member comes last, so it can be left out together with its leading
  // comma.
  return R"({"art":{"fanart":")" + backdrop("s-b") + R"(","poster":")" + poster("e1") + R"(","thumb":")" +
         thumb("e1") + R"("},"episode":5,"episodeid":)" + std::to_string(id) + R"(,"fanart":")" + backdrop("s-b") +
         R"(","file":"jellyfin://episode/e1","label":"1x05. Midnight","playcount":1,"plot":"Night.",)"
         R"("rating":7.199999809265137,"runtime":3600,"season":1,"thumbnail":")" +
         thumb("e1") + R"(","title":"Midnight")" + (show_id ? R"(,"tvshowid":)" + std::to_string(show_id) : "") +
         "}";
}

std::string pilot(int id, int show_id) {
  // Season and episode are both 1 here though the server sent neither. With no parent backdrop
  // either, the fanart is the episode's own primary image.
  return R"({"art":{"fanart":")" + no_backdrop("e2") + R"(","poster":")" + poster("e2") + R"(","thumb":")" +
         thumb("e2") + R"("},"episode":1,"episodeid":)" + std::to_string(id) + R"(,"fanart":")" + no_backdrop("e2") +
         R"(","file":"jellyfin://episode/e2","label":"1x01. Pilot","playcount":0,"plot":"","rating":0.0,)"
         R"("runtime":0,"season":1,"thumbnail":")" +
         thumb("e2") + R"(","title":"Pilot","tvshowid":)" + std::to_string(show_id) + "}";
}

TEST_F(LibraryMethods, SeriesSeasonsAndEpisodes) {
  rpc_.serve(series_library());
  rpc_.serve_episodes("s-b", babylon_episodes());
  const std::string no_episodes = R"({"episodes":[],"limits":{"end":0,"start":0,"total":0}})";
  // The order of the requests fixes the ids: the series get 1 and 2, the seasons of Babylon 5 get
  // 3 to 6 in ascending number, and the episodes start at 7. Season 1 counts two episodes,
  // Midnight and Pilot, because Pilot has no season of its own. A request without a known series
  // gets an empty list, even if it names a season.
  check({
      {"VideoLibrary.GetTVShows", "",
       R"({"limits":{"end":2,"start":0,"total":2},"tvshows":[)" + babylon(1) + "," + columbo(2) + "]}"},
      {"VideoLibrary.GetTVShows", R"({"limits":{"start":0,"end":1}})",
       R"({"limits":{"end":1,"start":0,"total":2},"tvshows":[)" + babylon(1) + "]}"},
      {"VideoLibrary.GetTVShowDetails", R"({"tvshowid":2})", R"({"tvshowdetails":)" + columbo(2) + "}"},
      {"VideoLibrary.GetTVShowDetails", R"({"tvshowid":"2"})", R"({"tvshowdetails":)" + columbo(2) + "}"},
      {"VideoLibrary.GetTVShowDetails", "[1]", R"({"tvshowdetails":)" + babylon(1) + "}"},
      {"VideoLibrary.GetTVShowDetails", R"({"tvshowid":99})", R"({"tvshowdetails":{}})"},
      {"VideoLibrary.GetTVShowDetails", "", R"({"tvshowdetails":{}})"},

      // Seasons in ascending number, season 0 included; episodes without a season are season 1.
      {"VideoLibrary.GetSeasons", R"({"tvshowid":1})",
       R"({"limits":{"end":4,"start":0,"total":4},"seasons":[)" + season(0, 1, 3, 1) + "," + season(1, 2, 4, 1) +
           "," + season(3, 1, 5, 1) + "," + season(10, 1, 6, 1) + "]}"},
      {"VideoLibrary.GetSeasons", R"({"tvshowid":"1","limits":{"start":1,"end":3}})",
       R"({"limits":{"end":3,"start":1,"total":4},"seasons":[)" + season(1, 2, 4, 1) + "," + season(3, 1, 5, 1) + "]}"},
      {"VideoLibrary.GetSeasons", R"({"tvshowid":99})", R"({"limits":{"end":0,"start":0,"total":0},"seasons":[]})"},
      {"VideoLibrary.GetSeasons", "", R"({"limits":{"end":0,"start":0,"total":0},"seasons":[]})"},

      {"VideoLibrary.GetEpisodes", R"({"tvshowid":1,"season":1})",
       R"({"episodes":[)" + midnight(7, 1) + "," + pilot(8, 1) + R"(],"limits":{"end":2,"start":0,"total":2}})"},
      {"VideoLibrary.GetEpisodes", R"({"tvshowid":1,"season":1,"limits":{"start":1}})",
       R"({"episodes":[)" + pilot(8, 1) + R"(],"limits":{"end":2,"start":1,"total":2}})"},
      {"VideoLibrary.GetEpisodes", R"({"tvshowid":1,"season":2})", no_episodes},
      {"VideoLibrary.GetEpisodes", R"({"season":1})", no_episodes},
      {"VideoLibrary.GetEpisodes", R"({"tvshowid":99})", no_episodes},

      {"VideoLibrary.GetEpisodeDetails", R"({"episodeid":7})", R"({"episodedetails":)" + midnight(7, 0) + "}"},
      {"VideoLibrary.GetEpisodeDetails", R"(["7"])", R"({"episodedetails":)" + midnight(7, 0) + "}"},
      // One id sequence: a series id is no episode, an episode id no series.
      {"VideoLibrary.GetEpisodeDetails", R"({"episodeid":1})", R"({"episodedetails":{}})"},
      {"VideoLibrary.GetTVShowDetails", R"({"tvshowid":7})", R"({"tvshowdetails":{}})"},
      {"VideoLibrary.GetEpisodeDetails", R"({"episodeid":999})", R"({"episodedetails":{}})"},
      {"VideoLibrary.GetEpisodeDetails", "", R"({"episodedetails":{}})"},
  });
  // A season filter that is no non-negative integer filters nothing; every episode in the
  // server's order, numbered after the ones listed before.
  for (const char* params : {R"({"tvshowid":1})", R"({"tvshowid":1,"season":"2"})", R"({"tvshowid":1,"season":-1})",
                             R"({"tvshowid":1,"season":2.0})", R"([1,{"season":1}])"}) {
    // The string "2" is no season filter although a string is accepted as "tvshowid". In the
    // positional form the object in second place is no integer either. All five episodes come back
    // each time, and with the same ids, so repeating a listing never renumbers.
    EXPECT_EQ(ids("VideoLibrary.GetEpisodes", params, "episodes", "episodeid"), (std::vector<std::int64_t>{7, 8, 9, 10, 11}))
        << params;
  }
  // The seasons appear in the order the server sent the episodes, unlike in the sorted season
  // list.
  EXPECT_EQ(ids("VideoLibrary.GetEpisodes", R"({"tvshowid":1})", "episodes", "season"),
            (std::vector<std::int64_t>{1, 1, 0, 10, 3}));
  std::vector<std::string> labels;
  const Json listed = rpc_.result("VideoLibrary.GetEpisodes", R"({"tvshowid":1})");
  for (const Json& e : listed.at("episodes")) labels.push_back(e.at("label").get<std::string>());
  // Two digits are a minimum, so 123 is written in full. A missing episode number shows as 01.
  EXPECT_EQ(labels, (std::vector<std::string>{"1x05. Midnight", "1x01. Pilot", "0x02. Special", "10x123. Long",
                                              "3x01. Third"}));
  // Seasons, episodes and details of the series cost one query for the whole run.
  EXPECT_EQ(rpc_.episode_requests("s-b"), 1u);
}

TEST_F(LibraryMethods, SeasonsOfASeriesNoLongerInTheLibraryHaveNoArtwork) {
  rpc_.serve(series_library());
  rpc_.serve_episodes("s-gone", babylon_episodes());
  // The listing gives ids 1 and 2 to the two series, the second one outside the slice, so the next
  // new id is 3.
  check({{"VideoLibrary.GetTVShows", R"({"limits":{"start":0,"end":1}})",
          R"({"limits":{"end":1,"start":0,"total":2},"tvshows":[)" + babylon(1) + "]}"}});
  // Puts the id into the map directly. The result is an id that leads to a Jellyfin item while the
  // loaded library has no such series.
  const KodiId gone = rpc_.state_->id_map.get_or_create("s-gone");
  ASSERT_EQ(gone, 3);
  // The episodes can still be queried by the Jellyfin id, so the seasons are listed, only without
  // artwork. They are numbered 4 to 7 before the slice is taken, which makes season 1 number 5.
  // The details need the library record and stay empty.
  check({{"VideoLibrary.GetSeasons", R"({"tvshowid":3,"limits":{"start":1,"end":2}})",
          R"({"limits":{"end":2,"start":1,"total":4},"seasons":[)" + season(1, 2, 5, 3, false) + "]}"},
         {"VideoLibrary.GetTVShowDetails", R"({"tvshowid":3})", R"({"tvshowdetails":{}})"}});
}

// A failed episode query is not kept: the next request asks again, and once the server answers,
// its list (an empty one too) is kept for the rest of the run.
TEST_F(LibraryMethods, AFailedEpisodeQueryIsAskedAgain) {
  rpc_.serve(series_library());
  const std::string no_seasons = R"({"limits":{"end":0,"start":0,"total":0},"seasons":[]})";
  // Ids 3 to 6 hold only if no season was numbered before, so the failed and empty requests in
  // between must not use up any ids.
  const std::string seasons = R"({"limits":{"end":4,"start":0,"total":4},"seasons":[)" + season(0, 1, 3, 1) + "," +
                              season(1, 2, 4, 1) + "," + season(3, 1, 5, 1) + "," + season(10, 1, 6, 1) + "]}";
  // Parameters naming Columbo by its id. The episode request below uses them as well.
  const std::string columbo_seasons = R"({"tvshowid":2})";

  // Before any sign-in nothing is sent, and nothing is kept.
  ASSERT_EQ(rpc_.state_->id_map.get_or_create("s-b"), 1);
  // The episodes are ready to be served, so the empty answer that follows can't come from the fake
  // server.
  rpc_.serve_episodes("s-b", babylon_episodes());
  check({{"VideoLibrary.GetSeasons", R"({"tvshowid":1})", no_seasons}});
  EXPECT_EQ(rpc_.episode_requests("s-b"), 0u);
  // An "end" of 0 sets no limit, so both series are returned. This is also the request that signs
  // the client in and gives Columbo the id 2 used below.
  check({{"VideoLibrary.GetTVShows", R"({"limits":{"start":0,"end":0}})",
          R"({"limits":{"end":2,"start":0,"total":2},"tvshows":[)" + babylon(1) + "," + columbo(2) + "]}"}});

  struct Failure {
    const char* what;
    test::FakeResponse response;
  };
  // Which answers count as failures is the client's business (its own tests); two of them here.
  const Failure failures[] = {
      {"an error status", test::FakeResponse::text("down", 503)},
      {"a dropped connection", test::FakeResponse::drop()},
      {"an error status", test::FakeResponse::text("down", 503)},
  };
  // The error status comes again after the dropped connection, so a repeated failure must not be
  // remembered either.
  for (const Failure& failure : failures) {
    rpc_.serve_episodes("s-c", failure.response);
    // The client may retry a dropped connection: what counts is that each request asks anew.
    const std::size_t before = rpc_.episode_requests("s-c");
    // The caller sees a failed query as an empty list, the same as a series without episodes.
    check({{"VideoLibrary.GetSeasons", columbo_seasons, no_seasons}});
    EXPECT_GT(rpc_.episode_requests("s-c"), before) << failure.what;
  }
  // The same empty result as before, but now from a successful answer, which is what decides
  // whether it is kept.
  rpc_.serve_episodes("s-c", test::FakeResponse::json({{"Items", Json::array()}}));
  const std::size_t before = rpc_.episode_requests("s-c");
  // Four requests in two rounds, for seasons and episodes alike, share a single query.
  for (int i = 0; i < 2; ++i) {
    check({{"VideoLibrary.GetSeasons", columbo_seasons, no_seasons},
           {"VideoLibrary.GetEpisodes", columbo_seasons, R"({"episodes":[],"limits":{"end":0,"start":0,"total":0}})"}});
  }
  EXPECT_EQ(rpc_.episode_requests("s-c"), before + 1) << "an empty list is an answer, kept like any other";

  // The series asked for before the sign-in is asked for now, once.
  check({{"VideoLibrary.GetSeasons", R"({"tvshowid":1})", seasons}, {"VideoLibrary.GetSeasons", "[1]", seasons}});
  // The request before the sign-in sent nothing and kept nothing. The first of the two requests
  // just made sends the query, and the second uses its result.
  EXPECT_EQ(rpc_.episode_requests("s-b"), 1u);
}

// --- music ---

test::FakeLibrary music_library() {
  test::FakeLibrary library;
  library.artists = Json::array({
      jellyfin_item("a-1", "ABBA", "MusicArtist", {{"ImageTags", {{"Primary", "p"}}}, {"BackdropImageTags", {"b"}}}),
      jellyfin_item("a-2", "Queen", "MusicArtist"),
  });
  // Untitled has neither artist nor year, which the answer shows as an empty string and 0.
  library.albums = Json::array({
      jellyfin_item("al-1", "Arrival", "MusicAlbum",
                    {{"AlbumArtist", "ABBA"}, {"ProductionYear", 1976}, {"ImageTags", {{"Primary", "p"}}}}),
      jellyfin_item("al-2", "Untitled", "MusicAlbum"),
  });
  // Untitled is in both album lists and keeps one id, while Zeta is only among the newest and gets
  // a new one.
  library.latest_albums = Json::array({library.albums[1], jellyfin_item("al-3", "Zeta", "MusicAlbum")});
  // A movie keeps the library from being loaded anew by every request.
  library.movies = Json::array({jellyfin_item("m-a", "Alien", "Movie")});
  return library;
}

std::string album(const std::string& jellyfin_id, const std::string& title, int id, const std::string& artist,
                  int year) {
  // None of the albums has a backdrop, so the fanart is always the primary image by width. The
  // other images use the square size.
  return R"({"albumid":)" + std::to_string(id) + R"(,"art":{"fanart":")" + no_backdrop(jellyfin_id) +
         R"(","thumb":")" + square(jellyfin_id) + R"("},"artist":")" + artist + R"(","fanart":")" +
         no_backdrop(jellyfin_id) + R"(","label":")" + title + R"(","thumbnail":")" + square(jellyfin_id) +
         R"(","title":")" + title + R"(","year":)" + std::to_string(year) + "}";
}

TEST_F(LibraryMethods, ArtistsAndAlbums) {
  rpc_.serve(music_library());
  // ABBA has a backdrop and Queen below has none, so the two cover both sources of the fanart. The
  // name is given as "artist" and as "label".
  const std::string abba = R"({"art":{"fanart":")" + backdrop("a-1") + R"(","thumb":")" + square("a-1") +
                           R"("},"artist":"ABBA","artistid":1,"fanart":")" + backdrop("a-1") +
                           R"(","label":"ABBA","thumbnail":")" + square("a-1") + R"("})";
  const std::string queen = R"({"art":{"fanart":")" + no_backdrop("a-2") + R"(","thumb":")" + square("a-2") +
                            R"("},"artist":"Queen","artistid":2,"fanart":")" + no_backdrop("a-2") +
                            R"(","label":"Queen","thumbnail":")" + square("a-2") + R"("})";
  // Artists take the ids 1 and 2. The first album request returns only Untitled, yet Arrival
  // before it is numbered too, so they are 3 and 4, and Zeta follows as 5. The "artistid" filter
  // has no effect: Untitled is returned as well, though it has no artist.
  check({
      {"AudioLibrary.GetArtists", "", R"({"artists":[)" + abba + "," + queen + R"(],"limits":{"end":2,"start":0,"total":2}})"},
      {"AudioLibrary.GetAlbums", R"({"limits":{"start":1,"end":50},"properties":["genre"]})",
       R"({"albums":[)" + album("al-2", "Untitled", 4, "", 0) + R"(],"limits":{"end":2,"start":1,"total":2}})"},
      {"AudioLibrary.GetAlbums", R"({"filter":{"artistid":1}})",
       R"({"albums":[)" + album("al-1", "Arrival", 3, "ABBA", 1976) + "," + album("al-2", "Untitled", 4, "", 0) +
           R"(],"limits":{"end":2,"start":0,"total":2}})"},
      // An album of both lists keeps its id.
      {"AudioLibrary.GetRecentlyAddedAlbums", "",
       R"({"albums":[)" + album("al-2", "Untitled", 4, "", 0) + "," + album("al-3", "Zeta", 5, "", 0) +
           R"(],"limits":{"end":2,"start":0,"total":2}})"},
      {"AudioLibrary.GetArtists", R"([{"limits":{"start":1}}])",
       R"({"artists":[)" + queen + R"(],"limits":{"end":2,"start":1,"total":2}})"},
  });
  // Movies listed afterwards continue the one sequence.
  EXPECT_EQ(ids("VideoLibrary.GetMovies", "", "movies", "movieid"), (std::vector<std::int64_t>{6}));
}

TEST_F(LibraryMethods, EmptyListsAnswerAtOnceWithoutTheLibrary) {
  // The members are in alphabetical order, so this beginning fits only answers whose list name
  // sorts after "limits", such as "songs". Those with "genres" or "episodes" are written out in
  // full.
  const std::string nothing = R"({"limits":{"end":0,"start":0,"total":0},)";
  // The test never calls serve(), so these answers can't depend on library data. Limits, filters
  // and ids in the parameters make no difference to them.
  check({
      {"AudioLibrary.GetSongs", R"({"limits":{"start":0,"end":50}})", nothing + R"("songs":[]})"},
      {"AudioLibrary.GetSongs", R"({"filter":{"albumid":3}})", nothing + R"("songs":[]})"},
      {"AudioLibrary.GetGenres", "", R"({"genres":[],"limits":{"end":0,"start":0,"total":0}})"},
      {"VideoLibrary.GetGenres", R"({"type":"movie"})", R"({"genres":[],"limits":{"end":0,"start":0,"total":0}})"},
      {"VideoLibrary.GetRecentlyAddedEpisodes", R"({"limits":{"start":0,"end":5}})",
       R"({"episodes":[],"limits":{"end":0,"start":0,"total":0}})"},
      {"VideoLibrary.GetSeasonDetails", R"({"seasonid":3})", R"({"seasondetails":{}})"},
  });
  // Not even a sign-in may reach the media server.
  EXPECT_EQ(rpc_.server_.request_count(), 0u);
}

}  // namespace
}  // namespace corvella
