/*
 * Builds the account page around one replaceable body widget and runs the changes a user starts
 * from its rows. load() puts the profile in me_ or a failure in error_, then rebuild() drops the
 * old body and makes the one view() selects. A click goes through a short slot to a coroutine flow
 * that asks in a dialog and awaits the account call; the nickname, password, e-mail and Google
 * flows end in finishChange(). The page can close during a wait, so code after one first tests
 * isShown() through a QPointer or relies on finishChange() having done so.
 */
#include "presentation/account/account_screen.h"

#include "application/account/account_actions.h"
#include "application/account/failure_texts.h"
#include "application/async/completer.h"
#include "application/async/spawn.h"
#include "application/providers/app_providers.h"
#include "application/settings/key_bindings_notifier.h"
#include "core/i18n/tr.h"
#include "core/util/text_util.h"
#include "presentation/account/account_form_page.h"
#include "presentation/account/account_widgets.h"
#include "presentation/account/form_dialog.h"
#include "presentation/root/language_screen.h"
#include "presentation/root/root_providers.h"
#include "presentation/shell/window_tray_service.h"
#include "presentation/ui/app_style.h"
#include "presentation/ui/color_scheme.h"
#include "presentation/ui/dialogs.h"
#include "presentation/ui/snack_bar.h"
#include "presentation/ui/spinner.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace parvel {

namespace {

// Links a Google account; merged tells whether an existing account was merged into this one.
QCoro::Task<> linkGoogleInto(ProviderContainer &ref, std::shared_ptr<bool> merged) {
  *merged = co_await account::linkGoogle(ref);
}

// The colour is read from the scheme when the line is made, and the line keeps it until the body
// is rebuilt.
QFrame *divider() {
  auto *f = new QFrame;
  f->setFrameShape(QFrame::HLine);
  f->setStyleSheet(QStringLiteral("color: %1;").arg(currentColorScheme().outlineVariant.name()));
  return f;
}

QLabel *trailingIcon(Icon glyph) {
  auto *l = new IconLabel(glyph, 20);
  l->setProperty("role", QStringLiteral("muted"));
  return l;
}

QLabel *chevron() {
  return trailingIcon(Icon::chevronRight);
}

// A value that is not a string goes through QVariant, so the number 42 becomes "42"; an array or
// object has no such text and gives an empty string.
QString textOf(const QJsonValue &v) {
  return v.isString() ? v.toString() : v.toVariant().toString();
}

// "a@b" gives "a". A text without '@', such as the placeholder for a missing e-mail, comes back
// whole.
QString beforeAt(const QString &s) {
  const qsizetype at = s.indexOf(u'@');
  return at < 0 ? s : s.left(at);
}

// Id 0 shows "-", while a key that has an id but no label shows "?", so the two cases stay
// distinct in the list.
QString keyText(const LogicalKey &key) {
  if (key.id == 0)
    return QStringLiteral("-");
  const QString label = key.displayLabel();
  if (label.isEmpty())
    return QStringLiteral("?");
  return label;
}

// The awaiter is a by-value parameter, so the coroutine frame keeps it alive for the whole wait,
// and captureFlow() gets an ordinary task to await.
QCoro::Task<bool> awaitAnswer(Completer<bool>::Awaiter answer) {
  co_return co_await answer;
}

// Takes the next key press; Escape or any other close gives none.
class KeyCaptureDialog : public QDialog {
public:
  KeyCaptureDialog(QWidget *parent, const QString &title) : QDialog(parent) {
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("keyCaptureDialog"));
    setWindowTitle(title);
    setFocusPolicy(Qt::StrongFocus);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    auto *titleLabel = new QLabel(title, this);
    titleLabel->setObjectName(QStringLiteral("title"));
    titleLabel->setProperty("role", QStringLiteral("title"));
    titleLabel->setTextFormat(Qt::PlainText);
    auto *text = new QLabel(parvel::tr(QStringLiteral("원하는 키를 누르세요\n(Esc: 취소)")), this);
    text->setObjectName(QStringLiteral("message"));
    text->setAlignment(Qt::AlignHCenter);
    layout->addWidget(titleLabel);
    layout->addWidget(text);
  }
  // Shared, because WA_DeleteOnClose destroys the dialog after it closes: captureFlow() copies
  // this pointer first and reads the key from its copy. It stays empty unless keyPressEvent()
  // takes a key.
  std::shared_ptr<std::optional<LogicalKey>> key = std::make_shared<std::optional<LogicalKey>>();

protected:
  // QDialog's own handler is not called, so Enter is offered to fromKeyEvent() like other keys
  // instead of pressing a default button.
  void keyPressEvent(QKeyEvent *event) override {
    event->accept();
    // A key still held down from before the dialog opened sends repeats, which would otherwise be
    // taken as the answer.
    if (event->isAutoRepeat())
      return;
    if (event->key() == Qt::Key_Escape) {
      reject();
      return;
    }
    // The key is stored before accept(), because accept() emits finished and the waiting flow may
    // read the key at once. A press that fromKeyEvent() cannot turn into a key leaves the dialog
    // open.
    if (auto k = LogicalKey::fromKeyEvent(*event)) {
      *key = *k;
      accept();
    }
  }
  void keyReleaseEvent(QKeyEvent *event) override { event->accept(); }
  void showEvent(QShowEvent *event) override {
    QDialog::showEvent(event);
    // Key presses go to the focus widget, so the dialog takes the focus itself whenever it is
    // shown.
    setFocus();
  }
};

} // namespace

