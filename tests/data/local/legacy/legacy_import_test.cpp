#include "build_config.h"
#include "core/util/errors.h"
#include "data/local/store/app_database.h"
#include "data/local/legacy/legacy_box_reader.h"
#include "data/local/legacy/legacy_import.h"
#include "support/legacy_box_writer.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sqlite3.h>

using namespace parvel;
using namespace parvel::test;

namespace {

const QString kHashA = QString(64, u'a');
const QString kHashB = QString(64, u'b');

// Sets an environment variable for the lifetime of the guard.
class EnvGuard {
public:
  EnvGuard(const char *name, const QString &value)
      : name_(name), old_(qgetenv(name)), had_(qEnvironmentVariableIsSet(name)) {
    qputenv(name, value.toUtf8());
  }
  ~EnvGuard() {
    if (had_)
      qputenv(name_, old_);
    else
      qunsetenv(name_);
  }

private:
  const char *name_;
  QByteArray old_;
  bool had_;
};

QStringList filesIn(const QString &dir) {
  QStringList l = QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
  l.sort();
  return l;
}

class LegacyImportTest : public ::testing::Test {
protected:
  QTemporaryDir tmp;
  QString docs = tmp.path() + QStringLiteral("/docs");
  QString support = tmp.path() + QStringLiteral("/support");
  QString legacy = tmp.path() + QStringLiteral("/legacy");
  EnvGuard docsEnv{"PARVEL_DOCUMENTS_DIR", docs};
  EnvGuard legacyEnv{"PARVEL_LEGACY_DIR", legacy};

  void SetUp() override { ASSERT_TRUE(QDir().mkpath(docs)); }

  std::unique_ptr<AppDatabase> open() { return AppDatabase::open(support); }

  // One query's rows, columns joined by "|", NULL shown as "∅".
  static QStringList rows(AppDatabase &app, const char *sql) {
    QStringList out;
    SqlStatement st = app.db().prepare(sql);
    while (st.next()) {
      QStringList cols;
      for (int i = 0; i < st.columnCount(); ++i)
        cols << (st.isNull(i) ? QStringLiteral("∅") : st.text(i));
      out << cols.join(u'|');
    }
    return out;
  }
  static std::optional<QString> marker(AppDatabase &app) {
    return app.meta(QLatin1String(LegacyImport::kMarkerKey));
  }
};

} // namespace

