/*
 * Numbers the changes the database reports and says whether a range of them is still known. append
 * is fed by the listener. It moves awaited markers into m_arrived and numbers every other entry,
 * keeping the newest kKept. catch_up sends a marker carrying this log's prefix and waits on
 * m_heard until append reports it. set_listening starts a new stretch, and since refuses ranges
 * that reach before that stretch or the oldest kept entry, or past the current position.
 */
#include "db/change_log.h"

#include "core/random.h"

namespace tsm::db {

// Other services hear this one's markers too; the prefix tells its own apart.
ChangeLog::ChangeLog(MarkerSender send_marker)
    : m_marker_prefix(random_hex(8) + ":"), m_send_marker(std::move(send_marker)) {}

void ChangeLog::append(std::vector<Entry> entries) {
    std::lock_guard lock(m_mutex);
    bool markers = false;
    for (auto& e : entries) {
        if (e.table.empty()) {
            // Markers from other services, or ones no longer awaited after a timeout, are ignored.
            if (m_awaited.erase(e.row_id)) {
                m_arrived.insert(e.row_id);
                markers = true;
            }
            continue;
        }
        m_kept.push_back(std::move(e));
        ++m_position;
        if (m_kept.size() > kKept)
            m_kept.pop_front();
    }
    if (markers)
        m_heard.notify_all();
}

bool ChangeLog::catch_up(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    std::string marker = m_marker_prefix + std::to_string(++m_next_marker);
    m_awaited.insert(marker);
    // Unlocked while sending, because the listener thread needs the mutex to append the marker.
    lock.unlock();
    bool sent = m_send_marker(marker).ok();
    lock.lock();
    // Spurious wakeups are filtered by the predicate; a failed send skips the wait.
    bool heard = sent && m_heard.wait_for(lock, timeout, [&] { return m_arrived.count(marker); });
    m_awaited.erase(marker);
    m_arrived.erase(marker);
    return heard;
}

void ChangeLog::set_listening(bool listening) {
    std::lock_guard lock(m_mutex);
    // A new number either way, so nothing kept under the old one passes for current.
    ++m_position;
    m_kept.clear();
    m_stretch_start = m_position;
    m_listening = listening;
}

std::optional<int64_t> ChangeLog::position() const {
    std::lock_guard lock(m_mutex);
    if (!m_listening)
        return std::nullopt;
    return m_position;
}

std::optional<std::vector<ChangeLog::Entry>> ChangeLog::since(int64_t from, int64_t to) const {
    std::lock_guard lock(m_mutex);
    // With position 5000 and 4096 entries kept, the oldest kept is 905.
    int64_t first_kept = m_position - static_cast<int64_t>(m_kept.size()) + 1;
    // The entry at from + 1 must still be kept; from == to yields an empty list.
    if (!m_listening || from < m_stretch_start || from + 1 < first_kept || to > m_position ||
        to < from)
        return std::nullopt;
    std::vector<Entry> out;
    for (int64_t p = from + 1; p <= to; ++p)
        out.push_back(m_kept[static_cast<size_t>(p - first_kept)]);
    return out;
}

} // namespace tsm::db