// Puts icon, texts and an optional trailing widget inside one button, so the row clicks and takes
// focus as a whole. The layout hands trailing to the row as a child, which then owns it; null
// leaves the right side empty.
ListRow::ListRow(const QString &objectName, std::optional<Icon> icon, const QString &title,
                 const QString &subtitle, QWidget *trailing, QWidget *parent)
    : QAbstractButton(parent) {
  setObjectName(objectName);
  // paintEvent() does not draw this text, the title label does. It gives accessibility tools a
  // name for the button.
  setText(title);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  auto *box = new QHBoxLayout(this);
  box->setContentsMargins(16, 10, 16, 10);
  box->setSpacing(16);
  // A row without an icon keeps the column, so titles line up.
  icon_ = new IconLabel(icon, 24);
  icon_->setFixedSize(24, 24);
  auto *texts = new QVBoxLayout;
  texts->setSpacing(2);
  title_ = new QLabel(title);
  title_->setObjectName(QStringLiteral("rowTitle"));
  title_->setTextFormat(Qt::PlainText);
  subtitle_ = new QLabel(subtitle);
  subtitle_->setObjectName(QStringLiteral("rowSubtitle"));
  subtitle_->setProperty("role", QStringLiteral("muted"));
  // The subtitle can hold a name from the profile, so Qt must not detect rich text in it: a
  // nickname with angle brackets shows as typed.
  subtitle_->setTextFormat(Qt::PlainText);
  subtitle_->setWordWrap(true);
  subtitle_->setVisible(!subtitle.isEmpty());
  texts->addWidget(title_);
  texts->addWidget(subtitle_);
  box->addWidget(icon_);
  box->addLayout(texts, 1);
  if (trailing)
    box->addWidget(trailing);
  // Clicks on these labels fall through to the button. trailing is left out of the loop, so a
  // checkbox there still receives its own clicks.
  for (QLabel *l : std::initializer_list<QLabel *>{icon_, title_, subtitle_})
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
}

QString ListRow::title() const {
  return title_->text();
}
QString ListRow::subtitle() const {
  return subtitle_->text();
}
// An empty text hides the label, so it takes no space in the layout and the title stands alone.
void ListRow::setSubtitle(const QString &text) {
  subtitle_->setText(text);
  subtitle_->setVisible(!text.isEmpty());
}
// Colours the icon and the title only; the subtitle keeps its muted role. The colour is the one in
// the scheme at the time of the call.
void ListRow::setDanger() {
  const QString css = QStringLiteral("color: %1;").arg(currentColorScheme().error.name());
  icon_->setStyleSheet(css);
  title_->setStyleSheet(css);
}
QSize ListRow::sizeHint() const {
  return layout()->sizeHint();
}

// Draws only the backdrop for hover and focus, and the child labels paint over it. The tint is the
// text colour at 6% opacity, so the page background still shows through.
void ListRow::paintEvent(QPaintEvent *) {
  if (!underMouse() && !hasFocus())
    return;
  QPainter p(this);
  QColor hover = currentColorScheme().onSurface;
  hover.setAlphaF(0.06);
  p.fillRect(rect(), hover);
  if (hasFocus())
    paintFocusRing(p, rect(), 8);
}

AccountScreen::AccountScreen(ProviderContainer &container, PageFactory ocrSettings, QWidget *parent)
    : Page(parent), container_(container), ocrSettings_(std::move(ocrSettings)) {
  setObjectName(QStringLiteral("accountScreen"));
  // Read before rebuild(), because addSettings() copies both values into its switches. Without a
  // tray service the members keep their initial values.
  if (WindowTrayService *tray = container_.read(windowTrayProvider)) {
    closeToTray_ = tray->closeToTray();
    launchAtStartup_ = tray->launchAtStartup();
  }
  auto *outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  addAppBar(this, outer, parvel::tr(QStringLiteral("내 계정")));
  // rebuild() swaps the body inside this inner box, so the app bar above it is made once and
  // stays.
  bodyBox_ = new QVBoxLayout;
  bodyBox_->setContentsMargins(0, 0, 0, 0);
  outer->addLayout(bodyBox_, 1);
  rebuild();
  // The listeners outlive the bodies. Each looks up the current labels or row when it runs,
  // instead of holding on to a widget of the body that was up when it was registered.
  keysSub_ = container_.listen(keyBindingsProvider, [this](KeyBindingsNotifier &) { showKeys(); });
  langSub_ = container_.listen(appLangProvider, [this](AppLangNotifier &n) {
    // Null while the loading body is up, since that one has no settings.
    if (languageRow_)
      languageRow_->setSubtitle(appLangLabel(n.state().lang));
  });
  // In local mode load() has nothing to wait for and puts its body in place before the constructor
  // returns. Otherwise the body built above stays until the profile request ends.
  spawn(load());
}

bool AccountScreen::localMode() const {
  return account::localMode(container_);
}

// The order decides: loading hides the rest, and local mode wins over an error. A failed reload
// selects the error body even though me_ still holds the earlier profile.
AccountScreen::View AccountScreen::view() const {
  if (loading_)
    return View::loading;
  if (localMode())
    return View::localOnly;
  return error_ ? View::error : View::account;
}

// Serves the first load, retry() and the reload after a change. It does not set loading_ back to
// true, so on a repeat the current body stays up until the request ends. A failed request ends up
// in error_ and is not thrown on to the caller.
QCoro::Task<> AccountScreen::load() {
  QPointer<AccountScreen> self(this);
  if (localMode()) {
    loading_ = false;
    rebuild();
    co_return;
  }
  QCoro::Task<QJsonObject> reading = account::profile(container_);
  // Whether me is filled is what tells success from failure below, so a failure with an empty text
  // still counts as one.
  std::optional<QJsonObject> me;
  QString problem;
  try {
    me = co_await std::move(reading);
  } catch (const std::exception &e) {
    if (isShown(self))
      problem = self->friendly(e);
  }
  // Comes before the first member write after the wait, since by then the page may be gone and
  // this with it.
  if (!isShown(self))
    co_return;
  if (me) {
    me_ = std::move(me);
    // Clearing the old error is what lets view() select the account body again after a successful
    // retry.
    error_.reset();
  } else {
    error_ = problem;
  }
  loading_ = false;
  rebuild();
}

