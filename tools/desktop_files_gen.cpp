// Build-time generator of the files a desktop installs with the application:
// its desktop entry, its AppStream metadata and its icons (the scalable
// picture and the usual PNG sizes). The entry's keys and the icon's picture
// come from the same code the running application uses.
//
// usage: parvel_desktop_gen <share-dir> <metainfo template> <web address>
//   writes <share-dir>/applications/<id>.desktop,
//          <share-dir>/metainfo/<id>.metainfo.xml,
//          <share-dir>/icons/hicolor/scalable/apps/<id>.svg and
//          <share-dir>/icons/hicolor/<n>x<n>/apps/<id>.png

#include "build_config.h"
#include "data/platform/desktop_entry.h"
#include "data/platform/file_association.h"
#include "presentation/ui/app_icon_picture.h"
#include "presentation/ui/color_scheme.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <QString>
#include <QSvgGenerator>

#include <cstdio>

namespace {

const QString kId = QString::fromLatin1(parvel::build::kAppId);

// Stops at the first failure and leaves the pictures already written in place.
bool writeIcons(const QString &share) {
  const QString root = share + QStringLiteral("/icons/hicolor");
  const QString scalable = root + QStringLiteral("/scalable/apps");
  if (!QDir().mkpath(scalable))
    return false;
  {
    // The generator must outlive the painter, whose destruction ends the drawing. Declared second,
    // the painter goes first, and the SVG is finished before the PNGs begin.
    QSvgGenerator svg;
    svg.setFileName(scalable + QLatin1Char('/') + kId + QStringLiteral(".svg"));
    svg.setSize(QSize(256, 256));
    svg.setViewBox(QRect(0, 0, 256, 256));
    svg.setTitle(QStringLiteral("Parvel"));
    QPainter p;
    if (!p.begin(&svg))
      return false;
    parvel::paintAppIcon(p, 256, parvel::kSeedColor);
  }
  // Each size is drawn anew instead of being scaled from a larger picture; 16 goes to 16x16/apps.
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
    const QString dir = root + QStringLiteral("/%1x%1/apps").arg(size);
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, which would show wherever the picture leaves the square
    // uncovered.
    image.fill(Qt::transparent);
    QPainter p(&image);
    parvel::paintAppIcon(p, size, parvel::kSeedColor);
    p.end();
    if (!QDir().mkpath(dir) || !image.save(dir + QLatin1Char('/') + kId + QStringLiteral(".png")))
      return false;
  }
  return true;
}

bool writeMetainfo(const QString &share, const QString &templatePath, const QString &webUrl) {
  QFile in(templatePath);
  if (!in.open(QIODevice::ReadOnly))
    return false;
  QString text = QString::fromUtf8(in.readAll());
  QString types;
  for (const QString &type : parvel::associatedMimeTypes())
    types += QStringLiteral("    <mediatype>%1</mediatype>\n").arg(type);
  // The replacements run in turn over the whole text, and the media types go in last, so they are
  // not searched for placeholders.
  text.replace(QStringLiteral("@APP_ID@"), kId)
      .replace(QStringLiteral("@VERSION@"), QString::fromLatin1(parvel::build::kVersion))
      .replace(QStringLiteral("@WEB_URL@"), webUrl)
      .replace(QStringLiteral("@MEDIATYPES@"), types);
  const QString dir = share + QStringLiteral("/metainfo");
  // Only the path is set here. The return expression makes the folder before open, because
  // QSaveFile puts its temporary file beside the target. The target changes only on commit, so an
  // earlier failure leaves a previous file as it was.
  QSaveFile out(dir + QLatin1Char('/') + kId + QStringLiteral(".metainfo.xml"));
  return QDir().mkpath(dir) && out.open(QIODevice::WriteOnly) && out.write(text.toUtf8()) >= 0 &&
         out.commit();
}

} // namespace

int main(int argc, char **argv) {
  // The program name and three arguments make four. Status 2 means wrong usage, 1 a file that
  // could not be written.
  if (argc != 4) {
    std::fputs("usage: parvel_desktop_gen <share-dir> <metainfo template> <web address>\n", stderr);
    return 2;
  }
  const QString share = QString::fromLocal8Bit(argv[1]);
  // Failure arrives here as an exception, not as a bool like the two steps below, so it is turned
  // into a message and status 1.
  try {
    parvel::writeDesktopEntry(share + QStringLiteral("/applications/") + parvel::applicationDesktopFileName(),
                              parvel::applicationDesktopEntry(QStringLiteral("parvel")));
  } catch (...) {
    std::fputs("parvel_desktop_gen: cannot write the desktop entry\n", stderr);
    return 1;
  }
  if (!writeMetainfo(share, QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]))) {
    std::fputs("parvel_desktop_gen: cannot write the metadata\n", stderr);
    return 1;
  }
  if (!writeIcons(share)) {
    std::fputs("parvel_desktop_gen: cannot write the icons\n", stderr);
    return 1;
  }
  return 0;
}
