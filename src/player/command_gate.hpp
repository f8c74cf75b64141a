#pragma once
// The order of the commands that act on the file being played (seeks, track and pause changes)
// among the starts and stops. libmpv refuses such a command while a file is still loading, and a
// remote that opens a film and at once seeks in it (a resume) sends the seek while the start is
// still looking the film up. So these commands wait while a start that arrived before them is
// under way, until its file has loaded (or ended without loading), and are then sent in the order
// in which they arrived. One that arrived before a start or a stop that has since been carried
// out was meant for a file that is gone, and is left out.
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "player/mpv_handle.hpp"

namespace corvella {

class CommandGate {
 public:
  explicit CommandGate(MpvHandle mpv) : mpv_(std::move(mpv)) {}

  // A start that has arrived and will be carried out later: a new arrival number.
  std::uint64_t reserve_start();
  // The start of `arrival` will not be carried out (it was left out, or its caller gave up).
  void start_dropped(std::uint64_t arrival);
  // The start of `arrival` is being carried out: its file loads from now on.
  void start_loading(std::uint64_t arrival);
  // libmpv's playlist entry of the file of the last start, or nothing when libmpv did not take
  // the file: the file it waits for.
  void start_sent(std::optional<std::int64_t> entry);
  // The stop of `arrival` has been carried out: nothing loads.
  void stopped(std::uint64_t arrival);

  // Event thread: libmpv has loaded, or ended, the file of playlist entry `entry`: either way,
  // nothing waits for it any more.
  void file_settled(std::int64_t entry);

  // Sends the command now, or once the file it is meant for has loaded. `info_line` is logged
  // after the command has been sent.
  void send(std::vector<std::string> command, std::string info_line);

  // At most this many commands wait; later ones are refused.
  static constexpr std::size_t kMaxWaiting = 64;

 private:
  struct Waiting {
    std::uint64_t arrival;
    std::vector<std::string> command;
    std::string info_line;
  };

  bool must_wait(std::uint64_t arrival) const;
  void drop_before(std::uint64_t arrival);
  void check_loaded();
  // Sends what may go now; called with the lock held, so that nothing overtakes it.
  void release();
  void run(const std::vector<std::string>& command, const std::string& info_line) const;

  MpvHandle mpv_;
  std::mutex mutex_;
  std::set<std::uint64_t> pending_starts_;
  bool loading_ = false;
  std::optional<std::int64_t> awaited_;  // the entry being loaded, once libmpv has named it
  std::int64_t last_settled_ = 0;  // the newest entry loaded or ended
  std::deque<Waiting> waiting_;
};

}  // namespace corvella