// needsRelogin_ goes along with the exception, and errorView() reads the same member to choose its
// button. load() therefore calls this before rebuild().
QString AccountScreen::friendly(const std::exception &e) {
  return accountFailureText(e, needsRelogin_);
}

// Keeps the order of first appearance and drops repeats: "google", "local", "google" gives the
// Google label, then the e-mail label. An id that is not known here is shown as it is, and an
// empty list gives "-".
QString AccountScreen::providerLabels(const QStringList &providers) {
  if (providers.isEmpty())
    return QStringLiteral("-");
  QStringList seen;
  QStringList labels;
  for (const QString &p : providers) {
    if (seen.contains(p))
      continue;
    seen.append(p);
    if (p == u"local")
      labels.append(parvel::tr(QStringLiteral("이메일")));
    else if (p == u"google")
      labels.append(QStringLiteral("Google"));
    else if (p == u"kakao")
      labels.append(parvel::tr(QStringLiteral("카카오")));
    else if (p == u"naver")
      labels.append(parvel::tr(QStringLiteral("네이버")));
    else
      labels.append(p);
  }
  return labels.join(QStringLiteral(", "));
}

void AccountScreen::rebuild() {
  if (body_) {
    // Out of the tree at once; deleted later, as the tap that led here may
    // still be running inside it.
    body_->hide();
    body_->setParent(nullptr);
    body_->deleteLater();
  }
  // Both refer to widgets of the dropped body, which lives on until the event loop deletes it.
  // Clearing them keeps the listeners away from those widgets; addSettings() fills them again for
  // a body that has settings.
  keyLabels_.clear();
  languageRow_ = nullptr;
  switch (view()) {
  case View::loading: {
    body_ = new QWidget;
    auto *box = new QVBoxLayout(body_);
    box->addStretch();
    box->addWidget(new Spinner(body_), 0, Qt::AlignHCenter);
    box->addStretch();
    break;
  }
  case View::localOnly:
    body_ = localOnlyView();
    break;
  case View::account:
    body_ = accountView();
    break;
  case View::error:
    body_ = errorView();
    break;
  }
  bodyBox_->addWidget(body_);
  // addSettings() leaves the key labels blank, and this call fills them in. For the loading body
  // the list is empty and nothing happens.
  showKeys();
}

namespace {

// Gives back two things: the scroll area as the result and, through list, the layout the caller
// fills. setWidget() makes the scroll area the owner of the content. Callers replace the object
// name with that of their view.
QScrollArea *scrollingList(QVBoxLayout *&list) {
  auto *scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("list"));
  // Makes the content follow the width of the page; otherwise it would keep a size of its own and
  // the wrapped texts would not adapt.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto *content = new QWidget;
  list = new QVBoxLayout(content);
  list->setContentsMargins(8, 8, 8, 24);
  list->setSpacing(0);
  scroll->setWidget(content);
  return scroll;
}

} // namespace

// The profile could not be read: the failure is one line above what works
// without the service (the local settings and signing out).
QWidget *AccountScreen::errorView() {
  QVBoxLayout *list = nullptr;
  QScrollArea *scroll = scrollingList(list);
  scroll->setObjectName(QStringLiteral("errorView"));
  auto *line = new QHBoxLayout;
  line->setContentsMargins(16, 12, 16, 12);
  line->setSpacing(12);
  auto *mark = trailingIcon(Icon::cloudOff);
  mark->setObjectName(QStringLiteral("errorIcon"));
  auto *text = new QLabel(error_.value_or(QString()));
  text->setObjectName(QStringLiteral("errorText"));
  text->setWordWrap(true);
  text->setTextFormat(Qt::PlainText);
  text->setStyleSheet(QStringLiteral("color: %1;").arg(currentColorScheme().error.name()));
  // needsRelogin_ is read while the body is built, here and for the slot below, so the button's
  // name, text and action agree. A later change of the flag shows only after another rebuild().
  QPushButton *b =
      needsRelogin_
          ? button(QStringLiteral("reloginButton"), parvel::tr(QStringLiteral("다시 로그인하기")), "filled")
          : button(QStringLiteral("retryButton"), parvel::tr(QStringLiteral("다시 시도")));
  connect(b, &QPushButton::clicked, this, needsRelogin_ ? &AccountScreen::relogin : &AccountScreen::retry);
  line->addWidget(mark);
  line->addWidget(text, 1);
  line->addWidget(b);
  list->addLayout(line);
  addSettings(list);
  // The relogin button already signs out through signOutFlow(false), so a separate sign-out row is
  // added only beside the retry button.
  if (!needsRelogin_) {
    list->addWidget(divider());
    auto *out =
        new ListRow(QStringLiteral("signOutRow"), Icon::logout, parvel::tr(QStringLiteral("로그아웃")));
    out->setDanger();
    connect(out, &ListRow::clicked, this, &AccountScreen::signOut);
    list->addWidget(out);
  }
  list->addStretch();
  return scroll;
}

