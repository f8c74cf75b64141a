// The client's requests against a loopback fake Jellyfin server: sign-in, library load, folder
// and episode queries, and how each failure ends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "jellyfin/jellyfin_client.hpp"
#include "run_task.hpp"
#include "support/ports.hpp"
#include "support/fake_http_server.hpp"
#include "support/log_capture.hpp"

namespace corvella {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using namespace std::chrono_literals;
using testing::run_task;

// Sign-in header as sent while no token is held. Client, Device and DeviceId must match the values
// in config_with; the version is not set there. Tests for signed-in requests append `,
// Token="..."` to this text, so it has to end right after the last quoted value.
constexpr std::string_view kAuthNoToken =
    R"(MediaBrowser Client="Corvella", Device="Woonkamer TV", DeviceId="tv-01", Version="1.0.0")";

// Wraps elements in the {"Items": [...]} envelope that the list answers use. The list starts as an
// explicit array, so items({}) yields an empty array and not null; the views test feeds null
// separately as a case of its own.
Json items(std::initializer_list<Json> elements) {
  Json list = Json::array();
  for (const Json& e : elements) list.push_back(e);
  return Json{{"Items", std::move(list)}};
}

Json named(std::string id, std::string name, std::string type = "Movie") {
  return Json{{"Id", std::move(id)}, {"Name", std::move(name)}, {"Type", std::move(type)}};
}

// Gives each item the same name "x", so a sort by letter cannot tell two of them apart and an
// expected order has to come from the number. Without an index the key is left out altogether,
// which is how the tests make a track without a number.
Json numbered(std::string id, std::string type, std::optional<int> index) {
  Json j = named(std::move(id), "x", std::move(type));
  if (index) j["IndexNumber"] = *index;
  return j;
}

// An empty type leaves CollectionType out of the JSON instead of sending an empty string, so such
// a view can be recognised by its name alone.
Json view(std::string id, std::string name, std::string type) {
  Json j{{"Id", std::move(id)}, {"Name", std::move(name)}};
  if (!type.empty()) j["CollectionType"] = std::move(type);
  return j;
}

// Reduces a list to its ids in the order held, so one matcher checks both which items arrived and
// how they were sorted.
std::vector<std::string> ids_of(const std::vector<MediaItem>& list) {
  std::vector<std::string> out;
  for (const auto& i : list) out.push_back(i.id);
  return out;
}


// Shared setup: a loopback server, a client pointed at it and a runtime that drives the client's
// coroutines. A test registers answers on the server, runs a client call to its end with run_task,
// then compares the result and the requests the server recorded. Registering a route again
// replaces its earlier answer, which many tests use to change the server's behaviour halfway.
class JellyfinHttpTest : public ::testing::Test {
 protected:
  JellyfinConfig config_with(std::string server_url) {
    JellyfinConfig c;
    c.server_url = std::move(server_url);
    c.username = "kiosk";
    c.password = "ge\"heim\\";
    c.client_name = "Corvella";
    c.device_name = "Woonkamer TV";
    c.device_id = "tv-01";
    return c;
  }

  // The default user id "u1" ends up in the request paths, so routes such as /Users/u1/Views
  // answer only after a sign-in with this default. Changing it means changing those routes too.
  void answer_sign_in(std::string token = "tok", std::string user = "u1") {
    server.on("POST", "/Users/AuthenticateByName",
              test::FakeResponse::json({{"AccessToken", token}, {"User", {{"Id", user}, {"Name", "kiosk"}}}}));
  }

  // Clears the recorded requests after signing in, so a test's counts and target lists start at
  // its own first call. A failed ASSERT here leaves just this helper: the calling test is marked
  // failed but goes on.
  void sign_in() {
    answer_sign_in();
    ASSERT_TRUE(run_task(rt, client.authenticate()).ok());
    server.clear_requests();
  }

  // Lists the requests in order of arrival as "METHOD target", where the target includes the query
  // string. Comparing with these strings therefore pins the parameters and their order as well as
  // the path.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }

  Runtime rt{2, 1};
  test::FakeHttpServer server;
  // The initializer calls server.url, so the server must be declared above the client. The two
  // trailing slashes check that the client joins paths cleanly: the recorded targets must still
  // start with a single slash, as in "/Users/u1/Views".
  JellyfinClient client{config_with(server.url("//"))};  // goes first, before the server and the run time
};

// No token is held at first, so ensure_authenticated has to sign in. The request is compared byte
// for byte, then the stored token and user id, then the headers built from them.
TEST_F(JellyfinHttpTest, SignInSendsTheExactRequestAndStoresTokenAndUser) {
  answer_sign_in("secret-token", "user-7");
  ASSERT_TRUE(run_task(rt, client.ensure_authenticated()).ok());

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/Users/AuthenticateByName");
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_EQ(r.header("Authorization"), std::string(kAuthNoToken));
  // Compared as text and not as parsed JSON, so key order counts: Pw comes before Username.
  EXPECT_EQ(r.body, R"({"Pw":"ge\"heim\\","Username":"kiosk"})");

  EXPECT_EQ(client.get_token(), "secret-token");
  EXPECT_EQ(client.get_user_id(), "user-7");
  auto headers = client.get_authed_headers();
  ASSERT_TRUE(headers.ok());
  // After sign-in the token travels twice: appended to the Authorization value and alone in
  // X-Emby-Token. ElementsAre also fixes the order of the two headers.
  EXPECT_THAT(*headers, ElementsAre(std::pair<std::string, std::string>(
                                        "Authorization", std::string(kAuthNoToken) + R"(, Token="secret-token")"),
                                    std::pair<std::string, std::string>("X-Emby-Token", "secret-token")));

