// A damaged library met on a full disk: the fresh library is made and checked
// before the damaged file moves, so the start fails with the disk's reason
// and leaves the folder byte for byte as it found it; once there is room the
// next start sets the damaged file aside, brings its records over and names
// the kept file. The disk is a real one: a small tmpfs (support/small_disk.h).
#include "store_fixture.h"

#include "data/local/store/damaged_database.h"

#include "support/small_disk.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

using namespace parvel;
using namespace parvel::testing;

namespace {

constexpr const char *kDiskEnv = "PARVEL_DAMAGED_FULL_DISK_DIR";
constexpr int kBooks = 201;

QString hashOf(int i) {
  return QString::fromLatin1(
      QCryptographicHash::hash(QByteArray::number(i), QCryptographicHash::Sha256).toHex());
}

QByteArray readBytes(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every file of the folder, with its size and a hash of its bytes.
QStringList filesOf(const QString &dir) {
  QStringList out;
  for (const QString &name : QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
    const QByteArray bytes = readBytes(dir + u'/' + name);
    out << QStringLiteral("%1 %2 %3")
               .arg(name)
               .arg(bytes.size())
               .arg(QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex()));
  }
  return out;
}

// How the start meets the damage of the library.
enum class Damage {
  cutShort,      // the file cut short: met at the first read (after the disk refused a write)
  markedInPages, // a page of other rows overwritten, met by the last run's read: checked first
};

// A library of kBooks books folded into its file, with a table of other rows
// after them, damaged there: every book is still readable. Its bytes.
QByteArray makeDamagedLibrary(const QString &dir, Damage damage) {
  const QString file = dir + QStringLiteral("/parvel.db");
  {
    LocalStore store;
    store.init(dir);
    for (int i = 0; i < kBooks; ++i) {
      store.putBook(makeBook(hashOf(i), QStringLiteral("책 %1").arg(i)));
      store.putProgress(makeProgress(hashOf(i), 100 + i));
    }
    store.checkpoint();
  }
  int padPage = 0;
  {
    SqliteDb db = SqliteDb::open(file);
    db.exec("CREATE TABLE padding(x BLOB);");
    db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<400) "
            "INSERT INTO padding SELECT randomblob(500) FROM n;");
    db.exec("PRAGMA wal_checkpoint(TRUNCATE);");
    SqlStatement st = db.prepare("SELECT pageno FROM dbstat WHERE name='padding' AND pagetype='leaf' ORDER "
                                 "BY pageno LIMIT 1 OFFSET 5");
    EXPECT_TRUE(st.next());
    padPage = int(st.integer(0));
  }
  QFile::remove(file + QStringLiteral("-wal"));
  QFile::remove(file + QStringLiteral("-shm"));
  QByteArray bytes = readBytes(file);
  if (damage == Damage::cutShort) {
    bytes = bytes.left(bytes.size() - 8192);
  } else {
    const int pageSize = (uchar(bytes[16]) << 8) | uchar(bytes[17]);
    bytes.replace(qsizetype(padPage - 1) * pageSize, pageSize, QByteArray(pageSize, '\x5a'));
    QFile(SqliteDb::damageMarkerOf(file)).open(QIODevice::WriteOnly);
  }
  {
    QFile f(file);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    EXPECT_EQ(f.write(bytes), bytes.size());
  }
  if (damage == Damage::markedInPages) {
    // As a killed run leaves it: its log and shared memory beside it, so a
    // read needs no room.
    QByteArray wal, shm;
    {
      SqliteDb db = SqliteDb::open(file);
      SqlStatement st = db.prepare("SELECT count(*) FROM books");
      EXPECT_TRUE(st.next());
      wal = readBytes(file + QStringLiteral("-wal"));
      shm = readBytes(file + QStringLiteral("-shm"));
    }
    for (const auto &[name, content] :
         {std::pair{QStringLiteral("-wal"), wal}, std::pair{QStringLiteral("-shm"), shm}}) {
      QFile f(file + name);
      EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      EXPECT_EQ(f.write(content), content.size());
    }
    EXPECT_EQ(readBytes(file), bytes);
  }
  return bytes;
}

struct Meeting {
  const char *name;
  Damage damage;
};