// Reads nothing from me_, because load() returns in local mode before it requests a profile. What
// follows the sign-in button is the same settings list as in the other bodies.
QWidget *AccountScreen::localOnlyView() {
  QVBoxLayout *list = nullptr;
  QScrollArea *scroll = scrollingList(list);
  scroll->setObjectName(QStringLiteral("localOnlyView"));
  auto *icon = new IconLabel(Icon::cloudOff, 48);
  icon->setObjectName(QStringLiteral("localOnlyIcon"));
  icon->setProperty("role", QStringLiteral("muted"));
  auto *text = new QLabel(
      parvel::tr(QStringLiteral("로컬 전용 모드로 사용 중입니다.\n로그인하면 기기 간 동기화가 시작됩니다.")));
  text->setObjectName(QStringLiteral("localOnlyNotice"));
  text->setAlignment(Qt::AlignHCenter);
  text->setWordWrap(true);
  QPushButton *go = button(QStringLiteral("goToSignInButton"),
                           parvel::tr(QStringLiteral("로그인 / 가입하러 가기")), "filled");
  connect(go, &QPushButton::clicked, this, &AccountScreen::goToSignIn);
  list->addSpacing(16);
  list->addWidget(icon, 0, Qt::AlignHCenter);
  list->addSpacing(8);
  list->addWidget(text);
  list->addSpacing(12);
  list->addWidget(go, 0, Qt::AlignHCenter);
  list->addSpacing(16);
  addSettings(list);
  list->addStretch();
  return scroll;
}

QWidget *AccountScreen::accountView() {
  QVBoxLayout *list = nullptr;
  QScrollArea *scroll = scrollingList(list);
  scroll->setObjectName(QStringLiteral("accountView"));
  // A missing profile acts as an empty object, so each lookup below falls back to its own default.
  const QJsonObject me = me_.value_or(QJsonObject());
  const QJsonValue nameValue = me.value(QLatin1String("display_name"));
  // Null and absent both count as no name. The heading then shows the e-mail up to '@', and the
  // nickname row its text for an unset name.
  const QString name = nameValue.isNull() || nameValue.isUndefined() ? QString() : textOf(nameValue);
  const QJsonValue emailValue = me.value(QLatin1String("email"));
  const bool hasEmailValue = !emailValue.isNull() && !emailValue.isUndefined();
  const QString emailText = hasEmailValue ? textOf(emailValue) : parvel::tr(QStringLiteral("(이메일 없음)"));
  const QString created = me.value(QLatin1String("created_at")).toString();
  // Keeps what stands before 'T', which cuts the time off a timestamp. A text without 'T' is kept
  // whole, and a missing value gives an empty text, which hides the row's subtitle.
  const QString joined = created.left(created.indexOf(u'T') < 0 ? created.size() : created.indexOf(u'T'));
  QStringList providers;
  for (const QJsonValue &p : me.value(QLatin1String("providers")).toArray())
    providers.append(textOf(p));

  // Avatar, name and e-mail.
  const QString letterSource = name.isEmpty() ? emailText : name;
  auto *avatar = new QLabel(letterSource.left(1).toUpper());
  avatar->setObjectName(QStringLiteral("avatar"));
  avatar->setFixedSize(72, 72);
  avatar->setAlignment(Qt::AlignCenter);
  const ColorScheme &cs = currentColorScheme();
  // A radius of 36 is half the fixed side of 72, which turns the square into a circle; the two
  // numbers must change together.
  avatar->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: 36px; font-size: 28px;")
                            .arg(cs.primaryContainer.name(), cs.onPrimaryContainer.name()));
  auto *nameLabel = new QLabel(name.isEmpty() ? beforeAt(emailText) : name);
  nameLabel->setObjectName(QStringLiteral("nameLabel"));
  nameLabel->setTextFormat(Qt::PlainText);
  nameLabel->setAlignment(Qt::AlignHCenter);
  QFont nf = nameLabel->font();
  nf.setPixelSize(18);
  nf.setWeight(QFont::DemiBold);
  nameLabel->setFont(nf);
  auto *emailLabel = new QLabel(emailText);
  emailLabel->setObjectName(QStringLiteral("emailLabel"));
  emailLabel->setTextFormat(Qt::PlainText);
  emailLabel->setAlignment(Qt::AlignHCenter);
  emailLabel->setStyleSheet(QStringLiteral("color: %1;").arg(cs.outline.name()));
  list->addSpacing(16);
  list->addWidget(avatar, 0, Qt::AlignHCenter);
  list->addSpacing(8);
  list->addWidget(nameLabel);
  list->addWidget(emailLabel);
  list->addSpacing(12);
  list->addWidget(divider());

  auto *nick =
      new ListRow(QStringLiteral("nicknameRow"), Icon::badge, parvel::tr(QStringLiteral("닉네임")),
                  name.isEmpty() ? parvel::tr(QStringLiteral("(미설정)")) : name, trailingIcon(Icon::edit));
  connect(nick, &ListRow::clicked, this, &AccountScreen::editNickname);
  list->addWidget(nick);

  // With the "local" provider the row changes the password, without it the row adds an e-mail
  // sign-in. emailFlow() reloads the profile after a success, so this choice is made again from
  // the new list.
  if (providers.contains(QStringLiteral("local"))) {
    auto *row =
        new ListRow(QStringLiteral("passwordRow"), Icon::lock, parvel::tr(QStringLiteral("비밀번호 변경")));
    connect(row, &ListRow::clicked, this, &AccountScreen::changePassword);
    list->addWidget(row);
  } else {
    auto *row = new ListRow(
        QStringLiteral("addEmailRow"), Icon::email, parvel::tr(QStringLiteral("이메일 로그인 수단 추가")),
        parvel::tr(QStringLiteral("이메일+비밀번호로도 이 계정에 로그인할 수 있게 합니다")));
    connect(row, &ListRow::clicked, this, &AccountScreen::addEmailSignIn);
    list->addWidget(row);
  }
  // This row and the one for the joining date have no clicked connection; they only inform.
  list->addWidget(new ListRow(QStringLiteral("providersRow"), Icon::devices,
                              parvel::tr(QStringLiteral("로그인 수단")), providerLabels(providers)));
  // Offered even when Google is already linked, since a further account can be added; only the
  // title differs.
  auto *google = new ListRow(
      QStringLiteral("googleLinkRow"), Icon::link,
      providers.contains(QStringLiteral("google")) ? parvel::tr(QStringLiteral("Google 계정 추가 연동"))
                                                   : parvel::tr(QStringLiteral("Google 계정 연동")),
      parvel::tr(QStringLiteral("이미 그 계정으로 가입돼 있었다면 이 계정으로 통합됩니다")));
  connect(google, &ListRow::clicked, this, &AccountScreen::linkGoogle);
  list->addWidget(google);
  list->addWidget(new ListRow(QStringLiteral("joinedRow"), Icon::calendarToday,
                              parvel::tr(QStringLiteral("가입일")), joined));

  addSettings(list);

  list->addWidget(divider());
  auto *out = new ListRow(QStringLiteral("signOutRow"), Icon::logout, parvel::tr(QStringLiteral("로그아웃")));
  out->setDanger();
  connect(out, &ListRow::clicked, this, &AccountScreen::signOut);
  list->addWidget(out);
  auto *del = new ListRow(QStringLiteral("deleteAccountRow"), Icon::deleteOutline,
                          parvel::tr(QStringLiteral("계정 삭제")),
                          parvel::tr(QStringLiteral("서버의 모든 데이터가 영구 삭제됩니다")));
  del->setDanger();
  connect(del, &ListRow::clicked, this, &AccountScreen::deleteAccount);
  list->addWidget(del);
  list->addStretch();
  return scroll;
}