  // A copy shares the token; with a token held nothing more is sent.
  JellyfinClient copy = client.clone();
  EXPECT_EQ(copy.try_get_token(), "secret-token");
  ASSERT_TRUE(run_task(rt, copy.ensure_authenticated()).ok());
  EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(JellyfinHttpTest, SignInWithoutPasswordStillSendsAnEmptyPw) {
  auto config = config_with(server.url());
  // Empties the optional password instead of setting it to "". The Pw key must still be in the
  // body.
  config.password.reset();
  JellyfinClient no_password(config);
  answer_sign_in();
  ASSERT_TRUE(run_task(rt, no_password.authenticate()).ok());
  EXPECT_EQ(server.requests().at(0).body, R"({"Pw":"","Username":"kiosk"})");
}

// Token and user id are stored together or not at all. The same client runs through the whole
// table, so a value kept by one failing case would also show up in the next ones.
TEST_F(JellyfinHttpTest, SignInFailuresStoreNothing) {
  struct Case {
    test::FakeResponse answer;
    std::string error;
  };
  // An error status puts the answer's body after the fixed prefix, so the empty 401 ends in a
  // colon and a space. The byte 0xFF is not valid UTF-8 and comes out as U+FFFD, the bytes EF BF
  // BD. With status 200 the body must be JSON with a string AccessToken and a string User.Id; an
  // Id at the top level does not count, and neither does the number 5 as a token.
  const Case cases[] = {
      {test::FakeResponse::empty(401), "Jellyfin authentication failed: "},
      {test::FakeResponse::text("Invalid user or password", 500), "Jellyfin authentication failed: Invalid user or password"},
      {test::FakeResponse::text("bad \xff byte", 403), "Jellyfin authentication failed: bad \xEF\xBF\xBD byte"},
      {test::FakeResponse::text("<html>", 200), "error decoding response body"},
      {test::FakeResponse::json({{"User", {{"Id", "u"}}}}), "No AccessToken in response"},
      {test::FakeResponse::json({{"AccessToken", 5}, {"User", {{"Id", "u"}}}}), "No AccessToken in response"},
      {test::FakeResponse::json({{"AccessToken", "t"}, {"User", Json::object()}}), "No User.Id in response"},
      {test::FakeResponse::json({{"AccessToken", "t"}, {"User", "u"}}), "No User.Id in response"},
      {test::FakeResponse::json({{"AccessToken", "t"}, {"Id", "u"}}), "No User.Id in response"},
  };
  for (const auto& c : cases) {
    server.on("POST", "/Users/AuthenticateByName", c.answer);
    Status status = run_task(rt, client.authenticate());
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().display(), c.error);
    EXPECT_FALSE(client.get_token());
    EXPECT_FALSE(client.get_user_id());
  }

  // An earlier sign-in survives a later failed one; empty strings are accepted.
  server.on("POST", "/Users/AuthenticateByName", test::FakeResponse::json({{"AccessToken", ""}, {"User", {{"Id", ""}}}}));
  ASSERT_TRUE(run_task(rt, client.authenticate()).ok());
  server.on("POST", "/Users/AuthenticateByName", test::FakeResponse::empty(401));
  // This sign-in is refused after one that was stored, so the checks below must still find the
  // earlier pair. They compare with a held value, whereas the loop above expected the optionals to
  // hold nothing.
  ASSERT_FALSE(run_task(rt, client.authenticate()).ok());
  EXPECT_EQ(client.get_token(), "");
  EXPECT_EQ(client.get_user_id(), "");
}

// Covers a port nobody listens on and a connection dropped without an answer. Both must come back
// as an error result with a usable message, not as an exception or a hang.
TEST_F(JellyfinHttpTest, TransportFailuresAreErrorsNotCrashes) {
  JellyfinClient down(config_with("http://127.0.0.1:" + std::to_string(test::closed_port())));
  Status status = run_task(rt, down.authenticate());
  ASSERT_FALSE(status.ok());
  EXPECT_FALSE(status.error().display().empty());
  auto loaded = run_task(rt, down.fetch_all_media());
  EXPECT_FALSE(loaded.ok());
  // get_library has no error to return: when the load fails it hands back the cache, which is an
  // empty library here because nothing was loaded before. The result can therefore be dereferenced
  // without a check.
  EXPECT_TRUE(run_task(rt, down.get_library())->movies.empty());

  server.on("POST", "/Users/AuthenticateByName", test::FakeResponse::drop());
  EXPECT_FALSE(run_task(rt, client.authenticate()).ok());
}

// The sign-in itself succeeds and the token is stored; it is refused when the headers are built.
// Each call that needs the headers then stops before sending: the load reports the error, while
// the folder query, which returns a plain list, comes back empty.
TEST_F(JellyfinHttpTest, ATokenHoldingALineBreakIsNeverSent) {
  answer_sign_in("tok\r\nX-Injected: 1");
  ASSERT_TRUE(run_task(rt, client.authenticate()).ok());
  auto headers = client.get_authed_headers();
  ASSERT_FALSE(headers.ok());
  EXPECT_EQ(headers.error().display(), "invalid HTTP header value for Authorization");
  auto loaded = run_task(rt, client.fetch_all_media());
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().display(), "invalid HTTP header value for Authorization");
  EXPECT_TRUE(run_task(rt, client.fetch_folder_items("f")).empty());
  // The load does not sign in again either, because a token is held even though it cannot be sent.
  EXPECT_EQ(server.request_count(), 1u);  // the sign-in only
}

// Every view kind, answered with small lists in an order that the letter sort changes.
void answer_full_library(test::FakeHttpServer& server) {
  // There are two movie views, so the load has to pick one: "vm" comes first and "vm2" must get no
  // query of its own.
  server.on("GET", "/Users/u1/Views",
            test::FakeResponse::json(items({view("vm", "Films", "movies"), view("vs", "TV", "tvshows"),
                                            view("vmu", "Muziek", "music"), view("vmv", "Clips", "musicvideos"),
                                            view("vp", "Foto's", "photos"), view("vm2", "More movies", "movies")})));
  // One route answers every Items query, so the handler writes parent, type and sort order into
  // the ids. The query for all movies yields "vm/Movie/SortName-z" and "vm/Movie/SortName-a",
  // which lets a test see which request filled which list. "zulu" comes before "Alpha" so that
  // sorting swaps the two.
  server.on("GET", "/Users/u1/Items", [](const test::RecordedRequest& r) {
    std::string parent = r.query_param("parentId").value_or("");
    std::string types = r.query_param("includeItemTypes").value_or("");
    std::string sort = r.query_param("sortBy").value_or("");
    std::string tag = parent + "/" + types + "/" + sort;
    // The favourites query has no parent, type or sort parameter and would otherwise get the bare
    // tag "//".
    if (r.query_param("isFavorite")) tag = "favorites";
    return test::FakeResponse::json(items({named(tag + "-z", "zulu"), named(tag + "-a", "Alpha")}));
  });
  server.on("GET", "/UserItems/Resume", test::FakeResponse::json(items({named("r2", "zulu"), named("r1", "alpha")})));
  // An empty answer here makes the client ask for MusicArtist items in the music view, which is
  // why both requests appear in the expected sequence.
  server.on("GET", "/Artists", test::FakeResponse::json(items({})));
  server.on("GET", "/LiveTv/Channels",
            test::FakeResponse::json(items({named("c2", "Zwei", "TvChannel"), named("c1", "Eins", "TvChannel")})));
}