// The child: runs with the small disk mounted (DamagedLibraryOnAFullDisk).
TEST(DamagedFullDiskChild, NothingMovesUntilTheFreshLibraryIsWhole) {
  const QString disk = qEnvironmentVariable(kDiskEnv);
  if (disk.isEmpty())
    GTEST_SKIP() << "only runs as the child of DamagedLibraryOnAFullDisk";
  for (const Meeting m : {Meeting{"the damage met before any write", Damage::markedInPages},
                          Meeting{"the disk's refusal met first", Damage::cutShort}}) {
    SCOPED_TRACE(m.name);
    const QString support = disk + QStringLiteral("/support-") + QString::number(int(m.damage));
    ASSERT_TRUE(QDir().mkpath(support));
    const QByteArray damaged = makeDamagedLibrary(support, m.damage);
    const QStringList before = filesOf(support);

    const QString filler = test::fillDisk(disk);
    for (int attempt = 0; attempt < 2; ++attempt) {
      LocalStore store;
      try {
        store.init(support);
        ADD_FAILURE() << "opened on a full disk";
      } catch (const SqlError &e) {
        EXPECT_TRUE(e.cause() == SqlError::Cause::diskFull || e.cause() == SqlError::Cause::diskIo)
            << e.what();
      }
      // Nothing moved, nothing made: the damaged file as it was, alone.
      EXPECT_EQ(filesOf(support), before);
    }
    ASSERT_TRUE(QFile::remove(filler));
    {
      LocalStore store;
      ASSERT_NO_THROW(store.init(support));
      ASSERT_TRUE(store.damagedAtStart().has_value());
      const DamagedDatabase kept = *store.damagedAtStart();
      EXPECT_EQ(readBytes(kept.keptAs), damaged);
      EXPECT_GE(kept.recoveredRows, 2 * kBooks);
      EXPECT_EQ(store.allBooks().size(), kBooks);
      EXPECT_EQ(store.progress(hashOf(200))->charOffset, 300);
    }
    // The next start opens the fresh library as it is and tells nothing.
    LocalStore again;
    again.init(support);
    EXPECT_FALSE(again.damagedAtStart().has_value());
    EXPECT_EQ(again.allBooks().size(), kBooks);
    const QStringList names = QDir(support).entryList(QDir::Files);
    EXPECT_EQ(QDir(support).entryList({QStringLiteral("parvel.damaged-*.db")}, QDir::Files).size(), 1)
        << names.join(u' ').toStdString();
    EXPECT_TRUE(names.filter(QStringLiteral(".fresh")).isEmpty()) << names.join(u' ').toStdString();
  }
}

TEST(DamagedLibraryOnAFullDisk, TheDamagedFileMovesOnlyOnceTheFreshOneIsWhole) {
  const test::SmallDiskPlace place;
  ASSERT_TRUE(place.made);
  if (!place.unavailable.isEmpty())
    GTEST_SKIP() << place.unavailable.toStdString();
  QProcessEnvironment env = place.childEnvironment();
  test::runOnSmallDisk(place.disk, kDiskEnv, QStringLiteral("DamagedFullDiskChild.*"), QStringLiteral("8m"),
                       env);
}

TEST(DamagedLibraryReplace, AStartEndedBetweenTheTwoMovesIsFinishedByTheNextOne) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString file = dir.filePath(QStringLiteral("parvel.db"));
  const QByteArray damaged = makeDamagedLibrary(dir.path(), Damage::cutShort);
  DamagedDatabase made;
  {
    LocalStore store;
    store.init(dir.path());
    ASSERT_TRUE(store.damagedAtStart().has_value());
    made = *store.damagedAtStart();
  }
  // As a start killed after the damaged file moved aside leaves it: the
  // whole fresh library still under its making name, no library file.
  {
    SqliteDb db = SqliteDb::open(file);
    db.exec("PRAGMA wal_checkpoint(TRUNCATE);");
    db.exec("PRAGMA journal_mode=DELETE;");
    db.execute("INSERT INTO meta(key,value) VALUES(?,?)",
               {damaged_database::kRecoveredRowsKey, QString::number(made.recoveredRows)});
  }
  ASSERT_TRUE(QFile::rename(file, made.keptAs + QStringLiteral(".fresh")));
  // And a making that was ended of an older damage: only a scratch file.
  const QString stale = dir.filePath(QStringLiteral("parvel.damaged-20200101-000000.db.fresh"));
  QFile(stale).open(QIODevice::WriteOnly);

  LocalStore next;
  next.init(dir.path());
  ASSERT_TRUE(next.damagedAtStart().has_value());
  EXPECT_EQ(next.damagedAtStart()->keptAs, made.keptAs);
  EXPECT_EQ(next.damagedAtStart()->recoveredRows, made.recoveredRows);
  EXPECT_EQ(readBytes(made.keptAs), damaged);
  EXPECT_EQ(next.allBooks().size(), kBooks);
  EXPECT_FALSE(QFileInfo::exists(stale));
  EXPECT_FALSE(QFileInfo::exists(made.keptAs + QStringLiteral(".fresh")));

  LocalStore third;
  third.init(dir.path());
  EXPECT_FALSE(third.damagedAtStart().has_value());
  EXPECT_EQ(third.allBooks().size(), kBooks);
}

} // namespace
