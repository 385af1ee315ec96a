/*
 * Compares the icon the application draws for itself with the icon files installed for the
 * desktop. The PNG files must match pixel for pixel; the SVG is rendered here and may differ
 * slightly on average.
 */
#include "presentation/ui/app_icon.h"

#include "build_config.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include <gtest/gtest.h>

using namespace parvel;

namespace {

// The icon files installed for the desktop show the picture the tray and the
// window show, at every size both have.
TEST(AppIcon, TheInstalledIconsAreTheWindowsPicture) {
  const QIcon icon = appIcon();
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    SCOPED_TRACE(size);
    const QString path = QStringLiteral(PARVEL_DESKTOP_SHARE "/icons/hicolor/%1x%1/apps/%2.png")
                             .arg(size)
                             .arg(QString::fromLatin1(build::kAppId));
    const QImage installed(path);
    // Stops at the first missing or unreadable file, naming its path.
    ASSERT_FALSE(installed.isNull()) << path.toStdString();
    const QImage shown = icon.pixmap(size, size).toImage();
    ASSERT_EQ(installed.size(), shown.size());
    // QImage equality also depends on the pixel format, so both sides are converted to the same
    // one.
    EXPECT_EQ(installed.convertToFormat(QImage::Format_ARGB32), shown.convertToFormat(QImage::Format_ARGB32));
  }

  // The scalable one, drawn as a desktop draws it, is the same picture.
  QSvgRenderer svg(QStringLiteral(PARVEL_DESKTOP_SHARE "/icons/hicolor/scalable/apps/") +
                   QString::fromLatin1(build::kAppId) + QStringLiteral(".svg"));
  ASSERT_TRUE(svg.isValid());
  QImage drawn(128, 128, QImage::Format_ARGB32);
  // A new QImage holds undefined pixels, and the parts the drawing leaves free are compared too.
  drawn.fill(Qt::transparent);
  QPainter p(&drawn);
  svg.render(&p);
  p.end();
  const QImage shown = icon.pixmap(128, 128).toImage().convertToFormat(QImage::Format_ARGB32);
  qint64 total = 0;
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 128; ++x) {
      const QRgb a = drawn.pixel(x, y), b = shown.pixel(x, y);
      total += qAbs(qRed(a) - qRed(b)) + qAbs(qGreen(a) - qGreen(b)) + qAbs(qBlue(a) - qBlue(b)) +
               qAbs(qAlpha(a) - qAlpha(b));
    }
  // The mean difference per channel: 128 * 128 * 4 is 65536 values, so the summed difference has
  // to stay below 131072.
  EXPECT_LT(double(total) / (128 * 128 * 4), 2.0) << "only edges may differ";
  const QString shots = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
  QDir().mkpath(shots);
  EXPECT_TRUE(drawn.save(shots + QStringLiteral("/app_icon_scalable.png")));
}

} // namespace