// Called for the error, local-only and account bodies, so nothing in here may depend on a loaded
// profile.
void AccountScreen::addSettings(QVBoxLayout *list) {
  // Language.
  list->addWidget(divider());
  // Kept in a member so that the language listener can change the subtitle in place, without a
  // rebuild.
  languageRow_ =
      new ListRow(QStringLiteral("languageRow"), Icon::language, parvel::tr(QStringLiteral("언어")),
                  appLangLabel(container_.read(appLangProvider).state().lang), chevron());
  connect(languageRow_, &ListRow::clicked, this, &AccountScreen::openLanguage);
  list->addWidget(languageRow_);

  // Application settings.
  list->addWidget(divider());
  // name produces both object names: "closeToTray" gives "closeToTraySwitch" and "closeToTrayRow".
  // applyTraySetting() finds the checkbox by the first one, so the strings passed to it must
  // follow a rename here.
  auto addSwitch = [&](const QString &name, const QString &title, const QString &subtitle, bool value,
                       void (AccountScreen::*set)(bool)) {
    auto *box = new QCheckBox;
    box->setObjectName(name + QStringLiteral("Switch"));
    // Set before toggled is connected, so showing the stored value does not call the setter.
    box->setChecked(value);
    auto *row = new ListRow(name + QStringLiteral("Row"), std::nullopt, title, subtitle, box);
    connect(box, &QCheckBox::toggled, this, set);
    // A click on the row flips the box, and the box's toggled signal calls the setter. Row and box
    // thus share one path, and a click on either runs the setter once.
    connect(row, &ListRow::clicked, box, &QCheckBox::toggle);
    list->addWidget(row);
  };
  addSwitch(QStringLiteral("closeToTray"), parvel::tr(QStringLiteral("닫아도 백그라운드로 유지")),
            parvel::tr(QStringLiteral(
                "X를 눌러도 종료하지 않고 트레이에 남습니다. 완전 종료는 트레이 아이콘 우클릭 → 종료")),
            closeToTray_, &AccountScreen::setCloseToTray);
  addSwitch(
      QStringLiteral("launchAtStartup"), parvel::tr(QStringLiteral("시작 시 자동 실행")),
      parvel::tr(QStringLiteral(
          "데스크톱에 로그인하면 창 없이 트레이에서 자동으로 시작합니다 (자동 시작 항목 parvel.desktop)")),
      launchAtStartup_, &AccountScreen::setLaunchAtStartup);
  auto *ocr = new ListRow(
      QStringLiteral("ocrSettingsRow"), Icon::documentScanner, parvel::tr(QStringLiteral("OCR 설정")),
      parvel::tr(QStringLiteral("직접 발급한 키를 쓰고 싶을 때만 (기본은 서버가 대행)")), chevron());
  connect(ocr, &ListRow::clicked, this, &AccountScreen::openOcrSettings);
  list->addWidget(ocr);

  // Key bindings.
  list->addWidget(divider());
  auto *heading = new QLabel(parvel::tr(QStringLiteral("키보드 단축키 (리더·뷰어)")));
  heading->setObjectName(QStringLiteral("keysHeading"));
  QFont hf = heading->font();
  hf.setPixelSize(13);
  hf.setWeight(QFont::DemiBold);
  heading->setFont(hf);
  heading->setContentsMargins(16, 12, 16, 4);
  list->addWidget(heading);
  const ColorScheme &cs = currentColorScheme();
  // Labels are appended in the order of kKeyActions. showKeys() relies on this, because it pairs
  // label and action by index alone.
  for (KeyAction action : kKeyActions) {
    auto *keyBox = new QLabel;
    keyBox->setObjectName(QStringLiteral("keyLabel_") + keyActionName(action));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(12);
    keyBox->setFont(mono);
    keyBox->setStyleSheet(QStringLiteral("border: 1px solid %1; border-radius: 6px; padding: 4px 10px;")
                              .arg(cs.outlineVariant.name()));
    keyLabels_.append(keyBox);
    auto *row = new ListRow(QStringLiteral("keyRow_") + keyActionName(action), Icon::keyboard,
                            keyActionLabel(action), QString(), keyBox);
    row->layout()->setContentsMargins(16, 4, 16, 4);
    // action is captured by value, since the loop variable no longer exists when the row is
    // clicked.
    connect(row, &ListRow::clicked, this, [this, action] { captureKey(action); });
    list->addWidget(row);
  }
  auto *note = new QLabel(parvel::tr(
      QStringLiteral("고정 단축키: Space 한 화면 아래 · Shift+Space 한 화면 위 · Ctrl+F 검색(리더)")));
  note->setObjectName(QStringLiteral("fixedKeysNote"));
  note->setWordWrap(true);
  note->setContentsMargins(16, 6, 16, 0);
  note->setStyleSheet(QStringLiteral("color: %1; font-size: 11px;").arg(cs.outline.name()));
  list->addWidget(note);
  QPushButton *reset =
      button(QStringLiteral("resetKeysButton"), parvel::tr(QStringLiteral("단축키 기본값 복원")), "text");
  connect(reset, &QPushButton::clicked, this, &AccountScreen::resetKeys);
  list->addWidget(reset, 0, Qt::AlignRight);
}

