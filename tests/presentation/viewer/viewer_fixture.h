#pragma once
// The image viewer on a navigator in a shown window, over archives and
// folders of real images built by the test.

#include "application/providers/app_providers.h"
#include "application/settings/reader_settings_notifier.h"
#include "application/viewer/page_images.h"
#include "core/util/app_log.h"
#include "data/local/formats/images/archive_image_source.h"
#include "data/local/formats/images/folder_image_source.h"
#include "data/local/store/sqlite_db.h"
#include "presentation/ui/color_scheme.h"
#include "presentation/viewer/image_viewer_bars.h"
#include "presentation/viewer/image_viewer_screen.h"
#include "presentation/viewer/paged_image_view.h"
#include "presentation/viewer/webtoon_view.h"

#include "support/log_tail.h"
#include "support/page_fixtures.h"
#include "support/screen_harness.h"
#include "support/zip_builder.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace parvel::viewer_test {

inline QString artifacts() {
  const QString out = QCoreApplication::applicationDirPath() + QStringLiteral("/artifacts");
  QDir().mkpath(out);
  return out;
}

using test::LogTail;

// Pages of a book; books made with another `book` number differ in every page.
inline QList<QByteArray> jpegPages(int n, int width = 300, int height = 450, int book = 0) {
  QList<QByteArray> out;
  for (int i = 0; i < n; ++i)
    out << test::imageBytes("JPG", width, height, book * 100 + i + 1);
  return out;
}

class ViewerTest : public test::ScreenHarness {
protected:
  void TearDown() override {
    ScreenHarness::TearDown();
    applyColorScheme(ColorScheme::fromSeed(kSeedColor, false));
  }

  // An archive of the pages, named p001.jpg … (or as given), below the test folder.
  QString archive(const QString &name, const QList<QByteArray> &pages, QStringList names = {}) {
    fixture::ZipBuilder zip;
    for (qsizetype i = 0; i < pages.size(); ++i)
      zip.stored(names.value(i, QStringLiteral("p%1.jpg").arg(i + 1, 3, 10, QChar(u'0'))), pages[i]);
    const QString path = dir.path() + u'/' + name;
    QDir().mkpath(QFileInfo(path).absolutePath());
    EXPECT_TRUE(zip.writeTo(path));
    return path;
  }

  // The archive's record as the open stores it, and its page source.
  Book record(const QString &path, std::shared_ptr<ImagePageSource> *pages) {
    OpenedArchive opened = ArchiveLoader::openSync(path);
    Book b;
    b.hash = opened.hash;
    b.title = QFileInfo(path).completeBaseName();
    b.localPath = path;
    b.encoding = QStringLiteral("zip");
    b.type = BookKind::imageArchive;
    b.charCount = opened.pages.size();
    b.updatedAt = Instant::now();
    if (std::optional<Book> known = store.book(b.hash))
      b = *known;
    else
      store.putBook(b);
    *pages = std::make_shared<ArchiveImageSource>(std::move(opened));
    return b;
  }

  ImageViewerScreen *open(const QString &path, bool showChrome = false) {
    std::shared_ptr<ImagePageSource> pages;
    const Book b = record(path, &pages);
    auto *screen = new ImageViewerScreen(*providers, b, pages, showChrome, hooks);
    result.reset();
    started(nav->push<FolderNeighbor>(screen));
    viewer = screen;
    EXPECT_TRUE(QTest::qWaitFor([&] { return firstPageShown(); }, 10000));
    return screen;
  }
  bool firstPageShown() const {
    if (!viewer)
      return false;
    if (viewer->state()->mode() == ImageViewMode::paged)
      return viewer->pagedView()->pageReady();
    return viewer->webtoonView()->visiblePagesReady();
  }
  QCoro::Task<> started(QCoro::Task<std::optional<FolderNeighbor>> push) { result = co_await push; }
  bool closed() const { return result.has_value(); }

  void setSettings(const ReaderSettingsChange &c) {
    providers->read(readerSettingsProvider).update([c](const ReaderSettings &s) { return s.copyWith(c); });
  }
  SqliteDb raw() { return SqliteDb::open(store.supportPath() + QStringLiteral("/parvel.db")); }

  // A point of the paged view at a share of its width, in the middle.
  QPoint at(double share) const {
    PagedImageView *v = viewer->pagedView();
    return QPoint(int(v->width() * share), v->height() / 2);
  }
  void tap(QWidget *w, QPoint p) { QTest::mouseClick(w, Qt::LeftButton, {}, p); }
  void wheel(QWidget *w, QPoint angle, QPoint pixel = {}) {
    const QPointF pos(w->width() / 2.0, w->height() / 2.0);
    QWheelEvent e(pos, w->mapToGlobal(pos), pixel, angle, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                  false);
    QCoreApplication::sendEvent(w, &e);
  }
  void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QTest::keyClick(window.windowHandle(), k, mods);
  }
  // What the last step queued, and what that queued in turn (layout,
  // position reports, answers), has run.
  static void settle() { test::drainQueue(2); }
  // The next tap is no second tap of the last one: its time has passed.
  static void pastDoubleTap() {
    QElapsedTimer since;
    since.start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return since.elapsed() > PagedImageView::kDoubleTapMs; }, 5000));
  }
  bool pageShown(int page) const {
    return viewer->state()->page() == page && viewer->pagedView()->page() == page &&
           viewer->pagedView()->pageReady();
  }

  ImageViewerHooks hooks;
  ImageViewerScreen *viewer = nullptr;
  std::optional<std::optional<FolderNeighbor>> result;
};

} // namespace parvel::viewer_test
