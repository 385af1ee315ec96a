#include <QApplication>
#include <QMainWindow>

// Start-up stands here until the application shell lands: one window titled "parvel".
int main(int argc, char **argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("parvel"));
  QMainWindow window;
  window.setWindowTitle(QStringLiteral("parvel"));
  window.resize(1100, 800);
  window.show();
  return app.exec();
}
