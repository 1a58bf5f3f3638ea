// Page-scheme answer time for the largest script against its bare Brotli decode.
#include "assets/generated.h"
#include "scheme/page_scheme.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace tessamer::shell;
using Clock = std::chrono::steady_clock;

namespace {

// Times fn `runs` times in microseconds on the steady clock, sorts the times and returns the
// element at size/2. For 200 runs that is index 100, the upper of the two middle values. runs must
// be at least 1.
template <typename Fn> double median_us(Fn fn, int runs) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        fn();
        t.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

} // namespace

int main() {
    const AssetTableData& data = generated::client_assets();
    AssetTable table(data);
    const AssetEntry* largest = nullptr;
    // Picks the .js entry with the largest decoded size; on a tie the first one found is kept.
    for (const auto& e : table.entries())
        if (e.key.ends_with(".js") && (!largest || e.raw_size > largest->raw_size))
            largest = &e;
    if (!largest) {
        std::printf("no script in the table\n");
        return 1;
    }
    const std::string url = std::string(kSchemeOrigin) + std::string(largest->key);
    // The policy is computed once, outside the timed lambdas, so only answering the request is
    // measured.
    const std::string csp = security_policy(build_settings());
    const int runs = 200;
    // Body sizes are summed into sink so the timed work has a visible result.
    std::size_t sink = 0;
    // The answer is timed against a bare decode of the same stored stream; their ratio printed
    // below is what the request handling adds on top of decompression.
    double answer = median_us([&] { sink += answer_request(url, table, csp).body.size(); }, runs);
    double decode = median_us(
        [&] {
            sink += brotli_decode(data.blob + largest->offset, largest->size, largest->raw_size)
                        ->size();
        },
        runs);
    // The root page is timed separately because its answer carries the security policy.
    double root = median_us(
        [&] { sink += answer_request(std::string(kSchemeOrigin) + "/", table, csp).body.size(); },
        runs);
    std::printf("largest script: %.*s (%u bytes stored, %u bytes decoded)\n",
                int(largest->key.size()), largest->key.data(), largest->size, largest->raw_size);
    std::printf("scheme answer median: %.0f us\n", answer);
    std::printf("bare brotli decode median: %.0f us\n", decode);
    std::printf("answer / decode: %.3f\n", answer / decode);
    std::printf("root page answer median (with policy): %.0f us\n", root);
    std::printf("table: %zu keys, %zu stored bytes\n", table.entries().size(),
                table.stored_bytes());
    // The exit status is nonzero only if every timed call produced an empty body.
    return sink == 0;
}
