#pragma once

#include <QString>

// Whether some process (this one included) holds a file open for writing right now: the kernel
// refuses a read lease (F_SETLEASE) on a file while any descriptor of it is open for writing. The
// lease is released at once. Leases are only granted on files this user owns and on file systems
// that keep them (not on network mounts), so the answer may be Unknown; callers then fall back on
// watching the size.
namespace FileWriters {

enum class State { NotOpenForWriting, OpenForWriting, Unknown };

State openForWriting(const QString& path);

} // namespace FileWriters
