#pragma once
// Parts of the program that bring many libraries of their own (the web
// engine, SDL, the keyring client) are modules loaded on first use, so a
// start maps only what its first window needs. A module links no layer: it
// sees the program only through a header-only interface and one extern "C"
// entry point.

#include <QString>
#include <QStringList>

namespace parvel {

// Where a module is looked for: the file set for it (the test programs, which
// live apart from the modules), else beside the program (the build tree),
// then the installed layout (<prefix>/lib/parvel beside <prefix>/bin).
QStringList moduleCandidates(const QString &fileName);

// Looks only at this file for that module from now on; empty restores the search.
void setModuleFile(const QString &fileName, const QString &file);

// The entry point from the first candidate that has it, kept loaded for the
// rest of the process (the objects it makes run its code). Null when none
// has it, with what was tried in *failure and in the log (once). Answers are
// kept until setModuleFile.
QFunctionPointer resolveModuleEntry(const QString &fileName, const char *symbol, QString *failure = nullptr);

} // namespace parvel
