#pragma once
// The routines that open a path as a book: they load it behind a spinner,
// create or refresh its record, record where the file lies and push the screen
// that shows it; when that screen closes with a neighbouring unit of the same
// folder, they open that unit next.

#include "domain/models/book.h"
#include "domain/models/chapter_entry.h"

#include <QCoroTask>
#include <QString>

#include <optional>

class QWidget;

namespace parvel {

class LocalStore;
class Navigator;
class ProviderContainer;

struct OpenOptions {
  // Where the text reader opens instead of the stored position.
  std::optional<qint64> initialOffset;
  // The file below the library root it was found under; with mapRootId the
  // file mapping is recorded.
  std::optional<QString> mapRelPath;
  std::optional<qint64> mapRootId;
  // The opened screen shows its bars on open.
  bool showChrome = false;
  // True: complete once the opened screen has closed and the next unit (if
  // any) was opened in turn. False: complete right after the push.
  bool waitReaderClosed = true;
};

// The one entry: a folder with images opens as an image book, a folder
// without them becomes the explorer open request; ".zip"/".cbz", ".pdf" and
// ".epub" (any letter case) go to their routines; anything else opens as
// text. `context` is the calling view: the routine stops silently once it is
// gone. Failures end in one snack-bar line.
QCoro::Task<> openPathAndRead(QWidget *context, ProviderContainer &ref, QString path,
                              OpenOptions options = {});

QCoro::Task<> openEpubAndRead(QWidget *context, ProviderContainer &ref, QString path,
                              OpenOptions options = {});
QCoro::Task<> openPdfByLastMode(QWidget *context, ProviderContainer &ref, QString path,
                                OpenOptions options = {});
QCoro::Task<> openArchiveAndView(QWidget *context, ProviderContainer &ref, QString path,
                                 OpenOptions options = {});
QCoro::Task<> openImageFolderAndView(QWidget *context, ProviderContainer &ref, QString path,
                                     OpenOptions options = {});

// Whether an image file lies anywhere below the folder among the first 3,000
// entries examined (depth first, links not followed).
bool folderContainsImage(const QString &folder);
inline constexpr int kImageProbeEntries = 3000;

// Moves the reading position of a deleted file of the same folder (a replaced
// version with a shared episode number) to the newly stored record, with its
// favourite flag, and removes the old record. The snack-bar message, or none
// when nothing was carried.
std::optional<QString> inheritFromVanishedSibling(LocalStore &store, const Book &book,
                                                  const ChapterList &chapters);

// Points the linked series whose folder directly holds the path at it; the
// series' unit count and index follow when a background scan of its folder
// completes.
void updateSeriesPointer(LocalStore &store, const QString &path, const QString &hash);

// The navigator holding the view, or null.
Navigator *navigatorOf(QWidget *view);

} // namespace parvel
