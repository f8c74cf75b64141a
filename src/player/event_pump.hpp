#pragma once
// The two stages of libmpv's event pump: the event thread that turns libmpv events into owned
// messages, and the status task that applies them to the shared status.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "core/queue.hpp"
#include "core/runtime.hpp"
#include "core/watch.hpp"
#include "player/status_lock.hpp"
#include "player/player_status.hpp"

struct mpv_handle;
struct mpv_event;

namespace corvella {

// Sees each event on the event thread before it is queued.
using FileEventObserver = std::function<void(const FileEvent&)>;

// Body of the event thread; returns at once with a null handle. Each event goes to the queue
// with the playlist entry of its file.
void run_mpv_event_loop(mpv_handle* handle, std::shared_ptr<std::atomic<bool>> running,
                        QueueSender<FileEvent> events, FileEventObserver observe = {});

// The message made from one libmpv event, if it is one the status cares about. `file_name` is
// libmpv's "filename" of the current file: a media title equal to it is no title.
std::optional<InternalMpvEvent> translate_mpv_event(const mpv_event& event, std::string_view file_name = {});

// Applies every queued event until the queue is closed and drained; events of past files change
// nothing.
awaitable<void> run_status_task(QueueReceiver<FileEvent> events, StatusLock status,
                                std::shared_ptr<WatchSender<PlayerStatus>> publish,
                                std::shared_ptr<const FileGeneration> files);

}  // namespace corvella
