/*
 * Builds its rows from two tables that pair a label with a function returning a changed copy of
 * the settings. A user's change goes from the row through change() to the notifier, and the watch
 * callback hands the notifier's state to refresh(), which sets the rows. Rows and values are
 * matched by position alone, so the tables and refresh() must keep the same order.
 */
#include "presentation/reader/behavior_settings_panel.h"

#include "application/settings/reader_settings_notifier.h"
#include "core/i18n/tr.h"
#include "presentation/reader/settings_rows.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include <cmath>

namespace parvel {

ReaderBehaviorPanel::ReaderBehaviorPanel(ProviderContainer &providers, QWidget *parent)
    : QWidget(parent), providers_(providers) {
  setObjectName(QStringLiteral("readerBehaviorPanel"));
  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(0, 12, 0, 12);
  column->setSpacing(4);

  column->addWidget(panelTitleLabel(parvel::tr(QStringLiteral("설정")), this));

  struct Toggle {
    const char16_t *title;
    const char16_t *subtitle;
    std::function<ReaderSettings(const ReaderSettings &, bool)> store;
  };
  // The order here is the order of values[] in refresh(). A new entry needs a value at the same
  // index there, or that loop reads past the array.
  const Toggle toggles[] = {
      {u"위/아래 탭으로 화면 넘기기", u"위쪽 탭=이전 화면, 아래쪽 탭=다음 화면, 중앙 탭=메뉴",
       [](const ReaderSettings &s, bool on) { return s.copyWith({.tapZoneTurn = on}); }},
      {u"길게 눌러 하이라이트", u"문장에 형광펜·메모. 끄면 색과 저장 UI 가 사라집니다",
       [](const ReaderSettings &s, bool on) { return s.copyWith({.longPressHighlight = on}); }},
      {u"길게 눌러 단어 뜻 찾기", u"누른 자리의 단어를 사전에서 바로 찾아 보여줍니다",
       [](const ReaderSettings &s, bool on) { return s.copyWith({.longPressDictionary = on}); }},
      {u"끝에서 자동으로 다음 화", u"문서 끝 도달 3초 후 같은 폴더의 다음 화로 넘어갑니다",
       [](const ReaderSettings &s, bool on) { return s.copyWith({.autoNextEpisode = on}); }},
      {u"게임패드 입력 (Xbox 등)", u"십자키·스틱=스크롤, A/B=화면 이동, LB/RB=이전/다음 화, X=메뉴",
       [](const ReaderSettings &s, bool on) { return s.copyWith({.gamepadInput = on}); }},
  };
  for (const Toggle &t : toggles) {
    // The store function is copied into the callback because the table is a local of this
    // constructor.
    auto *row = new SettingsToggleRow(
        parvel::tr(QString::fromUtf16(t.title)), parvel::tr(QString::fromUtf16(t.subtitle)),
        [this, store = t.store](bool on) { change([&](const ReaderSettings &s) { return store(s, on); }); },
        this);
    column->addWidget(row);
    toggles_.append(row);
  }

  struct Slider {
    const char16_t *label;
    std::function<ReaderSettings(const ReaderSettings &, qint64)> store;
  };
  const Slider sliders[] = {
      {u"휠 스크롤 줄",
       [](const ReaderSettings &s, qint64 v) { return s.copyWith({.wheelScrollLines = v}); }},
      {u"키 스크롤 속도",
       [](const ReaderSettings &s, qint64 v) { return s.copyWith({.keyScrollSpeed = v}); }},
  };
  for (const Slider &sl : sliders) {
    auto *row = new SettingsSliderRow(
        parvel::tr(QString::fromUtf16(sl.label)), SliderSpec{1, 10, 9}, nullptr,
        [this, store = sl.store](double v) {
          // The setting is a whole number, so the slider's double goes to the nearest one: 3.6 is
          // stored as 4.
          const qint64 whole = std::lround(v);
          // The transform refers to locals of this callback, so it is valid only until change()
          // returns.
          change([&](const ReaderSettings &s) { return store(s, whole); });
        },
        this);
    column->addWidget(row);
    sliders_.append(row);
  }

  // The guard keeps a callback that arrives after the panel's destruction from touching it.
  QPointer<ReaderBehaviorPanel> self(this);
  // Comes after both loops, since refresh() indexes sliders_[0] and sliders_[1] without a check.
  settings_ = providers.watch(readerSettingsProvider, [self](ReaderSettingsNotifier &n) {
    if (self)
      self->refresh(n.state());
  });
}

void ReaderBehaviorPanel::change(const std::function<ReaderSettings(const ReaderSettings &)> &transform) {
  providers_.read(readerSettingsProvider).update(transform);
}

void ReaderBehaviorPanel::refresh(const ReaderSettings &s) {
  const ReaderThemeColors colors = s.colors();
  const bool values[] = {s.tapZoneTurn, s.longPressHighlight, s.longPressDictionary, s.autoNextEpisode,
                         s.gamepadInput};
  for (int i = 0; i < toggles_.size(); ++i)
    toggles_[i]->display(values[i], colors);
  sliders_[0]->display(double(s.wheelScrollLines), colors);
  sliders_[1]->display(double(s.keyScrollSpeed), colors);
}

} // namespace parvel