TEST_F(JellyfinHttpTest, LibraryLoadSendsTheExactSequence) {
  answer_sign_in();
  answer_full_library(server);
  auto loaded = run_task(rt, client.fetch_all_media());
  ASSERT_TRUE(loaded.ok()) << loaded.error().display();

  const std::string f1 = "fields=Overview,ProductionYear,CommunityRating,ParentBackdropItemId,UserData,SortName";
  const std::string f2 = "fields=Overview,ProductionYear,AlbumArtist,SortName";
  // The order is part of the check: views come first because the later queries need their ids. The
  // MusicArtist query follows /Artists only because that answer was empty. A changed limit, field
  // list or parameter order fails here.
  EXPECT_THAT(targets(),
              ElementsAreArray(std::vector<std::string>{
                  "POST /Users/AuthenticateByName",
                  "GET /Users/u1/Views",
                  "GET /UserItems/Resume?userId=u1&limit=16&fields=Overview,PrimaryImageAspectRatio,SeriesName,ParentBackdropItemId,UserData",
                  "GET /Users/u1/Items?parentId=vm&includeItemTypes=Movie&sortBy=DateCreated&sortOrder=Descending&limit=25&" + f1,
                  "GET /Users/u1/Items?parentId=vm&includeItemTypes=Movie&sortBy=SortName&sortOrder=Ascending&limit=2000&" + f1,
                  "GET /Users/u1/Items?parentId=vs&includeItemTypes=Series&sortBy=DateCreated&sortOrder=Descending&limit=25&" + f1,
                  "GET /Users/u1/Items?parentId=vs&includeItemTypes=Series&sortBy=SortName&sortOrder=Ascending&limit=1000&" + f1,
                  "GET /Users/u1/Items?parentId=vmu&includeItemTypes=MusicAlbum&recursive=true&sortBy=DateCreated&sortOrder=Descending&limit=25&" + f2,
                  "GET /Artists?userId=u1&sortBy=SortName&sortOrder=Ascending&limit=2000&fields=Overview,SortName",
                  "GET /Users/u1/Items?parentId=vmu&includeItemTypes=MusicArtist&sortBy=SortName&sortOrder=Ascending&limit=2000&fields=Overview,SortName",
                  "GET /Users/u1/Items?parentId=vmu&includeItemTypes=MusicAlbum&recursive=true&sortBy=SortName&sortOrder=Ascending&limit=2000&" + f2,
                  "GET /Users/u1/Items?parentId=vmv&includeItemTypes=MusicVideo&sortBy=DateCreated&sortOrder=Descending&limit=200&fields=Overview,Artist,SortName",
                  "GET /Users/u1/Items?parentId=vp&sortBy=DateCreated&sortOrder=Descending&limit=500&fields=Overview,SortName",
                  "GET /LiveTv/Channels?userId=u1&limit=100",
                  "GET /Users/u1/Items?userId=u1&isFavorite=true&recursive=true&limit=200&fields=Overview,ProductionYear,CommunityRating,ParentBackdropItemId,SortName",
              }));
  for (const auto& r : server.requests()) {
    // The sign-in is skipped because it was sent before a token existed.
    if (r.method != "GET") continue;
    EXPECT_EQ(r.header("Authorization"), std::string(kAuthNoToken) + R"(, Token="tok")") << r.target;
    EXPECT_EQ(r.header("X-Emby-Token"), "tok") << r.target;
  }

  // The first star unwraps the result, the second the snapshot it holds. The ids below name the
  // parent, type and sort order of the query that supplied them.
  const MediaLibrary& lib = **loaded;
  // Lists browsed by letter are sorted, the others keep the server's order.
  EXPECT_THAT(ids_of(lib.resume), ElementsAre("r2", "r1"));
  EXPECT_THAT(ids_of(lib.latest_movies), ElementsAre("vm/Movie/DateCreated-z", "vm/Movie/DateCreated-a"));
  EXPECT_THAT(ids_of(lib.movies), ElementsAre("vm/Movie/SortName-a", "vm/Movie/SortName-z"));
  EXPECT_THAT(ids_of(lib.latest_series), ElementsAre("vs/Series/DateCreated-z", "vs/Series/DateCreated-a"));
  EXPECT_THAT(ids_of(lib.series), ElementsAre("vs/Series/SortName-a", "vs/Series/SortName-z"));
  EXPECT_THAT(ids_of(lib.latest_albums), ElementsAre("vmu/MusicAlbum/DateCreated-z", "vmu/MusicAlbum/DateCreated-a"));
  EXPECT_THAT(ids_of(lib.artists), ElementsAre("vmu/MusicArtist/SortName-a", "vmu/MusicArtist/SortName-z"));
  EXPECT_THAT(ids_of(lib.albums), ElementsAre("vmu/MusicAlbum/SortName-a", "vmu/MusicAlbum/SortName-z"));
  // Music videos and photos are requested newest first but still end up in letter order, unlike
  // the latest_ lists above, which keep the order of the answer.
  EXPECT_THAT(ids_of(lib.music_videos), ElementsAre("vmv/MusicVideo/DateCreated-a", "vmv/MusicVideo/DateCreated-z"));
  // The double slash in the ids is the empty type: the photo query sends no includeItemTypes.
  EXPECT_THAT(ids_of(lib.photos), ElementsAre("vp//DateCreated-a", "vp//DateCreated-z"));
  EXPECT_THAT(ids_of(lib.live_tv), ElementsAre("c2", "c1"));
  EXPECT_THAT(ids_of(lib.favorites), ElementsAre("favorites-a", "favorites-z"));

  // The cache now holds the load; get_library hands it out without a request.
  EXPECT_EQ(client.cached_library(), *loaded);
  server.clear_requests();
  // A clone is asked, not the client that did the load, which shows that copies share the cache as
  // well as the token.
  EXPECT_EQ(run_task(rt, client.clone().get_library()), *loaded);
  EXPECT_EQ(server.request_count(), 0u);
}

