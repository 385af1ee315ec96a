/*
 * Checks how a list of page names becomes a table of contents by folder, and which entry belongs
 * to a given page. The contents are built both from a page source and from a plain list of names,
 * and the two must agree. Labels for pages outside a folder depend on the process-wide language,
 * so each test that builds contents sets it first.
 */
#include "application/viewer/dir_chapters.h"

#include "core/i18n/tr.h"
#include "data/local/formats/images/image_page_source.h"

#include <gtest/gtest.h>

using namespace parvel;

namespace {

// Page names only; the contents never read a page.
class NamesOnly : public ImagePageSource {
public:
  explicit NamesOnly(QStringList names) : names_(std::move(names)) {}
  int count() const override { return int(names_.size()); }
  QCoro::Task<QByteArray> page(int) override { co_return QByteArray(); }
  QString nameOf(int i) const override { return names_.value(i); }
  void preloadAround(int) override {}
  void dispose() override {}

private:
  QStringList names_;
};

// Writes the entries as one line of text; firstPage counts from 0 and is shown from 1.
QString shown(const QList<DirChapter> &chapters) {
  QStringList parts;
  for (const DirChapter &c : chapters)
    parts << QStringLiteral("%1@%2").arg(c.label).arg(c.firstPage + 1);
  return parts.join(u' ');
}

struct ContentsCase {
  const char *name;
  QStringList pages;
  const char *expected; // label@page counted from 1
};

// An entry starts wherever the folder part differs from that of the page before, so a folder that
// comes back gets a second entry. A result with just one entry is given as an empty list.
TEST(DirChapters, EntriesWhereTheFolderChanges) {
  setAppLang(AppLang::ko);
  const ContentsCase cases[] = {
      {"two folders", {"a/1.jpg", "a/2.jpg", "b/1.jpg"}, "a@1 b@3"},
      {"top level first", {"1.jpg", "x/2.jpg"}, "(최상위)@1 x@2"},
      {"one folder only", {"a/1.jpg", "a/2.jpg", "a/3.jpg"}, ""},
      {"all at the top", {"1.jpg", "2.jpg"}, ""},
      {"a folder that comes back", {"a/1.jpg", "b/1.jpg", "a/2.jpg"}, "a@1 b@2 a@3"},
      {"nested folders are whole labels", {"v1/c1/1.png", "v1/c2/1.png", "v2/1.png"}, "v1/c1@1 v1/c2@2 v2@3"},
      {"no pages", {}, ""},
      {"one page", {"a/1.jpg"}, ""},
      {"top level after a folder", {"a/1.jpg", "2.jpg"}, "a@1 (최상위)@2"},
  };
  for (const ContentsCase &c : cases) {
    SCOPED_TRACE(c.name);
    const NamesOnly source(c.pages);
    EXPECT_EQ(shown(dirChaptersOf(source)), QString::fromUtf8(c.expected));
    EXPECT_EQ(shown(dirChaptersOfNames(c.pages)), QString::fromUtf8(c.expected));
  }
}

TEST(DirChapters, TopLevelLabelIsTranslated) {
  setAppLang(AppLang::en);
  const NamesOnly source({"1.jpg", "x/2.jpg"});
  EXPECT_EQ(shown(dirChaptersOf(source)), QStringLiteral("(top level)@1 x@2"));
  setAppLang(AppLang::ko);
}

// The result is the first page of the entry, not its index in the list: page 9 with starts 0, 4
// and 11 gives 4.
TEST(DirChapters, SelectedEntryIsTheLastStartingAtOrBeforeThePage) {
  const QList<DirChapter> chapters = {{"a", 0}, {"b", 4}, {"c", 11}};
  const struct {
    int page;
    int selected;
  } cases[] = {{9, 4}, {0, 0}, {3, 0}, {4, 4}, {11, 11}, {500, 11}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.page);
    EXPECT_EQ(selectedDirChapter(chapters, c.page), c.selected);
  }
  EXPECT_EQ(selectedDirChapter({{"b", 3}, {"c", 7}}, 1), 0); // none starts before: 0
  EXPECT_EQ(selectedDirChapter({}, 5), 0);
}

} // namespace
