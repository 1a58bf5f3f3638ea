/*
 * Pools connections and runs batched writes. acquire reuses an idle connection or, below the
 * limit, counts a new one in m_open before calling the factory outside the lock.
 * PooledConnection's destructor returns a connection through release. With batching on,
 * run_batched queues a job; the first thread to find no leader takes up to kMaxBatch queued jobs.
 * It runs them through run_batch on the dedicated writer, each in its own savepoint, then marks
 * them done and wakes the next leader. When a shared transaction breaks, run_batch fails only its
 * jobs and starts a fresh one for the rest.
 */
#include "db/database.h"

#include <charconv>
#include <stdexcept>
#include <thread>

#include "db/postgres.h"
#include "db/sqlite.h"

namespace tsm::db {

int64_t Row::int64(size_t i) const {
    const auto& cell = m_cells.at(i);
    // SQL NULL reads as 0.
    if (!cell)
        return 0;
    int64_t value = 0;
    // Unparsable text leaves 0, and from_chars reads a leading number only, so "12abc" gives 12.
    std::from_chars(cell->data(), cell->data() + cell->size(), value);
    return value;
}

double Row::real(size_t i) const {
    const auto& cell = m_cells.at(i);
    if (!cell)
        return 0;
    // NULL and unparsable text both give 0.
    return std::strtod(cell->c_str(), nullptr);
}

size_t Row::index(std::string_view name) const {
    for (size_t i = 0; i < m_names->size(); ++i) {
        // The first column with the name wins.
        if ((*m_names)[i] == name)
            return i;
    }
    throw std::out_of_range("no column " + std::string(name));
}

Result<std::optional<Row>> Connection::query_one(std::string_view sql, const Params& params) {
    auto rows = TRY(query(sql, params));
    // Only the first row is returned; any further rows are discarded.
    if (rows.empty())
        return std::optional<Row>{};
    return std::optional<Row>{std::move(rows.front())};
}

Status Connection::query_each(std::string_view sql, const Params& params,
                              const std::function<Status(const Row&)>& each) {
    // This default reads every row before calling `each`, and stops at the first failure `each`
    // returns.
    auto rows = TRY(query(sql, params));
    for (const auto& row : rows)
        TRY(each(row));
    return {};
}

PooledConnection::~PooledConnection() {
    // A moved-from object holds no connection and returns nothing.
    if (m_owner && m_connection)
        m_owner->release(std::move(m_connection));
}

Database::Database(Dialect dialect, Factory factory, size_t max_connections)
    : m_dialect(dialect), m_factory(std::move(factory)), m_max_connections(max_connections) {}

Result<PooledConnection> Database::acquire() {
    std::unique_lock lock(m_mutex);
    // Waits without a timeout for an idle connection or a free slot.
    m_available.wait(lock, [&] { return !m_idle.empty() || m_open < m_max_connections; });
    if (!m_idle.empty()) {
        auto connection = std::move(m_idle.back());
        m_idle.pop_back();
        return PooledConnection(this, std::move(connection));
    }
    // Claims the slot before unlocking, so concurrent callers cannot open more than
    // m_max_connections.
    ++m_open;
    lock.unlock();
    auto made = m_factory();
    if (!made.ok()) {
        std::lock_guard relock(m_mutex);
        --m_open;
        // The slot is free again, so one waiter may try to make a connection.
        m_available.notify_one();
        return made.release_error();
    }
    return PooledConnection(this, made.release_value());
}

void Database::adopt(std::unique_ptr<Connection> connection) {
    std::lock_guard lock(m_mutex);
    // Counted in m_open like a connection the factory made.
    ++m_open;
    m_idle.push_back(std::move(connection));
    m_available.notify_one();
}

void Database::close_connections() {
    std::lock_guard lock(m_mutex);
    // Only idle connections are uncounted; the writer never counts in m_open.
    m_open -= m_idle.size();
    m_idle.clear();
    m_writer.reset();
}

void Database::release(std::unique_ptr<Connection> connection) {
    // A transaction left open (an exception went through its body) must not reach the next user,
    // who would commit it.
    if (connection->healthy() && connection->in_transaction())
        connection->rollback();
    std::lock_guard lock(m_mutex);
    // Checked again because the rollback itself may break the connection.
    if (connection->healthy())
        m_idle.push_back(std::move(connection));
    else
        --m_open;
    m_available.notify_one();
}

namespace {

constexpr size_t kMaxBatch = 64; // bounds how long the first writer of a batch waits
thread_local bool t_leading_batch = false;

} // namespace

void Database::run_batched(WriteJob& job) {
    // Thread-local, so a body that starts another transaction on the leading thread is caught
    // here.
    if (t_leading_batch) {
        // A write inside a write would wait for itself.
        job.failure = Error::internal("nested write transaction");
        return;
    }
    std::unique_lock lock(m_write_mutex);
    m_write_queue.push_back(&job);
    // A woken waiter finds its job done, or leadership free and itself at the head of the queue;
    // otherwise it waits again.
    while (!job.done) {
        if (m_write_leader) {
            job.wake.wait(lock);
            continue;
        }
        m_write_leader = true;
        // Yields only while the batch still has room.
        if (m_write_queue.size() < kMaxBatch) {
            // Group commit: on a busy machine the threads about to write get to join this batch,
            // and each commit writes its pages once for all of them. Free when the machine idles.
            lock.unlock();
            std::this_thread::yield();
            lock.lock();
        }
        std::vector<WriteJob*> batch;
        while (!m_write_queue.empty() && batch.size() < kMaxBatch) {
            batch.push_back(m_write_queue.front());
            m_write_queue.pop_front();
        }
        lock.unlock();
        t_leading_batch = true;
        // Runs outside m_write_mutex so new writers can queue meanwhile.
        run_batch(batch);
        t_leading_batch = false;
        lock.lock();
        // Each waiter is woken alone: its own job is done, or it is first in line to lead.
        for (auto* j : batch) {
            // The leader's own job is marked done here too; a leader whose job lay beyond the
            // first kMaxBatch loops round and leads again.
            j->done = true;
            if (j != &job)
                j->wake.notify_one();
        }
        m_write_leader = false;
        if (!m_write_queue.empty())
            m_write_queue.front()->wake.notify_one();
    }
}

void Database::run_batch(std::vector<WriteJob*>& batch) {
    auto fail = [&](size_t from, size_t to, const Error& error) {
        // Jobs that threw or rolled themselves back keep their own outcome.
        for (size_t i = from; i < to; ++i)
            if (!batch[i]->exception && !batch[i]->own_error)
                batch[i]->failure = error;
    };
    // Only the batch leader gets here, so the writer connection is never shared.
    if (m_writer && !m_writer->healthy())
        m_writer.reset();
    if (!m_writer) {
        auto made = make_writer();
        if (!made.ok())
            return fail(0, batch.size(), made.error());
        m_writer = made.release_value();
    }
    Connection& c = *m_writer;
    size_t next = 0;
    while (next < batch.size()) {
        size_t first = next;
        if (auto begun = c.begin(); !begun.ok())
            return fail(first, batch.size(), begun.error());
        bool aborted = false;
        for (; next < batch.size(); ++next) {
            WriteJob& job = *batch[next];
            // A savepoint per job lets one job's failure undo only its own writes.
            if (auto saved = c.execute("SAVEPOINT batch_job"); !saved.ok()) {
                fail(first, next + 1, saved.error());
                aborted = true;
                // The failed job counts in the failed range; the jobs after it get a new
                // transaction. For a batch of 5 where job 2 fails here, jobs 0–2 fail and 3–4
                // start afresh.
                ++next;
                break;
            }
            bool keep = false;
            try {
                keep = job.run(c);
            } catch (...) {
                job.exception = std::current_exception();
            }
            job.own_error = !keep;
            if (!c.in_transaction()) {
                // The engine gave up the whole transaction: everything since `first` is lost.
                fail(first, next + 1, Error::unavailable("database transaction aborted"));
                aborted = true;
                ++next;
                break;
            }
            Result<int64_t> ended =
                keep ? c.execute("RELEASE batch_job") : c.execute("ROLLBACK TO batch_job");
            if (ended.ok() && !keep)
                ended = c.execute("RELEASE batch_job");
            if (!ended.ok()) {
                fail(first, next + 1, ended.error());
                aborted = true;
                ++next;
                break;
            }
        }
        if (aborted) {
            // Undoes the whole transaction; `continue` begins a new one for the remaining jobs.
            c.rollback();
            continue;
        }
        if (auto committed = c.commit(); !committed.ok()) {
            c.rollback();
            // `next` is already past the last job run, so the range covers exactly this
            // transaction's jobs.
            fail(first, next, committed.error());
            continue;
        }
        // Listeners run once per successful commit, not once per job.
        after_commit();
    }
}

Result<std::unique_ptr<Database>> Database::open(const std::string& url) {
    if (url.starts_with("postgresql://") || url.starts_with("postgres://"))
        return open_postgres(url);
    if (url.starts_with("sqlite:"))
        return open_sqlite(url.substr(7));
    return Error::bad_request(
        "unsupported database URL (expected sqlite:<path> or postgresql://…)");
}

} // namespace tsm::db
