#pragma once
// What the reader asks of its book's file once the book is open: the text's
// head for the encoding preview, the text decoded again in another encoding
// (stored in the book's place), and an EPUB's pictures.

#include "application/providers/provider_container.h"
#include "core/text/text_open.h"
#include "core/util/instant.h"
#include "domain/models/book.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>

namespace parvel {

class BookPictureSource;
class LocalStore;
class SyncService;

// Reads the first bytes of a text file as textRereadsProvider reads them now.
std::function<QCoro::Task<QByteArray>(QString path)> textHeadReader(ProviderContainer &providers);

// The whole text file decoded in the given encoding as textRereadsProvider
// reads it, as a background job. Throws the text open's error.
QCoro::Task<OpenedText> decodeTextAs(ProviderContainer &providers, QString path, QString encoding);

// Stores a text decoded again in another encoding as the book: a new record
// (not a favourite; the old one goes when the content hash changed), the
// position at the same fraction of the text, and a scheduled push. Returns
// the new record.
Book storeRedecodedBook(LocalStore &store, SyncService *sync, const Book &old, const OpenedText &text,
                        const QString &encoding, double ratio, Instant at);

// The pictures of an EPUB shown in the text view, read from its archive (the
// recent ones kept). GUI thread only; reads still running when it is
// destroyed finish without effect.
class BookPictures {
public:
  explicit BookPictures(QString epubPath);
  ~BookPictures();
  BookPictures(const BookPictures &) = delete;
  BookPictures &operator=(const BookPictures &) = delete;

  // The encoded picture of an archive entry. Throws when it cannot be read.
  QCoro::Task<QByteArray> bytes(QString entry);

private:
  std::unique_ptr<BookPictureSource> cache_;
};

} // namespace parvel
