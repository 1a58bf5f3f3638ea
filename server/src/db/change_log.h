#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/result.h"

namespace tsm::db {

// The committed changes this process has heard of from a database that pushes them (PostgreSQL's
// NOTIFY), numbered in the order heard, the newest few thousand kept. Replies kept in memory ask
// it what changed since they were written. While the listener is not connected changes may be
// missed, so it then knows no position; a reconnection starts a new stretch that replies written
// before it cannot be brought across.
class ChangeLog {
  public:
    static constexpr size_t kKept = 4096;

    // `send_marker` has the database push a marker to every listener, after every change
    // committed before it (pushes arrive in commit order).
    using MarkerSender = std::function<Status(const std::string& marker)>;
    explicit ChangeLog(MarkerSender send_marker);

    struct Entry {
        std::string table; // empty for a marker (`catch_up`), whose id is `row_id`
        std::string row_id;
        std::string workspace_id;
    };

    void append(std::vector<Entry> entries);
    void set_listening(bool listening);

    // Waits until every change committed before the call has been heard, so a reader sees its
    // own writes. False when the marker sent after them was not heard within `timeout`.
    bool catch_up(std::chrono::milliseconds timeout);

    // The number of the last change heard; none while changes may be missed.
    std::optional<int64_t> position() const;
    // The changes after `from` up to `to`; none when they are not all known.
    std::optional<std::vector<Entry>> since(int64_t from, int64_t to) const;

  private:
    mutable std::mutex m_mutex;
    std::condition_variable m_heard;
    std::set<std::string> m_awaited, m_arrived; // markers of this log, sent and heard
    uint64_t m_next_marker = 0;
    const std::string m_marker_prefix;
    const MarkerSender m_send_marker;
    std::deque<Entry> m_kept; // the changes numbered m_position - m_kept.size() + 1 … m_position
    int64_t m_position = 0;
    int64_t m_stretch_start = 0; // positions before this one cannot be brought across
    bool m_listening = false;
};

} // namespace tsm::db
