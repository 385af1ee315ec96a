// A library database that no longer reads as one: the start keeps the file
// as it was, under a new name beside it, and begins a fresh library with what
// SQLite can still read of the old one.
#include "store_fixture.h"

#include "data/local/store/schema.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <functional>

using namespace parvel;
using namespace parvel::testing;

namespace {

constexpr int kBooks = 300;

QString hashOf(int i) {
  return QString::fromLatin1(
      QCryptographicHash::hash(QByteArray::number(i), QCryptographicHash::Sha256).toHex());
}

// A library as the application leaves it: books, positions, bookmarks,
// settings and the local-mode flag, all folded into the file.
void makeLibrary(const QString &dir) {
  LocalStore store;
  store.init(dir);
  for (int i = 0; i < kBooks; ++i) {
    store.putBook(makeBook(hashOf(i), QStringLiteral("책 %1 ").arg(i) + QString(40, u'가')));
    store.putProgress(makeProgress(hashOf(i), 100 + i));
  }
  store.putBookmark(makeBookmark(QStringLiteral("bm1"), hashOf(1), 42));
  store.saveSettings(QStringLiteral("reader"), QJsonObject{{QStringLiteral("fontSize"), 21}});
  store.setLocalMode(true);
  store.checkpoint();
}

QByteArray readBytes(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeBytes(const QString &path, const QByteArray &bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(f.write(bytes), bytes.size());
}

int pageSize(const QByteArray &db) {
  const int raw = (uchar(db[16]) << 8) | uchar(db[17]);
  return raw == 1 ? 65536 : raw;
}

// The page holding the root of `table` (1-based), read before the damage.
int rootPage(const QString &file, const char *table) {
  SqliteDb db = SqliteDb::open(file);
  SqlStatement st = db.prepare("SELECT rootpage FROM sqlite_schema WHERE name=?");
  st.bindAll({table});
  return st.next() ? int(st.integer(0)) : 0;
}

QByteArray randomBytes(QRandomGenerator &random, int n) {
  QByteArray out(n, Qt::Uninitialized);
  for (char &c : out)
    c = char(random.bounded(256));
  return out;
}

struct Damage {
  const char *name;
  std::function<QByteArray(const QString &file, const QByteArray &db)> make;
  bool someRowsReadable; // what SQLite can still read of it
};

const Damage kDamages[] = {
    {"TruncatedToTwoFifths", [](const QString &, const QByteArray &db) { return db.left(db.size() * 2 / 5); },
     true},
    {"RandomPagesAmongThemOneTheStartReads",
     [](const QString &file, const QByteArray &db) {
       QByteArray out = db;
       const int size = pageSize(db);
       const int pages = int(db.size() / size);
       QRandomGenerator random(51);
       QList<int> hit = {rootPage(file, "dirty")};
       for (int i = 0; i < 4; ++i)
         hit.append(2 + int(random.bounded(pages - 1)));
       for (int page : hit)
         out.replace(qsizetype(page - 1) * size, size, randomBytes(random, size));
       return out;
     },
     true},
    {"OverwrittenWithText",
     [](const QString &, const QByteArray &db) {
       return QByteArray("just some notes, no database\n").repeated(int(db.size() / 29));
     },
     false},
    {"EmptyHeaderPage",
     [](const QString &, const QByteArray &db) { return QByteArray(4096, '\0') + db.mid(4096); }, false},
};

void PrintTo(const Damage &d, std::ostream *os) {
  *os << d.name;
}

class DamagedLibrary : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedLibrary, IsKeptAsItWasAndAFreshLibraryBeginsWithWhatCanBeRead) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString file = dir.filePath(QStringLiteral("parvel.db"));
  makeLibrary(dir.path());
  const QByteArray damaged = GetParam().make(file, readBytes(file));
  writeBytes(file, damaged);
  // A log of the damaged file belongs to it and goes with it.
  const QByteArray log = "a log that belongs to the damaged file";
  writeBytes(file + QStringLiteral("-wal"), log);

  LocalStore store;
  ASSERT_NO_THROW(store.init(dir.path()));
  ASSERT_TRUE(store.isOpen());
  ASSERT_TRUE(store.damagedAtStart().has_value());
  const DamagedDatabase kept = *store.damagedAtStart();

  // Beside the fresh file, under its own name, byte for byte as found.
  EXPECT_EQ(QFileInfo(kept.keptAs).absolutePath(), QFileInfo(file).absolutePath());
  EXPECT_TRUE(QFileInfo(kept.keptAs).fileName().startsWith(QStringLiteral("parvel.damaged-")))
      << kept.keptAs.toStdString();
  EXPECT_TRUE(kept.keptAs.endsWith(QStringLiteral(".db"))) << kept.keptAs.toStdString();
  EXPECT_EQ(readBytes(kept.keptAs), damaged);
  EXPECT_EQ(readBytes(kept.keptAs + QStringLiteral("-wal")), log);
  EXPECT_FALSE(QFileInfo::exists(kept.keptAs + QStringLiteral("-shm")));
  EXPECT_NE(readBytes(file + QStringLiteral("-wal")), log);

  // The fresh library is sound and takes writes.
  {
    SqliteDb check = SqliteDb::open(file);
    SqlStatement st = check.prepare("PRAGMA integrity_check;");
    ASSERT_TRUE(st.next());
    EXPECT_EQ(st.text(0), QStringLiteral("ok"));
    EXPECT_EQ(check.userVersion(), kSchemaVersion);
  }
  store.putBook(makeBook(kHashA, QStringLiteral("new")));
  EXPECT_EQ(store.book(kHashA)->title, QStringLiteral("new"));

