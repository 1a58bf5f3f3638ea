// The reply cache of /api/context, gzip and the Accept-Encoding rule it relies on.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/gzip.h"
#include "graph/context_cache.h"
#include "graph/context_reply.h"
#include "http/message.h"

namespace tsm::testing {
namespace {

using graph::ContextCache;
using graph::ContextReply;
using graph::KeptContext;
using nlohmann::json;
using List = ContextReply::List;

// Concatenates the parts into one string; each Part is dereferenced to its text.
std::string joined(const std::vector<ContextReply::Part>& parts) {
    std::string text;
    for (const auto& part : parts)
        text += *part;
    return text;
}

// A kept context whose nodes are `ids`, each record `size` bytes long.
std::unique_ptr<KeptContext> kept_of(const std::vector<std::string>& ids, size_t size = 20) {
    auto kept = std::make_unique<KeptContext>();
    for (const auto& id : ids) {
        std::string text = "{\"id\":\"" + id + "\",\"pad\":\"";
        // The padding makes the record exactly size bytes when size is large enough. For id "a"
        // the prefix is 17 bytes, so size 20 adds 20 - 17 - 2 = 1 'p' before the closing two
        // bytes. A smaller size adds none.
        text += std::string(size > text.size() + 2 ? size - text.size() - 2 : 0, 'p') + "\"}";
        kept->reply.append(List::Nodes, {id, id, {}, {}, text});
    }
    return kept;
}

// Returns the ids in the order the nodes array holds them.
std::vector<std::string> node_ids(const std::string& text) {
    std::vector<std::string> ids;
    json parsed = json::parse(text);
    for (const auto& n : parsed["nodes"])
        ids.push_back(n["id"]);
    return ids;
}

// Counts refreshes; a refresh given a kept context adds `next` to it, as a patch would.
struct Refresher {
    std::atomic<int> fresh{0}, patched{0};
    // A null kept context means the cache has nothing to patch, so the refresh builds afresh;
    // otherwise it puts next into the kept reply and returns that same object.
    ContextCache::Refresh with(std::string next) {
        return [this,
                next](std::unique_ptr<KeptContext> kept) -> Result<std::unique_ptr<KeptContext>> {
            if (!kept) {
                ++fresh;
                return kept_of({next});
            }
            ++patched;
            kept->reply.put(List::Nodes, {next, next, {}, {}, "{\"id\":\"" + next + "\"}"});
            return kept;
        };
    }
};

TEST(ContextCache, KeepsOneReplyPerKeyAndBringsItUpToDate) {
    ContextCache cache;
    Refresher r;
    auto a = cache.get("u\nw\nv", 1, false, r.with("a"));
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(node_ids(joined(a->parts)), (std::vector<std::string>{"a"}));
    // For the same key and version the kept reply is returned without calling the refresh, so
    // "ignored" never appears.
    auto again = cache.get("u\nw\nv", 1, false, r.with("ignored"));
    EXPECT_EQ(again->parts, a->parts); // the same texts, not copies
    // Another reader writes its own; a newer version is brought up to date from the kept one.
    EXPECT_EQ(node_ids(joined(cache.get("u2\nw\nv", 1, false, r.with("o"))->parts)),
              (std::vector<std::string>{"o"}));
    // Version 2 of a kept key hands the version-1 context to the refresh, which patches b in.
    auto two = cache.get("u\nw\nv", 2, false, r.with("b"));
    EXPECT_EQ(node_ids(joined(two->parts)), (std::vector<std::string>{"a", "b"}));
    // Asking for version 2 again is answered from the cache, so x is never added.
    EXPECT_EQ(node_ids(joined(cache.get("u\nw\nv", 2, false, r.with("x"))->parts)),
              (std::vector<std::string>{"a", "b"}));
    // Parts sent before the change are unchanged by it.
    EXPECT_EQ(node_ids(joined(a->parts)), (std::vector<std::string>{"a"}));
    // fresh counts a and o; patched counts only b.
    EXPECT_EQ(r.fresh, 2);
    EXPECT_EQ(r.patched, 1);
}

TEST(ContextCache, FailuresAreNotKept) {
    ContextCache cache;
    Refresher r;
    cache.get("k", 1, false, r.with("a")).value();
    int calls = 0;
    auto failing = [&](std::unique_ptr<KeptContext>) -> Result<std::unique_ptr<KeptContext>> {
        ++calls;
        return Error::not_found("뷰를 찾을 수 없습니다");
    };
    // A failed refresh returns its error and drops the kept entry for k.
    EXPECT_EQ(cache.get("k", 2, false, failing).error().kind, ErrorKind::NotFound);
    // The kept one went with the failure: the next refresh starts afresh.
    cache.get("k", 2, false, r.with("b")).value();
    // fresh is 2, for a and b, and patched is 0, since the version-1 entry was dropped.
    EXPECT_EQ(r.fresh, 2);
    EXPECT_EQ(r.patched, 0);
    EXPECT_EQ(calls, 1);
}

TEST(ContextCache, ConcurrentReadersShareOneRefresh) {
    ContextCache cache;
    std::atomic<int> builds{0};
    auto slow = [&](std::unique_ptr<KeptContext>) -> Result<std::unique_ptr<KeptContext>> {
        ++builds;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return kept_of({"a", "b"});
    };
    std::vector<std::thread> readers;
    std::atomic<int> answered{0};
    for (int i = 0; i < 8; ++i)
        readers.emplace_back([&, i] {
            // Eight threads ask for the same key and version, half of them for gzip. The 50 ms
            // build makes them overlap, and builds must stay at 1.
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
    Refresher r;
    auto plain = cache.get("k", 1, false, r.with("a")).value();
    // The gzip form of a kept version comes without another refresh, and version 2 below is a
    // patch, so fresh stays 1.
    auto packed = cache.get("k", 1, true, r.with("a")).value();
    EXPECT_TRUE(packed.gzipped);
    EXPECT_EQ(gunzip(joined(packed.parts), 1 << 20).value(), joined(plain.parts));
    auto changed = cache.get("k", 2, true, r.with("b")).value();
    EXPECT_EQ(node_ids(gunzip(joined(changed.parts), 1 << 20).value()),
              (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(r.fresh, 1);
}

TEST(ContextCache, StaysWithinItsBudget) {
    size_t one = kept_of({"a"}, 4000)->reply.memory();
    // The budget holds two and a half single-record entries: two fit, and a third evicts the least
    // recently used.
    ContextCache cache(2 * one + one / 2);
    std::atomic<int> builds{0};
    auto big = [&](std::string id) {
        return [&builds, id](std::unique_ptr<KeptContext>) -> Result<std::unique_ptr<KeptContext>> {
            ++builds;
            return kept_of({id}, 4000);
        };
    };
    cache.get("a", 1, false, big("a")).value();
    cache.get("b", 1, false, big("b")).value();
    cache.get("a", 1, false, big("a")).value(); // a is now the most recent
    cache.get("c", 1, false, big("c")).value(); // b goes
    EXPECT_EQ(builds, 3);
    cache.get("a", 1, false, big("a")).value();
    EXPECT_EQ(builds, 3);
    // b was evicted when c came in, so asking for it builds again, bringing builds to 4.
    cache.get("b", 1, false, big("b")).value();
    EXPECT_EQ(builds, 4);
    // Larger than the whole budget: answered, never kept.
    auto huge = [&](std::unique_ptr<KeptContext>) -> Result<std::unique_ptr<KeptContext>> {
        ++builds;
        return kept_of({"h", "i", "j"}, 4000);
    };
    // Three 4000-byte records exceed the whole budget, so the answer is given but not kept; the
    // second ask builds again, reaching 6.
    EXPECT_EQ(node_ids(joined(cache.get("h", 1, false, huge)->parts)).size(), 3u);
    cache.get("h", 1, false, huge).value();
    EXPECT_EQ(builds, 6);
}

// Records put, replaced and removed in every place of a list several blocks long: the text
// stays one JSON document in order, and its gzip form inflates to it.
TEST(ContextReply, EditsKeepOrderAndTheGzipFormWhole) {
    ContextReply reply;
    std::vector<std::string> model;
    // Keys are zero-padded to five digits, so string order follows number order for non-negative
    // i. key(-1) is "-0001", which sorts first because '-' comes before '0'.
    auto key = [](int i) {
        char k[8];
        std::snprintf(k, sizeof k, "%05d", i);
        return std::string(k);
    };
    auto record = [&](int i, size_t pad) {
        return ContextReply::Record{key(i),
                                    key(i),
                                    {},
                                    {},
                                    "{\"id\":\"" + key(i) + "\",\"p\":\"" + std::string(pad, 'x') +
                                        "\"}"};
    };
    // This makes 300 even keys from 00000 to 00598, each with 500 bytes of padding.
    for (int i = 0; i < 600; i += 2) {
        reply.append(List::Nodes, record(i, 500));
        model.push_back(key(i));
    }
    reply.append(List::Edges, {"e1", {}, key(0), key(2), "{\"id\":\"e1\"}"});
    reply.append(List::Edges, {"e2", {}, key(2), key(4), "{\"id\":\"e2\"}"});
    // The tail closes the edges list and the document. pack makes the gzip form before any edit.
    reply.set_tail("],\"truncated\":false}");
    ASSERT_TRUE(reply.pack().ok());
    // Both forms are snapshotted before the edits.
    auto before = reply.gzip_parts();
    std::string before_text = joined(reply.text_parts());

    struct Step {
        const char* what;
        std::function<void()> edit;
    };
    const Step steps[] = {
        {"insert first", [&] { reply.put(List::Nodes, record(-1 + 0, 10)); }},
        {"insert in the middle", [&] { reply.put(List::Nodes, record(301, 10)); }},
        {"insert last", [&] { reply.put(List::Nodes, record(9999, 10)); }},
        {"grow one until its block splits", [&] { reply.put(List::Nodes, record(300, 200000)); }},
        {"replace", [&] { reply.put(List::Nodes, record(2, 3)); }},
        {"remove first", [&] { reply.remove(List::Nodes, key(-1)); }},
        {"remove a block's worth",
         [&] {
             // Removes the 100 keys from 00100 through 00298.
             for (int i = 100; i < 300; i += 2)
                 reply.remove(List::Nodes, key(i));
         }},
        {"remove an edge", [&] { reply.remove(List::Edges, "e1"); }},
    };
    // After each step the text must parse and list node ids sorted and equal to ids(). Once packed
    // again, its gzip form must inflate to the same text.
    for (const auto& step : steps) {
        step.edit();
        std::string text = joined(reply.text_parts());
        auto parsed = json::parse(text, nullptr, false);
        ASSERT_FALSE(parsed.is_discarded()) << step.what;
        std::vector<std::string> ids = node_ids(text);
        EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end())) << step.what;
        EXPECT_EQ(ids, reply.ids(List::Nodes)) << step.what;
        ASSERT_TRUE(reply.pack().ok());
        EXPECT_EQ(gunzip(joined(reply.gzip_parts()), 64 << 20).value(), text) << step.what;
    }
    // 300 appended, plus -1, 301 and 9999 inserted, minus -1 and the 100 removed, leaves 202.
    EXPECT_EQ(reply.count(List::Nodes), 300u - 100u + 2u);
    EXPECT_FALSE(reply.contains(List::Nodes, key(150)));
    // e1 ran from 00000 to 00002 and was removed, which leaves e2 as the only edge at 00002.
    EXPECT_EQ(reply.edges_at(key(2)), std::vector<std::string>{"e2"});
    EXPECT_EQ(json::parse(*reply.text_of(List::Nodes, key(2)))["p"], "xxx");
    // What was handed out before is unchanged.
    EXPECT_EQ(gunzip(joined(before), 64 << 20).value(), before_text);
    // remove reports false for an id the list does not hold.
    EXPECT_FALSE(reply.remove(List::Nodes, "none"));
    // Ids the text does not hold as written are kept beside it.
    reply.append(List::Edges, {"e\"3", {}, key(2), "n\\x", "{\"id\":\"e\\\"3\"}"});
    EXPECT_TRUE(reply.contains(List::Edges, "e\"3"));
    EXPECT_EQ(reply.edges_at("n\\x"), std::vector<std::string>{"e\"3"});
    // The new edge is listed after e2 at 00002.
    EXPECT_EQ(reply.edges_at(key(2)), (std::vector<std::string>{"e2", "e\"3"}));
}

TEST(Gzip, PiecesJoinIntoOneMember) {
    std::string large;
    for (int i = 0; large.size() < (3 << 20) + 7; ++i)
        large += "{\"id\":\"n" + std::to_string(i * 7919 % 100003) + "\",\"title\":\"회의록 " +
                 std::to_string(i) + "\"},";
    // Each case deflates its texts as separate pieces and joins them between gzip_header and
    // gzip_end into one member. The cases cover no pieces, an empty piece, multibyte UTF-8, a
    // 300000-byte piece beside an empty one, and a text over 3 MiB split in two.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {""},
        {"회의록 release"},
        {std::string(300000, 'x'), "", "y"},
        {large.substr(0, 1000), large.substr(1000)},
    };
    for (const auto& texts : cases) {
        std::string whole = std::string(gzip_header());
        std::vector<DeflatedPiece> pieces;
        std::string expected;
        for (const auto& t : texts) {
            pieces.push_back(deflate_piece(t).value());
            expected += t;
        }
        std::vector<const DeflatedPiece*> refs;
        for (const auto& p : pieces) {
            whole += p.data;
            refs.push_back(&p);
        }
        whole += gzip_end(refs);
        // The limit is exactly the expected size, so inflating must fit within it.
        EXPECT_EQ(gunzip(whole, expected.size()).value(), expected) << texts.size();
    }
    EXPECT_FALSE(gunzip("not gzip at all", 100).ok());
    std::string member = std::string(gzip_header()) + deflate_piece(std::string(1000, 'x'))->data;
    DeflatedPiece piece = deflate_piece(std::string(1000, 'x')).value();
    member += gzip_end({&piece});
    EXPECT_EQ(gunzip(member, 1000).value().size(), 1000u);
    EXPECT_FALSE(gunzip(member, 999).ok());                               // over the limit
    EXPECT_FALSE(gunzip(member.substr(0, member.size() / 2), 2000).ok()); // cut short
}

TEST(AcceptEncoding, GzipIsSentOnlyWhenAllowed) {
    struct Case {
        const char* header; // null: no header
        bool gzip;
    };
    // A q of zero in any written form refuses gzip, and names compare without regard to case. *
    // allows gzip unless gzip itself is given q=0, and x-gzip does not count.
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