// Counterpart of the empty /Artists answer in the full load: with artists present they are used,
// sorted by name, and the MusicArtist query must not be sent.
TEST_F(JellyfinHttpTest, UserArtistsAreUsedWhenThereAreAny) {
  sign_in();
  answer_full_library(server);
  server.on("GET", "/Artists", test::FakeResponse::json(items({named("ar2", "b"), named("ar1", "a")})));
  auto loaded = run_task(rt, client.fetch_all_media());
  ASSERT_TRUE(loaded.ok());
  EXPECT_THAT(ids_of((*loaded)->artists), ElementsAre("ar1", "ar2"));
  EXPECT_TRUE(server.requests_to("GET", "/Artists").size() == 1u);
  // query_param gives an optional, so a request without the parameter also counts as different
  // from "MusicArtist".
  for (const auto& r : server.requests()) EXPECT_NE(r.query_param("includeItemTypes"), "MusicArtist");
}

TEST_F(JellyfinHttpTest, ViewsAreRecognisedByTypeAndByName) {
  struct Case {
    const char* what;
    std::vector<Json> views;
    // The parent ids asked for, per kind: movies, series, music, music videos, photos ("" = none).
    std::array<std::string, 5> expected;
  };
  // Each row lists the views in server order and the parent id each kind should be asked for.
  // Names can outrank types: "Slide shows" with type photos becomes the series view. A view is
  // tried for one kind only: "Film photos" counts as movies, and since "Films" already took that
  // kind it is dropped, not used for photos. A movie view without an id is still queried, with an
  // empty parentId.
  const Case cases[] = {
      {"first movie view wins", {view("m1", "A", "movies"), view("m2", "B", "movies")}, {"m1", "-", "-", "-", "-"}},
      {"names in any case", {view("m", "Mijn FILMS", ""), view("s", "Mijn SERIE", "x"), view("p", "FOTO", "")},
       {"m", "s", "-", "-", "p"}},
      {"type case matters", {view("x", "Bibliotheek", "Movies")}, {"-", "-", "-", "-", "-"}},
      {"slide shows are series", {view("ss", "Slide shows", "photos"), view("p", "Vakantie", "photos")},
       {"-", "ss", "-", "-", "p"}},
      {"music video by name", {view("mv", "My Music Videos", "music"), view("mu", "Muziek", "music")},
       {"-", "-", "mu", "mv", "-"}},
      {"music with video in its name", {view("v", "Videoclips", "music")}, {"-", "-", "-", "-", "-"}},
      {"music video photos", {view("v", "Video photos", "music")}, {"-", "-", "-", "-", "v"}},
      {"home videos", {view("h", "Thuis", "homevideos"), view("h2", "Fotoboek", "books")}, {"-", "-", "-", "-", "h"}},
      {"musicvideos type", {view("a", "x", "musicvideos"), view("b", "y", "musicvideos")}, {"-", "-", "-", "a", "-"}},
      {"taken kind is not retried", {view("m1", "Films", "movies"), view("m2", "Film photos", "")},
       {"m1", "-", "-", "-", "-"}},
      {"no string id", {Json{{"Name", "Films"}}, Json{{"Id", 3}, {"Name", 4}, {"CollectionType", "tvshows"}}},
       {"", "", "-", "-", "-"}},
  };
  sign_in();
  for (const auto& c : cases) {
    server.clear_requests();
    server.on("GET", "/Users/u1/Views", test::FakeResponse::json(Json{{"Items", c.views}}));
    // Only the views route has an answer set up in this test. The load must succeed whatever the
    // list queries return, because the parent ids they ask for are all that matters here.
    auto loaded = run_task(rt, client.fetch_all_media());
    ASSERT_TRUE(loaded.ok()) << c.what;
    std::array<std::optional<std::string>, 5> seen;
    for (const auto& r : server.requests_to("GET", "/Users/u1/Items")) {
      std::string type = r.query_param("includeItemTypes").value_or("");
      std::optional<std::string> parent = r.query_param("parentId");
      if (!parent) continue;  // favourites
      // Albums and artists both count as music. Photo queries carry no type and so fall through to
      // 4.
      int kind = type == "Movie"                                ? 0
                 : type == "Series"                             ? 1
                 : type == "MusicAlbum" || type == "MusicArtist" ? 2
                 : type == "MusicVideo"                         ? 3
                                                                : 4;
      seen[kind] = *parent;
    }
    // A kind without any request reads as "-". An empty string means something else: a request was
    // sent, with an empty parentId.
    for (std::size_t k = 0; k < 5; ++k) EXPECT_EQ(seen[k].value_or("-"), c.expected[k]) << c.what << " kind " << k;
  }
}

TEST_F(JellyfinHttpTest, AServerWithoutViewsGetsFourRequests) {
  sign_in();
  // An object without Items, a null Items and a bare array are all JSON and all mean "no views",
  // so the load succeeds. What remains is the requests that need no view: resume, channels and, on
  // the Items path, favourites.
  for (const auto& answer : {Json::object(), Json{{"Items", nullptr}}, Json::array()}) {
    server.clear_requests();
    server.on("GET", "/Users/u1/Views", test::FakeResponse::json(answer));
    ASSERT_TRUE(run_task(rt, client.fetch_all_media()).ok());
    std::vector<std::string> paths;
    for (const auto& r : server.requests()) paths.push_back(r.path);
    EXPECT_THAT(paths, ElementsAre("/Users/u1/Views", "/UserItems/Resume", "/LiveTv/Channels", "/Users/u1/Items"));
  }
}

