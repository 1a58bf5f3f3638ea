// The reply cache of /api/context, gzip and the Accept-Encoding rule it relies on.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/gzip.h"
#include "graph/context_cache.h"
#include "http/message.h"

namespace tsm::testing {
namespace {

using graph::ContextCache;

ContextCache::Build counting(std::atomic<int>& builds, std::string text) {
    return [&builds, text](size_t, const ContextCache::Spill&) -> Result<std::string> {
        ++builds;
        return text;
    };
}

TEST(ContextCache, KeepsOneReplyPerKeyAndVersion) {
    ContextCache cache;
    std::atomic<int> builds{0};
    auto a = cache.get("u\nw\nv", 1, false, counting(builds, "one"));
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(*a->body, "one");
    auto again = cache.get("u\nw\nv", 1, false, counting(builds, "ignored"));
    EXPECT_EQ(again->body, a->body); // the same text, not a copy
    EXPECT_EQ(builds, 1);
    // Another reader or another version builds anew; the newer version replaces the older.
    EXPECT_EQ(*cache.get("u2\nw\nv", 1, false, counting(builds, "other"))->body, "other");
    EXPECT_EQ(*cache.get("u\nw\nv", 2, false, counting(builds, "two"))->body, "two");
    EXPECT_EQ(*cache.get("u\nw\nv", 2, false, counting(builds, "x"))->body, "two");
    EXPECT_EQ(builds, 3);
}

TEST(ContextCache, ARebuildHearsTheSizeOfTheReplyItReplaces) {
    ContextCache cache;
    std::vector<size_t> hints;
    auto build = [&](size_t hint, const ContextCache::Spill&) -> Result<std::string> {
        hints.push_back(hint);
        return std::string(100, 'x');
    };
    cache.get("k", 1, false, build).value();
    cache.get("k", 2, false, build).value();
    EXPECT_EQ(hints, (std::vector<size_t>{0, 100}));
}

TEST(ContextCache, FailuresAreNotKept) {
    ContextCache cache;
    int calls = 0;
    auto failing = [&](size_t, const ContextCache::Spill&) -> Result<std::string> {
        ++calls;
        return Error::not_found("뷰를 찾을 수 없습니다");
    };
    EXPECT_EQ(cache.get("k", 1, false, failing).error().kind, ErrorKind::NotFound);
    EXPECT_EQ(cache.get("k", 1, false, failing).error().kind, ErrorKind::NotFound);
    EXPECT_EQ(calls, 2);
}

TEST(ContextCache, ConcurrentReadersShareOneBuild) {
    ContextCache cache;
    std::atomic<int> builds{0};
    auto slow = [&](size_t, const ContextCache::Spill&) -> Result<std::string> {
        ++builds;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return std::string("{\"nodes\":[]}");
    };
    std::vector<std::thread> readers;
    std::atomic<int> answered{0};
    for (int i = 0; i < 8; ++i)
        readers.emplace_back([&, i] {
            auto r = cache.get("k", 7, i % 2 == 0, slow);
            if (r.ok())
                ++answered;
        });
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(answered, 8);
    EXPECT_EQ(builds, 1);
}

TEST(ContextCache, GzipFormInflatesToTheText) {
    ContextCache cache;
    std::atomic<int> builds{0};
    std::string text = "{\"nodes\":[" + std::string(10000, ' ') + "]}";
    auto plain = cache.get("k", 1, false, counting(builds, text));
    auto packed = cache.get("k", 1, true, counting(builds, text));
    ASSERT_TRUE(packed.ok());
    EXPECT_TRUE(packed->gzipped);
    EXPECT_LT(packed->body->size(), text.size() / 10);
    EXPECT_EQ(gunzip(*packed->body, 1 << 20).value(), text);
    EXPECT_EQ(cache.get("k", 1, true, counting(builds, text))->body, packed->body);
    EXPECT_EQ(builds, 1);
}

// A build hands on the finished beginning of its reply as it goes; the gzip form is made from
// those parts and the rest.
TEST(ContextCache, GzipFormOfASpillingBuildIsTheWholeText) {
    ContextCache cache;
    std::string text =
        "{\"nodes\":[" + std::string(5000, 'n') + "],\"edges\":[" + std::string(5000, 'e') + "]}";
    auto build = [&](size_t, const ContextCache::Spill& spill) -> Result<std::string> {
        EXPECT_TRUE(spill) << "asked for gzip";
        spill(std::string_view(text).substr(0, 10));
        spill(std::string_view(text).substr(10, 4000));
        return text;
    };
    auto packed = cache.get("k", 1, true, build);
    ASSERT_TRUE(packed.ok());
    EXPECT_EQ(gunzip(*packed->body, 1 << 20).value(), text);
    EXPECT_EQ(*cache.get("k", 1, false, build)->body, text);
}

TEST(ContextCache, StaysWithinItsBudget) {
    ContextCache cache(1000);
    std::atomic<int> builds{0};
    cache.get("a", 1, false, counting(builds, std::string(400, 'a'))).value();
    cache.get("b", 1, false, counting(builds, std::string(400, 'b'))).value();
    cache.get("a", 1, false, counting(builds, "")).value(); // a is now the most recent
    cache.get("c", 1, false, counting(builds, std::string(400, 'c'))).value(); // b goes
    EXPECT_EQ(builds, 3);
    cache.get("a", 1, false, counting(builds, "")).value();
    EXPECT_EQ(builds, 3);
    cache.get("b", 1, false, counting(builds, std::string(400, 'b'))).value();
    EXPECT_EQ(builds, 4);
    // Larger than the whole budget: answered, never kept.
    auto huge = cache.get("h", 1, false, counting(builds, std::string(2000, 'h')));
    EXPECT_EQ(huge->body->size(), 2000u);
    cache.get("h", 1, false, counting(builds, std::string(2000, 'h'))).value();
    EXPECT_EQ(builds, 6);
}

TEST(Gzip, RoundTripsAndRefusesWhatIsNotGzip) {
    // Several megabytes of reply-like text: many output chunks, one member.
    std::string large;
    for (int i = 0; large.size() < (3 << 20) + 7; ++i)
        large += "{\"id\":\"n" + std::to_string(i * 7919 % 100003) + "\",\"title\":\"회의록 " +
                 std::to_string(i) + "\"},";
    for (std::string text :
         {std::string(), std::string("회의록 release"), std::string(300000, 'x'), large}) {
        auto packed = gzip(text);
        ASSERT_TRUE(packed.ok());
        EXPECT_EQ(gunzip(*packed, text.size()).value(), text);
        // The same text handed to a stream in parts of every size, some empty.
        GzipStream stream;
        size_t at = 0;
        for (size_t part = 0; at < text.size(); part = part * 3 + 1) {
            stream.feed(std::string_view(text).substr(at, part));
            at += std::min(part, text.size() - at);
        }
        auto streamed = stream.finish();
        ASSERT_TRUE(streamed.ok());
        EXPECT_EQ(gunzip(*streamed, text.size()).value(), text);
    }
    EXPECT_FALSE(gunzip("not gzip at all", 100).ok());
    auto packed = gzip(std::string(1000, 'x')).value();
    EXPECT_FALSE(gunzip(packed, 999).ok());                               // over the limit
    EXPECT_FALSE(gunzip(packed.substr(0, packed.size() / 2), 2000).ok()); // cut short
}

TEST(AcceptEncoding, GzipIsSentOnlyWhenAllowed) {
    struct Case {
        const char* header; // null: no header
        bool gzip;
    };
    const Case cases[] = {
        {nullptr, false},         {"gzip", true},       {"gzip, deflate, br", true},
        {"deflate, br", false},   {"GZIP;q=0.5", true}, {"br, gzip;q=0", false},
        {"gzip; q=0.000", false}, {"*", true},          {"*;q=0", false},
        {"*, gzip;q=0", false},   {"identity", false},  {"x-gzip", false},
    };
    for (const auto& c : cases) {
        http::Request request;
        if (c.header)
            request.headers.emplace_back("accept-encoding", c.header);
        EXPECT_EQ(request.accepts_gzip(), c.gzip) << (c.header ? c.header : "(none)");
    }
}

} // namespace
} // namespace tsm::testing
