#pragma once
// Files a module may be looked for at that cannot serve it: one that is
// missing and one that is no library, both named as the module; with
// `another`, also a real library that lacks the module's entry point.

#include <QDir>
#include <QFile>
#include <QStringList>

namespace parvel::test {

inline QStringList unusableModuleFiles(const QString &dir, const QString &module,
                                       const QString &another = {}) {
  const QString notALibrary = QDir(dir).filePath(module);
  QFile f(notALibrary);
  if (f.open(QIODevice::WriteOnly))
    f.write("not a library");
  QStringList out{QDir(dir).filePath(QStringLiteral("missing/") + module), notALibrary};
  if (!another.isEmpty())
    out.append(another);
  return out;
}

} // namespace parvel::test