// The views request is the one query whose failure ends the load. The earlier library must stay in
// the cache so the user keeps something to browse.
TEST_F(JellyfinHttpTest, FailedViewsRequestsFailTheLoadAndKeepTheCache) {
  sign_in();
  answer_full_library(server);
  auto first = run_task(rt, client.fetch_all_media());
  ASSERT_TRUE(first.ok());

  struct Case {
    test::FakeResponse answer;
    std::string error;
  };
  // The status is checked before the body: a 404 with text reports the status, and a 500 fails
  // even though it carries valid items. The decoding error appears only when the status is fine
  // and the body is not JSON.
  const Case cases[] = {
      {test::FakeResponse::json(Json{{"Error", "expired"}}, 401), "Jellyfin views request failed: 401 Unauthorized"},
      {test::FakeResponse::json(items({view("vm", "Films", "movies")}), 500),
       "Jellyfin views request failed: 500 Internal Server Error"},
      {test::FakeResponse::text("not json"), "error decoding response body"},
      {test::FakeResponse::text("not json", 404), "Jellyfin views request failed: 404 Not Found"},
  };
  for (const auto& c : cases) {
    server.on("GET", "/Users/u1/Views", c.answer);
    server.clear_requests();
    auto loaded = run_task(rt, client.fetch_all_media());
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().display(), c.error);
    // This also means that a 401 does not trigger a new sign-in: the one request is the views
    // query itself.
    EXPECT_EQ(server.request_count(), 1u);  // nothing after the views
    EXPECT_EQ(client.cached_library(), *first);
  }
  server.on("GET", "/Users/u1/Views", test::FakeResponse::drop());
  EXPECT_FALSE(run_task(rt, client.fetch_all_media()).ok());
  EXPECT_EQ(client.cached_library(), *first);
}

// In contrast to the views request, a list query takes items from any status as long as the body
// can be read, and a failure costs only its own list. Each route here fails in a different way,
// and the load still succeeds.
TEST_F(JellyfinHttpTest, ListQueriesIgnoreTheStatusAndFailSoftly) {
  sign_in();
  server.on("GET", "/Users/u1/Views", test::FakeResponse::json(items({view("vm", "Films", "movies")})));
  // Movies: an error status with items still counts; newest movies: a non-JSON 404 gives none.
  server.on("GET", "/Users/u1/Items", [](const test::RecordedRequest& r) {
    if (r.query_param("sortBy") == "SortName") return test::FakeResponse::json(items({named("m1", "M")}), 500);
    return test::FakeResponse::text("Not here", 404);
  });
  server.on("GET", "/UserItems/Resume", test::FakeResponse::drop());
  // Here Items is a string where an array is expected, which must read as an empty list.
  server.on("GET", "/LiveTv/Channels", test::FakeResponse::json({{"Items", "oops"}}));
  auto loaded = run_task(rt, client.fetch_all_media());
  ASSERT_TRUE(loaded.ok());
  EXPECT_THAT(ids_of((*loaded)->movies), ElementsAre("m1"));
  EXPECT_TRUE((*loaded)->latest_movies.empty());
  EXPECT_TRUE((*loaded)->resume.empty());
  EXPECT_TRUE((*loaded)->live_tv.empty());
}

// get_library serves the cache only when it holds movies or series. This library has neither, so
// albums and photos alone do not stop the next call from loading again.
TEST_F(JellyfinHttpTest, GetLibraryLoadsWhenMoviesAndSeriesAreEmpty) {
  answer_sign_in();
  // Only albums and photos: every get_library call loads again.
  server.on("GET", "/Users/u1/Views",
            test::FakeResponse::json(items({view("vmu", "Muziek", "music"), view("vp", "Foto", "photos")})));
  server.on("GET", "/Users/u1/Items", test::FakeResponse::json(items({named("x", "X")})));
  auto first = run_task(rt, client.get_library());
  EXPECT_THAT(ids_of(first->albums), ElementsAre("x"));
  std::size_t after_first = server.requests_to("GET", "/Users/u1/Views").size();
  run_task(rt, client.get_library());
  // Exactly one more views request shows that the second call loaded once. The sign-in count stays
  // at one because the token outlives the loads.
  EXPECT_EQ(server.requests_to("GET", "/Users/u1/Views").size(), after_first + 1);
  EXPECT_EQ(server.requests_to("POST", "/Users/AuthenticateByName").size(), 1u);

  // A failed load hands back the cache as it was.
  server.on("GET", "/Users/u1/Views", test::FakeResponse::text("no"));
  auto cached = run_task(rt, client.get_library());
  // Compares the contents of the two libraries and not the snapshots, since the second call put a
  // newly loaded library in the cache.
  EXPECT_EQ(*cached, *first);
}

// A folder id may belong to a plain folder, a series or an artist, and the client finds out by
// asking. It works through six queries in a fixed order and stops at the first that returns items.
TEST_F(JellyfinHttpTest, FolderChainStopsAtTheFirstAnswerWithItems) {
  sign_in();
  const std::string f = "fields=Overview,ProductionYear,CommunityRating,ParentBackdropItemId,ParentPrimaryImageItemId,UserData,IndexNumber,SortName,Genres";
  // The expected requests for id "ar" in order: direct children, seasons, episodes, albums by
  // album artist, albums by artist, and finally single tracks.
  const std::vector<std::string> chain = {
      "GET /Users/u1/Items?parentId=ar&sortBy=SortName&limit=500&" + f,
      "GET /Shows/ar/Seasons?userId=u1&" + f,
      "GET /Shows/ar/Episodes?userId=u1&" + f,
      "GET /Users/u1/Items?albumArtistIds=ar&includeItemTypes=MusicAlbum&recursive=true&sortBy=SortName&limit=500&" + f,
      "GET /Users/u1/Items?artistIds=ar&includeItemTypes=MusicAlbum&recursive=true&sortBy=SortName&limit=500&" + f,
      "GET /Users/u1/Items?artistIds=ar&includeItemTypes=Audio&recursive=true&sortBy=SortName&limit=500&" + f,
  };
  // An artist whose only answer is its tracks: all six queries, tracks in track order.
  server.on("GET", "/Users/u1/Items", [](const test::RecordedRequest& r) {
    // The Items route serves four of the six queries and stays empty until the last one, which
    // asks for Audio. The first query has no type at all and so also gets the empty list.
    if (r.query_param("includeItemTypes") != "Audio") return test::FakeResponse::json(items({}));
    return test::FakeResponse::json(items({numbered("t3", "Audio", 3), numbered("tx", "Audio", std::nullopt),
                                           numbered("t1", "Audio", 1)}));
  });
  server.on("GET", "/Shows/ar/Seasons", test::FakeResponse::text("not found", 404));
  server.on("GET", "/Shows/ar/Episodes", test::FakeResponse::json(Json::object()));
  // A 404 with text and an object without Items both count as "no items", so the chain moves on.
  // Tracks are sorted by number, and "tx", which has none, goes last.
  EXPECT_THAT(ids_of(run_task(rt, client.fetch_folder_items("ar"))), ElementsAre("t1", "t3", "tx"));
  EXPECT_THAT(targets(), ElementsAreArray(chain));

  // A series: its seasons come from the first query, in season order.
  server.clear_requests();
  server.on("GET", "/Users/u1/Items", test::FakeResponse::json(items({numbered("s2", "Season", 2), numbered("s1", "Season", 1)})));
  EXPECT_THAT(ids_of(run_task(rt, client.fetch_folder_items("ser"))), ElementsAre("s1", "s2"));
  EXPECT_EQ(server.request_count(), 1u);

  // One Audio item orders the whole list by number; without one, by letter.
  server.on("GET", "/Users/u1/Items",
            test::FakeResponse::json(items({named("b", "beta", "Folder"), numbered("n2", "Audio", 2),
                                            named("a", "alpha", "Folder"), numbered("n1", "Video", 1)})));
  // By number: n1 and n2 come first, although n1 is a Video and not Audio. The two folders have no
  // number and keep the server's order, beta before alpha, so the sort must be stable and must not
  // fall back to letters.
  EXPECT_THAT(ids_of(run_task(rt, client.fetch_folder_items("mix"))), ElementsAre("n1", "n2", "b", "a"));
  server.on("GET", "/Users/u1/Items",
            test::FakeResponse::json(items({named("b", "beta", "MusicAlbum"), named("a", "alpha", "MusicAlbum")})));
  EXPECT_THAT(ids_of(run_task(rt, client.fetch_folder_items("plain"))), ElementsAre("a", "b"));

  // Nothing anywhere: an empty list after six queries.
  server.clear_requests();
  server.on("GET", "/Users/u1/Items", test::FakeResponse::json(items({})));
  EXPECT_TRUE(run_task(rt, client.fetch_folder_items("empty")).empty());
  EXPECT_EQ(server.request_count(), 6u);
}

