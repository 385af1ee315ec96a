#pragma once
// Builds EPUB files in memory for tests, on top of ZipBuilder: a container,
// a generated package document (or one given whole), chapters, resources,
// a cover, both kinds of table of contents and an encryption list.

#include "support/zip_builder.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

namespace parvel::fixture {

class EpubBuilder {
public:
  using Link = QPair<QString, QString>; // href, title

  EpubBuilder &title(const QString &t);
  EpubBuilder &creator(const QString &c);
  // Where the package document lies (default "OEBPS/content.opf"); every
  // href below is relative to its folder.
  EpubBuilder &opfPath(const QString &path);
  // A spine document.
  EpubBuilder &chapter(const QString &href, const QString &xhtml);
  // A manifest item that is not in the spine.
  EpubBuilder &resource(const QString &href, const QByteArray &bytes, const QString &mediaType);
  // A manifest item with the property "cover-image".
  EpubBuilder &cover(const QString &href, const QByteArray &bytes, const QString &mediaType = "image/jpeg");
  // An EPUB 3 navigation document listing the links.
  EpubBuilder &nav(const QString &href, const QList<Link> &links);
  // An EPUB 2 NCX listing the links.
  EpubBuilder &ncx(const QString &href, const QList<Link> &links);
  // An archive path listed in META-INF/encryption.xml.
  EpubBuilder &encrypted(const QString &archivePath);
  // Any further archive entry, written as given.
  EpubBuilder &file(const QString &archivePath, const QByteArray &bytes);
  // A raw archive entry, for damaged ones (a wrong CRC, a lying size).
  EpubBuilder &entry(const ZipFixtureEntry &spec);
  // Replace the generated container.xml or package document text.
  EpubBuilder &containerXml(const QString &xml);
  EpubBuilder &packageXml(const QString &xml);
  EpubBuilder &withoutContainer();
  // The spine's page-progression-direction ("ltr", "rtl"); none by default.
  EpubBuilder &pageProgression(const QString &direction);

  QString opfFolder() const;
  QString generatedPackage() const;
  QByteArray build() const;
  bool writeTo(const QString &path) const;

  // A minimal XHTML document around the given body markup.
  static QString xhtml(const QString &body, const QString &title = QStringLiteral("t"));

private:
  struct Item {
    QString id, href, mediaType, properties;
    QByteArray bytes;
    bool spine = false;
  };
  QString title_ = QStringLiteral("Untitled");
  std::optional<QString> creator_;
  QString opfPath_ = QStringLiteral("OEBPS/content.opf");
  QList<Item> items_;
  QList<QString> encrypted_;
  QList<QPair<QString, QByteArray>> files_;
  QList<ZipFixtureEntry> raw_;
  std::optional<QString> container_, package_;
  bool noContainer_ = false;
  std::optional<QString> ncxId_;
  std::optional<QString> progression_;
};

} // namespace parvel::fixture
