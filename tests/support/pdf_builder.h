#pragma once
// Builds PDF files for tests: a small hand-made writer that puts ASCII text
// at exact positions (Helvetica), blank pages, no pages at all, and the
// standard password security (RC4, 40-bit); plus QPdfWriter documents with
// real fonts and image-only pages.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace parvel::fixture {

// One run of text; x from the left edge, baseline y from the top edge, in points.
struct PdfTextRun {
  double x = 72;
  double y = 72;
  QString text; // ASCII and the Latin ligatures U+FB00..FB06
  double size = 12;
};

class PdfBuilder {
public:
  static constexpr double kWidth = 595, kHeight = 842;

  // A page holding these runs (none: a blank page).
  PdfBuilder &page(const QList<PdfTextRun> &runs = {});
  // A page with one run per line, from the top, 16 points apart.
  PdfBuilder &linesPage(const QStringList &lines);
  // Encrypts the document; opening it then needs this password.
  PdfBuilder &userPassword(const QByteArray &password);

  QByteArray build() const;
  bool writeTo(const QString &path) const;

private:
  QList<QList<PdfTextRun>> pages_;
  QByteArray userPassword_;
  bool encrypted_ = false;
};

// A PDF made by QPdfWriter, one page per entry, each entry's lines drawn from
// the top with a real (embedded) font.
bool writeQtTextPdf(const QString &path, const QList<QStringList> &pages);
// A PDF made by QPdfWriter whose pages hold only a picture.
bool writeImageOnlyPdf(const QString &path, int pages);

} // namespace parvel::fixture