TEST_F(LegacyImportTest, ImportsEveryBoxOnceAndKeepsTheFilesAsBackups) {
  LegacyBoxWriter books;
  books
      .put(kHashA.toLatin1().constData(),
           box::textMap({{"hash", box::text(kHashA)},
                         {"title", box::text("첫 책")},
                         {"localPath", box::text("/books/a.txt")},
                         {"encoding", box::text("windows-949-2000")},
                         {"charCount", box::integer(1234)},
                         {"storagePath", box::text("u/1/a")},
                         {"updatedAt", box::text("2023-01-02T03:04:05.000Z")}}))
      .put(kHashB.toLatin1().constData(), box::textMap({{"hash", box::text("old")}}))
      // A later frame for the same key replaces the first; title and times are missing.
      .put(kHashB.toLatin1().constData(),
           box::textMap({{"hash", box::text(kHashB)}, {"storagePath", box::none()}}));
  books.writeBox(docs, "books");
  LegacyBoxWriter()
      .put(0u, box::textMap({{"bookHash", box::text(kHashA)},
                             {"charOffset", box::integer(77)},
                             {"deviceName", box::text("PC")},
                             {"updatedAt", box::text("2023-02-02T00:00:00.000Z")}}))
      .writeBox(docs, "progress");
  LegacyBoxWriter()
      .put("m1", box::textMap({{"id", box::text("m1")},
                               {"bookHash", box::text(kHashA)},
                               {"charOffset", box::integer(5)},
                               {"preview", box::text("p")},
                               {"memo", box::text("note")},
                               {"deleted", box::boolean(true)},
                               {"createdAt", box::text("2023-03-01T00:00:00.000Z")},
                               {"updatedAt", box::text("2023-03-02T00:00:00.000Z")}}))
      .put("m2", box::textMap({{"id", box::text("m2")}, {"bookHash", box::text(kHashA)}}))
      .remove("m2")
      .put("m3", box::textMap({{"id", box::text("m3")}, {"bookHash", box::text(kHashB)}}))
      .writeBox(docs, "bookmarks");
  LegacyBoxWriter()
      .put(("dirty:book:" + kHashA).toLatin1().constData(), box::boolean(true))
      .put(("dirty:progress:" + kHashA).toLatin1().constData(), box::boolean(true))
      .put("lastSyncedAt", box::text("2023-04-01T00:00:00.000Z"))
      .put("somethingElse", box::integer(1))
      .put(7u, box::text("dirty:ignored"))
      .writeBox(docs, "sync_meta");
  LegacyBoxWriter()
      .put("reader",
           box::textMap({{"fontSize", box::integer(18)},
                         {"lineHeight", box::real(1.5)},
                         {"fonts", box::textList({"A", "B"})},
                         {"nested", box::textMap({{"on", box::boolean(true)}, {"none", box::none()}})}}))
      .put("localMode", box::boolean(true))
      .writeBox(docs, "settings");
  LegacyBoxWriter::writeLock(docs, "books"); // left over from a crash of the old version

  auto app = open();
  const std::optional<QString> at = marker(*app);
  ASSERT_TRUE(at.has_value());
  EXPECT_EQ(rows(*app, "SELECT hash,title,local_path,encoding,char_count,storage_path,updated_at,created_at,"
                       "book_type,favorite FROM books ORDER BY hash"),
            (QStringList{
                kHashA + "|첫 책|/books/a.txt|windows-949-2000|1234|u/1/a|2023-01-02T03:04:05.000Z|∅|text|0",
                kHashB + "|||utf-8|0|∅|" + *at + "|∅|text|0"}));
  EXPECT_EQ(rows(*app, "SELECT book_hash,char_offset,device_name,updated_at FROM progress"),
            QStringList{kHashA + "|77|PC|2023-02-02T00:00:00.000Z"});
  EXPECT_EQ(rows(*app,
                 "SELECT id,book_hash,char_offset,preview,memo,deleted,created_at,updated_at FROM bookmarks "
                 "ORDER BY id"),
            (QStringList{"m1|" + kHashA + "|5|p|note|1|2023-03-01T00:00:00.000Z|2023-03-02T00:00:00.000Z",
                         "m3|" + kHashB + "|0||∅|0|" + *at + "|" + *at}));
  EXPECT_EQ(rows(*app, "SELECT key FROM dirty ORDER BY key"),
            (QStringList{"book:" + kHashA, "progress:" + kHashA}));
  EXPECT_EQ(app->meta("lastSyncedAt"), "2023-04-01T00:00:00.000Z");
  EXPECT_EQ(app->meta("localMode"), "true");
  const QStringList reader = rows(*app, "SELECT value FROM settings WHERE key='reader'");
  ASSERT_EQ(reader.size(), 1);
  EXPECT_EQ(QJsonDocument::fromJson(reader[0].toUtf8()).object(),
            QJsonDocument::fromJson(R"({"fontSize":18,"lineHeight":1.5,"fonts":["A","B"],
                                        "nested":{"on":true,"none":null}})")
                .object());

  EXPECT_EQ(filesIn(docs), (QStringList{"bookmarks.hive.bak", "books.hive.bak", "progress.hive.bak",
                                        "settings.hive.bak", "sync_meta.hive.bak"}));

  // A second start does nothing, even with box files back under their names.
  app.reset();
  books.writeBox(docs, "books");
  LegacyBoxWriter()
      .put("x", box::textMap({{"id", box::text("x")}, {"bookHash", box::text(kHashA)}}))
      .writeBox(docs, "bookmarks");
  app = open();
  EXPECT_EQ(marker(*app), at);
  EXPECT_EQ(rows(*app, "SELECT id FROM bookmarks ORDER BY id"), (QStringList{"m1", "m3"}));
  EXPECT_TRUE(QFile::exists(docs + "/books.hive"));
}

TEST_F(LegacyImportTest, WithoutABooksBoxOnlyTheMarkerIsWritten) {
  LegacyBoxWriter().put(0u, box::textMap({{"bookHash", box::text(kHashA)}})).writeBox(docs, "progress");
  auto app = open();
  EXPECT_TRUE(marker(*app).has_value());
  EXPECT_TRUE(rows(*app, "SELECT * FROM progress").isEmpty());
  EXPECT_EQ(filesIn(docs), QStringList{"progress.hive"});
  // Box files that appear later are never imported.
  app.reset();
  LegacyBoxWriter().put("a", box::textMap({{"hash", box::text(kHashA)}})).writeBox(docs, "books");
  app = open();
  EXPECT_TRUE(rows(*app, "SELECT * FROM books").isEmpty());
}

