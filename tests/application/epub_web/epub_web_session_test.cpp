/*
 * The rules of the EPUB web view are tested here without showing a page. A message from the page
 * goes through readPageMessage(), which drops or clamps bad values, and then to
 * EpubWebSession::apply(), which answers with the step to take. The session holds the current
 * document and its scroll ratio, hands the page its start values through takeRecord() and gives
 * back the place to store through progressToStore(). The remaining tests cover which URLs map to
 * files of the book, the stored choice between text and web, and the way from a web place to a
 * text offset.
 */
#include "application/epub_web/book_folder_policy.h"
#include "application/library/book_opens_as.h"
#include "application/epub_web/epub_web_session.h"
#include "data/local/store/local_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace parvel;

namespace {

// QJsonDocument accepts only an array or an object at the top level, so the value is wrapped in an
// array and taken out again. That lets the cases include a bare string or null.
QJsonValue json(const char *text) {
  return QJsonDocument::fromJson(QByteArray("[") + text + "]").array().at(0);
}

// The spine files are c0.xhtml, c1.xhtml and so on, so valid spine indexes run from 0 to documents
// - 1.
ExtractedEpub book(int documents, QList<EpubTocEntry> toc = {}) {
  ExtractedEpub e;
  e.folder = QStringLiteral("/cache/epub/h");
  for (int i = 0; i < documents; ++i)
    e.spineFiles.append(QStringLiteral("/cache/epub/h/OEBPS/Text/c%1.xhtml").arg(i));
  e.toc = std::move(toc);
  return e;
}

// Page and ratio are the web view's place, the offset is the text reader's. Both kinds share one
// record, so a test can check that storing one keeps the other.
ReadingProgress stored(std::optional<qint64> page, std::optional<double> ratio, qint64 offset = 0) {
  ReadingProgress p;
  p.bookHash = QStringLiteral("h");
  p.pageIndex = page;
  p.scrollRatio = ratio;
  p.charOffset = offset;
  return p;
}

} // namespace

// Indexes and ratios are treated differently when out of range: an index past the end refuses the
// whole message, while a ratio is clamped, so 7 becomes 1.0 and -3 becomes 0.0. A value of the
// wrong JSON type is refused for both.
TEST(PageMessages, OnlyCheckedMessagesPass) {
  struct Case {
    const char *message;
    std::optional<PageMessage> expected;
  } cases[] = {
      {R"({"act":"back"})", PageMessage{PageAct::back}},
      {R"({"act":"text"})", PageMessage{PageAct::text}},
      {R"({"act":"prev"})", PageMessage{PageAct::prev}},
      {R"({"act":"next","i":99})", PageMessage{PageAct::next}},
      {R"({"act":"goto","i":2})", PageMessage{PageAct::go, 2}},
      {R"({"act":"goto","i":2.9})", PageMessage{PageAct::go, 2}},  // truncated
      {R"({"act":"goto","i":-0.5})", PageMessage{PageAct::go, 0}}, // truncates to 0
      {R"({"act":"goto","i":3})", std::nullopt},                   // past the last of 3
      {R"({"act":"goto","i":-1})", std::nullopt},
      {R"({"act":"goto","i":1e300})", std::nullopt},
      {R"({"act":"goto","i":"1"})", std::nullopt}, // not a number
      {R"({"act":"goto","i":null})", std::nullopt},
      {R"({"act":"goto"})", std::nullopt},
      {R"({"act":"goto","i":[1]})", std::nullopt},
      {R"({"act":"toc","i":1})", PageMessage{PageAct::toc, 1}},
      {R"({"act":"toc","i":2})", std::nullopt}, // two entries
      {R"({"act":"toc","i":true})", std::nullopt},
      {R"({"act":"menu","on":true})", PageMessage{PageAct::menu, 0, 0, true}},
      {R"({"act":"menu","on":false})", PageMessage{PageAct::menu, 0, 0, false}},
      {R"({"act":"menu","on":1})", std::nullopt},
      {R"({"act":"menu","on":"true"})", std::nullopt},
      {R"({"act":"menu"})", std::nullopt},
      {R"({"act":"scroll","r":0.25})", PageMessage{PageAct::scroll, 0, 0.25}},
      {R"({"act":"scroll","r":7})", PageMessage{PageAct::scroll, 0, 1.0}},
      {R"({"act":"scroll","r":-3})", PageMessage{PageAct::scroll, 0, 0.0}},
      {R"({"act":"scroll","r":"0.5"})", std::nullopt}, // keeps the ratio
      {R"({"act":"scroll","r":null})", std::nullopt},
      {R"({"act":"scroll"})", std::nullopt},
      {R"({"act":"tap","y":0.9})", PageMessage{PageAct::tap, 0, 0.9, false, {}, 0.5}}, // the middle
      {R"({"act":"tap","y":0.5,"x":0.1})", PageMessage{PageAct::tap, 0, 0.5, false, {}, 0.1}},
      {R"({"act":"tap","y":0.5,"x":4})", PageMessage{PageAct::tap, 0, 0.5, false, {}, 1.0}},
      {R"({"act":"tap","y":0.5,"x":"0.1"})", std::nullopt},
      {R"({"act":"tap","y":0.5,"x":null})", std::nullopt},
      {R"({"act":"tap","x":0.1})", std::nullopt},
      {R"({"act":"Back"})", std::nullopt},
      {R"({"act":"eval"})", std::nullopt},
      {R"({"act":1})", std::nullopt},
      {R"({})", std::nullopt},
      {R"("back")", std::nullopt},
      {R"(null)", std::nullopt},
      {R"([{"act":"back"}])", std::nullopt},
  };
  // With 3 documents and 2 contents entries, goto accepts 0 to 2 and toc accepts 0 to 1.
  for (const Case &c : cases)
    EXPECT_EQ(readPageMessage(json(c.message), 3, 2), c.expected) << c.message;
  // Numbers JSON cannot carry arrive as none or as a non-number.
  QJsonObject inf{{"act", "scroll"}, {"r", std::numeric_limits<double>::infinity()}};
  // Infinity is refused here, not clamped to 1.0 as a large finite ratio is.
  EXPECT_EQ(readPageMessage(inf, 3, 2), std::nullopt);
  // An infinite index must be refused before it is converted, since converting it to an integer is
  // undefined in C++.
  QJsonObject infIndex{{"act", "goto"}, {"i", -std::numeric_limits<double>::infinity()}};
  EXPECT_EQ(readPageMessage(infIndex, 3, 2), std::nullopt);
}

