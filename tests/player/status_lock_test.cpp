#include "player/status_lock.hpp"

#include <gtest/gtest.h>

#include "core/runtime.hpp"

namespace corvella {
namespace {

// The copy readers take is what the last holder left: a change shows once its guard is released,
// never before and never later; guards that only read leave the copy as it is.
TEST(StatusLock, SnapshotIsTheStatusAsTheLastHolderLeftIt) {
  StatusLock lock;
  auto first = lock.snapshot();
  EXPECT_EQ(*first, PlayerStatus{});
  {
    auto guard = lock.try_lock();
    ASSERT_TRUE(guard);
    (*guard)->volume = 37.5;
    (*guard)->title = "Film";
    EXPECT_EQ(lock.snapshot()->volume, 100);  // still held: the change is not out yet
    auto moved = std::move(*guard);           // a moved guard publishes once, when it goes
  }
  auto after = lock.snapshot();
  EXPECT_EQ(after->volume, 37.5);
  EXPECT_EQ(after->title, "Film");
  EXPECT_EQ(first->volume, 100);  // a copy taken earlier stays as it was
  {
    auto reader = lock.try_lock();
    ASSERT_TRUE(reader);
    EXPECT_EQ((*reader)->volume, 37.5);
  }
  EXPECT_EQ(lock.snapshot(), after);  // unchanged status: the same copy

  Runtime rt(2, 1);
  auto change = [](StatusLock l) -> awaitable<void> {
    auto guard = co_await l.lock();
    guard->muted = true;
    guard->state = PlaybackState::Paused;
  };
  block_on(rt.executor(), change(lock));
  EXPECT_TRUE(lock.snapshot()->muted);
  EXPECT_EQ(lock.snapshot()->state, PlaybackState::Paused);
  EXPECT_EQ(lock.snapshot()->title, "Film");
}

}  // namespace
}  // namespace corvella
