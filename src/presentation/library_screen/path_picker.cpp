/*
 * Turns a window-modal Qt file dialog into an awaitable answer: the two pickers differ only in
 * file mode, and a completer carries the chosen path from the dialog's finished signal to the
 * waiting coroutine.
 */
#include "presentation/library_screen/path_picker.h"

#include "application/async/completer.h"

#include <QFileDialog>

namespace parvel {

namespace {

using Answer = std::optional<QString>;

// Takes the awaiter by value, so it lives in this coroutine's frame while the dialog is open.
QCoro::Task<Answer> awaitPick(Completer<Answer>::Awaiter answer) {
  co_return co_await answer;
}

QCoro::Task<Answer> runDialog(QWidget *parent, const QString &title, QFileDialog::FileMode mode) {
  auto *dialog = new QFileDialog(parent ? parent->window() : nullptr, title);
  dialog->setObjectName(QStringLiteral("pathPickerDialog"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFileMode(mode);
  if (mode == QFileDialog::Directory)
    dialog->setOption(QFileDialog::ShowDirsOnly);
  dialog->setWindowModality(Qt::WindowModal);
  // Only the connection holds the completer: a dialog that goes without
  // finishing answers none.
  Completer<Answer> answer;
  // The awaiter is taken before the completer is moved into the connection below; afterwards this
  // local is moved-from.
  auto waiting = answer.wait();
  QObject::connect(dialog, &QDialog::finished, dialog, [dialog, answer = std::move(answer)](int result) {
    const QStringList files = dialog->selectedFiles();
    // Accepting with nothing selected counts as a cancel.
    answer.complete(result == QDialog::Accepted && !files.isEmpty() ? Answer(files.first()) : Answer());
  });
  dialog->open();
  return awaitPick(std::move(waiting));
}

} // namespace

QCoro::Task<std::optional<QString>> DialogPathPicker::pickFolder(QWidget *parent, QString title) {
  return runDialog(parent, title, QFileDialog::Directory);
}

QCoro::Task<std::optional<QString>> DialogPathPicker::pickFile(QWidget *parent, QString title) {
  return runDialog(parent, title, QFileDialog::ExistingFile);
}

const Provider<std::shared_ptr<PathPicker>> pathPickerProvider{
    [](ProviderRef) { return std::shared_ptr<PathPicker>(std::make_shared<DialogPathPicker>()); }};

} // namespace parvel