// Unlike the folder query, this one does no sorting: e2, e1, e3 must come back exactly as sent. A
// caller that needs another order has to sort for itself.
TEST_F(JellyfinHttpTest, ShowEpisodesKeepTheServersOrder) {
  sign_in();
  server.on("GET", "/Shows/ser/Episodes",
            test::FakeResponse::json(items({numbered("e2", "Episode", 2), numbered("e1", "Episode", 1),
                                            numbered("e3", "Episode", 3)})));
  EXPECT_THAT(ids_of(run_task(rt, client.fetch_show_episodes("ser"))), ElementsAre("e2", "e1", "e3"));
  EXPECT_THAT(targets(), ElementsAre("GET /Shows/ser/Episodes?userId=u1&fields=Overview,ProductionYear,CommunityRating,"
                                     "ParentBackdropItemId,ParentPrimaryImageItemId,UserData,IndexNumber,"
                                     "ParentIndexNumber,SortName,Genres"));
  server.on("GET", "/Shows/ser/Episodes", test::FakeResponse::text("down", 503));
  EXPECT_TRUE(run_task(rt, client.fetch_show_episodes("ser")).empty());
}

// The checked episode query tells a series without episodes from a query that failed.
TEST_F(JellyfinHttpTest, CheckedShowEpisodesTellFailuresFromAnEmptySeries) {
  // Without a token the call fails at once and does not sign in by itself, unlike fetch_all_media.
  EXPECT_FALSE(run_task(rt, client.fetch_show_episodes_checked("ser"))) << "no token: nothing is sent";
  EXPECT_EQ(server.request_count(), 0u);
  sign_in();
  struct Case {
    test::FakeResponse answer;
    std::optional<std::size_t> episodes;  // none: a failure
  };
  // Stricter than the plain list queries: a 500 fails even with items in it, and a missing or
  // non-array Items is a failure and not an empty list. Only a good status with a real, empty
  // array means zero episodes.
  const Case cases[] = {
      {test::FakeResponse::json(items({numbered("e1", "Episode", 1)})), 1},
      {test::FakeResponse::json(items({})), 0},
      {test::FakeResponse::json(items({numbered("e1", "Episode", 1)}), 500), std::nullopt},
      {test::FakeResponse::text("down", 503), std::nullopt},
      {test::FakeResponse::text("<html>"), std::nullopt},
      {test::FakeResponse::json({{"TotalRecordCount", 0}}), std::nullopt},
      {test::FakeResponse::json({{"Items", "none"}}), std::nullopt},
      {test::FakeResponse::drop(), std::nullopt},
  };
  for (const Case& c : cases) {
    server.on("GET", "/Shows/ser/Episodes", c.answer);
    Result<std::vector<MediaItem>> episodes = run_task(rt, client.fetch_show_episodes_checked("ser"));
    // Maps the result to an optional count so one comparison covers both outcomes: a failure
    // becomes nullopt, an empty series becomes 0.
    EXPECT_EQ(episodes ? std::optional(episodes->size()) : std::nullopt, c.episodes) << c.answer.body;
  }
}

