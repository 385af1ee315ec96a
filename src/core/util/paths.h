#pragma once

#include "core/util/book_hash.h"

#include <QString>
#include <QStringView>

#include <optional>

namespace parvel {

// Paths inside the system always use "/" and compare exactly, as the file
// system does.
namespace paths {

// a + "/" + b, without doubling a separator; an empty side gives the other.
QString join(QStringView a, QStringView b);
// The text before the last "/" (empty when there is none; "/" for a file at
// the root).
QString parent(QStringView path);
// The text after the last "/" (the whole path when there is none).
QString fileName(QStringView path);
// The file name's text from its last "." on, dot included; empty when the
// file name has no "." after its first character.
QString extension(QStringView path);
// Exact, case-sensitive comparison.
bool same(QStringView a, QStringView b);

} // namespace paths

// The canonical form of an existing path (links resolved), asked by the exact
// bytes of each name; none when it cannot be resolved.
std::optional<QString> resolvedPath(const QString &path);

// True when the name holds a NUL or another control character (C0, DEL, C1).
bool hasControlChars(QStringView name);

// The path of `relative` below `root`, or none when the name could leave the
// folder: empty, absolute, with a ".." segment, with a control character, or
// reaching through an existing symbolic link; the result lies under the
// canonical root (resolvedPath), which a caller that makes the folders on
// the way compares it with. Empty and "." segments are dropped. Every name that comes
// from outside (archive entries, hrefs, typed names) goes through here before
// anything is written.
std::optional<QString> safeJoin(const QString &root, QStringView relative);

} // namespace parvel
