// What a change log can tell a kept reply: the changes since its position, and nothing across a
// lost connection or beyond what it keeps.
#include <gtest/gtest.h>

#include "db/change_log.h"

namespace tsm::testing {
namespace {

using db::ChangeLog;

std::vector<ChangeLog::Entry> nodes(int from, int to) {
    std::vector<ChangeLog::Entry> out;
    for (int i = from; i <= to; ++i)
        out.push_back({"nodes", "n" + std::to_string(i), "w"});
    return out;
}

std::vector<std::string> ids(const std::optional<std::vector<ChangeLog::Entry>>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries.value_or(std::vector<ChangeLog::Entry>{}))
        out.push_back(e.row_id);
    return out;
}

TEST(ChangeLog, TellsChangesSinceAPositionWithinOneConnection) {
    ChangeLog log([](const std::string&) -> Status { return {}; });
    EXPECT_FALSE(log.position()); // not listening: changes may be missed
    log.set_listening(true);
    int64_t start = log.position().value();
    log.append(nodes(1, 3));
    int64_t now = log.position().value();
    EXPECT_EQ(now, start + 3);
    EXPECT_EQ(ids(log.since(start, now)), (std::vector<std::string>{"n1", "n2", "n3"}));
    EXPECT_EQ(ids(log.since(start + 1, start + 2)), std::vector<std::string>{"n2"});
    EXPECT_TRUE(log.since(now, now).has_value()); // nothing since: known, and empty
    EXPECT_FALSE(log.since(now, now + 1));        // not heard yet

    // A lost connection: no position while it lasts, nothing before it afterwards.
    log.set_listening(false);
    EXPECT_FALSE(log.position());
    EXPECT_FALSE(log.since(start, now));
    log.set_listening(true);
    int64_t again = log.position().value();
    EXPECT_GT(again, now);
    EXPECT_FALSE(log.since(now, again));
    log.append(nodes(4, 4));
    EXPECT_EQ(ids(log.since(again, again + 1)), std::vector<std::string>{"n4"});

    // Only the newest changes are kept.
    log.append(nodes(5, 4 + static_cast<int>(ChangeLog::kKept)));
    int64_t last = log.position().value();
    EXPECT_FALSE(log.since(again, last));
    EXPECT_EQ(log.since(last - static_cast<int64_t>(ChangeLog::kKept), last)->size(),
              ChangeLog::kKept);
}

TEST(ChangeLog, CatchesUpWhenItsMarkerIsHeard) {
    ChangeLog* self = nullptr;
    std::vector<std::string> sent;
    // As the database would: the marker comes back after what was committed before it.
    ChangeLog log([&](const std::string& marker) -> Status {
        sent.push_back(marker);
        self->append({{"", "another service's marker", ""}, {"", marker, ""}});
        return {};
    });
    self = &log;
    log.set_listening(true);
    int64_t before = log.position().value();
    EXPECT_TRUE(log.catch_up(std::chrono::seconds(1)));
    EXPECT_EQ(log.position().value(), before); // markers are not changes
    ASSERT_EQ(sent.size(), 1u);

    ChangeLog silent([](const std::string&) -> Status { return {}; });
    silent.set_listening(true);
    EXPECT_FALSE(silent.catch_up(std::chrono::milliseconds(20)));
    ChangeLog failing([](const std::string&) -> Status { return Error::unavailable("down"); });
    failing.set_listening(true);
    EXPECT_FALSE(failing.catch_up(std::chrono::seconds(1)));
}

} // namespace
} // namespace tsm::testing