TEST_F(JellyfinHttpTest, ConcurrentLoadsNeverPairATokenWithAnotherSignInsUser) {
  // Numbers the sign-ins so that each answer carries a matching pair: the third gives "t3" and
  // "u3". It is atomic because the handler may run for several connections at once.
  std::atomic<int> sign_ins{0};
  server.on("POST", "/Users/AuthenticateByName", [&](const test::RecordedRequest&) {
    int n = ++sign_ins;
    return test::FakeResponse::json({{"AccessToken", "t" + std::to_string(n)}, {"User", {{"Id", "u" + std::to_string(n)}}}});
  });
  server.on("GET", "/Users/*", test::FakeResponse::json(items({})));
  // Every copy finds no token and signs in itself; the last one to store wins, but a load must
  // always use a token with the user id of the same answer.
  std::vector<std::future<std::optional<Result<LibrarySnapshot>>>> loads;
  for (int i = 0; i < 8; ++i) {
    // The clone is a temporary that is gone at the end of this statement while the load is still
    // running, so the load has to hold on to the shared state itself.
    loads.push_back(asio::co_spawn(rt.executor(), testing::as_optional(client.clone().fetch_all_media()), asio::use_future));
  }
  for (auto& load : loads) {
    // The time limit turns a deadlock between the loads into a failed test instead of a hang.
    ASSERT_EQ(load.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    ASSERT_TRUE(load.get()->ok());
  }
  EXPECT_GE(sign_ins.load(), 1);  // usually 8; a copy that starts late finds a token
  for (const auto& r : server.requests()) {
    if (!r.path.ends_with("/Views")) continue;
    // Cuts the number out of the path: "/Users/u3/Views" becomes "3/Views" and then "3", so the
    // token sent with it must be "t3". A mix of two sign-ins would show up as different numbers.
    std::string user = r.path.substr(std::string_view("/Users/u").size());
    user.resize(user.size() - std::string_view("/Views").size());
    EXPECT_EQ(r.header("X-Emby-Token"), "t" + user) << r.target;
  }
  ASSERT_TRUE(client.get_token() && client.get_user_id());
  // The stored pair must also come from one answer, whichever sign-in was stored last: dropping
  // the first letter leaves the number in both.
  EXPECT_EQ(client.get_token()->substr(1), client.get_user_id()->substr(1));
}

TEST_F(JellyfinHttpTest, ResolvedStreamsCarryTheCurrentToken) {
  MediaItem movie;
  movie.id = "m1";
  movie.name = "Film";
  movie.item_type = "Movie";
  // Resolving works without a sign-in and leaves the key empty. The token is read when the item is
  // resolved, so a URL made before the sign-in does not gain one later.
  auto before = run_task(rt, client.resolve_playable_item(movie));
  ASSERT_TRUE(before.ok());
  EXPECT_EQ(std::get<PlayableTarget::Media>(before->target).url, server.url("/Videos/m1/stream?static=true&ApiKey="));
  sign_in();
  auto after = run_task(rt, client.resolve_playable_item(movie));
  const std::string url = std::get<PlayableTarget::Media>(after->target).url;
  EXPECT_EQ(url, server.url("/Videos/m1/stream?static=true&ApiKey=tok"));
  // Resolving a movie builds the URL locally: neither call asked the server anything.
  EXPECT_EQ(server.request_count(), 0u);

  // A player opens the URL without any header: the token in it must be one today's servers read.
  server.on("GET", "/Videos/m1/stream", test::FakeResponse::text("frames", 200, "video/x-matroska"));
  HttpClient player;
  auto streamed = run_task(rt, player.send(HttpRequest::get(url)));
  ASSERT_TRUE(streamed.ok()) << streamed.error().display();
  EXPECT_EQ(streamed->status, 200);
  EXPECT_EQ(streamed->body, "frames");
}

// The fake takes tokens as a Jellyfin 12 server in its default configuration does.
// Whatever makes a sign-in or a load fail leaves a WARN line, and so does a list query that got no
// usable answer (its list stays empty and the load goes on).
TEST_F(JellyfinHttpTest, SignInAndLibraryFailuresAreLogged) {
  test::LogCapture log("corvella::jellyfin");
  struct Case {
    test::FakeResponse sign_in;
    std::string line;
  };
  const Case sign_ins[] = {
      {test::FakeResponse::text("kaputt", 500), "Jellyfin sign-in failed: Jellyfin authentication failed: kaputt"},
      {test::FakeResponse::text("<html>", 200), "Jellyfin sign-in failed: error decoding response body"},
      {test::FakeResponse::drop(), "Jellyfin sign-in failed: error sending request for url ("},
  };
  // A failed sign-in inside a load is logged once, by the sign-in. The prefix match is needed for
  // the dropped connection, whose line goes on with the URL after the bracket.
  for (const Case& c : sign_ins) {
    log.clear();
    server.on("POST", "/Users/AuthenticateByName", c.sign_in);
    ASSERT_FALSE(run_task(rt, client.fetch_all_media()).ok());
    EXPECT_EQ(log.count_prefix(c.line), 1u) << log.text();
    EXPECT_EQ(log.entries().size(), 1u) << log.text();  // the load adds nothing to it
  }

  // A huge error body is quoted only in part.
  log.clear();
  // The body is 1 << 20 = 1,048,576 bytes, yet the line must stay under 2,048 and say that bytes
  // were left out. Without that cut a broken server could flood the log.
  server.on("POST", "/Users/AuthenticateByName", test::FakeResponse::text(std::string(1 << 20, 'z'), 500));
  ASSERT_FALSE(run_task(rt, client.authenticate()).ok());
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_LT(log.lines()[0].size(), 2048u);
  EXPECT_THAT(log.lines()[0], HasSubstr("more bytes)"));

  sign_in();
  log.clear();
  server.on("GET", "/Users/u1/Views", test::FakeResponse::json(items({view("vm", "Films", "movies")}), 500));
  ASSERT_FALSE(run_task(rt, client.fetch_all_media()).ok());
  EXPECT_TRUE(log.has_line("Jellyfin library load failed: Jellyfin views request failed: 500 Internal Server Error"))
      << log.text();

  log.clear();
  server.on("GET", "/Users/u1/Views", test::FakeResponse::json(items({view("vm", "Films", "movies")})));
  server.on("GET", "/Users/u1/Items", [](const test::RecordedRequest& r) {
    // Only the query for all movies sorts by SortName here, so the 503 line is expected exactly
    // once although its items are used. Newest movies and favourites both get "garbage", hence the
    // looser count for the JSON warning.
    if (r.query_param("sortBy") == "SortName") return test::FakeResponse::json(items({named("m1", "M")}), 503);
    return test::FakeResponse::text("garbage");
  });
  server.on("GET", "/UserItems/Resume", test::FakeResponse::drop());
  server.on("GET", "/LiveTv/Channels", test::FakeResponse::json(items({})));
  auto loaded = run_task(rt, client.fetch_all_media());
  ASSERT_TRUE(loaded.ok());
  EXPECT_THAT(ids_of((*loaded)->movies), ElementsAre("m1"));
  EXPECT_EQ(log.count("answered 503 Service Unavailable"), 1u) << log.text();
  EXPECT_GE(log.count("answered a body that is not JSON"), 1u) << log.text();
  EXPECT_EQ(log.count_prefix("Jellyfin library request failed: error sending request for url ("), 1u) << log.text();
  EXPECT_EQ(log.count("library load failed"), 0u);
}

// Shrunken bounds: a connection within 300 ms, never 300 ms without a byte, at least 200 bytes a
// second over any second, and overall bounds for the sign-in and each query.
JellyfinLimits short_limits(std::chrono::milliseconds sign_in = 5s, std::chrono::milliseconds request = 5s) {
  JellyfinLimits l;
  l.http.connect = 300ms;
  l.http.stall = 300ms;
  l.http.min_rate_bytes = 200;
  l.http.min_rate_time = 1s;
  l.sign_in = sign_in;
  l.request = request;
  return l;
}

TEST_F(JellyfinHttpTest, AServerThatTricklesOrNeverEndsFailsTheSignInAndTheLoad) {
  test::LogCapture log("corvella::jellyfin");
  // Runs one load that must fail and returns how long it took. The lower limits below show that a
  // request was not cut off too early, the upper ones that the intended bound ended it and not the
  // 5 s default.
  auto timed = [&](JellyfinClient& c) {
    auto started = std::chrono::steady_clock::now();
    auto loaded = run_task(rt, c.fetch_all_media());
    EXPECT_FALSE(loaded.ok());
    // libcurl counts its bounds in whole milliseconds from its own start: it may end a moment early.
    return std::chrono::steady_clock::now() - started + 10ms;
  };

  // One byte every 100 ms: never a stall, far below the minimum rate.
  server.stream("POST", "/Users/AuthenticateByName", "{", 100ms);
  JellyfinClient trickled(config_with(server.url()), short_limits());
  auto took = timed(trickled);
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 4s);
  EXPECT_EQ(log.count_prefix("Jellyfin sign-in failed: "), 1u) << log.text();
  EXPECT_THAT(log.text(), HasSubstr("too slow"));

  // Fast enough, but without end: the sign-in's own bound.
  log.clear();
  // 4,096 bytes every 20 ms is about 200,000 bytes a second, so neither the stall nor the rate
  // bound applies and only the 600 ms limit can end it. Spaces are legal before a JSON value, so
  // the body never becomes a complete answer.
  server.stream("POST", "/Users/AuthenticateByName", std::string(4096, ' '), 20ms);
  JellyfinClient endless(config_with(server.url()), short_limits(600ms));
  took = timed(endless);
  EXPECT_GE(took, 600ms);
  EXPECT_LT(took, 3s);
  EXPECT_EQ(log.count_prefix("Jellyfin sign-in failed: "), 1u) << log.text();

  // A views request that never ends fails the load with the query's bound.
  log.clear();
  answer_sign_in();
  server.stream("GET", "/Users/u1/Views", std::string(4096, ' '), 20ms);
  // The sign-in gets 5 s and the queries 600 ms, so the elapsed time shows that the views request
  // is held to the query bound and not to the sign-in's.
  JellyfinClient endless_views(config_with(server.url()), short_limits(5s, 600ms));
  took = timed(endless_views);
  EXPECT_GE(took, 600ms);
  EXPECT_LT(took, 3s);
  EXPECT_EQ(log.count_prefix("Jellyfin library load failed: "), 1u) << log.text();

  // A server that takes the request and says nothing: the stall bound.
  log.clear();
  // No byte ever arrives, so the 300 ms stall bound should act long before the 5 s request bound;
  // the limit of 3 s tells the two apart.
  server.hang("GET", "/Users/u1/Views");
  JellyfinClient hung(config_with(server.url()), short_limits());
  took = timed(hung);
  EXPECT_LT(took, 3s);
  EXPECT_EQ(log.count_prefix("Jellyfin library load failed: "), 1u) << log.text();
}