// Four documents give indexes 0 to 3, so a stored page 9 becomes 3 and -4 becomes 0. A missing
// page or ratio counts as 0.
TEST(EpubWebSessionRules, StartsAtTheStoredPlaceClampedToTheBook) {
  struct Case {
    std::optional<ReadingProgress> progress;
    int spine;
    double restore;
  } cases[] = {
      {std::nullopt, 0, 0.0},    {stored(std::nullopt, std::nullopt), 0, 0.0},
      {stored(2, 0.5), 2, 0.5},  {stored(9, 0.5), 3, 0.5}, // a shorter book under the same hash
      {stored(-4, 2.0), 0, 1.0},                           // the ratio clamped too
  };
  for (const Case &c : cases) {
    const EpubWebSession s(book(4), c.progress);
    EXPECT_EQ(s.spine(), c.spine);
    EXPECT_EQ(s.restore(), c.restore);
    EXPECT_EQ(s.ratio(), c.restore); // until the page reports one
  }
}

// One session is carried through the whole test, so each step depends on the document and ratio
// left by those before it. It starts in document 1 of 0 to 2 at ratio 0.4.
TEST(EpubWebSessionRules, TheRatioBelongsToTheDocumentShown) {
  EpubWebSession s(
      book(3, {{"One", std::nullopt, 0}, {"Two", QStringLiteral("a"), 1}, {"Out", std::nullopt, -1}}),
      stored(1, 0.4, 777));
  // Closing before any report keeps the restored place.
  ReadingProgress p = s.progressToStore(QStringLiteral("h"), stored(1, 0.4, 777));
  EXPECT_EQ(p.pageIndex, 1);
  EXPECT_EQ(p.scrollRatio, 0.4);
  EXPECT_EQ(p.charOffset, 777); // the text reader's place stays

  // Taking the record uses up the restore value, so a later load does not jump to the old place
  // again.
  s.takeRecord(QStringLiteral("T"), 17, 800);
  EXPECT_EQ(s.restore(), 0.0); // restored once only
  s.apply({PageAct::scroll, 0, 0.7});
  EXPECT_EQ(s.ratio(), 0.7);
  // Another document starts at its top, not at the previous one's ratio.
  EpubWebSession::Step step = s.apply({PageAct::next});
  EXPECT_EQ(step.kind, EpubWebSession::Step::load);
  EXPECT_EQ(step.spine, 2);
  EXPECT_EQ(s.ratio(), 0.0);
  // At the last document next changes nothing, so the session stays at spine 2 for the steps
  // below.
  EXPECT_EQ(s.apply({PageAct::next}).kind, EpubWebSession::Step::nothing); // the last
  // A contents entry into the same document keeps the ratio until a report.
  s.apply({PageAct::scroll, 0, 0.3});
  // The session stands at document 2 and this entry leads to document 1, so the document changes
  // and the ratio 0.3 gives way to 0.0.
  step = s.apply({PageAct::toc, 1});
  EXPECT_EQ(step.spine, 1);
  EXPECT_EQ(step.fragment, QStringLiteral("a"));
  EXPECT_EQ(s.ratio(), 0.0);
  // The third entry has spine -1: its index is valid for the message, but there is no document to
  // load.
  EXPECT_EQ(s.apply({PageAct::toc, 2}).kind, EpubWebSession::Step::nothing); // outside the spine
  EXPECT_EQ(s.spine(), 1);
  EXPECT_EQ(s.apply({PageAct::prev}).spine, 0);
  EXPECT_EQ(s.apply({PageAct::prev}).kind, EpubWebSession::Step::nothing); // the first
  EXPECT_EQ(s.apply({PageAct::back}).kind, EpubWebSession::Step::close);
  EXPECT_EQ(s.apply({PageAct::text}).kind, EpubWebSession::Step::closeForText);
  s.apply({PageAct::menu, 0, 0, true});
  EXPECT_TRUE(s.menu());
}