// Runs at the end of rebuild() and from the key bindings listener. The listener can fire while the
// loading body is up, when there are no labels to fill.
void AccountScreen::showKeys() {
  if (keyLabels_.isEmpty())
    return;
  const KeyBindings &keys = container_.read(keyBindingsProvider).state();
  // The double bound keeps i inside both the action table and the label list, even if their
  // lengths differ.
  for (int i = 0; i < kKeyActionCount && i < keyLabels_.size(); ++i)
    keyLabels_[i]->setText(keyText(keys.keyOf(kKeyActions[std::size_t(i)])));
}

void AccountScreen::snack(const QString &text) {
  showSnackBar(this, text);
}

// Row actions: each runs its flow; nothing escapes a slot.
void AccountScreen::editNickname() {
  spawn(nicknameFlow());
}
void AccountScreen::changePassword() {
  spawn(passwordFlow());
}
void AccountScreen::addEmailSignIn() {
  // A null, absent or non-string e-mail becomes none, which makes emailFlow() ask for an address
  // instead of showing a locked one.
  const QJsonValue email = me_.value_or(QJsonObject()).value(QLatin1String("email"));
  spawn(emailFlow(email.isString() ? std::optional<QString>(email.toString()) : std::nullopt));
}
void AccountScreen::linkGoogle() {
  spawn(googleFlow());
}
void AccountScreen::signOut() {
  spawn(signOutFlow(true));
}
// Passes false to skip the question, as the user has just pressed a button that asks for a new
// sign-in.
void AccountScreen::relogin() {
  spawn(signOutFlow(false));
}
void AccountScreen::deleteAccount() {
  spawn(deleteFlow());
}
void AccountScreen::retry() {
  spawn(load());
}
void AccountScreen::captureKey(KeyAction action) {
  spawn(captureFlow(action));
}
// No label is touched here: a change of the bindings comes back through the keysSub_ listener,
// which calls showKeys().
void AccountScreen::resetKeys() {
  guarded([this] { container_.read(keyBindingsProvider).reset(); });
}

void AccountScreen::goToSignIn() {
  guarded([this] {
    // Switched off before signedInProvider is invalidated, so whatever reads that provider anew
    // finds local mode already off.
    account::setLocalMode(container_, false);
    // Taken before pop(), because the page and its container_ member may no longer be there for
    // the last step.
    ProviderContainer &c = container_;
    pop();
    c.invalidate(signedInProvider);
  });
}

void AccountScreen::setCloseToTray(bool value) {
  applyTraySetting(&WindowTrayService::setCloseToTray, value, closeToTray_, "closeToTraySwitch");
}

void AccountScreen::setLaunchAtStartup(bool value) {
  applyTraySetting(&WindowTrayService::setLaunchAtStartup, value, launchAtStartup_, "launchAtStartupSwitch");
}

// inForce refers to closeToTray_ or launchAtStartup_ and is written only once the setter has
// returned. Say it is false and the user turns the switch on: if the setter throws, inForce is
// still false and the box goes back to off. Without a tray service the value is just stored, so
// later bodies show it.
void AccountScreen::applyTraySetting(void (WindowTrayService::*set)(bool), bool value, bool &inForce,
                                     const char *switchName) {
  try {
    if (WindowTrayService *tray = container_.read(windowTrayProvider))
      (tray->*set)(value);
    inForce = value;
  } catch (const std::exception &) {
    // The switch goes back to the value that is in force.
    if (auto *box = findChild<QCheckBox *>(QString::fromLatin1(switchName))) {
      // Without the blocker setChecked() would emit toggled and call the same setter again.
      const QSignalBlocker block(box);
      box->setChecked(inForce);
    }
  }
}

void AccountScreen::openLanguage() {
  if (navigator())
    spawn(navigator()->push<bool>(new LanguageScreen(container_, false)));
}

// Does nothing without a navigator or when the constructor was given an empty page factory.
void AccountScreen::openOcrSettings() {
  if (navigator() && ocrSettings_)
    spawn(navigator()->push<bool>(ocrSettings_(container_)));
}

