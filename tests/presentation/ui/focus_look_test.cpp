// The keyboard's focus and the check box as a reader sees them: in the light
// and the dark scheme, every kind of focusable control looks different once
// it has the focus, and an unchecked box stands off the surface.
#include "presentation/account/account_screen.h"
#include "presentation/ui/color_scheme.h"
#include "presentation/ui/icons.h"
#include "support/screenshot.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>

namespace parvel {
namespace {

double luminance(QRgb c) {
  auto lin = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * lin(qRed(c) / 255.0) + 0.7152 * lin(qGreen(c) / 255.0) + 0.0722 * lin(qBlue(c) / 255.0);
}
double contrast(QRgb a, QRgb b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The control as its window shows it: a grab of the control alone fills its
// whole rectangle with a style-sheet background, also around round corners
// and margins where the window shows the surface.
QImage shot(QWidget *w) {
  QCoreApplication::processEvents();
  QWidget *top = w->window();
  return top->grab(QRect(w->mapTo(top, QPoint(0, 0)), w->size()))
      .toImage()
      .convertToFormat(QImage::Format_RGB32);
}

// Pixels that changed between two shots of one widget by at least 3:1, the
// contrast a focus indicator needs against what it replaces.
int changedClearly(const QImage &before, const QImage &after) {
  int n = 0;
  for (int y = 0; y < std::min(before.height(), after.height()); ++y)
    for (int x = 0; x < std::min(before.width(), after.width()); ++x)
      if (contrast(before.pixel(x, y), after.pixel(x, y)) >= 3.0)
        ++n;
  return n;
}

QString shots() {
  const QString out = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
  QDir().mkpath(out);
  return out;
}

struct SchemeGuard {
  ~SchemeGuard() { applyColorScheme(ColorScheme::fromSeed(kSeedColor, false)); }
};

TEST(FocusLook, EveryKindOfControlShowsItsFocusInBothSchemes) {
  SchemeGuard guard;
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    applyColorScheme(ColorScheme::fromSeed(kSeedColor, dark));
    QWidget window;
    auto *box = new QVBoxLayout(&window);
    auto *anchor = new QLineEdit(QStringLiteral("elsewhere"));
    auto *plain = new QPushButton(QStringLiteral("다시 시도"));
    auto *text = new QPushButton(QStringLiteral("취소"));
    text->setProperty("role", QStringLiteral("text"));
    auto *filled = new QPushButton(QStringLiteral("로그인"));
    filled->setProperty("role", QStringLiteral("filled"));
    auto *check = new QCheckBox;
    auto *labelled = new QCheckBox(QStringLiteral("시작 시 자동 실행"));
    auto *tool = new QToolButton;
    tool->setIcon(icon(Icon::settings));
    tool->setAutoRaise(true);
    auto *field = new QLineEdit(QStringLiteral("text"));
    auto *combo = new QComboBox;
    combo->addItems({QStringLiteral("한국어"), QStringLiteral("English")});
    auto *row =
        new ListRow(QStringLiteral("row"), Icon::language, QStringLiteral("언어"), QStringLiteral("한국어"));
    const struct {
      const char *name;
      QWidget *w;
    } controls[] = {{"button", plain},
                    {"text button", text},
                    {"filled button", filled},
                    {"check box", check},
                    {"labelled check box", labelled},
                    {"tool button", tool},
                    {"line edit", field},
                    {"combo box", combo},
                    {"list row", row}};
    box->addWidget(anchor);
    for (const auto &c : controls)
      box->addWidget(c.w);
    window.resize(420, 640);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    for (const auto &c : controls) {
      SCOPED_TRACE(c.name);
      anchor->setFocus(Qt::TabFocusReason);
      ASSERT_TRUE(QTest::qWaitFor([&] { return anchor->hasFocus(); }));
      const QImage before = shot(c.w);
      c.w->setFocus(Qt::TabFocusReason);
      ASSERT_TRUE(QTest::qWaitFor([&] { return c.w->hasFocus(); }));
      const QImage after = shot(c.w);
      // At least a ring's worth: two sides of the control or of a check box's square.
      const int needed = std::min(c.w->width(), c.w->height()) * 2;
      EXPECT_GE(changedClearly(before, after), needed) << c.name;
    }
    plain->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    parvel::test::savedShot(
        &window, shots() + (dark ? QStringLiteral("/focus_dark.png") : QStringLiteral("/focus_light.png")));
  }
}

TEST(FocusLook, AnUncheckedBoxStandsOffTheSurfaceInBothSchemes) {
  SchemeGuard guard;
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    applyColorScheme(ColorScheme::fromSeed(kSeedColor, dark));
    QWidget window;
    auto *box = new QVBoxLayout(&window);
    auto *check = new QCheckBox;
    box->addWidget(check);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QImage img = shot(check);
    const QRgb surface = currentColorScheme().surface.rgb();
    int outline = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x)
        if (contrast(img.pixel(x, y), surface) >= 3.0)
          ++outline;
    // The square's four edges, not a few stray pixels.
    EXPECT_GE(outline, 4 * 10) << "pixels that stand off the surface";
  }
}

} // namespace
} // namespace parvel