// The ratio covers one document only, so 1.0 means the end of the book just in the last one.
TEST(EpubWebSessionRules, OnlyTheEndOfTheLastDocumentIsTheEndOfTheBook) {
  EpubWebSession s(book(3), std::nullopt);
  s.apply({PageAct::scroll, 0, 1.0});
  // The bottom of document 0 is stored as kRatioBeforeLastDocument instead of 1.0, which keeps
  // atEnd() false for a book with two documents still to come.
  EXPECT_EQ(s.progressToStore("h", std::nullopt).scrollRatio, kRatioBeforeLastDocument);
  EXPECT_FALSE(s.progressToStore("h", std::nullopt).atEnd());
  s.apply({PageAct::go, 2});
  s.apply({PageAct::scroll, 0, 1.0});
  EXPECT_TRUE(s.progressToStore("h", std::nullopt).atEnd());
  // Without an earlier progress there is no text place to carry over, so the offset is 0.
  EXPECT_EQ(s.progressToStore("h", std::nullopt).charOffset, 0);
}

// loaded() tells whether the page has moved to another spine document by itself. Loading the
// document already current answers false and keeps the ratio; a move sets the spine index and
// resets ratio and restore.
TEST(EpubWebSessionRules, AFollowedLinkMovesToItsSpineDocument) {
  EpubWebSession s(book(3), stored(0, 0.5));
  EXPECT_FALSE(s.loaded(QStringLiteral("/cache/epub/h/OEBPS/Text/c0.xhtml"))); // the first load
  EXPECT_EQ(s.ratio(), 0.5);
  // The path is compared after its ".." is resolved, and the C1.XHTML case below shows that letter
  // case is ignored too.
  EXPECT_TRUE(s.loaded(QStringLiteral("/cache/epub/h/OEBPS/Text/../Text/c2.xhtml")));
  EXPECT_EQ(s.spine(), 2);
  EXPECT_EQ(s.ratio(), 0.0);
  EXPECT_EQ(s.restore(), 0.0);
  EXPECT_TRUE(s.loaded(QStringLiteral("/cache/epub/h/oebps/text/C1.XHTML")));
  EXPECT_EQ(s.spine(), 1);
  // A document outside the spine has no index, so the session keeps the last one it knew.
  EXPECT_FALSE(s.loaded(QStringLiteral("/cache/epub/h/OEBPS/notes.xhtml"))); // not in the spine
  EXPECT_EQ(s.spine(), 1);
}

