/*
 * Passes each line reported for a failed store write to a snack bar over the window for six
 * seconds, or drops it once the window is gone.
 */
#include "presentation/root/write_failure_notice.h"

#include "application/shell/write_failures.h"
#include "presentation/ui/snack_bar.h"

#include <QPointer>
#include <QWidget>

namespace parvel {

void installWriteFailureNotice(LocalStore &store, QWidget *window) {
  QPointer<QWidget> target(window);
  tellWriteFailures(store, [target](const QString &line) {
    if (target)
      showSnackBar(target, line, std::chrono::milliseconds(6000));
  });
}

} // namespace parvel
