#include "application/library/book_opens_as.h"
#include "data/local/store/local_store.h"

#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

using namespace parvel;

namespace {

struct OpensCase {
  BookKind kind;
  BookScreen byDefault;
  BookScreen chosen; // the other screen the row offers; its own where it has one
  QString key;       // the settings map of the screen part; empty: none is kept
  QString storedChosen;
  QString storedDefault;
};

// Each row of the table: the screen it opens on by default, the one chosen
// instead, both kept in the stored form they always had; the page layout of
// any book under "imgmode".
TEST(BookOpensAs, EveryRowKeepsItsPartsInTheirStoredForm) {
  QTemporaryDir dir;
  LocalStore store;
  store.init(dir.filePath(QStringLiteral("support")));
  const QString epubModes = QStringLiteral("epubModes"), pdfModes = QStringLiteral("pdfModes");
  const QList<OpensCase> cases = {
      {BookKind::text, BookScreen::textReader, BookScreen::textReader, {}, {}, {}},
      {BookKind::epub, BookScreen::textReader, BookScreen::epubWeb, epubModes, QStringLiteral("web"),
       QStringLiteral("text")},
      {BookKind::pdf, BookScreen::imageViewer, BookScreen::textReader, pdfModes, QStringLiteral("text"),
       QStringLiteral("page")},
      {BookKind::pdfPage, BookScreen::imageViewer, BookScreen::textReader, pdfModes, QStringLiteral("text"),
       QStringLiteral("page")},
      {BookKind::imageArchive, BookScreen::imageViewer, BookScreen::imageViewer, {}, {}, {}},
      {BookKind::imageSeq, BookScreen::imageViewer, BookScreen::imageViewer, {}, {}, {}},
  };
  for (const BookFormat &row : bookFormats())
    EXPECT_TRUE(std::any_of(cases.begin(), cases.end(), [&](const OpensCase &c) {
      return c.kind == row.kind;
    })) << storedKindText(row.kind).toStdString();

  auto stored = [&](const QString &key, const QString &hash) {
    return store.readSettings(key).value_or(QJsonObject()).value(hash).toString();
  };
  for (const OpensCase &c : cases) {
    const QString hash = QStringLiteral("h-") + storedKindText(c.kind);
    SCOPED_TRACE(hash.toStdString());
    EXPECT_EQ(bookOpensAs(store, c.kind, hash).screen, c.byDefault);
    EXPECT_EQ(bookOpensAs(store, c.kind, hash).pages, ImageViewMode::paged);

    setBookOpensOn(store, c.kind, hash, c.chosen);
    EXPECT_EQ(bookOpensAs(store, c.kind, hash).screen, c.chosen);
    if (!c.key.isEmpty()) {
      EXPECT_EQ(stored(c.key, hash), c.storedChosen);
    }
    setBookOpensOn(store, c.kind, hash, c.byDefault);
    EXPECT_EQ(bookOpensAs(store, c.kind, hash).screen, c.byDefault);
    if (!c.key.isEmpty()) {
      EXPECT_EQ(stored(c.key, hash), c.storedDefault);
    } else {
      // A row with one screen keeps none.
      EXPECT_EQ(stored(epubModes, hash), QString());
      EXPECT_EQ(stored(pdfModes, hash), QString());
    }

    setBookPagesShownAs(store, hash, ImageViewMode::webtoon);
    EXPECT_EQ(stored(QStringLiteral("imgmode"), hash), QStringLiteral("webtoon"));
    EXPECT_EQ(bookOpensAs(store, c.kind, hash).pages, ImageViewMode::webtoon);
    setBookPagesShownAs(store, hash, ImageViewMode::paged);
    EXPECT_EQ(stored(QStringLiteral("imgmode"), hash), QStringLiteral("paged"));
  }
}

} // namespace
