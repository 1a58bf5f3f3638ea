#include "db/wal_vfs.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>

namespace tsm::db {

namespace {

constexpr int kLogHeaderBytes = 32;
constexpr int kFrameHeaderBytes = 24;
// A larger run of appends (a big transaction, a full-text merge) goes out in pieces of this size.
// The unix VFS takes at most 128 KiB per write (it never gets more from SQLite itself).
constexpr int kMaxGathered = 120 << 10;

sqlite3_vfs* g_base = nullptr;
sqlite3_vfs g_vfs;

// The base VFS's file follows this header in the same allocation.
struct WalFile {
    sqlite3_file file;
    sqlite3_file* base;
    char* gathered;
    int gathered_bytes;
    sqlite3_int64 gathered_at; // file offset of gathered[0]
    sqlite3_int64 log_end;     // where the next appended frame goes
    bool commit_frame_next;    // the last write was the header of a commit frame
};

sqlite3_file* base_of(sqlite3_file* f) {
    return reinterpret_cast<WalFile*>(f)->base;
}

int flush(WalFile* w) {
    if (w->gathered_bytes == 0)
        return SQLITE_OK;
    int rc = w->base->pMethods->xWrite(w->base, w->gathered, w->gathered_bytes, w->gathered_at);
    // Kept or not, the bytes are no longer ours to write: SQLite decides what a failed commit
    // means, and it writes the frames again if it retries.
    w->gathered_bytes = 0;
    return rc;
}

int flushed(sqlite3_file* f) {
    return flush(reinterpret_cast<WalFile*>(f));
}

int wal_close(sqlite3_file* f) {
    auto* w = reinterpret_cast<WalFile*>(f);
    int flushed_rc = flush(w);
    int rc = w->base->pMethods ? w->base->pMethods->xClose(w->base) : SQLITE_OK;
    sqlite3_free(w->gathered);
    w->gathered = nullptr;
    return flushed_rc != SQLITE_OK ? flushed_rc : rc;
}

int wal_read(sqlite3_file* f, void* out, int amount, sqlite3_int64 offset) {
    if (int rc = flushed(f); rc != SQLITE_OK)
        return rc;
    return base_of(f)->pMethods->xRead(base_of(f), out, amount, offset);
}

// A frame header's second word is the database size after a commit, zero otherwise.
bool is_commit_header(const void* data, int amount) {
    if (amount != kFrameHeaderBytes)
        return false;
    auto* header = static_cast<const unsigned char*>(data);
    return (header[4] | header[5] | header[6] | header[7]) != 0;
}

int wal_write(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
    auto* w = reinterpret_cast<WalFile*>(f);
    if (offset == 0 && amount == kLogHeaderBytes)
        w->log_end = 0; // the log starts over
    if (!w->gathered && offset == w->log_end) {
        // Only a connection that writes needs the space; readers open the log too.
        w->gathered = static_cast<char*>(sqlite3_malloc(kMaxGathered));
    }
    if (offset != w->log_end || amount > kMaxGathered || !w->gathered) {
        // Anything but an append (checksums rewritten in place, frames written again after a
        // rollback, the first frame after another connection's commits) goes straight to the
        // file, after what is kept. A commit's page may still follow and be gathered.
        w->commit_frame_next = is_commit_header(data, amount);
        if (int rc = flush(w); rc != SQLITE_OK)
            return rc;
        w->log_end = std::max(w->log_end, offset + amount);
        return w->base->pMethods->xWrite(w->base, data, amount, offset);
    }
    if (w->gathered_bytes + amount > kMaxGathered) {
        if (int rc = flush(w); rc != SQLITE_OK)
            return rc;
    }
    if (w->gathered_bytes == 0)
        w->gathered_at = offset;
    std::memcpy(w->gathered + w->gathered_bytes, data, static_cast<size_t>(amount));
    w->gathered_bytes += amount;
    w->log_end = offset + amount;
    // The page that follows a commit header ends the commit; it is written here, before SQLite
    // publishes the commit to readers, so a failed write fails the commit.
    if (w->commit_frame_next) {
        w->commit_frame_next = false;
        return flush(w);
    }
    w->commit_frame_next = is_commit_header(data, amount);
    return SQLITE_OK;
}

int wal_truncate(sqlite3_file* f, sqlite3_int64 size) {
    if (int rc = flushed(f); rc != SQLITE_OK)
        return rc;
    return base_of(f)->pMethods->xTruncate(base_of(f), size);
}

int wal_sync(sqlite3_file* f, int flags) {
    if (int rc = flushed(f); rc != SQLITE_OK)
        return rc;
    return base_of(f)->pMethods->xSync(base_of(f), flags);
}

int wal_file_size(sqlite3_file* f, sqlite3_int64* size) {
    if (int rc = flushed(f); rc != SQLITE_OK)
        return rc;
    return base_of(f)->pMethods->xFileSize(base_of(f), size);
}

int wal_lock(sqlite3_file* f, int level) {
    return base_of(f)->pMethods->xLock(base_of(f), level);
}

int wal_unlock(sqlite3_file* f, int level) {
    return base_of(f)->pMethods->xUnlock(base_of(f), level);
}

int wal_check_reserved_lock(sqlite3_file* f, int* out) {
    return base_of(f)->pMethods->xCheckReservedLock(base_of(f), out);
}

int wal_file_control(sqlite3_file* f, int op, void* arg) {
    if (int rc = flushed(f); rc != SQLITE_OK)
        return rc;
    return base_of(f)->pMethods->xFileControl(base_of(f), op, arg);
}

int wal_sector_size(sqlite3_file* f) {
    return base_of(f)->pMethods->xSectorSize(base_of(f));
}

int wal_device_characteristics(sqlite3_file* f) {
    return base_of(f)->pMethods->xDeviceCharacteristics(base_of(f));
}

int wal_shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
    return base_of(f)->pMethods->xShmMap(base_of(f), region, size, extend, out);
}

int wal_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
    return base_of(f)->pMethods->xShmLock(base_of(f), offset, n, flags);
}