TEST_F(LegacyImportTest, ABoxThatFailsIsSetAsideAndTheRestIsImported) {
  LegacyBoxWriter()
      .put("ok", box::textMap({{"hash", box::text(kHashA)}}))
      .put("nohash", box::textMap({{"title", box::text("x")}}))
      .writeBox(docs, "books");
  LegacyBoxWriter()
      .put(0u, box::textMap({{"bookHash", box::text(kHashA)}, {"charOffset", box::integer(9)}}))
      .writeBox(docs, "progress");
  // Decodes, but holds a value of an unknown type: the whole box fails.
  LegacyBoxWriter().rawBody(box::textKey("b") + box::typed(42, {})).writeBox(docs, "bookmarks");
  // A wrong kind of value in a record.
  LegacyBoxWriter().put("lastSyncedAt", box::integer(5)).writeBox(docs, "sync_meta");
  LegacyBoxWriter().put("reader", box::dateTime(0, true)).writeBox(docs, "settings");

  auto app = open();
  EXPECT_TRUE(marker(*app).has_value());
  EXPECT_TRUE(rows(*app, "SELECT hash FROM books").isEmpty());
  EXPECT_EQ(rows(*app, "SELECT book_hash,char_offset FROM progress"), QStringList{kHashA + "|9"});
  EXPECT_FALSE(app->meta("lastSyncedAt").has_value());
  EXPECT_TRUE(rows(*app, "SELECT * FROM settings WHERE key='reader'").isEmpty());
  EXPECT_EQ(filesIn(docs), (QStringList{"bookmarks.hive.failed", "books.hive.failed", "progress.hive.bak",
                                        "settings.hive.failed", "sync_meta.hive.failed"}));
}

TEST_F(LegacyImportTest, ATornBoxIsCutBackAndWhatCameBeforeIsImported) {
  LegacyBoxWriter w;
  w.put("a", box::textMap({{"hash", box::text(kHashA)}}));
  const qsizetype complete = w.size();
  w.put("b", box::textMap({{"hash", box::text(kHashB)}}));
  LegacyBoxWriter torn;
  torn.garbage(w.bytes().left(w.size() - 5)).writeBox(docs, "books");
  // A bad checksum in the middle of another box ends it there.
  LegacyBoxWriter()
      .put(0u, box::textMap({{"bookHash", box::text(kHashA)}}))
      .badChecksum(box::intKey(1), box::textMap({{"bookHash", box::text(kHashB)}}))
      .put(2u, box::textMap({{"bookHash", box::text("after")}}))
      .writeBox(docs, "progress");

  auto app = open();
  EXPECT_EQ(rows(*app, "SELECT hash FROM books"), QStringList{kHashA});
  EXPECT_EQ(rows(*app, "SELECT book_hash FROM progress"), QStringList{kHashA});
  EXPECT_EQ(QFileInfo(docs + "/books.hive.bak").size(), complete);
}

TEST_F(LegacyImportTest, CompactedCopiesAreRestoredOrKept) {
  LegacyBoxWriter copy;
  copy.put("a", box::textMap({{"hash", box::text(kHashA)}})).writeCompacted(docs, "books");
  LegacyBoxWriter().put(0u, box::textMap({{"bookHash", box::text(kHashA)}})).writeBox(docs, "progress");
  LegacyBoxWriter().put(0u, box::textMap({{"bookHash", box::text(kHashB)}})).writeCompacted(docs, "progress");

  auto app = open();
  EXPECT_EQ(rows(*app, "SELECT hash FROM books"), QStringList{kHashA});
  EXPECT_EQ(rows(*app, "SELECT book_hash FROM progress"), QStringList{kHashA});
  EXPECT_EQ(filesIn(docs), (QStringList{"bookmarks.hive.bak", "books.hive.bak", "progress.hive.bak",
                                        "progress.hivec.bak", "settings.hive.bak", "sync_meta.hive.bak"}));
}