QCoro::Task<> AccountScreen::nicknameFlow() {
  QPointer<AccountScreen> self(this);
  const QJsonValue current = me_.value_or(QJsonObject()).value(QLatin1String("display_name"));
  auto *dialog =
      new FormDialog(this, parvel::tr(QStringLiteral("닉네임 변경")), parvel::tr(QStringLiteral("저장")));
  auto *field = new QLineEdit(current.isString() ? current.toString() : QString());
  field->setObjectName(QStringLiteral("nicknameField"));
  field->setPlaceholderText(parvel::tr(QStringLiteral("닉네임")));
  field->setMaxLength(30);
  dialog->fields()->addWidget(field);
  auto name = std::make_shared<QString>();
  // This check only collects the input. It reports no problem, so an empty name is sent on as
  // well. The trimmed text goes into shared storage, so nothing after ask() has to read the field.
  dialog->setCheck([field, name]() -> std::optional<QString> {
    *name = text::trim(field->text());
    return std::nullopt;
  });
  field->setFocus();
  // The left side is evaluated first, so isShown() tests the page as it is after the dialog has
  // been answered. Testing it before the wait would say nothing about that moment.
  if (!co_await dialog->ask() || !isShown(self))
    co_return;
  QCoro::Task<> change = account::updateDisplayName(container_, *name);
  // true asks for a reload, which brings the new name into the heading, the avatar and the
  // nickname row through a new body.
  co_await finishChange(std::move(change), true, parvel::tr(QStringLiteral("닉네임을 변경했습니다")));
}

QCoro::Task<> AccountScreen::passwordFlow() {
  QPointer<AccountScreen> self(this);
  auto *dialog =
      new FormDialog(this, parvel::tr(QStringLiteral("비밀번호 변경")), parvel::tr(QStringLiteral("변경")));
  QLineEdit *current = addPasswordField(dialog->fields(), QStringLiteral("currentPasswordField"),
                                        parvel::tr(QStringLiteral("현재 비밀번호")));
  QLineEdit *next = addPasswordField(dialog->fields(), QStringLiteral("newPasswordField"),
                                     parvel::tr(QStringLiteral("새 비밀번호 (8자 이상)")));
  QLineEdit *again = addPasswordField(dialog->fields(), QStringLiteral("confirmPasswordField"),
                                      parvel::tr(QStringLiteral("새 비밀번호 확인")));
  auto values = std::make_shared<std::pair<QString, QString>>();
  // Length comes first, so a password of seven characters is reported as short even when the
  // repetition differs too. values is filled only when both rules hold. The current password is
  // not checked here and goes to changePassword() as typed.
  dialog->setCheck([=]() -> std::optional<QString> {
    if (next->text().size() < 8)
      return parvel::tr(QStringLiteral("새 비밀번호는 8자 이상이어야 합니다"));
    if (again->text() != next->text())
      return parvel::tr(QStringLiteral("새 비밀번호 확인이 일치하지 않습니다"));
    *values = {current->text(), next->text()};
    return std::nullopt;
  });
  if (!co_await dialog->ask() || !isShown(self))
    co_return;
  QCoro::Task<> change = account::changePassword(container_, values->first, values->second);
  // No reload: nothing the account body shows depends on the password.
  co_await finishChange(std::move(change), false, parvel::tr(QStringLiteral("비밀번호를 변경했습니다")));
}

QCoro::Task<> AccountScreen::emailFlow(std::optional<QString> email) {
  QPointer<AccountScreen> self(this);
  // True when the profile has a non-empty e-mail. The field then shows it locked, and linkEmail()
  // receives no address instead of a copy of it.
  const bool fixed = email && !email->isEmpty();
  auto *dialog = new FormDialog(this, parvel::tr(QStringLiteral("이메일 로그인 수단 추가")),
                                parvel::tr(QStringLiteral("추가")));
  QLineEdit *address = addField(dialog->fields(), QStringLiteral("linkEmailField"),
                                parvel::tr(QStringLiteral("로그인 이메일")));
  address->setText(email.value_or(QString()));
  if (fixed) {
    address->setEnabled(false);
    auto *note = new QLabel(parvel::tr(QStringLiteral("계정 이메일로 고정됩니다")));
    note->setObjectName(QStringLiteral("fixedEmailNote"));
    note->setProperty("role", QStringLiteral("muted"));
    dialog->fields()->addWidget(note);
  }
  QLineEdit *password = addPasswordField(dialog->fields(), QStringLiteral("linkPasswordField"),
                                         parvel::tr(QStringLiteral("비밀번호 (8자 이상)")));
  QLineEdit *again = addPasswordField(dialog->fields(), QStringLiteral("linkConfirmField"),
                                      parvel::tr(QStringLiteral("비밀번호 확인")));
  auto values = std::make_shared<std::pair<std::optional<QString>, QString>>();
  // Only the address is trimmed; spaces in a password count as typed. When fixed is true,
  // credentialsProblem() gets no address and goes straight to the password rules.
  dialog->setCheck([=]() -> std::optional<QString> {
    const QString typed = text::trim(address->text());
    if (auto problem = credentialsProblem(fixed ? std::nullopt : std::optional<QString>(typed),
                                          password->text(), again->text()))
      return problem;
    *values = {fixed ? std::nullopt : std::optional<QString>(typed), password->text()};
    return std::nullopt;
  });
  if (!co_await dialog->ask() || !isShown(self))
    co_return;
  QCoro::Task<> change = account::linkEmail(container_, values->first, values->second);
  co_await finishChange(std::move(change), true,
                        parvel::tr(QStringLiteral("이메일 로그인 수단을 추가했습니다")));
}

QCoro::Task<> AccountScreen::googleFlow() {
  // The task given to finishChange() carries no value, so linkGoogleInto() leaves its answer here.
  // Both coroutines share ownership of it.
  auto merged = std::make_shared<bool>(false);
  QCoro::Task<> change = linkGoogleInto(container_, merged);
  // The closing text depends on *merged, which is known only once the task has ended, so done is
  // left empty and the message is shown below. A true result also says that the page is still
  // shown, which snack() needs.
  if (!co_await finishChange(std::move(change), true, QString()))
    co_return;
  const TrArg provider{QStringLiteral("provider"), QStringLiteral("Google")};
  snack(*merged
            ? trf(QStringLiteral("{provider} 계정에 있던 기존 계정을 이 계정으로 통합했습니다"), {provider})
            : trf(QStringLiteral("{provider} 계정을 연동했습니다"), {provider}));
}

