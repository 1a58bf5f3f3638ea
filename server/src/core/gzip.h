#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/result.h"

namespace tsm {

// `data` as one gzip member (RFC 1952), for Content-Encoding: gzip.
Result<std::string> gzip(std::string_view data);
// The data of a gzip member; fails on anything else or on more than `limit` bytes.
Result<std::string> gunzip(std::string_view data, size_t limit);

// One gzip member made on a thread of its own from text handed over in parts, so compressing a
// large reply overlaps writing it. Parts are copied; `finish` waits for the last one.
class GzipStream {
  public:
    GzipStream();
    ~GzipStream();
    GzipStream(const GzipStream&) = delete;
    GzipStream& operator=(const GzipStream&) = delete;

    void feed(std::string_view part);
    Result<std::string> finish();

  private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::string> m_parts;
    bool m_closed = false;
    std::optional<Result<std::string>> m_result;
    std::thread m_thread;
};

} // namespace tsm
