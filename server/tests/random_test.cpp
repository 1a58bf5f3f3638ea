// Ids the service makes: valid UUIDs, and in creation order where they key an index.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/random.h"

namespace tsm {
namespace {

TEST(Ids, OrderedIdsAreVersion7AndSortByCreation) {
    std::vector<std::string> ids;
    for (int i = 0; i < 5; ++i) {
        ids.push_back(new_ordered_uuid());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (const auto& id : ids) {
        EXPECT_TRUE(is_uuid(id)) << id;
        EXPECT_EQ(id[14], '7') << id;
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    }
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    EXPECT_NE(new_ordered_uuid(), new_ordered_uuid());
    // Ids made within one millisecond differ only in their random part, which comes from a pool
    // refilled every few hundred ids: no part may repeat across refills.
    std::vector<std::string> tails;
    for (int i = 0; i < 2000; ++i)
        tails.push_back(new_ordered_uuid().substr(14));
    std::sort(tails.begin(), tails.end());
    EXPECT_EQ(std::adjacent_find(tails.begin(), tails.end()), tails.end());

    std::string random = new_uuid();
    EXPECT_TRUE(is_uuid(random));
    EXPECT_EQ(random[14], '4');
}

} // namespace
} // namespace tsm