// Awaits one change to the account. Its failure becomes the snack-bar line (a
// cancelled browser sign-in says nothing); after a success the profile is
// reloaded when asked and `done` shown. True when it succeeded and the screen
// is still shown.
QCoro::Task<bool> AccountScreen::finishChange(QCoro::Task<> change, bool reload, QString done) {
  QPointer<AccountScreen> self(this);
  std::optional<QString> failure;
  try {
    co_await std::move(change);
  } catch (const std::exception &e) {
    // Leaves before the reload as well, so the body stays as it was.
    if (isSignInCancelled(e))
      co_return false;
    // Only the text is made inside the handler; the snack bar waits until the check below has
    // passed.
    if (isShown(self))
      failure = self->friendly(e);
  }
  if (!isShown(self))
    co_return false;
  if (failure) {
    snack(*failure);
    co_return false;
  }
  if (reload) {
    // load() turns a failed profile request into the error body without throwing, so a change that
    // went through still gets its done text. The reload is a second wait, hence the second test of
    // the page.
    co_await load();
    if (!isShown(self))
      co_return false;
  }
  if (!done.isEmpty())
    snack(done);
  co_return true;
}

QCoro::Task<> AccountScreen::signOutFlow(bool ask) {
  QPointer<AccountScreen> self(this);
  // Taken before the waits, so the last step does not go through a member of the page after pop().
  ProviderContainer *container = &container_;
  // signOut() passes true and stops here unless the user agrees; relogin() passes false and goes
  // straight on.
  if (ask) {
    const bool yes =
        co_await confirm(this, parvel::tr(QStringLiteral("로그아웃")),
                         parvel::tr(QStringLiteral("로컬에 저장된 책·진행률은 그대로 유지됩니다.")),
                         parvel::tr(QStringLiteral("로그아웃")));
    if (!yes || !isShown(self))
      co_return;
  }
  co_await account::signOut(*container);
  if (!isShown(self))
    co_return;
  self->pop();
  container->invalidate(signedInProvider);
}

QCoro::Task<> AccountScreen::deleteFlow() {
  QPointer<AccountScreen> self(this);
  ProviderContainer *container = &container_;
  const QJsonValue email = me_.value_or(QJsonObject()).value(QLatin1String("email"));
  const bool hasEmail = email.isString() && !email.toString().isEmpty();
  auto *dialog = new FormDialog(this, parvel::tr(QStringLiteral("계정 삭제")),
                                parvel::tr(QStringLiteral("영구 삭제")), true);
  auto *message = new QLabel(parvel::tr(
      QStringLiteral("계정과 서버의 모든 데이터(진행률·책갈피·하이라이트·시리즈·통계·업로드한 파일)가 영구 "
                     "삭제됩니다. 되돌릴 수 없습니다.\n\n이 기기의 로컬 서재·파일은 남습니다.")));
  message->setObjectName(QStringLiteral("message"));
  message->setWordWrap(true);
  dialog->fields()->addWidget(message);
  // Stays null for an account without an e-mail. The check then leaves typed empty, and
  // deleteAccount() receives none instead of an empty password.
  QLineEdit *password = nullptr;
  if (hasEmail)
    password = addPasswordField(dialog->fields(), QStringLiteral("deletePasswordField"),
                                parvel::tr(QStringLiteral("비밀번호 확인")));
  auto typed = std::make_shared<QString>();
  dialog->setCheck([password, typed]() -> std::optional<QString> {
    if (password)
      *typed = password->text();
    return std::nullopt;
  });
  if (!co_await dialog->ask() || !isShown(self))
    co_return;

  // A failure comes back as a text here, not as an exception, so it goes straight to the snack bar
  // and the page stays open.
  const std::optional<QString> failure =
      co_await account::deleteAccount(*container, hasEmail ? std::optional<QString>(*typed) : std::nullopt);
  if (!isShown(self))
    co_return;
  if (failure) {
    snack(*failure);
    co_return;
  }
  // Both are fetched while the page is known to exist, because popToRoot() may remove it. The
  // final message therefore goes to the window, and the QPointer covers the case that the window
  // is gone too.
  QPointer<QWidget> window = self->window();
  Navigator *nav = self->navigator();
  container->invalidate(signedInProvider);
  if (nav)
    nav->popToRoot();
  if (window)
    showSnackBar(window, parvel::tr(QStringLiteral("계정이 삭제되었습니다")));
}

QCoro::Task<> AccountScreen::captureFlow(KeyAction action) {
  QPointer<AccountScreen> self(this);
  auto *dialog = new KeyCaptureDialog(this, trf(QStringLiteral("\"{action}\" 키 지정"),
                                                {{QStringLiteral("action"), keyActionLabel(action)}}));
  // A copy of the shared pointer, made while the dialog still exists.
  const auto key = dialog->key;
  Completer<bool> answer;
  // Comes before the connect, because answer is moved into the lambda there.
  auto waiting = answer.wait();
  // An accepted key, Escape and the window's close button all end in finished, so the wait ends
  // for each of them; only Accepted completes it with true.
  connect(dialog, &QDialog::finished, dialog,
          [answer = std::move(answer)](int result) { answer.complete(result == QDialog::Accepted); });
  // open() returns at once, unlike exec(), so no nested event loop runs while the coroutine waits
  // for the key.
  dialog->open();
  const bool taken = co_await awaitAnswer(std::move(waiting));
  if (!taken || !*key || !isShown(self))
    co_return;
  // The row's label follows through the keysSub_ listener, as it does after resetKeys().
  container_.read(keyBindingsProvider).setKey(action, **key);
}

} // namespace parvel
