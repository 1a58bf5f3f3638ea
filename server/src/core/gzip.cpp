#include "core/gzip.h"

#include <zlib.h>

#include <climits>

namespace tsm {

namespace {

constexpr int kGzipWindow = 15 + 16; // the largest window, with a gzip header and trailer
// A kept reply is compressed again after every change: the fastest level, which on JSON comes
// within a sixth of the default's size in under half its time.
constexpr int kLevel = 1;

// A deflate stream in gzip framing, fed in parts.
class Deflater {
  public:
    Deflater() {
        m_started =
            deflateInit2(&m_stream, kLevel, Z_DEFLATED, kGzipWindow, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~Deflater() {
        if (m_started)
            deflateEnd(&m_stream);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // Grown as it fills rather than sized for the worst case, which is larger than the input.
    void reserve(size_t bytes) { m_out.reserve(bytes); }

    Status add(std::string_view data, bool last) {
        if (!m_started)
            return Error::internal("gzip: cannot start");
        if (data.size() > UINT_MAX)
            return Error::internal("gzip: input too large");
        m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        m_stream.avail_in = static_cast<uInt>(data.size());
        char chunk[64 * 1024];
        for (;;) {
            m_stream.next_out = reinterpret_cast<Bytef*>(chunk);
            m_stream.avail_out = sizeof chunk;
            int rc = deflate(&m_stream, last ? Z_FINISH : Z_NO_FLUSH);
            m_out.append(chunk, sizeof chunk - m_stream.avail_out);
            if (rc == Z_STREAM_END)
                return {};
            if (rc != Z_OK && rc != Z_BUF_ERROR)
                return Error::internal("gzip: compression failed");
            // Without Z_FINISH, done once all input is taken and nothing waits to come out.
            if (!last && m_stream.avail_in == 0 && (m_stream.avail_out != 0 || rc == Z_BUF_ERROR))
                return {};
        }
    }

    std::string take() { return std::move(m_out); }

  private:
    z_stream m_stream{};
    bool m_started = false;
    std::string m_out;
};

} // namespace

Result<std::string> gzip(std::string_view data) {
    Deflater deflater;
    deflater.reserve(data.size() / 6 + 64);
    TRY(deflater.add(data, true));
    return deflater.take();
}

GzipStream::GzipStream() : m_thread([this] { run(); }) {}

GzipStream::~GzipStream() {
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

void GzipStream::feed(std::string_view part) {
    if (part.empty())
        return;
    {
        std::lock_guard lock(m_mutex);
        m_parts.emplace_back(part);
    }
    m_wake.notify_one();
}

Result<std::string> GzipStream::finish() {
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_wake.notify_one();
    m_thread.join();
    return std::move(*m_result);
}

void GzipStream::run() {
    Deflater deflater;
    Status failed;
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_closed || !m_parts.empty(); });
        if (m_parts.empty())
            break;
        std::string part = std::move(m_parts.front());
        m_parts.pop_front();
        lock.unlock();
        if (failed.ok())
            failed = deflater.add(part, false);
        lock.lock();
    }
    lock.unlock();
    if (failed.ok())
        failed = deflater.add({}, true);
    lock.lock();
    if (failed.ok())
        m_result.emplace(deflater.take());
    else
        m_result.emplace(failed.error());
}

Result<std::string> gunzip(std::string_view data, size_t limit) {
    z_stream stream{};
    if (inflateInit2(&stream, kGzipWindow) != Z_OK)
        return Error::internal("gunzip: cannot start");
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    std::string out;
    char chunk[64 * 1024];
    int rc = Z_OK;
    while (rc == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof chunk;
        rc = inflate(&stream, Z_NO_FLUSH);
        size_t got = sizeof chunk - stream.avail_out;
        if (out.size() + got > limit) {
            inflateEnd(&stream);
            return Error::bad_request("gunzip: more than the limit");
        }
        out.append(chunk, got);
        if (rc == Z_OK && got == 0 && stream.avail_in == 0)
            break; // truncated input
    }
    inflateEnd(&stream);
    if (rc != Z_STREAM_END)
        return Error::bad_request("gunzip: not a whole gzip member");
    return out;
}

} // namespace tsm
