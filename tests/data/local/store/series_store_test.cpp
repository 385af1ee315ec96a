// Series in the store: registration, adoption by title, soft deletion, pulled
// series and the series that holds a path.
#include "data/local/store/store_fixture.h"

#include "core/util/errors.h"
#include "data/sync/remote_records.h"
#include "data/sync/store_series_sync.h"

#include <QRegularExpression>

using namespace parvel;
using namespace parvel::testing;
using namespace Qt::StringLiterals;

namespace {

// Row ids come back from addSeries while the store reads by uuid, so byId bridges the two; remote
// builds the record a pull would deliver.
class SeriesStoreTest : public StoreTest {
protected:
  // Finds the uuid with plain SQL, without filtering on deletion, then reads the series through
  // the store itself. The id must name an existing row, because the optional is dereferenced
  // unchecked.
  SeriesInfo byId(qint64 id) {
    SqlStatement st = raw().prepare("SELECT uuid FROM series WHERE id=?");
    st.bindAll({id});
    EXPECT_TRUE(st.next());
    return *store.seriesByUuid(st.text(0));
  }

  // Every record carries the same state and the same time, 12:00 at +09:00, which is 03:00 UTC;
  // later checks rely on these values. Tests change single fields on the returned copy.
  SeriesRecord remote(const QString &uuid, const QString &title) {
    SeriesRecord r;
    r.uuid = uuid;
    r.title = title;
    r.unitCount = 12;
    r.lastUnitIndex = 3;
    r.lastUnitName = u"Vol 4.zip"_s;
    r.lastUnitHash = kHashA;
    r.updatedAt = at("2024-06-01T12:00:00+09:00");
    return r;
  }
};

TEST_F(SeriesStoreTest, RegistrationIsOncePerFolderWithANewUuidAndOneKey) {
  // Taken before the first write as a lower bound for updatedAt. The check further down allows
  // equality, since both readings may fall on the same clock tick.
  const Instant before = Instant::now();
  const qint64 id = store.addSeries(u"Saga"_s, u"/lib/Saga"_s);
  EXPECT_EQ(store.addSeries(u"Saga"_s, u"/lib/Saga"_s), id);
  const SeriesInfo s = byId(id);
  // Lower-case hex without braces. The leading 4 in the third group and the 8, 9, a or b in the
  // fourth mark a random (version 4) UUID.
  EXPECT_TRUE(QRegularExpression(u"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"_s)
                  .match(s.uuid)
                  .hasMatch())
      << s.uuid.toStdString();
  EXPECT_EQ(s.title, u"Saga"_s);
  EXPECT_EQ(s.dirPath, u"/lib/Saga"_s);
  EXPECT_TRUE(s.linked());
  EXPECT_EQ(s.unitCount, 0);
  EXPECT_EQ(s.lastUnitIndex, 0);
  EXPECT_FALSE(s.lastUnitPath || s.lastUnitName || s.lastUnitHash);
  EXPECT_FALSE(s.deleted);
  EXPECT_GE(s.updatedAt, before);
  // Compares the whole list, so the repeated registration must not have added a second key.
  EXPECT_EQ(keys(), QStringList{u"series:"_s + s.uuid});

  // Paths compare exactly: other case or a trailing separator is another folder.
  const qint64 upper = store.addSeries(u"Saga"_s, u"/lib/SAGA"_s);
  const qint64 slash = store.addSeries(u"Saga"_s, u"/lib/Saga/"_s);
  EXPECT_NE(upper, id);
  EXPECT_NE(slash, id);
  EXPECT_NE(slash, upper);
  EXPECT_EQ(store.allSeries().size(), 3);
}

TEST_F(SeriesStoreTest, AnUnlinkedSeriesOfTheSameTitleIsAdopted) {
  // Pulled from another device: no folder here, and no key of its own.
  store.upsertSeriesFromRemote(remote(u"remote-uuid"_s, u"Saga"_s));
  EXPECT_TRUE(keys().isEmpty());
  const SeriesInfo pulled = *store.seriesByUuid(u"remote-uuid"_s);
  EXPECT_FALSE(pulled.linked());

  // The title matches a live series without a folder, so the store fills in the folder on that row
  // and returns its id instead of inserting a new one.
  const qint64 id = store.addSeries(u"Saga"_s, u"/lib/Saga"_s);
  EXPECT_EQ(id, pulled.id);
  const SeriesInfo adopted = *store.seriesByUuid(u"remote-uuid"_s);
  EXPECT_EQ(adopted.dirPath, u"/lib/Saga"_s);
  EXPECT_EQ(adopted.unitCount, 12); // everything else stays
  EXPECT_EQ(adopted.lastUnitName, u"Vol 4.zip"_s);
  // Adoption is a local change, unlike the pull before it: it moves the time forward and records
  // the series key, which was absent until now.
  EXPECT_GT(adopted.updatedAt, pulled.updatedAt);
  EXPECT_EQ(keys(), QStringList{u"series:remote-uuid"_s});
  EXPECT_EQ(store.allSeries().size(), 1);

  // A linked series of the same title is never taken over; an empty folder counts as unlinked.
  EXPECT_NE(store.addSeries(u"Saga"_s, u"/elsewhere/Saga"_s), id);
  // Written with raw SQL to get an empty string rather than NULL into dir_path.
  raw().execute("INSERT INTO series(uuid,title,dir_path,updated_at,created_at) VALUES('e','Empty','',"
                "'2024-01-01T00:00:00Z','2024-01-01T00:00:00Z')");
  const SeriesInfo empty = *store.seriesByUuid(u"e"_s);
  EXPECT_FALSE(empty.linked());
  EXPECT_EQ(store.addSeries(u"Empty"_s, u"/lib/Empty"_s), empty.id);
}

TEST_F(SeriesStoreTest, RemovalIsSoftAndAFolderRegisteredAgainGetsANewSeries) {
  const qint64 id = store.addSeries(u"Saga"_s, u"/lib/Saga"_s);
  const QString uuid = byId(id).uuid;
  // Registration has already recorded this key. Without clearing it, the key check after the
  // removal would pass even if removeSeries recorded nothing.
  store.clearDirty(store.dirtyKeys());

  store.removeSeries(id);
  EXPECT_TRUE(store.allSeries().isEmpty());
  // allSeries leaves the removed row out, but seriesByUuid still returns it with its deleted flag,
  // so the deletion can still be looked up by its key.
  const SeriesInfo removed = *store.seriesByUuid(uuid);
  EXPECT_TRUE(removed.deleted);
  EXPECT_EQ(keys(), QStringList{u"series:"_s + uuid});
  EXPECT_FALSE(store.seriesContainingPath(u"/lib/Saga/1.txt"_s));

  const qint64 again = store.addSeries(u"Saga"_s, u"/lib/Saga"_s);
  EXPECT_NE(again, id);
  EXPECT_NE(byId(again).uuid, uuid);
  // The removed row and its replacement exist side by side; registering the folder again does not
  // revive the old uuid.
  EXPECT_EQ(count("SELECT COUNT(*) FROM series"), 2);

  // A removed series is never adopted by title either.
  store.upsertSeriesFromRemote([&] {
    SeriesRecord r = remote(u"gone"_s, u"Old"_s);
    r.deleted = true;
    return r;
  }());
  // The two operands may be evaluated in either order. That does no harm here, as the removed row
  // already exists and its id does not depend on addSeries.
  EXPECT_NE(store.addSeries(u"Old"_s, u"/lib/Old"_s), store.seriesByUuid(u"gone"_s)->id);

  // Ids without a row write nothing.
  store.clearDirty(store.dirtyKeys());
  store.removeSeries(999);
  store.linkSeriesFolder(999, u"/x"_s);
  store.updateSeriesState(999, {.unitCount = 3});
  EXPECT_TRUE(keys().isEmpty());
}

TEST_F(SeriesStoreTest, StateUpdatesSetOnlyTheGivenColumns) {
  const qint64 id = store.addSeries(u"Saga"_s, u"/lib/Saga"_s);
  // Fields not named in the braces stay unset; lastUnitPath is left out here so that the next
  // update can set it alone.
  store.updateSeriesState(
      id, {.unitCount = 5, .lastUnitIndex = 2, .lastUnitName = u"3.txt"_s, .lastUnitHash = kHashB});
  const SeriesInfo first = byId(id);
  store.clearDirty(store.dirtyKeys());

  // Only the path is given. The count, index, name and hash from the first update must survive,
  // which shows that an unset field is skipped and not written as NULL or zero.
  store.updateSeriesState(id, {.lastUnitPath = u"/lib/Saga/3.txt"_s});
  const SeriesInfo s = byId(id);
  EXPECT_EQ(s.lastUnitPath, u"/lib/Saga/3.txt"_s);
  EXPECT_EQ(s.unitCount, 5);
  EXPECT_EQ(s.lastUnitIndex, 2);
  EXPECT_EQ(s.lastUnitName, u"3.txt"_s);
  EXPECT_EQ(s.lastUnitHash, kHashB);
  // Strictly greater: two updates in quick succession must still get different, increasing times.
  EXPECT_GT(s.updatedAt, first.updatedAt);
  EXPECT_EQ(keys(), QStringList{u"series:"_s + s.uuid});

  // No value at all still touches the time and records the key.
  store.clearDirty(store.dirtyKeys());
  store.updateSeriesState(id);
  EXPECT_GT(byId(id).updatedAt, s.updatedAt);
  EXPECT_EQ(keys().size(), 1);

  store.clearDirty(store.dirtyKeys());
  // Moving an already linked series to another folder goes through the same bookkeeping as a state
  // update, so exactly one key appears again.
  store.linkSeriesFolder(id, u"/moved/Saga"_s);
  EXPECT_EQ(byId(id).dirPath, u"/moved/Saga"_s);
  EXPECT_EQ(keys().size(), 1);
}

TEST_F(SeriesStoreTest, PulledSeriesKeepTheLocalFolderAndWriteNoKey) {
  const qint64 id = store.addSeries(u"Saga"_s, u"/lib/Saga"_s);
  store.updateSeriesState(id, {.lastUnitPath = u"/lib/Saga/1.txt"_s});
  const QString uuid = byId(id).uuid;
  store.clearDirty(store.dirtyKeys());

  // Reusing the local uuid makes the upsert hit the existing row instead of inserting one. The
  // name is reset while the hash keeps its value, so one field tests clearing and the other
  // overwriting.
  SeriesRecord r = remote(uuid, u"Saga (renamed)"_s);
  r.lastUnitName.reset();
  store.upsertSeriesFromRemote(r);
  const SeriesInfo s = *store.seriesByUuid(uuid);
  EXPECT_EQ(s.title, u"Saga (renamed)"_s);
  EXPECT_EQ(s.unitCount, 12);
  EXPECT_EQ(s.lastUnitIndex, 3);
  EXPECT_FALSE(s.lastUnitName); // a pulled none is written as none
  EXPECT_EQ(s.lastUnitHash, kHashA);
  EXPECT_EQ(s.dirPath, u"/lib/Saga"_s);
  EXPECT_EQ(s.lastUnitPath, u"/lib/Saga/1.txt"_s);
  // The pulled time replaces the local one although the row was stamped only moments ago with a
  // later time. The upsert itself does not pick the newer side, so a caller that wants that must
  // compare first.
  EXPECT_EQ(s.updatedAt, at("2024-06-01T03:00:00Z"));
  EXPECT_TRUE(keys().isEmpty());

  // A new uuid comes in unlinked with its time as creation time, never as a
  // series holding a path; a pulled deletion hides a live series.
  store.upsertSeriesFromRemote(remote(u"new"_s, u"Other"_s));
  // Read with raw SQL so that a NULL folder can be told from an empty one and the stored text of
  // the times can be compared.
  SqlStatement st = raw().prepare("SELECT dir_path, created_at, updated_at FROM series WHERE uuid='new'");
  ASSERT_TRUE(st.next());
  EXPECT_TRUE(st.isNull(0));
  EXPECT_EQ(st.text(1), st.text(2));
  // Times are stored as UTC text with six fractional digits: 12:00+09:00 becomes 03:00:00.000000Z.
  EXPECT_EQ(st.text(2), u"2024-06-01T03:00:00.000000Z"_s);
  // Lets go of the open SELECT before the store writes to the same table again.
  st = SqlStatement();
  EXPECT_FALSE(store.seriesContainingPath(u"/Other/1.txt"_s));
  r.deleted = true;
  store.upsertSeriesFromRemote(r);
  EXPECT_TRUE(store.seriesByUuid(uuid)->deleted);
  // Only the series with uuid 'new' is still live.
  EXPECT_EQ(store.allSeries().size(), 1);
  EXPECT_TRUE(keys().isEmpty());

  // A pulled series with a time that is not one is refused before the store sees it.
  QJsonObject bad = remote::seriesRecord(r);
  // Starts from a complete, valid record and spoils one field, so the bad time is the only
  // possible cause of the exception.
  bad[u"updated_at"_s] = u"yesterday"_s;
  EXPECT_THROW(store.upsertSeriesFromRemote(remote::readSeries(bad)), FormatError);
}

TEST_F(SeriesStoreTest, TheSeriesHoldingAPathHoldsItDirectly) {
  // Registered before the row titled 'A series', so an answer by insertion order would give this
  // one and the title check below would fail.
  store.addSeries(u"B series"_s, u"/lib/Shared"_s);
  // Two live series of one folder (only another device could make that): the
  // first by title answers.
  raw().execute("INSERT INTO series(uuid,title,dir_path,updated_at,created_at) VALUES('a','A series',"
                "'/lib/Shared','2024-01-01T00:00:00Z','2024-01-01T00:00:00Z')");
  store.addSeries(u"Root"_s, u"/"_s);
  const qint64 trailing = store.addSeries(u"Trailing"_s, u"/lib/T/"_s);
  EXPECT_EQ(store.allSeries().size(), 4);

  const auto hit = store.seriesContainingPath(u"/lib/Shared/1.txt"_s);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->title, u"A series"_s);
  // The file's parent folder must equal the series folder as a whole. A subfolder, the folder
  // itself and a longer name with the same beginning all miss, and the series at "/" does not
  // catch them either.
  EXPECT_FALSE(store.seriesContainingPath(u"/lib/Shared/sub/1.txt"_s));
  EXPECT_FALSE(store.seriesContainingPath(u"/lib/Shared"_s));
  EXPECT_FALSE(store.seriesContainingPath(u"/lib/SharedMore/1.txt"_s));
  EXPECT_FALSE(store.seriesContainingPath(u"/LIB/SHARED/1.txt"_s)); // exact on this file system
  EXPECT_EQ(store.seriesContainingPath(u"/top.txt"_s)->title, u"Root"_s);
  // A trailing separator in the stored folder does not stop the match, although registration
  // treats such a path as a different folder.
  EXPECT_EQ(store.seriesContainingPath(u"/lib/T/1.txt"_s)->id, trailing);
}

} // namespace

