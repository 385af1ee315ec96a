/*
 * Shows the language picker in two forms, a centred first-run page and a settings page with an app
 * bar, around the same list of rows. A tapped row does not check itself: it changes the language
 * notifier, and the screen's subscription answers by building the rows again with the new language
 * marked. On the first run a tap only previews, and the start button stores the language shown
 * last. The rows paint themselves, with the radio mark, title and subtitle placed by hand.
 */
#include "presentation/root/language_screen.h"

#include "presentation/root/root_providers.h"
#include "presentation/ui/app_style.h"
#include "presentation/ui/color_scheme.h"
#include "presentation/ui/icons.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace parvel {

namespace {

// The order of the rows on the screen.
constexpr AppLang kLangs[] = {AppLang::ko, AppLang::en, AppLang::ja, AppLang::zh};

// Gives the Korean source text, not the words shown; subtitle() passes it through tr, so the line
// appears in the current UI language.
QString subtitleSource(AppLang lang) {
  switch (lang) {
  case AppLang::en:
    return QStringLiteral("메뉴와 뜻풀이를 영어로");
  case AppLang::ja:
    return QStringLiteral("메뉴와 뜻풀이를 일본어로");
  case AppLang::zh:
    return QStringLiteral("메뉴와 뜻풀이를 중국어로");
  case AppLang::ko:
    break;
  }
  return QStringLiteral("메뉴와 뜻풀이를 한국어로");
}

// The label is made without a parent; the layout it is added to gives it one.
QLabel *mutedNote(const QString &text) {
  auto *label = new QLabel(text);
  label->setWordWrap(true);
  QFont f = label->font();
  f.setPointSizeF(f.pointSizeF() * 0.9);
  label->setFont(f);
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, currentColorScheme().onSurfaceVariant);
  label->setPalette(p);
  label->setStyleSheet(QStringLiteral("color: %1;").arg(currentColorScheme().onSurfaceVariant.name()));
  return label;
}

} // namespace

LanguageRow::LanguageRow(AppLang lang, bool current, QWidget *parent)
    : QAbstractButton(parent), lang_(lang), current_(current) {
  setObjectName(QStringLiteral("languageRow_") + appLangCode(lang));
  setText(appLangLabel(lang));
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
}

QString LanguageRow::subtitle() const {
  return parvel::tr(subtitleSource(lang_));
}

// Two text lines plus 28 pixels for the gap and the padding: a font 16 pixels high gives a row of
// 60.
QSize LanguageRow::sizeHint() const {
  const QFontMetrics fm(font());
  return {320, fm.height() * 2 + 28};
}

void LanguageRow::paintEvent(QPaintEvent *) {
  const ColorScheme &cs = currentColorScheme();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (underMouse() || hasFocus()) {
    QColor hover = cs.onSurface;
    hover.setAlphaF(0.06);
    p.setPen(Qt::NoPen);
    p.setBrush(hover);
    p.drawRoundedRect(rect(), 12, 12);
  }
  if (hasFocus())
    paintFocusRing(p, rect(), 12);
  // Radio mark.
  const int d = 20;
  // Centred vertically: in a row 60 high the 20 pixel mark starts at y = 20.
  const QRectF mark(16, (height() - d) / 2.0, d, d);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(current_ ? cs.primary : cs.onSurfaceVariant, 2));
  // The pen is 2 wide and drawn half outside its path, so the inset of 1 keeps the ring within the
  // mark.
  p.drawEllipse(mark.adjusted(1, 1, -1, -1));
  if (current_) {
    p.setPen(Qt::NoPen);
    p.setBrush(cs.primary);
    // An inset of 5 on each side leaves a dot 10 across.
    p.drawEllipse(mark.adjusted(5, 5, -5, -5));
  }
  // Title and subtitle.
  QFont title = font();
  title.setBold(current_);
  title.setPointSizeF(font().pointSizeF() * 1.1);
  QFont sub = font();
  sub.setPointSizeF(font().pointSizeF() * 0.9);
  // Text starts at 52: the left margin, the mark and an equal gap.
  const int x = 16 + d + 16;
  const QFontMetrics tm(title), sm(sub);
  // Both lines are centred as one block, with 2 pixels between them. With line heights of 18 and
  // 14 the block is 34, so in a row of 60 the title starts at 13 and the subtitle at 33.
  const int total = tm.height() + 2 + sm.height();
  int y = (height() - total) / 2;
  p.setFont(title);
  p.setPen(cs.onSurface);
  p.drawText(QRect(x, y, width() - x - 8, tm.height()), Qt::AlignLeft | Qt::AlignVCenter, text());
  y += tm.height() + 2;
  p.setFont(sub);
  p.setPen(cs.onSurfaceVariant);
  p.drawText(QRect(x, y, width() - x - 8, sm.height()), Qt::AlignLeft | Qt::AlignVCenter,
             sm.elidedText(subtitle(), Qt::ElideRight, width() - x - 8));
}

