#include "core/util/app_log.h"

#include <QApplication>
#include <QMainWindow>

// Start-up stands here until the application shell lands: the start line of
// the log, then one window titled "parvel".
int main(int argc, char **argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("parvel"));
  parvel::appLog(
      parvel::startLogLine(QCoreApplication::applicationPid(), QCoreApplication::arguments().mid(1)));
  QMainWindow window;
  window.setWindowTitle(QStringLiteral("parvel"));
  window.resize(1100, 800);
  window.show();
  return app.exec();
}