TEST_F(LegacyImportTest, ALockedBoxPostponesTheImportToTheNextStart) {
  LegacyBoxWriter().put("a", box::textMap({{"hash", box::text(kHashA)}})).writeBox(docs, "books");
  LegacyBoxWriter().writeBox(docs, "settings");
  {
    LegacyBoxReader holder(docs);
    holder.open("settings"); // the earlier version still running
    auto app = open();
    EXPECT_FALSE(marker(*app).has_value());
    EXPECT_TRUE(rows(*app, "SELECT * FROM books").isEmpty());
    EXPECT_TRUE(QFile::exists(docs + "/books.hive"));
    EXPECT_FALSE(QFile::exists(docs + "/books.lock"));
  }
  auto app = open();
  EXPECT_TRUE(marker(*app).has_value());
  EXPECT_EQ(rows(*app, "SELECT hash FROM books"), QStringList{kHashA});
}

namespace {

void sql(sqlite3 *db, const char *text) {
  ASSERT_EQ(sqlite3_exec(db, text, nullptr, nullptr, nullptr), SQLITE_OK) << text;
}

// Builds parvel.db with a row that lives only in its write-ahead log, as a
// crash of the earlier version leaves it.
void writeDatabaseWithLog(const QString &scratch, const QString &folder) {
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString db = scratch + "/x.db";
  sqlite3 *h = nullptr;
  ASSERT_EQ(sqlite3_open(QFile::encodeName(db).constData(), &h), SQLITE_OK);
  sql(h, "PRAGMA journal_mode=WAL;");
  sql(h, "PRAGMA wal_autocheckpoint=0;");
  sql(h, "CREATE TABLE t(x); INSERT INTO t VALUES('kept');");
  ASSERT_TRUE(QFile::copy(db, folder + "/parvel.db"));
  ASSERT_TRUE(QFile::copy(db + "-wal", folder + "/parvel.db-wal"));
  sqlite3_close(h);
}

QStringList tableRows(const QString &dbPath) {
  QStringList out;
  SqliteDb db = SqliteDb::open(dbPath);
  SqlStatement st = db.prepare("SELECT x FROM t");
  while (st.next())
    out << st.text(0);
  return out;
}

} // namespace

TEST_F(LegacyImportTest, TheLegacySupportFolderMovesInWithItsDatabaseLog) {
  ASSERT_TRUE(QDir().mkpath(legacy + "/thumbs/abc"));
  ASSERT_TRUE(QDir().mkpath(legacy + "/covers"));
  QFile note(legacy + "/notes.txt");
  ASSERT_TRUE(note.open(QIODevice::WriteOnly));
  note.close();
  writeDatabaseWithLog(tmp.path(), legacy);
  ASSERT_TRUE(QDir().mkpath(support + "/thumbs")); // taken: the legacy one stays

  LegacyImport::moveSupportFolderIfNeeded(support);
  EXPECT_EQ(filesIn(support), (QStringList{"covers", "notes.txt", "parvel.db", "thumbs"}));
  EXPECT_EQ(filesIn(legacy), QStringList{"thumbs"});
  EXPECT_EQ(tableRows(support + "/parvel.db"), QStringList{"kept"});
}

TEST_F(LegacyImportTest, TheLegacyDatabaseStaysWhenItCannotMoveWhole) {
  writeDatabaseWithLog(tmp.path(), legacy);
  // A stray log in the support folder would be read as the moved database's own.
  ASSERT_TRUE(QDir().mkpath(support));
  QFile stray(support + "/parvel.db-wal");
  ASSERT_TRUE(stray.open(QIODevice::WriteOnly));
  stray.close();
  LegacyImport::moveSupportFolder(legacy, support);
  EXPECT_EQ(filesIn(support), QStringList{"parvel.db-wal"});
  EXPECT_EQ(tableRows(legacy + "/parvel.db"), QStringList{"kept"});
}

TEST_F(LegacyImportTest, AnExistingDatabaseLeavesTheLegacyFolderAlone) {
  writeDatabaseWithLog(tmp.path(), legacy);
  auto app = open();
  app.reset();
  const QStringList before = filesIn(legacy);
  LegacyImport::moveSupportFolderIfNeeded(support);
  EXPECT_EQ(filesIn(legacy), before);
}

TEST(LegacySupportDir, FollowsTheEnvironment) {
  {
    EnvGuard a("PARVEL_LEGACY_DIR", "/x/legacy/");
    EXPECT_EQ(LegacyImport::legacySupportDir(), "/x/legacy");
  }
  EnvGuard a("PARVEL_LEGACY_DIR", "");
  EnvGuard b("APPDATA", "/home/u/AppData/Roaming");
  EXPECT_EQ(LegacyImport::legacySupportDir(),
            "/home/u/AppData/Roaming/" + QLatin1String(build::kLegacyOrgDir) + "/parvel");
}
