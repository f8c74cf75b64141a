// The id map remembered in a file: ids kept across a reopen, numbers never handed out twice (also
// after a crash), a file that cannot be read or written, and the bound on its size.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <boost/asio/post.hpp>
#include <filesystem>
#include <future>
#include <string>

#include "core/runtime.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "yatse/id_map.hpp"

namespace corvella {
namespace {

namespace fs = std::filesystem;

class RememberedIdMap : public ::testing::Test {
 protected:
  RememberedIdMap() : runtime_((test::install_log_capture({"corvella::yatse"}), 1), 1) {}

  // By default no write comes by itself within a test: flush() writes. Writes an earlier map
  // queued are done first.
  IdMap open(std::size_t max_ids = kMaxRememberedKodiIds,
             std::chrono::milliseconds write_delay = std::chrono::hours(1)) {
    settle();
    return IdMap::remembered(file_, runtime_.blocking().get_executor(), max_ids, write_delay);
  }
  // Waits for the writes queued so far (the pool has one thread).
  void settle() {
    std::promise<void> done;
    boost::asio::post(runtime_.blocking(), [&] { done.set_value(); });
    done.get_future().wait();
  }
  void reserve(const IdMap& map) { block_on(runtime_.executor(), map.numbers_reserved()); }
  std::string file_text() const { return fs::exists(file_) ? test::read_file(file_) : ""; }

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
    map.flush();
  }
  struct stat st {};
  ASSERT_EQ(::stat(file_.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  test::LogCapture log("corvella::yatse");
  IdMap map = open();
  EXPECT_EQ(map.get_str(2), "show-b");
  // Listed in another order, each item keeps its number; a new one gets a number never used.
  EXPECT_EQ(map.get_or_create("movie-c"), 3);
  const KodiId d = map.get_or_create("episode-d");
  EXPECT_GT(d, 3);
  EXPECT_EQ(map.get_or_create("movie-a"), 1);
  EXPECT_EQ(map.find("movieid", 5), std::nullopt);
  EXPECT_EQ(map.find("movieid", 1), "movie-a");
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "Unknown Kodi movieid 5: this server has no item under that id (the remote's library may "
                             "be older than the server's id map); syncing the remote's library again gives the current "
                             "ids"}));
  map.flush();
  EXPECT_EQ(open().get_str(d), "episode-d");
}

// The program ends without writing (a crash, a power cut) before the delayed write of its newest
// ids: those ids are forgotten, but their numbers are not handed out again.
TEST_F(RememberedIdMap, AfterACrashNoNumberNamesAnotherItem) {
  KodiId lost = 0;
  {
    IdMap map = open();
    map.get_or_create("movie-a");
    reserve(map);  // the first new id of a run waits for the counter to be written
    lost = map.get_or_create("movie-lost");
    reserve(map);  // within the reserve: at once
  }
  IdMap map = open();
  EXPECT_EQ(map.get_str(1), "movie-a");
  EXPECT_EQ(map.get_str(lost), std::nullopt);
  for (const char* item : {"other-1", "other-2", "movie-lost"}) EXPECT_GT(map.get_or_create(item), lost) << item;
}

// New ids are written a while after they were handed out, many in one write.
TEST_F(RememberedIdMap, NewIdsAreWrittenByThemselvesAfterTheDelay) {
  IdMap map = open(kMaxRememberedKodiIds, std::chrono::milliseconds(100));
  map.get_or_create("movie-a");
  reserve(map);
  for (int i = 0; i < 50; ++i) map.get_or_create("episode-" + std::to_string(i));
  EXPECT_TRUE(test::wait_until([&] { return file_text().find("episode-49") != std::string::npos; })) << file_text();
  EXPECT_EQ(open().get_str(map.get_or_create("episode-49")), "episode-49");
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
    settle();
    fs::remove_all(file_);
    dir_.write("state/corvella/kodi-ids.json", c.content);
    test::LogCapture log("corvella::yatse");
    IdMap map = open();
    EXPECT_EQ(log.lines(), std::vector<std::string>{warning + c.reason});
    EXPECT_EQ(map.get_str(1), std::nullopt);
    EXPECT_EQ(map.get_or_create("x"), 1);
  }
  // Not a file at all.
  settle();
  fs::remove_all(file_);
  fs::create_directories(file_);
  test::LogCapture log("corvella::yatse");
  EXPECT_EQ(open().get_str(1), std::nullopt);
  EXPECT_EQ(log.lines(), std::vector<std::string>{warning + "Is a directory; starting with an empty one"});
  // No file yet is the first start: nothing to say.
  settle();
  fs::remove_all(file_);
  log.clear();
  IdMap fresh = open();
  EXPECT_EQ(fresh.get_or_create("x"), 1);
  fresh.flush();
  EXPECT_EQ(open().get_str(1), "x");
  EXPECT_EQ(log.lines(), std::vector<std::string>{});
}

// A full disk (here: a file size limit) leaves the file as it was; the next write that works
// brings it up to date.
TEST_F(RememberedIdMap, AWriteThatFailsKeepsTheFileAsItWas) {
  IdMap map = open();
  map.get_or_create("a");
  map.get_or_create("b");
  map.flush();
  settle();  // the write the first new id asked for
  const std::string before = file_text();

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
  map.flush();
  EXPECT_EQ(map.get_or_create("d"), 4);
  map.flush();
  ::setrlimit(RLIMIT_FSIZE, &saved_limit);
  ::sigaction(SIGXFSZ, &saved_action, nullptr);

  EXPECT_EQ(file_text(), before);
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(file_.parent_path()), fs::directory_iterator()), 1);
  const std::string warning = "Could not save the Kodi id map " + file_.string() +
                              ": File too large; its last saved form is kept";
  EXPECT_EQ(log.lines(), std::vector<std::string>{warning});  // once for the failing streak
  EXPECT_EQ(map.get_str(4), "d");

  map.flush();  // the next write that works brings the file up to date
  EXPECT_EQ(log.count_line("Saved the Kodi id map " + file_.string() + " again"), 1u);
  IdMap reopened = open();
  EXPECT_EQ(reopened.get_str(3), "c");
  EXPECT_GT(reopened.get_or_create("e"), 4);
}

// Above the bound the ids used least recently are forgotten, in the file too; their numbers are
// not handed out again. An orderly exit keeps which ids were used lately.
TEST_F(RememberedIdMap, TheLeastRecentlyUsedIdsGoAboveTheBound) {
  {
    IdMap map = open(3);
    map.get_or_create("a");
    map.get_or_create("b");
    map.get_or_create("c");
    map.flush();
    EXPECT_EQ(map.get_str(1), "a");  // a used again: b is now the oldest
    map.flush();
  }
  test::LogCapture log("corvella::yatse");
  IdMap map = open(3);
  const KodiId d = map.get_or_create("d");
  map.flush();
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "The Kodi id map holds 3 ids, the most it keeps: forgot the 1 used least recently"});
  EXPECT_EQ(map.get_str(2), std::nullopt);
  IdMap reopened = open(3);
  EXPECT_EQ(reopened.get_str(1), "a");
  EXPECT_EQ(reopened.get_str(2), std::nullopt);
  EXPECT_EQ(reopened.get_str(3), "c");
  EXPECT_EQ(reopened.get_str(d), "d");
  EXPECT_GT(reopened.get_or_create("b"), d);
}

}  // namespace
}  // namespace corvella