TEST(EpubWebSessionRules, TheRecordIsJsonInTheDocumentedOrder) {
  EpubWebSession s(book(2, {{"A <b>&\"", std::nullopt, 0}, {"B", QStringLiteral("x"), -1}}), stored(1, 0.25));
  // The title and the first label hold quotes and markup, which must come back unchanged once the
  // record is parsed.
  const QByteArray record = s.takeRecord(QStringLiteral("제목 \"</script>"), 20, 0);
  const QJsonObject o = QJsonDocument::fromJson(record).object();
  EXPECT_EQ(o.value("title").toString(), QStringLiteral("제목 \"</script>"));
  EXPECT_EQ(o.value("spine").toInt(), 1);
  EXPECT_EQ(o.value("total").toInt(), 2);
  // The zoom is the second argument divided by 17, as text with two decimals: 20 / 17 = 1.176
  // gives "1.18", and 17 gives "1.00".
  EXPECT_EQ(o.value("zoom").toString(), QStringLiteral("1.18"));
  EXPECT_EQ(o.value("restore").toDouble(), 0.25);
  EXPECT_EQ(o.value("menu").toBool(), false);
  // A width of 0 was passed, and 400 is sent in its place.
  EXPECT_EQ(o.value("viewW").toDouble(), 400.0);
  EXPECT_EQ(o.value("toc").toArray().at(0).toObject().value("label").toString(), QStringLiteral("A <b>&\""));
  EXPECT_EQ(o.value("toc").toArray().at(1).toObject().value("sub").toBool(), true);
  // An entry that leads outside the spine stays in the list with -1, so positions in the page's
  // list still match the indexes of toc messages.
  EXPECT_EQ(o.value("toc").toArray().at(1).toObject().value("spine").toInt(), -1);
  EXPECT_FALSE(o.value("t").toObject().value("tocEmpty").toString().isEmpty());
  const QList<QByteArray> order{"\"title\"",   "\"toc\"",  "\"spine\"", "\"total\"", "\"zoom\"",
                                "\"restore\"", "\"menu\"", "\"viewW\"", "\"t\""};
  // Each search begins where the last key was found. A key that is missing or stands only earlier
  // gives -1, which is below at and fails.
  qsizetype at = 0;
  for (const QByteArray &key : order) {
    const qsizetype found = record.indexOf(key, at);
    ASSERT_GE(found, at) << key.constData();
    at = found;
  }
  EXPECT_EQ(EpubWebSession(book(1), std::nullopt).takeRecord("t", 17, 900).contains("\"zoom\":\"1.00\""),
            true);
  // Only a book whose pages progress right to left says so.
  EXPECT_FALSE(o.contains("rtl"));
  ExtractedEpub rtl = book(1);
  rtl.rightToLeft = true;
  EXPECT_EQ(QJsonDocument::fromJson(EpubWebSession(rtl, std::nullopt).takeRecord("t", 17, 900))
                .object()
                .value("rtl"),
            QJsonValue(true));
}

