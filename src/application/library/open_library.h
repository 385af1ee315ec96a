#pragma once
// Opening the entries of the library list: a stored record by its kind (its
// file found again under a library root, or downloaded from the service when
// it is not on this machine), and a series at the unit last read.

#include "application/library/open_book.h"
#include "domain/models/book.h"
#include "domain/models/library_records.h"

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace parvel {

class ProviderContainer;

// A stored record: with an empty local path its mapped file below a library
// root, else (when it was uploaded) the download after a confirmation; then
// the routine of its kind (a PDF by its mode, a text record straight into the
// reader, which loads the file itself). Each failure ends in one message.
QCoro::Task<> openBookFromLibrary(std::shared_ptr<OpenScreens> screens, ProviderContainer &ref, Book book);

// Downloads the record's file into the downloads folder after a
// confirmation and stores its new path: the record with it, or none
// (declined, failed, or a kind that cannot be downloaded).
QCoro::Task<std::optional<Book>> downloadCloudBook(std::shared_ptr<OpenScreens> screens,
                                                   ProviderContainer &ref, Book book);

// A series at its last unit (by path, else by the unit's name in any letter
// case, else its first), after storing its unit count and index. A series
// without a linked folder or with a folder that cannot be listed or holds no
// unit shows one line. `onChanged` runs once when the call ends, whatever
// happened (the caller's row refreshes).
QCoro::Task<> openSeries(std::shared_ptr<OpenScreens> screens, ProviderContainer &ref, SeriesInfo series,
                         std::function<void()> onChanged = {});

} // namespace parvel
