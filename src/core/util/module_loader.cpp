/*
 * Finds a module's file, loads it and looks up its entry point, remembering each answer, failures
 * included. One mutex guards the forced files and the answers, and it stays held during loading,
 * so two threads asking for the same entry load it once. A module's static initialisers run under
 * that lock and must not call back into these functions.
 */
#include "core/util/module_loader.h"

#include "core/util/app_log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLibrary>
#include <QMutex>

namespace parvel {

namespace {

struct Answer {
  QFunctionPointer entry = nullptr;
  QString failure;
};

struct Modules {
  QMutex mutex;
  QHash<QString, QString> forced;
  QHash<QString, Answer> answers; // by file name and entry point
};

Modules &modules() {
  static Modules m;
  return m;
}

// The caller holds the mutex. It is not recursive, so resolveModuleEntry uses this and not
// moduleCandidates, which locks.
QStringList candidatesLocked(Modules &m, const QString &fileName) {
  const QString forced = m.forced.value(fileName);
  if (!forced.isEmpty())
    return {forced};
  const QDir bin(QCoreApplication::applicationDirPath());
  return {bin.filePath(fileName), QDir::cleanPath(bin.filePath(QStringLiteral("../lib/parvel/") + fileName))};
}

} // namespace

QStringList moduleCandidates(const QString &fileName) {
  Modules &m = modules();
  QMutexLocker lock(&m.mutex);
  return candidatesLocked(m, fileName);
}

void setModuleFile(const QString &fileName, const QString &file) {
  Modules &m = modules();
  QMutexLocker lock(&m.mutex);
  if (file.isEmpty())
    m.forced.remove(fileName);
  else
    m.forced.insert(fileName, file);
  // A remembered answer may come from a file that is no longer the right one. Pointers handed out
  // earlier stay usable, as loaded modules are not unloaded.
  m.answers.clear();
}

QFunctionPointer resolveModuleEntry(const QString &fileName, const char *symbol, QString *failure) {
  Modules &m = modules();
  QMutexLocker lock(&m.mutex);
  // The line break keeps the two parts apart, so "ab" with "c" and "a" with "bc" get different
  // keys.
  const QString key = fileName + QLatin1Char('\n') + QLatin1String(symbol);
  auto known = m.answers.constFind(key);
  if (known == m.answers.constEnd()) {
    Answer answer;
    QStringList failures;
    for (const QString &file : candidatesLocked(m, fileName)) {
      if (!QFileInfo(file).isFile()) {
        failures << file + QStringLiteral(": missing");
        continue;
      }
      QLibrary lib(file);
      // Set before resolve, which loads the file.
      lib.setLoadHints(QLibrary::PreventUnloadHint);
      if ((answer.entry = lib.resolve(symbol)))
        break;
      failures << lib.errorString();
    }
    if (!answer.entry) {
      answer.failure = failures.join(QStringLiteral("; "));
      appLogf(QStringLiteral("module %1 not loaded: %2"), fileName, answer.failure);
    }
    known = m.answers.insert(key, answer);
  }
  if (failure)
    *failure = known->failure;
  return known->entry;
}

} // namespace parvel
