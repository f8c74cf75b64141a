// The id map remembered in a file: ids kept across a reopen, numbers never handed out twice, a
// file that cannot be read or written, and the bound on its size.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "core/runtime.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "yatse/id_map.hpp"

namespace corvella {
namespace {

namespace fs = std::filesystem;

class RememberedIdMap : public ::testing::Test {
 protected:
  RememberedIdMap() : runtime_((test::install_log_capture({"corvella::yatse"}), 1), 1) {}

  IdMap open(std::size_t max_ids = kMaxRememberedKodiIds) {
    return IdMap::remembered(file_, runtime_.blocking().get_executor(), max_ids);
  }
  void save(const IdMap& map) { block_on(runtime_.executor(), map.saved()); }

  test::TempDir dir_;
  // Below folders that do not exist yet.
  fs::path file_ = dir_ / "state/corvella/kodi-ids.json";
  Runtime runtime_;
};

TEST_F(RememberedIdMap, IdsSurviveAReopenAndNoNumberIsHandedOutTwice) {
  {
    IdMap map = open();
    EXPECT_EQ(map.get_or_create("movie-a"), 1);
    EXPECT_EQ(map.get_or_create("show-b"), 2);
    EXPECT_EQ(map.get_or_create("movie-c"), 3);
    save(map);
    // No flush(): what saved() wrote survives a crash.
  }
  struct stat st {};
  ASSERT_EQ(::stat(file_.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  test::LogCapture log("corvella::yatse");
  IdMap map = open();
  EXPECT_EQ(map.get_str(2), "show-b");
  // Listed in another order, each item keeps its number and a new one gets the next.
  EXPECT_EQ(map.get_or_create("movie-c"), 3);
  EXPECT_EQ(map.get_or_create("episode-d"), 4);
  EXPECT_EQ(map.get_or_create("movie-a"), 1);
  EXPECT_EQ(map.find("movieid", 5), std::nullopt);
  EXPECT_EQ(map.find("movieid", 1), "movie-a");
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "Unknown Kodi movieid 5: this server has no item under that id (the remote's library may "
                             "be older than the server's id map); syncing the remote's library again gives the current "
                             "ids"}));
  save(map);
  save(map);  // nothing new: at once
  EXPECT_EQ(open().get_str(4), "episode-d");
}

TEST_F(RememberedIdMap, AFileThatCannotBeReadIsOneWarningAndAnEmptyMap) {
  const std::string warning = "Could not read the Kodi id map " + file_.string() + ": ";
  struct Case {
    std::string content;
    std::string reason;
  };
  const std::string invalid = "not a valid id map; starting with an empty one";
  const Case cases[] = {
      {"", invalid},
      {"\x01\x02garbage", invalid},
      {R"({"format":1,"next_id":3,"ids":[[1,"a"],[2,"b"])", invalid},  // cut short
      {R"({"format":2,"next_id":3,"ids":[[1,"a"]]})", invalid},
      {R"({"format":1,"next_id":"3","ids":[]})", invalid},
      {R"({"format":1,"next_id":3,"ids":[[1,"a"],[1,"b"]]})", invalid},  // one number, two items
      {R"({"format":1,"next_id":3,"ids":[[1,"a"],[2,"a"]]})", invalid},  // one item, two numbers
      {R"({"format":1,"next_id":2,"ids":[[2,"a"]]})", invalid},          // a number the counter has not reached
      {R"({"format":1,"next_id":3,"ids":[[0,"a"]]})", invalid},
      {R"({"format":1,"next_id":3,"ids":[[1,7]]})", invalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    fs::remove_all(file_);
    dir_.write("state/corvella/kodi-ids.json", c.content);
    test::LogCapture log("corvella::yatse");
    IdMap map = open();
    EXPECT_EQ(log.lines(), std::vector<std::string>{warning + c.reason});
    EXPECT_EQ(map.get_str(1), std::nullopt);
    EXPECT_EQ(map.get_or_create("x"), 1);
  }
  // Not a file at all.
  fs::remove_all(file_);
  fs::create_directories(file_);
  test::LogCapture log("corvella::yatse");
  EXPECT_EQ(open().get_str(1), std::nullopt);
  EXPECT_EQ(log.lines(), std::vector<std::string>{warning + "Is a directory; starting with an empty one"});
  // No file yet is the first start: nothing to say.
  fs::remove_all(file_);
  log.clear();
  IdMap fresh = open();
  EXPECT_EQ(fresh.get_or_create("x"), 1);
  save(fresh);
  EXPECT_EQ(open().get_str(1), "x");
  EXPECT_EQ(log.lines(), std::vector<std::string>{});
}

// A full disk (here: a file size limit) leaves the file as it was; the next write that works
// brings it up to date.
TEST_F(RememberedIdMap, AWriteThatFailsKeepsTheFileAsItWas) {
  IdMap map = open();
  map.get_or_create("a");
  map.get_or_create("b");
  save(map);
  const std::string before = test::read_file(file_);

  test::LogCapture log("corvella::yatse");
  struct sigaction ignore {}, saved_action {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &saved_action);
  rlimit saved_limit{};
  ::getrlimit(RLIMIT_FSIZE, &saved_limit);
  rlimit small = saved_limit;
  small.rlim_cur = 16;
  ::setrlimit(RLIMIT_FSIZE, &small);
  EXPECT_EQ(map.get_or_create("c"), 3);
  save(map);  // completes, though nothing was written
  EXPECT_EQ(map.get_or_create("d"), 4);
  save(map);
  ::setrlimit(RLIMIT_FSIZE, &saved_limit);
  ::sigaction(SIGXFSZ, &saved_action, nullptr);

  EXPECT_EQ(test::read_file(file_), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(file_.parent_path()), fs::directory_iterator()), 1);  // no temporary left
  const std::string warning = "Could not save the Kodi id map " + file_.string() +
                              ": File too large; its last saved form is kept";
  EXPECT_EQ(log.lines(), std::vector<std::string>{warning});  // once for the failing streak
  EXPECT_EQ(map.get_str(4), "d");

  map.flush();  // the orderly exit writes what is missing
  EXPECT_EQ(log.count_line("Saved the Kodi id map " + file_.string() + " again"), 1u);
  IdMap reopened = open();
  EXPECT_EQ(reopened.get_str(3), "c");
  EXPECT_EQ(reopened.get_or_create("e"), 5);
}

// Above the bound the ids used least recently are forgotten, in the file too; their numbers are
// not handed out again. An orderly exit keeps which ids were used lately.
TEST_F(RememberedIdMap, TheLeastRecentlyUsedIdsGoAboveTheBound) {
  {
    IdMap map = open(3);
    map.get_or_create("a");
    map.get_or_create("b");
    map.get_or_create("c");
    save(map);
    EXPECT_EQ(map.get_str(1), "a");  // a used again: b is now the oldest
    map.flush();
  }
  test::LogCapture log("corvella::yatse");
  IdMap map = open(3);
  EXPECT_EQ(map.get_or_create("d"), 4);
  save(map);
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "The Kodi id map holds 3 ids, the most it keeps: forgot the 1 used least recently"});
  EXPECT_EQ(map.get_str(2), std::nullopt);
  IdMap reopened = open(3);
  EXPECT_EQ(reopened.get_str(1), "a");
  EXPECT_EQ(reopened.get_str(2), std::nullopt);
  EXPECT_EQ(reopened.get_str(3), "c");
  EXPECT_EQ(reopened.get_str(4), "d");
  EXPECT_EQ(reopened.get_or_create("b"), 5);
}

}  // namespace
}  // namespace corvella
