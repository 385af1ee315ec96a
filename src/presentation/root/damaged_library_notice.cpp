/*
 * Tells the reader that a damaged library database was set aside under another name and a new
 * library begun. The text is composed from the DamagedDatabase record and shown in an info
 * message, either at once or, for a window still hidden, after its first show event. That wait is
 * done by a small event filter which the window owns and which removes itself after one use.
 */
#include "presentation/root/damaged_library_notice.h"

#include "core/i18n/tr.h"
#include "presentation/ui/dialogs.h"

#include <QDir>
#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace parvel {

QString damagedLibraryTitle() {
  return tr(QStringLiteral("서재 데이터베이스 손상"));
}

QString damagedLibraryText(const DamagedDatabase &damaged) {
  const QString file = QDir::toNativeSeparators(damaged.keptAs);
  // The count is mentioned only when rows were recovered; with 0 the shorter text is used.
  if (damaged.recoveredRows > 0)
    return trf(QStringLiteral("서재 데이터베이스 파일이 손상되어 읽을 수 없었습니다. 손상된 파일은 바꾸지 "
                              "않고 다음 이름으로 보관했습니다:\n{file}\n\n새 서재로 시작하며, 손상된 "
                              "파일에서 읽을 수 있었던 기록 {n}건을 옮겼습니다."),
               {{QStringLiteral("file"), file}, {QStringLiteral("n"), damaged.recoveredRows}});
  return trf(QStringLiteral("서재 데이터베이스 파일이 손상되어 읽을 수 없었습니다. 손상된 파일은 바꾸지 않고 "
                            "다음 이름으로 보관했습니다:\n{file}\n\n새 서재로 시작합니다."),
             {{QStringLiteral("file"), file}});
}

void showDamagedLibraryNotice(QWidget *parent, const DamagedDatabase &damaged) {
  showInfo(parent, damagedLibraryTitle(), damagedLibraryText(damaged));
}

namespace {

class ShowOnce : public QObject {
public:
  ShowOnce(QWidget *window, DamagedDatabase damaged) : QObject(window), damaged_(std::move(damaged)) {
    window->installEventFilter(this);
  }
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (event->type() == QEvent::Show) {
      // Removed at the first show, so hiding and showing the window again does not repeat the
      // message.
      watched->removeEventFilter(this);
      auto *window = static_cast<QWidget *>(watched);
      // After the show has run, so the message stands over the window.
      QTimer::singleShot(0, window, [window, d = damaged_] { showDamagedLibraryNotice(window, d); });
      // Deleted later because this object is still running its own handler; the timer above
      // therefore carries its own copy of the record.
      deleteLater();
    }
    // The event is only observed; the window still handles its show as usual.
    return false;
  }

private:
  DamagedDatabase damaged_;
};

} // namespace

void showDamagedLibraryNoticeWhenShown(QWidget *window, const DamagedDatabase &damaged) {
  if (window->isVisible())
    showDamagedLibraryNotice(window, damaged);
  else
    new ShowOnce(window, damaged);
}

} // namespace parvel
