#pragma once
// The explorer's file operations as the tab runs them: the long ones as
// awaited background jobs (their failures are the jobs' AppErrors), the quick
// ones on the GUI thread; the tab's stored settings; the desktop's file
// manager.

#include "application/explorer/explorer_rules.h"
#include "domain/models/file_transfer.h"
#include "domain/models/library_records.h"

#include <QCoroTask>
#include <QFuture>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace parvel {
class ProviderContainer;
}

namespace parvel::explorer {

QCoro::Task<QString> zip(QString path);
QCoro::Task<QString> zipMany(QStringList paths, QString folder, QString baseName);
QCoro::Task<QString> unzip(QString archive);
QCoro::Task<QString> copyInto(QString path, QString folder,
                              std::shared_ptr<fileops::TransferControl> control);
QCoro::Task<QString> moveInto(QString path, QString folder,
                              std::shared_ptr<fileops::TransferControl> control);
QCoro::Task<> deletePermanently(QString path);
QFuture<fileops::PathInfo> pathInfo(QString path);
// A checked new name in the same folder, never replacing an entry; the new path.
QString rename(const QString &path, const QString &newName);
// A checked name, a free one when taken; the new folder's path.
QString createFolder(const QString &parent, const QString &name);

// Settings map "explorer": none without a store; the defaults when the map
// cannot be read.
std::optional<Settings> storedSettings(ProviderContainer &ref);
// A write the disk refuses is told once and tried again with the next one.
void keepSettings(ProviderContainer &ref, const Settings &settings);

// Shows the path in the desktop's file manager (nothing without one).
void revealInFileManager(ProviderContainer &ref, const QString &path);

} // namespace parvel::explorer
