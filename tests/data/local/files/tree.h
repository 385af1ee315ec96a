/*
 * Builds small directory trees on disk and reads them back as sorted lists of text, so one
 * comparison covers a folder's whole state. Entries are created by paths relative to the temporary
 * root, while the static readers take full paths and so serve tests without the fixture too. Links
 * are examined themselves, not followed.
 */
#pragma once

// Small file trees in a temporary folder for the file-operation tests.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFuture>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace parvel::test {

// Waits for a job and returns its result, rethrowing its failure.
template <class T> T await(QFuture<T> f) {
  f.waitForFinished(); // rethrows the job's failure
  // A void job has no result to return, so this line is compiled only for other types.
  if constexpr (!std::is_void_v<T>)
    return f.result();
}

class TempTree : public ::testing::Test {
public:
  // Removed with its contents when the fixture is destroyed.
  QTemporaryDir tmp;

  QString root() const { return tmp.path(); }
  QString at(const QString &rel) const { return rel.isEmpty() ? root() : root() + u'/' + rel; }

  // Creates missing parent folders first and replaces an existing file's content.
  void file(const QString &rel, const QByteArray &content = "x") const {
    const QString p = at(rel);
    QDir().mkpath(p.left(p.lastIndexOf(u'/')));
    QFile f(p);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
  }
  void dir(const QString &rel) const { ASSERT_TRUE(QDir().mkpath(at(rel))); }
  // The target is stored as given, so a relative one resolves from the link's own folder, and it
  // need not exist.
  void link(const QString &target, const QString &rel) const {
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at(rel)).constData()), 0);
  }

  static QByteArray read(const QString &path) {
    QFile f(path);
    // The marker tells an absent or unreadable file from an empty one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
  }
  static bool exists(const QString &path) {
    struct stat st;
    // With lstat a dangling link still exists.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
  }
  static bool isLink(const QString &path) {
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
  }

  // Every entry below path, sorted: "a/", "a/b.txt", "l -> target".
  static QStringList listing(const QString &path) {
    QStringList out;
    walk(path, QString(), out);
    std::sort(out.begin(), out.end());
    return out;
  }

private:
  static void walk(const QString &dir, const QString &prefix, QStringList &out) {
    const auto infos =
        QDir(dir).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo &fi : infos) {
      const QString rel = prefix + fi.fileName();
      // Tested before isDir, which follows links: a link to a parent folder would otherwise be
      // walked in circles.
      if (fi.isSymLink()) {
        out << rel + QStringLiteral(" -> ") + fi.symLinkTarget().section(u'/', -1);
      } else if (fi.isDir()) {
        out << rel + u'/';
        walk(fi.filePath(), rel + u'/', out);
      } else {
        out << rel;
      }
    }
  }
};

} // namespace parvel::test
