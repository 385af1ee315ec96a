/*
 * Supplies store tests with ready-made records and a fixture that opens a LocalStore in a
 * temporary folder. The record builders fill in fixed times and values, so tests name only what
 * matters to them. The fixture reaches the same database file by two routes: through the store,
 * and through a separate connection that shows what was really written.
 */
#pragma once

#include "data/local/store/local_store.h"
#include "data/local/store/sqlite_db.h"

#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

namespace parvel::testing {

inline const QString kHashA = QString(64, u'a');
inline const QString kHashB = QString(64, u'b');
inline const QString kHashC = QString(64, u'c');

// The text must be a time that parseIso() accepts, since the result is dereferenced unchecked.
inline Instant at(const char *iso) {
  return *Instant::parseIso(QString::fromLatin1(iso));
}

inline Book makeBook(const QString &hash, const QString &title = QStringLiteral("Title")) {
  Book b;
  b.hash = hash;
  b.title = title;
  // Derived from the title: "Title" gives "/books/Title.txt". Books that need different paths need
  // different titles.
  b.localPath = QStringLiteral("/books/") + title + QStringLiteral(".txt");
  b.encoding = QStringLiteral("utf-8");
  b.charCount = 1000;
  b.updatedAt = at("2024-05-01T10:00:00.000Z");
  b.createdAt = at("2024-04-01T10:00:00.000Z");
  return b;
}

// The default time is one day after makeBook()'s updatedAt.
inline ReadingProgress makeProgress(const QString &hash, qint64 offset,
                                    Instant when = at("2024-05-02T10:00:00.000Z")) {
  ReadingProgress p;
  p.bookHash = hash;
  p.charOffset = offset;
  p.updatedAt = when;
  return p;
}

inline Bookmark makeBookmark(const QString &id, const QString &hash, qint64 offset) {
  Bookmark b;
  b.id = id;
  b.bookHash = hash;
  b.charOffset = offset;
  b.preview = QStringLiteral("preview ") + id;
  b.createdAt = at("2024-05-01T10:00:00.000Z");
  b.updatedAt = at("2024-05-01T10:00:00.000Z");
  return b;
}

inline Highlight makeHighlight(const QString &id, const QString &hash, qint64 start, qint64 end) {
  Highlight h;
  h.id = id;
  h.bookHash = hash;
  h.startOff = start;
  h.endOff = end;
  h.color = 2;
  h.preview = QStringLiteral("text ") + id;
  h.createdAt = at("2024-05-01T10:00:00.000Z");
  h.updatedAt = at("2024-05-01T10:00:00.000Z");
  return h;
}

// A store opened in a temporary support folder, plus a second raw connection
// to the same file for looking at (and tampering with) rows directly.
class StoreTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    store.init(dir.path());
  }

  QString dbPath() const { return dir.path() + QStringLiteral("/parvel.db"); }

  // Opened on first use and then kept, so by the time a test calls it store.init() has run.
  SqliteDb &raw() {
    if (!raw_.isOpen())
      raw_ = SqliteDb::open(dbPath());
    return raw_;
  }

  qint64 count(const char *sql) {
    SqlStatement st = raw().prepare(sql);
    // A query without rows gives -1, which can't be mistaken for a count of 0.
    return st.next() ? st.integer(0) : -1;
  }

  QStringList keys() {
    QStringList out;
    for (const DirtyKey &k : store.dirtyKeys())
      out.append(k.key);
    // Sorted so that tests can compare lists without depending on the order in which dirtyKeys()
    // returns them.
    std::sort(out.begin(), out.end());
    return out;
  }

  QTemporaryDir dir;
  LocalStore store;

private:
  // Last member, so destroyed first, before the store and the folder.
  SqliteDb raw_;
};

} // namespace parvel::testing
