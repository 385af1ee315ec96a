#pragma once
// The one icon set of the application: the Material Icons font compiled into
// the resources. Every icon is drawn from it, never from emoji or the style's
// standard pixmaps (neither exists reliably on a Linux desktop).

#include <QColor>
#include <QIcon>
#include <QList>

#include <QLabel>
#include <optional>

class QAbstractButton;
class QPainter;

namespace parvel {

// Code points of the glyphs used, named as in the font.
enum class Icon : char16_t {
  accountCircle = 0xe853,
  arrowBack = 0xe5c4,
  badge = 0xea67,
  book = 0xe865,
  bookmarkAdd = 0xe598,
  bookmarkBorder = 0xe867,
  calendarToday = 0xe935,
  celebration = 0xea65,
  check = 0xe5ca,
  chevronRight = 0xe5cc,
  close = 0xe5cd,
  cloudOff = 0xe2c1,
  devices = 0xe1b1,
  documentScanner = 0xe5fa,
  dragIndicator = 0xe945,
  edit = 0xe3c9,
  email = 0xe0be,
  error = 0xe000,
  deleteOutline = 0xe872,
  headphones = 0xf01f,
  insights = 0xf092,
  keyboard = 0xe312,
  language = 0xe894,
  lastPage = 0xe5dd,
  link = 0xe157,
  lock = 0xe897,
  logout = 0xe9ba,
  menuBook = 0xea19,
  menuOpen = 0xe9bd,
  moreHoriz = 0xe5d3,
  moreVert = 0xe5d4,
  myLocation = 0xe55c,
  palette = 0xe40a,
  pause = 0xe034,
  pictureAsPdf = 0xe415,
  playArrow = 0xe037,
  readMore = 0xef6d,
  saveAlt = 0xe171,
  search = 0xe8b6,
  settings = 0xe8b8,
  skipNext = 0xe044,
  skipPrevious = 0xe045,
  stop = 0xe047,
  swapVert = 0xe8d5,
  sync = 0xe627,
  textFields = 0xe262,
  toc = 0xe8de,
  undo = 0xe166,
  warning = 0xe002,
  // The library tabs.
  arrowUpward = 0xe5d8,
  autoStories = 0xe666,
  changeCircle = 0xe2e7,
  checklist = 0xe6b1,
  cloud = 0xe2bd,
  collectionsBookmark = 0xe431,
  description = 0xe873,
  folder = 0xe2c7,
  folderZip = 0xeb2c,
  image = 0xe3f4,
  insertDriveFile = 0xe24d,
  photoLibrary = 0xe413,
  sort = 0xe164,
  star = 0xe838,
  starBorder = 0xe83a,
  // The image viewer's bars.
  article = 0xef42,
  bookmark = 0xe866,
  bookmarks = 0xe98b,
  brokenImage = 0xe3ad,
  doubleArrowLeft = 0xeac3,
  doubleArrowRight = 0xeac9,
  fitScreen = 0xea10,
  gridView = 0xe9b0,
  menu = 0xe5d2,
  viewDay = 0xe8ed,
};

// Every glyph above (the tests check that the font has each).
const QList<Icon> &allIcons();

// The family name of the registered icon font.
QString iconFontFamily();
// The icon font at a pixel size, without fallback to other fonts.
QFont iconFont(int pixelSize);

// An icon drawn in the application palette's text colour at paint time, so it
// follows a change between light and dark; disabled in the disabled colour.
QIcon icon(Icon glyph);
// The same in a fixed colour (the reader draws in its own theme); disabled at
// 38 % opacity. A maxSize above 0 caps the drawn size below the button's.
QIcon icon(Icon glyph, const QColor &color, int maxSize = 0);

// Gives the button the glyph in its own palette's text colour, again after
// every palette change (a sheet's theme, light and dark, a style sheet).
void bindIcon(QAbstractButton *button, Icon glyph);

// Draws one glyph centred in `r`, as large as fits.
void paintIcon(QPainter &p, const QRectF &r, Icon glyph, const QColor &color);

// One glyph as a label, in its palette's foreground role colour (so a style
// sheet's colour applies) or a fixed colour, for rows and notices.
class IconLabel : public QLabel {
  Q_OBJECT
public:
  // No glyph draws nothing but keeps the size.
  IconLabel(std::optional<Icon> glyph, int pixelSize, QWidget *parent = nullptr);
  std::optional<Icon> glyph() const { return glyph_; }
  void setGlyph(std::optional<Icon> glyph);
  // An invalid colour returns to the palette.
  void setColor(const QColor &color);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

protected:
  void paintEvent(QPaintEvent *event) override;

private:
  std::optional<Icon> glyph_;
  int pixelSize_;
  QColor color_;
};

} // namespace parvel
