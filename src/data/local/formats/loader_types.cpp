#include "data/local/formats/loader_types.h"

#include "core/i18n/tr.h"

namespace parvel {

QString fileNameTitle(QStringView path) {
  const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
  const QStringView name = path.mid(cut + 1);
  const qsizetype dot = name.lastIndexOf(u'.');
  return (dot >= 1 ? name.left(dot) : name).toString();
}

Book OpenResult::toBook() const {
  Book b;
  b.hash = text.hash;
  b.title = suggestedTitle();
  b.localPath = path;
  b.encoding = text.encoding;
  b.charCount = text.text.size();
  b.updatedAt = Instant::now();
  b.type = BookKind::text;
  return b;
}

QString EpubOpenResult::suggestedTitle() const {
  if (title)
    return *title;
  return fileNameTitle(path);
}

Book EpubOpenResult::toBook() const {
  Book b;
  b.hash = text.hash;
  b.title = suggestedTitle();
  b.localPath = path;
  b.encoding = QStringLiteral("epub");
  // The lines of a book of pictures only hold no characters, as its record
  // from the web view always said.
  b.charCount = picturesOnly ? 0 : text.text.size();
  b.updatedAt = Instant::now();
  b.type = BookKind::epub;
  b.author = author;
  return b;
}

EpubDrmException::EpubDrmException() : AppError(tr(QStringLiteral("DRM 보호된 epub은 열 수 없습니다"))) {}

PdfScannedError::PdfScannedError(int pages)
    : AppError(trf(QStringLiteral("추출할 텍스트가 없는 스캔본 PDF 입니다 ({n}페이지)"), {{"n", pages}})),
      pages_(pages) {}

} // namespace parvel
