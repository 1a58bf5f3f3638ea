#pragma once
// A SQLite VFS over the platform's default one that gathers the frames of a commit into one write.
//
// SQLite writes each WAL frame as two writes (its 24-byte header, then the page), so a commit of
// twenty pages costs forty system calls. Here the writes that append to the log are kept in
// memory and written together once the commit frame is complete, inside that frame's own write
// call, so the commit is on file before SQLite publishes it to readers and an error still fails
// it. Every other use of the log (reads, size, sync, truncation, writes elsewhere in the file,
// close) writes what is kept first.

namespace tsm::db {

// Registers the VFS once and returns its name for sqlite3_open_v2; nullptr when it could not be
// registered (connections then use the default VFS).
const char* wal_gathering_vfs();

} // namespace tsm::db
