#pragma once
// The application's modal dialogs. They are opened with QDialog::open() and
// awaited, never run in a nested event loop.

#include <QCoroTask>
#include <QDialog>
#include <QList>
#include <QPointer>
#include <QString>

#include <optional>

class QLabel;
class QPushButton;

namespace parvel {

// What the action of a question does to the reader's data.
enum class ConfirmAction : quint8 {
  keeps,    // nothing is lost: the action button is the default
  destroys, // deletes or resets something: "취소" is the default
};

// A question with "취소" (no) and a filled action button (yes); any other way
// of closing the dialog answers no, also its parent going away. Enter presses
// the button that has the focus, else the default one, which has it at first.
QCoro::Task<bool> confirm(QWidget *parent, const QString &title, const QString &message,
                          const QString &actionLabel, ConfirmAction kind = ConfirmAction::keeps);

// The buttons of a dialog's row: Enter presses the one that has the focus,
// and the given one is the default (pressed by Enter elsewhere in the dialog,
// and focused first when the dialog opens on its buttons).
void setDialogButtons(const QList<QPushButton *> &buttons, QPushButton *defaultButton);

// One button of choose(): a text button, or the filled one; its answer, or
// none for a button that only closes.
struct ChoiceButton {
  QString label;
  std::optional<QString> answer;
  bool filled = false;
};

// A question with several answers, the buttons in the given order: the
// answer of the button pressed, none for any other way of closing.
QCoro::Task<std::optional<QString>> choose(QWidget *parent, const QString &title, const QString &message,
                                           const QList<ChoiceButton> &buttons);

// A message with one "확인" button; nobody waits for it.
void showInfo(QWidget *parent, const QString &title, const QString &text);

// The dialog of a short job: a spinner and one line of text. The user cannot
// dismiss it; only its own handle closes it.
class BusyDialog {
public:
  BusyDialog(QWidget *parent, const QString &text);
  // Closes it: a job that ends by an exception never leaves it open.
  ~BusyDialog();
  BusyDialog(const BusyDialog &) = delete;
  BusyDialog &operator=(const BusyDialog &) = delete;
  BusyDialog(BusyDialog &&other) noexcept;
  BusyDialog &operator=(BusyDialog &&other) noexcept;

  void setText(const QString &text);
  void close();
  bool isOpen() const;
  // The dialog itself while it is open (tests look at it).
  QDialog *dialog() const { return dialog_; }

private:
  QPointer<QDialog> dialog_;
};

} // namespace parvel