void wal_shm_barrier(sqlite3_file* f) {
    base_of(f)->pMethods->xShmBarrier(base_of(f));
}

int wal_shm_unmap(sqlite3_file* f, int delete_flag) {
    return base_of(f)->pMethods->xShmUnmap(base_of(f), delete_flag);
}

int wal_fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
    if (int rc = flushed(f); rc != SQLITE_OK)
        return rc;
    return base_of(f)->pMethods->xFetch(base_of(f), offset, amount, out);
}

int wal_unfetch(sqlite3_file* f, sqlite3_int64 offset, void* page) {
    return base_of(f)->pMethods->xUnfetch(base_of(f), offset, page);
}

const sqlite3_io_methods kWalMethods = {
    3,
    wal_close,
    wal_read,
    wal_write,
    wal_truncate,
    wal_sync,
    wal_file_size,
    wal_lock,
    wal_unlock,
    wal_check_reserved_lock,
    wal_file_control,
    wal_sector_size,
    wal_device_characteristics,
    wal_shm_map,
    wal_shm_lock,
    wal_shm_barrier,
    wal_shm_unmap,
    wal_fetch,
    wal_unfetch,
};

int open_file(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
    // Everything but a writable log is the base VFS's own file, in the space SQLite gave us.
    if (!(flags & SQLITE_OPEN_WAL) || (flags & SQLITE_OPEN_READONLY))
        return g_base->xOpen(g_base, name, f, flags, out_flags);
    auto* w = reinterpret_cast<WalFile*>(f);
    std::memset(w, 0, sizeof *w);
    w->base = reinterpret_cast<sqlite3_file*>(w + 1);
    int rc = g_base->xOpen(g_base, name, w->base, flags, out_flags);
    if (rc != SQLITE_OK) {
        // SQLite calls xClose only when pMethods is set.
        if (w->base->pMethods)
            w->base->pMethods->xClose(w->base);
        return rc;
    }
    if (w->base->pMethods->iVersion < 3) {
        // Forwarders below assume the full set of methods.
        w->base->pMethods->xClose(w->base);
        return SQLITE_CANTOPEN;
    }
    w->file.pMethods = &kWalMethods;
    return SQLITE_OK;
}

int delete_file(sqlite3_vfs*, const char* name, int sync_dir) {
    return g_base->xDelete(g_base, name, sync_dir);
}
int access_file(sqlite3_vfs*, const char* name, int flags, int* out) {
    return g_base->xAccess(g_base, name, flags, out);
}
int full_pathname(sqlite3_vfs*, const char* name, int size, char* out) {
    return g_base->xFullPathname(g_base, name, size, out);
}
void* dl_open(sqlite3_vfs*, const char* name) {
    return g_base->xDlOpen(g_base, name);
}
void dl_error(sqlite3_vfs*, int size, char* out) {
    g_base->xDlError(g_base, size, out);
}
void (*dl_sym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
    return g_base->xDlSym(g_base, handle, symbol);
}
void dl_close(sqlite3_vfs*, void* handle) {
    g_base->xDlClose(g_base, handle);
}
int randomness(sqlite3_vfs*, int size, char* out) {
    return g_base->xRandomness(g_base, size, out);
}
int sleep_for(sqlite3_vfs*, int microseconds) {
    return g_base->xSleep(g_base, microseconds);
}
int current_time(sqlite3_vfs*, double* out) {
    return g_base->xCurrentTime(g_base, out);
}
int last_error(sqlite3_vfs*, int size, char* out) {
    return g_base->xGetLastError ? g_base->xGetLastError(g_base, size, out) : 0;
}
int current_time_int64(sqlite3_vfs*, sqlite3_int64* out) {
    return g_base->xCurrentTimeInt64(g_base, out);
}

const char* register_vfs() {
    g_base = sqlite3_vfs_find(nullptr);
    if (!g_base || g_base->iVersion < 2 || !g_base->xCurrentTimeInt64)
        return nullptr;
    g_vfs = sqlite3_vfs{};
    g_vfs.iVersion = 2;
    g_vfs.szOsFile = static_cast<int>(sizeof(WalFile)) + g_base->szOsFile;
    g_vfs.mxPathname = g_base->mxPathname;
    g_vfs.zName = "tessamer-wal";
    g_vfs.xOpen = open_file;
    g_vfs.xDelete = delete_file;
    g_vfs.xAccess = access_file;
    g_vfs.xFullPathname = full_pathname;
    g_vfs.xDlOpen = dl_open;
    g_vfs.xDlError = dl_error;
    g_vfs.xDlSym = dl_sym;
    g_vfs.xDlClose = dl_close;
    g_vfs.xRandomness = randomness;
    g_vfs.xSleep = sleep_for;
    g_vfs.xCurrentTime = current_time;
    g_vfs.xGetLastError = last_error;
    g_vfs.xCurrentTimeInt64 = current_time_int64;
    if (sqlite3_vfs_register(&g_vfs, 0) != SQLITE_OK)
        return nullptr;
    return g_vfs.zName;
}

} // namespace

const char* wal_gathering_vfs() {
    static const char* name = register_vfs();
    return name;
}

} // namespace tsm::db