// fileFor() answers with the canonical path of a listed file, or with nothing. The name is matched
// without regard to case, but the answer has the spelling on disk, which a case-sensitive file
// system needs.
TEST(BookFolderPolicyRules, OnlyFilesOfTheFolderInTheirRealNames) {
  QTemporaryDir dir;
  const QString folder = dir.filePath("epub/h");
  ASSERT_TRUE(QDir().mkpath(folder + "/OEBPS/Images"));
  for (const char *f : {"OEBPS/c1.xhtml", "OEBPS/Images/Pic.png"}) {
    QFile file(folder + "/" + f);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  QFile secret(dir.filePath("secret.txt"));
  ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
  secret.close();
  // The link's own path lies inside the book's folder while its target lies outside.
  ASSERT_TRUE(QFile::link(dir.filePath("secret.txt"), folder + "/OEBPS/link.txt"));
  const BookFolderPolicy policy(folder, {"OEBPS/c1.xhtml", "OEBPS/Images/Pic.png"});
  // The temporary folder may itself be reached through a symbolic link, so the expected paths
  // start from its canonical form.
  const QString real = QFileInfo(folder).canonicalFilePath();
  auto file = [](const QString &p) { return QUrl::fromLocalFile(p); };
  EXPECT_EQ(policy.fileFor(file(folder + "/OEBPS/c1.xhtml")), real + "/OEBPS/c1.xhtml");
  EXPECT_EQ(policy.fileFor(file(folder + "/oebps/images/PIC.PNG")), real + "/OEBPS/Images/Pic.png");
  EXPECT_EQ(policy.fileFor(QUrl(file(folder + "/OEBPS/c1.xhtml").toString() + "#frag")),
            real + "/OEBPS/c1.xhtml");
  // Among these, folder + "h/x" is a sibling folder whose path begins with the same characters, so
  // comparing plain prefixes would let it through. The three ".." climb from OEBPS to the folder
  // holding secret.txt, and the file URL with a host names an otherwise valid path.
  for (const QUrl &refused :
       {file(dir.filePath("secret.txt")), file(folder + "/OEBPS/../../../secret.txt"),
        file(folder + "/OEBPS/link.txt"), file(folder + "/OEBPS/missing.xhtml"), file(folder),
        file(folder + "h/x"), QUrl("http://127.0.0.1:1/x.png"), QUrl("https://example.com/"),
        QUrl("qrc:/epub_web/page_script.js"), QUrl("file://host" + folder + "/OEBPS/c1.xhtml"),
        QUrl("data:text/html,x"), QUrl("javascript:alert(1)"), QUrl()})
    EXPECT_FALSE(policy.fileFor(refused).has_value()) << refused.toString().toStdString();
  // A data URL names no file, so inline images are recognised by this separate check and not by
  // fileFor().
  EXPECT_TRUE(BookFolderPolicy::isInlineData(QUrl("data:image/png;base64,AA==")));
  EXPECT_FALSE(BookFolderPolicy::isInlineData(QUrl("file:///etc/passwd")));
}

TEST(EpubModes, ReadAsTextUnlessSetToWeb) {
  QTemporaryDir dir;
  LocalStore store;
  store.init(dir.filePath("support"));
  EXPECT_EQ(epubModeOf(store, "a"), QStringLiteral("text")); // no map
  setEpubMode(store, "a", "web");
  setEpubMode(store, "b", "text");
  EXPECT_EQ(epubModeOf(store, "a"), QStringLiteral("web"));
  EXPECT_EQ(epubModeOf(store, "b"), QStringLiteral("text"));
  EXPECT_EQ(epubModeOf(store, "c"), QStringLiteral("text"));
  // A count of 2 shows that writing "b" kept "a", and that "text" is stored as an entry although
  // it is also the default.
  EXPECT_EQ(store.readSettings("epubModes")->size(), 2); // the whole map kept
  setEpubMode(store, "a", "text");
  EXPECT_EQ(epubModeOf(store, "a"), QStringLiteral("text"));
}

// The ratio is applied to the stretch of text that belongs to the document, and the result is
// counted from the start of the whole text. The starts are keyed by lower-case paths relative to
// the book's folder.
TEST(EpubWebSessionRules, TheWebPlaceMapsToTheTextOfItsDocument) {
  ExtractedEpub e;
  e.folder = QStringLiteral("/c/epub/h");
  e.spineFiles = {"/c/epub/h/OEBPS/A.xhtml", "/c/epub/h/..pages/3.xhtml", "/c/epub/h/OEBPS/b.xhtml"};
  // "aaaa" + "\n\n" + "bbbbbbbbbb"
  const QHash<QString, qint64> starts{{"oebps/a.xhtml", 0}, {"oebps/b.xhtml", 6}};
  // The first document has 4 characters and the two line breaks after it do not count: 0 + 0.5 * 4
  // = 2. Counting up to the next start would give 3.
  EXPECT_EQ(textOffsetOfWebPlace(e, stored(0, 0.5), starts, 16), 2);
  // The last document runs from 6 to the text's length of 16: 6 + 0.5 * 10 = 11, and ratio 1.0
  // gives 16.
  EXPECT_EQ(textOffsetOfWebPlace(e, stored(2, 0.5), starts, 16), 11);
  EXPECT_EQ(textOffsetOfWebPlace(e, stored(2, 1.0), starts, 16), 16);
  // This document is in the spine but has no entry in starts, so there is no text place to go to.
  // Its folder name begins with two dots yet lies inside the book.
  EXPECT_EQ(textOffsetOfWebPlace(e, stored(1, 0.5), starts, 16), std::nullopt); // a picture page
  // Index 7 is past the three documents and gives nothing; it is not clamped as the session's
  // start place is.
  EXPECT_EQ(textOffsetOfWebPlace(e, stored(7, 0.5), starts, 16), std::nullopt);
  EXPECT_EQ(textOffsetOfWebPlace(e, std::nullopt, starts, 16), std::nullopt);
}