LanguageScreen::LanguageScreen(ProviderContainer &container, bool firstRun, QWidget *parent)
    : Page(parent), container_(container), firstRun_(firstRun) {
  setObjectName(firstRun ? QStringLiteral("languageScreenFirstRun") : QStringLiteral("languageScreen"));
  const ColorScheme &cs = currentColorScheme();
  auto *outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  // Made before the two forms part, as each puts it into its own layout and showRows fills it
  // without knowing which form it is in.
  rowsBox_ = new QVBoxLayout;
  rowsBox_->setSpacing(2);

  if (firstRun_) {
    auto *column = new QWidget;
    column->setMaximumWidth(420);
    auto *box = new QVBoxLayout(column);
    box->setSpacing(12);
    auto *icon = new IconLabel(Icon::language, 56);
    icon->setColor(cs.primary);
    auto *title = new QLabel(parvel::tr(QStringLiteral("언어 선택")));
    title->setObjectName(QStringLiteral("title"));
    QFont tf = title->font();
    tf.setPointSizeF(tf.pointSizeF() * 1.8);
    tf.setBold(true);
    title->setFont(tf);
    title->setAlignment(Qt::AlignHCenter);
    auto *note = mutedNote(parvel::tr(QStringLiteral(
        "메뉴와 안내 문구, 그리고 단어 뜻 찾기에 쓸 언어입니다. 나중에 내 계정에서 바꿀 수 있습니다.")));
    note->setAlignment(Qt::AlignHCenter);
    auto *start = new QPushButton(parvel::tr(QStringLiteral("시작하기")));
    start->setObjectName(QStringLiteral("startButton"));
    start->setProperty("role", QStringLiteral("filled"));
    start->setMinimumHeight(44);
    start->setDefault(true);
    // Stores builtWith_, the language the rows were last built for, so the start button confirms
    // the previewed language, or the initial one if no row was tapped.
    connect(start, &QPushButton::clicked, this,
            [this] { guarded([this] { container_.read(appLangProvider).set(builtWith_); }); });
    box->addWidget(icon, 0, Qt::AlignHCenter);
    box->addWidget(title);
    box->addWidget(note);
    box->addSpacing(8);
    box->addLayout(rowsBox_);
    box->addSpacing(8);
    box->addWidget(start);
    outer->addStretch();
    // The stretches on both sides keep the column, at most 420 wide, in the middle of a wide
    // window.
    auto *centre = new QHBoxLayout;
    centre->addStretch();
    centre->addWidget(column, 1);
    centre->addStretch();
    outer->addLayout(centre);
    outer->addStretch();
  } else {
    addAppBar(this, outer, parvel::tr(QStringLiteral("언어")));
    auto *body = new QVBoxLayout;
    body->setContentsMargins(16, 0, 16, 16);
    body->addLayout(rowsBox_);
    auto *line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    body->addWidget(line);
    body->addWidget(mutedNote(parvel::tr(QStringLiteral(
        "단어를 길게 눌렀을 때 나오는 뜻풀이도 이 언어로 나옵니다. 본문과 같은 언어면 국어사전처럼, 다른 "
        "언어면 이중어 사전처럼 동작합니다. 사전 자료는 위키낱말사전(CC BY-SA 4.0)입니다."))));
    body->addStretch();
    outer->addLayout(body, 1);
  }
  // The only caller of showRows, so the first rows come through this subscription as well as the
  // later ones. It stands after the layouts, which need to exist by then.
  langSub_ = container_.watch(appLangProvider, [this](AppLangNotifier &n) { showRows(n.state().lang); });
}

void LanguageScreen::showRows(AppLang current) {
  builtWith_ = current;
  // The change may come from a click on one of these rows, whose handler is still running, so they
  // are deleted later and not at once.
  for (LanguageRow *row : rows_)
    row->deleteLater();
  rows_.clear();
  for (AppLang lang : kLangs) {
    auto *row = new LanguageRow(lang, lang == current);
    connect(row, &QAbstractButton::clicked, this, [this, lang] {
      guarded([&] {
        auto &n = container_.read(appLangProvider);
        // Before the start button is pressed the tap must not count as the final choice, so it
        // previews; in the settings there is no such button and the tap sets the language
        // directly.
        if (firstRun_)
          n.preview(lang);
        else
          n.set(lang);
      });
    });
    rowsBox_->addWidget(row);
    rows_.push_back(row);
  }
}

} // namespace parvel
