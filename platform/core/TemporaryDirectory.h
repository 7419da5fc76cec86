// The platform's temporary directory, private to the user, and files opened in it without
// following a symbolic link planted at their name.
#pragma once

#include <QString>

namespace platform {

// "${TMPDIR:-/tmp}/zephrola-<uid>" without a trailing slash, created with mode 0700 when missing.
// Null (and a log line) when that name is a symbolic link or no directory, belongs to another
// user, or is open to group or others: what we write there must not be readable or replaceable
// by anyone else.
QString temporaryDirectory();

// Opens `path` for writing from its start (created with mode 0600, or truncated), refusing a
// symbolic link at the name. The descriptor, or -1 with errno set.
int openPrivateFileForWriting(const QString& path);

} // namespace platform
