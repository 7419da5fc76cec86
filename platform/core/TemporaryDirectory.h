// The platform's temporary directory, private to the user, files opened in it without following
// a symbolic link planted at their name, and the sweep of song files a killed process left there.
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

// As openPrivateFileForWriting, for a file of the private temporary directory that stays this
// process's own while `*mark` (a second descriptor, set to -1 on failure) is open: another
// instance's sweep leaves it alone, even after the writing descriptor is closed. Close the mark
// when the file is no longer wanted; a process that dies lets go of its marks with it.
// A name another running instance holds is not touched: `*path` becomes "<stem>-2<suffix>" (or
// the next number free) instead; one this process holds is written again from its start, unless
// `keepOwnFiles`: then it too is left alone (a song downloaded while another of ours still plays).
int openOwnedFileForWriting(QString* path, int* mark, bool keepOwnFiles = false);

// Removes the song files ("<seconds>.mp3", "<seconds>-<n>.mp3") of the private temporary directory that no running
// instance holds a mark on: what a killed or crashed process left behind. Called once at
// start-up, before the first download; returns how many were removed (and logs it when any).
int removeAbandonedSongFiles();

} // namespace platform
