/*
 * Follows one text file that is decoded twice, first in the wrong encoding and then in the right
 * one. The bytes go through textHeadReader and decodeTextAs, and storeRedecodedBook then swaps the
 * library record in a real LocalStore. The hash comes with the decoded text, so another encoding
 * of the same bytes means another book key.
 */
#include "application/reader/reader_file.h"

#include "application/providers/app_providers.h"
#include "data/local/store/local_store.h"

#include "support/async_wait.h"
#include "support/zip_builder.h"

#include <QFile>
#include <QTemporaryDir>

#include <cmath>

#include <gtest/gtest.h>

using namespace parvel;

namespace {

class ReaderFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    store.init(dir.filePath(QStringLiteral("support")));
    path = dir.filePath(QStringLiteral("book.txt"));
  }

  QTemporaryDir dir;
  LocalStore store;
  QString path;
  ProviderContainer providers;
};

// A CP949 file first stored as Latin-1, then decoded again in each
// encoding: the record takes the new hash and encoding, the position keeps
// its fraction of the text, and the record of the old content goes.
TEST_F(ReaderFileTest, ADecodedAgainTextTakesThePlaceOfItsBook) {
  // 14 syllables, a line feed and 200 more syllables: 215 characters, or 429 bytes in CP949.
  const QString korean = QStringLiteral("가나다라마바사아자차카타파하\n") + QString(200, u'한');
  const QByteArray bytes = fixture::cp949Bytes(korean);
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
  f.close();

  const QByteArray head = test::wait(textHeadReader(providers)(path));
  // The file is short enough for its head to be the whole file.
  EXPECT_EQ(head, bytes);

  const OpenedText asLatin = test::wait(decodeTextAs(providers, path, QStringLiteral("latin1")));
  Book old;
  old.hash = asLatin.hash;
  old.title = QStringLiteral("책");
  old.localPath = path;
  old.encoding = QStringLiteral("latin1");
  old.charCount = asLatin.text.size();
  // Set so that the check below can show that this flag is not carried over to the new record.
  old.favorite = true;
  old.type = BookKind::text;
  old.updatedAt = Instant::now();
  store.putBook(old);

  const OpenedText asKorean = test::wait(decodeTextAs(providers, path, QStringLiteral("cp949")));
  ASSERT_EQ(asKorean.text, korean);
  const Instant at = *Instant::parseIso(QStringLiteral("2025-03-01T10:00:00Z"));
  const Book fresh = storeRedecodedBook(store, nullptr, old, asKorean, QStringLiteral("cp949"), 0.5, at);
  EXPECT_EQ(fresh.hash, asKorean.hash);
  EXPECT_NE(fresh.hash, old.hash);
  EXPECT_EQ(fresh.encoding, QStringLiteral("cp949"));
  EXPECT_EQ(fresh.title, old.title);
  EXPECT_EQ(fresh.localPath, path);
  EXPECT_EQ(fresh.charCount, korean.size());
  EXPECT_FALSE(fresh.favorite);
  ASSERT_TRUE(store.book(fresh.hash));
  EXPECT_EQ(store.book(fresh.hash)->encoding, QStringLiteral("cp949"));
  EXPECT_FALSE(store.book(old.hash));
  const std::optional<ReadingProgress> p = store.progress(fresh.hash);
  ASSERT_TRUE(p);
  // Half of 215 is 107.5, which llround takes to 108.
  EXPECT_EQ(p->charOffset, std::llround(korean.size() * 0.5));
  EXPECT_EQ(p->updatedAt, at);

  // The same content again: one record, the position cut to the text.
  const Book again = storeRedecodedBook(store, nullptr, fresh, asKorean, QStringLiteral("cp949"), 1.5, at);
  EXPECT_EQ(again.hash, fresh.hash);
  // Old and new hash are equal this time, so removing the old record must not take the new one
  // with it.
  EXPECT_TRUE(store.book(fresh.hash));
  // A fraction of 1.5 would point beyond the text, so the position stops at 215, its end.
  EXPECT_EQ(store.progress(fresh.hash)->charOffset, korean.size());
}

} // namespace
