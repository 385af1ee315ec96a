// One main for every test program: the Qt application object its layer needs,
// then GoogleTest.
#include <gtest/gtest.h>

#if PARVEL_TEST_APP_KIND >= 1
#include "core/util/module_loader.h"
#include "data/local/formats/pdf/pdf_engine_module.h"
#include "data/net/http_module.h"
#include "data/platform/gamepad_input.h"
#include "data/remote/keychain_module.h"
#endif

#if PARVEL_TEST_APP_KIND == 2
#include "presentation/epub_web/web_view_module.h"

#include <QApplication>
using TestApp = QApplication;
#elif PARVEL_TEST_APP_KIND == 1
#include <QGuiApplication>
using TestApp = QGuiApplication;
#else
#include <QCoreApplication>
using TestApp = QCoreApplication;
#endif

int main(int argc, char **argv) {
  // An unset or empty variable falls back to offscreen so the tests run without a display, while a
  // value from the caller is kept. Qt picks its platform plugin when a GUI application is
  // constructed, so this must come before app.
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
#if PARVEL_TEST_APP_KIND == 2
  // Qt honours this attribute only if it is set before the application object exists.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts); // the EPUB web view's tests
#endif
  TestApp app(argc, argv);
#if PARVEL_TEST_APP_KIND >= 1
  // The module paths are compile definitions, registered before any test runs so that a test can
  // load a module at once.
  parvel::setPdfEngineModuleFile(QStringLiteral(PARVEL_PDF_MODULE));
  parvel::setModuleFile(QString::fromLatin1(parvel::kGamepadModule), QStringLiteral(PARVEL_GAMEPAD_MODULE));
  parvel::setModuleFile(QString::fromLatin1(parvel::kKeychainModule), QStringLiteral(PARVEL_KEYCHAIN_MODULE));
  parvel::setModuleFile(QString::fromLatin1(parvel::kNetModule), QStringLiteral(PARVEL_NET_MODULE));
#endif
#if PARVEL_TEST_APP_KIND == 2
  parvel::setWebViewModuleFile(QStringLiteral(PARVEL_WEBVIEW_MODULE));
#endif
  ::testing::InitGoogleTest(&argc, argv);
  // app is a local of main, so it outlives every test.
  return RUN_ALL_TESTS();
}
