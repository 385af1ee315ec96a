#pragma once
// The EPUB web view on the home's navigator: books built by the test,
// unpacked like the open does, and the page driven through real input.

#include "presentation/library_screen/home_fixture.h"

#include "application/async/spawn.h"
#include "application/library/book_opens_as.h"
#include "data/local/formats/epub/epub_extract.h"
#include "data/local/formats/pdf/pdf_file_hash.h"
#include "presentation/epub_web/epub_web_screen.h"
#include "presentation/library_screen/open_routines.h"
#include "presentation/reader/reader_bars.h"
#include "presentation/reader/reader_view.h"
#include "presentation/ui/color_scheme.h"

#include "support/epub_builder.h"
#include "support/screenshot.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QJsonDocument>
#include <QLabel>

namespace parvel::web_test {

using namespace std::chrono_literals;
using fixture::EpubBuilder;

inline QString para(const QString &text, int times) {
  QString out;
  for (int i = 0; i < times; ++i)
    out += QStringLiteral("<p>%1 %2</p>\n").arg(text).arg(i);
  return out;
}

class WebViewFixture : public home_test::HomeFixture {
protected:
  void SetUp() override {
    HomeFixture::SetUp();
    start();
  }

  QString writeBook(const EpubBuilder &b, const QString &name = QStringLiteral("book.epub")) {
    const QString path = dir.filePath(name);
    EXPECT_TRUE(b.writeTo(path));
    return path;
  }

  // A record stored under the whole file's hash, as an EPUB without text is.
  Book recordOf(const QString &path, const QString &title = QStringLiteral("책")) {
    Book b;
    b.hash = fileSha256Hex(path);
    b.title = title;
    b.localPath = path;
    b.encoding = QStringLiteral("epub");
    b.type = BookKind::epub;
    b.updatedAt = Instant::now();
    store.putBook(b);
    return b;
  }

  // The web view pushed over the home for a book, its first document ready.
  EpubWebScreen *open(const QString &path, const Book &book) {
    spawn(openEpubWebView(home, *container, path, book));
    EpubWebScreen *s = nullptr;
    test::waitUntil(
        [&] {
          s = qobject_cast<EpubWebScreen *>(nav->top());
          return s && s->injections() > 0;
        },
        60s);
    return s && s->injections() > 0 ? s : nullptr;
  }

  EpubWebScreen *screen() const { return qobject_cast<EpubWebScreen *>(nav->top()); }
  // The screen shows, in place of a web view, the line that it cannot be shown.
  bool saysItCannotBeShown() const {
    for (QLabel *l : screen()->findChildren<QLabel *>())
      if (l->isVisible() && l->text() == QStringLiteral("원본 보기를 표시하지 못했습니다"))
        return true;
    return false;
  }

  // Runs a script in the page and waits for its value.
  QVariant js(EpubWebScreen *s, const QString &code,
              BookWebView::World world = BookWebView::World::application) {
    QVariant out;
    bool done = false;
    s->webView()->runScript(code, world, [&](const QVariant &v) {
      out = v;
      done = true;
    });
    EXPECT_TRUE(test::waitUntil([&] { return done; }, 30s)) << code.toStdString();
    return out;
  }

  // Waits until the page script answers true.
  bool until(EpubWebScreen *s, const QString &condition, std::chrono::milliseconds ceiling = 30s) {
    return test::waitUntil([&] { return screen() == s && js(s, condition).toBool(); }, ceiling);
  }

  // A real click (trusted) at the middle of the element with that id.
  void click(EpubWebScreen *s, const QString &id) {
    const QVariantList r =
        js(s,
           QStringLiteral("(function(){var e=document.getElementById('%1');if(!e)return [];"
                          "var b=e.getBoundingClientRect();return [b.left+b.width/2,b.top+b.height/2];})()")
               .arg(id))
            .toList();
    ASSERT_EQ(r.size(), 2) << id.toStdString();
    clickAt(s, QPoint(int(r[0].toDouble()), int(r[1].toDouble())));
  }
  void clickAt(EpubWebScreen *s, QPoint at) {
    QWidget *target = s->webView()->widget()->focusProxy();
    ASSERT_NE(target, nullptr);
    QTest::mouseMove(target, at);
    QTest::mousePress(target, Qt::LeftButton, {}, at);
    QTest::mouseRelease(target, Qt::LeftButton, {}, at, 20);
  }

  bool waitInjections(EpubWebScreen *s, int n) {
    return test::waitUntil([&] { return screen() == s && s->injections() >= n; }, 60s);
  }

  void shot(const QString &name) {
    const QString out = QCoreApplication::applicationDirPath() + QStringLiteral("/artifacts");
    ASSERT_TRUE(QDir().mkpath(out));
    // The compositor has drawn the page: two pictures a turn of the event loop
    // apart are the same, and something is drawn in them (after a resize the
    // first frames can be the same blank).
    auto drawn = [](const QImage &image) {
      const QRgb first = image.isNull() ? 0 : image.pixel(0, 0);
      for (int y = 0; y < image.height(); y += 7)
        for (int x = 0; x < image.width(); x += 7)
          if (image.pixel(x, y) != first)
            return true;
      return false;
    };
    QImage last;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          const QImage now = window.grab().toImage();
          const bool steady = now == last && drawn(now);
          last = now;
          return steady;
        },
        5000));
    parvel::test::savedShot(&window, out + u'/' + name);
  }
};

} // namespace parvel::web_test