  // What was recovered is what was there, never noise.
  const QList<Book> books = store.allBooks();
  qint64 readable = 0;
  for (const Book &b : books) {
    if (b.hash == kHashA)
      continue;
    ++readable;
    bool known = false;
    for (int i = 0; i < kBooks && !known; ++i)
      known = b.hash == hashOf(i) && b.title == QStringLiteral("책 %1 ").arg(i) + QString(40, u'가');
    EXPECT_TRUE(known) << b.hash.toStdString();
  }
  if (GetParam().someRowsReadable) {
    EXPECT_GT(kept.recoveredRows, 0);
    EXPECT_GT(readable, 0);
  } else {
    EXPECT_EQ(kept.recoveredRows, 0);
    EXPECT_EQ(readable, 0);
  }
  EXPECT_GE(kept.recoveredRows, readable);

  // The next start opens the fresh file: nothing is moved aside or told again.
  LocalStore again;
  again.init(dir.path());
  EXPECT_FALSE(again.damagedAtStart().has_value());
  EXPECT_EQ(again.book(kHashA)->title, QStringLiteral("new"));
  const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("parvel.damaged-*.db")}, QDir::Files);
  EXPECT_EQ(aside, QStringList{QFileInfo(kept.keptAs).fileName()});
}

INSTANTIATE_TEST_SUITE_P(Kinds, DamagedLibrary, ::testing::ValuesIn(kDamages),
                         [](const ::testing::TestParamInfo<Damage> &info) {
                           return std::string(info.param.name);
                         });

TEST(DamagedLibraryRecovery, EveryRowOfATableWhosePagesReadIsRecovered) {
  // Truncation past the books leaves them whole: each comes back with its
  // position, bookmark, settings and the local-mode flag.
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("parvel.db"));
  makeLibrary(dir.path());
  {
    SqliteDb db = SqliteDb::open(file);
    db.exec("CREATE TABLE padding(x BLOB);");
    db.execute("INSERT INTO padding VALUES(zeroblob(400000))");
    db.exec("PRAGMA wal_checkpoint(TRUNCATE);");
  }
  const QByteArray whole = readBytes(file);
  writeBytes(file, whole.left(whole.size() - 8192));
  LocalStore store;
  store.init(dir.path());
  ASSERT_TRUE(store.damagedAtStart().has_value());
  // Reading it made no log or shared-memory file beside the kept one.
  const QStringList beside = QDir(dir.path()).entryList({QStringLiteral("parvel.damaged-*")}, QDir::Files);
  EXPECT_EQ(beside, QStringList{QFileInfo(store.damagedAtStart()->keptAs).fileName()});
  EXPECT_EQ(store.allBooks().size(), kBooks);
  EXPECT_EQ(store.progress(hashOf(7))->charOffset, 107);
  EXPECT_EQ(store.bookmarks(hashOf(1)).size(), 1);
  EXPECT_EQ(store.readSettings(QStringLiteral("reader"))->value(QStringLiteral("fontSize")).toInt(), 21);
  EXPECT_TRUE(store.localMode());
}

TEST(DamagedLibraryRecovery, DamageMetWhileReadingIsCheckedAndMovedAsideAtTheNextStart) {
  // Random bytes over a page of the books only: the start reads none of it
  // and opens the file; the first read of the books meets the damage.
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("parvel.db"));
  makeLibrary(dir.path());
  int page = 0;
  {
    SqliteDb db = SqliteDb::open(file);
    SqlStatement st = db.prepare(
        "SELECT pageno FROM dbstat WHERE name='books' AND pagetype='leaf' ORDER BY pageno LIMIT 1 OFFSET 1");
    ASSERT_TRUE(st.next());
    page = int(st.integer(0));
  }
  QByteArray bytes = readBytes(file);
  QRandomGenerator random(7);
  bytes.replace(qsizetype(page - 1) * pageSize(bytes), pageSize(bytes), randomBytes(random, pageSize(bytes)));
  writeBytes(file, bytes);
  {
    LocalStore store;
    store.init(dir.path());
    EXPECT_FALSE(store.damagedAtStart().has_value());
    EXPECT_THROW(store.allBooks(), SqlError);
  }
  EXPECT_TRUE(QFileInfo::exists(SqliteDb::damageMarkerOf(file)));
  // As the run that used it left it.
  const QByteArray left = readBytes(file);

  LocalStore next;
  next.init(dir.path());
  ASSERT_TRUE(next.damagedAtStart().has_value());
  EXPECT_EQ(readBytes(next.damagedAtStart()->keptAs), left);
  EXPECT_FALSE(QFileInfo::exists(SqliteDb::damageMarkerOf(file)));
  const qsizetype recovered = next.allBooks().size();
  EXPECT_GT(recovered, 0);
  EXPECT_LT(recovered, kBooks);
  EXPECT_EQ(next.progress(hashOf(7))->charOffset, 107);

  // A sound file with a marker (a damaged read of another kind) loses the
  // marker and stays.
  QFile(SqliteDb::damageMarkerOf(file)).open(QIODevice::WriteOnly);
  LocalStore third;
  third.init(dir.path());
  EXPECT_FALSE(third.damagedAtStart().has_value());
  EXPECT_FALSE(QFileInfo::exists(SqliteDb::damageMarkerOf(file)));
}

} // namespace
