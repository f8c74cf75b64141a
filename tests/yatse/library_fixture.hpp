#pragma once
// A JSON-RPC server state whose media server client loads its library from the loopback fake
// Jellyfin server: the lists a test puts into a FakeLibrary are what the server answers for the
// movie, series and music views. Expected answers are written with "$B" for the server's base URL.
#include <string>
#include <string_view>

#include "player_rpc_fixture.hpp"

namespace corvella::test {

// Jellyfin item objects, as the server sends them, per list of the library load.
struct FakeLibrary {
  Json movies = Json::array();
  Json latest_movies = Json::array();
  Json series = Json::array();
  Json artists = Json::array();
  Json albums = Json::array();
  Json latest_albums = Json::array();
};

// {"Id": id, "Name": name, "Type": type} and the given extra members.
inline Json jellyfin_item(std::string id, std::string name, std::string type, Json extra = Json::object()) {
  Json item = {{"Id", std::move(id)}, {"Name", std::move(name)}, {"Type", std::move(type)}};
  item.update(extra);
  return item;
}

class LibraryRpc : public PlayerRpcFixture {
 public:
  LibraryRpc() : PlayerRpcFixture({.with_mpv = false, .mpv_options = {}}) { accept_sign_in(); }

  // Serves the library; the client loads it on the first library request.
  void serve(FakeLibrary library) {
    server_.on("GET", "/Users/u1/Views",
               FakeResponse::json({{"Items", Json::array({{{"Id", "mv"}, {"CollectionType", "movies"}},
                                                          {{"Id", "tv"}, {"CollectionType", "tvshows"}},
                                                          {{"Id", "mu"}, {"CollectionType", "music"}}})}}));
    server_.on("GET", "/Users/u1/Items", [library](const RecordedRequest& r) {
      const std::string type = r.query_param("includeItemTypes").value_or("");
      const bool newest = r.query_param("sortBy") == "DateCreated";
      Json items = Json::array();
      if (type == "Movie") items = newest ? library.latest_movies : library.movies;
      if (type == "Series" && !newest) items = library.series;
      if (type == "MusicAlbum") items = newest ? library.latest_albums : library.albums;
      return FakeResponse::json({{"Items", items}});
    });
    server_.on("GET", "/Artists", FakeResponse::json({{"Items", library.artists}}));
    server_.on("GET", "/UserItems/Resume", FakeResponse::json({{"Items", Json::array()}}));
    server_.on("GET", "/LiveTv/Channels", FakeResponse::json({{"Items", Json::array()}}));
  }

  // What the server answers for the episodes of a series.
  void serve_episodes(const std::string& series_id, FakeResponse response) {
    server_.on("GET", "/Shows/" + series_id + "/Episodes", std::move(response));
  }
  std::size_t episode_requests(const std::string& series_id) {
    return server_.requests_to("GET", "/Shows/" + series_id + "/Episodes").size();
  }
  std::size_t view_requests() { return server_.requests_to("GET", "/Users/u1/Views").size(); }

  // The text with every "$B" replaced by the server's base URL.
  std::string expand(std::string_view text) {
    const std::string base = server_.url();
    std::string out;
    for (std::size_t pos = 0;;) {
      std::size_t mark = text.find("$B", pos);
      out.append(text.substr(pos, mark - pos));
      if (mark == std::string_view::npos) return out;
      out.append(base);
      pos = mark + 2;
    }
  }

  // The whole answer to a request of `rpc()` whose result is `result` (with "$B" expanded).
  std::string answer(std::string_view result) { return R"({"id":1,"jsonrpc":"2.0","result":)" + expand(result) + "}"; }
};

// One request and the result it must get.
struct Exchange {
  std::string method;
  std::string params;  // "" for none
  std::string result;  // "$B" stands for the media server's base URL
};

}  // namespace corvella::test
