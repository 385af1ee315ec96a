#pragma once
// How the library tabs open what they list: a book of the library, a series,
// an image folder and a scanned file, over the application's open routines.
// Every open of the two tabs goes through here.

#include "application/library/open_book.h"
#include "domain/models/book.h"
#include "domain/models/library_records.h"

#include <QCoroTask>
#include <QWidget>

namespace parvel {

class ProviderContainer;

// A library entry: its file (or image folder) opened by its kind.
QCoro::Task<> openLibraryBook(QWidget *context, ProviderContainer &ref, Book book);
// A text file written for a book (the recognition's output); returns after the push.
QCoro::Task<> openLibraryPath(QWidget *context, ProviderContainer &ref, QString path);
// A series at its last unit (its unit count and index stored first).
QCoro::Task<> openLibrarySeries(QWidget *context, ProviderContainer &ref, SeriesInfo series);
// A folder of images as an image book; returns when the opened screen closes.
QCoro::Task<> openLibraryImageFolder(QWidget *context, ProviderContainer &ref, QString folder);
// A scanned file with its mapping below its root; returns when the opened screen closes.
QCoro::Task<> openLibraryFile(QWidget *context, ProviderContainer &ref, QString path, qint64 rootId,
                              QString relPath);

} // namespace parvel
