#pragma once

#include <QString>
#include <QStringView>

#include <exception>

class QFileDevice;

namespace parvel {

// Why something failed, short and in the UI language, for the line that says
// what failed ("스캔 실패: {err}"): a full disk, a folder that cannot be
// written, a failing disk, a busy or damaged library. The words of SQLite and
// of the system never reach the screen; they go to the log. Any other failure
// keeps its own text (the system's own failures are worded for the reader).
enum class FolderInReason { named, left };
QString failureReason(const std::exception &e, FolderInReason folder = FolderInReason::named);

// failureReason, with the failure's own words logged under `what` failed
// when the reason does not show them.
QString loggedFailureReason(QStringView what, const std::exception &e);

// The reason a file could not be written or committed, called right after
// the failing call on `file` (its error, and errno, are still those of the
// failure); the details are logged under `what` failed.
QString fileWriteReason(QStringView what, const QFileDevice &file,
                        FolderInReason folder = FolderInReason::named);

// What the start says when the library cannot be opened: the reason (and,
// for a full disk, that starting again once there is room is enough).
// `expected` is true for a condition of the machine (a full or failing disk,
// a folder that cannot be written) rather than a fault of the program.
struct StoreOpenFailure {
  QString text;
  bool expected = false;
};
StoreOpenFailure storeOpenFailure(const std::exception &e);

} // namespace parvel