namespace {

using parvel::testing::StoreTest;

// Works on the same store through the interface the sync uses, to check that both sides agree on
// one row.
class SeriesSyncViewTest : public StoreTest {};

TEST_F(SeriesSyncViewTest, TheSyncSeesAndWritesTheStoresSeries) {
  // The view works on this store, so what one writes the other can read at once.
  StoreSeriesSync view(store);
  const qint64 id = store.addSeries(u"Saga"_s, u"/lib/Saga"_s);
  store.updateSeriesState(id, {.unitCount = 4, .lastUnitIndex = 1, .lastUnitName = u"2.txt"_s});
  const QString uuid = store.allSeries().first().uuid;
  store.clearDirty(store.dirtyKeys());

  const auto record = view.seriesByUuid(uuid);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->title, u"Saga"_s);
  EXPECT_EQ(record->unitCount, 4);
  EXPECT_EQ(record->lastUnitIndex, 1);
  EXPECT_EQ(record->lastUnitName, u"2.txt"_s);
  EXPECT_FALSE(record->lastUnitHash);
  EXPECT_FALSE(record->deleted);
  // The sync gets the store's time unchanged, so comparing it with a remote time loses no
  // precision.
  EXPECT_EQ(record->updatedAt, store.seriesByUuid(uuid)->updatedAt);
  EXPECT_FALSE(view.seriesByUuid(u"unknown"_s));

  remote::SeriesRecord pulled = *record;
  pulled.title = u"Saga II"_s;
  pulled.deleted = true;
  // The microseconds matter: the equality check after the write would fail if the fraction were
  // cut to milliseconds.
  pulled.updatedAt = parvel::testing::at("2030-01-01T00:00:00.123456Z");
  view.upsertSeriesFromRemote(pulled);
  const SeriesInfo s = *store.seriesByUuid(uuid);
  EXPECT_EQ(s.title, u"Saga II"_s);
  EXPECT_TRUE(s.deleted);
  EXPECT_EQ(s.updatedAt, pulled.updatedAt);
  // The folder stays as it was set locally, and the pull leaves no key behind, just as with a
  // direct upsert on the store.
  EXPECT_EQ(s.dirPath, u"/lib/Saga"_s);
  EXPECT_TRUE(store.dirtyKeys().isEmpty());
}

} // namespace