// Pins the values that apply when a client is made without limits, as most tests here do. At the
// minimum of 1,024 bytes a second, the 5 min request bound leaves room for about 300 KB.
TEST(JellyfinLimits, DefaultsBoundEveryRequest) {
  JellyfinLimits l;
  EXPECT_EQ(l.http.min_rate_bytes, 1024u);
  EXPECT_EQ(l.http.min_rate_time, 60s);
  EXPECT_EQ(l.sign_in, 60s);
  EXPECT_EQ(l.request, 5min);
}

// Tests the fake server itself, because the streaming test is only worth something if the fake
// refuses tokens in the wrong place. ApiKey and apikey are read from the query, api_key and
// API_KEY are not. In the headers the token must be in Authorization: X-Emby-Token alone gives
// 401, and it does no harm next to a good one.
TEST(FakeJellyfin, ReadsOnlyTheTokensOfCurrentServers) {
  struct Case {
    std::string query;
    HttpHeaders headers;
    int status;
  };
  const std::string auth = std::string(kAuthNoToken);
  const Case cases[] = {
      {"?static=true&ApiKey=t", {}, 200},
      {"?static=true&apikey=t", {}, 200},
      {"", {{"Authorization", auth + R"(, Token="t")"}}, 200},
      {"", {{"Authorization", auth + R"(, Token="t")"}, {"X-Emby-Token", "t"}}, 200},
      {"?api_key=t&ApiKey=t", {}, 200},
      {"?static=true&api_key=t", {}, 401},
      {"?static=true&API_KEY=t", {}, 401},
      {"", {{"X-Emby-Token", "t"}}, 401},
      {"", {{"Authorization", auth}, {"X-Emby-Token", "t"}}, 401},
      {"?ApiKey=&api_key=t", {}, 401},
      {"", {}, 200},  // no token at all: the route decides
      {"?static=true&ApiKey=", {}, 200},
  };
  Runtime rt{1, 1};
  test::FakeHttpServer server;
  // The route itself answers 200, so a 401 in the loop comes from the fake's token check and not
  // from the route.
  server.on("GET", "/Videos/m1/stream", test::FakeResponse::text("frames"));
  HttpClient http;
  for (const Case& c : cases) {
    // The query text brings its own question mark, so an empty one leaves the path bare.
    HttpRequest request = HttpRequest::get(server.url("/Videos/m1/stream" + c.query));
    request.headers = c.headers;
    auto answer = run_task(rt, http.send(request));
    ASSERT_TRUE(answer.ok()) << answer.error().display();
    EXPECT_EQ(answer->status, c.status) << c.query << (c.headers.empty() ? "" : " " + c.headers.back().first);
  }
}

}  // namespace
}  // namespace corvella
