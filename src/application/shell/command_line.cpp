/*
 * Covers the parts of starting that need no window yet: the argument list, the help switch, the
 * usage text and the first window's rectangle. The functions share no state, and each result
 * depends on the parameters alone.
 */
#include "application/shell/command_line.h"

#include "core/util/native_names.h"

#include <algorithm>
#include <cstring>

namespace parvel {

QStringList commandLineArguments(int argc, const char *const *argv) {
  QStringList args;
  for (int i = 1; i < argc; ++i)
    args << fromNativePath(QByteArrayView(argv[i], qsizetype(std::strlen(argv[i]))));
  return args;
}

bool asksForHelp(const QStringList &args) {
  // Scans in order, so "-h" before "--" still counts and one after it does not.
  for (const QString &a : args) {
    if (a == u"--")
      return false; // what follows is a path, even "--help"
    if (a == u"--help" || a == u"-h")
      return true;
  }
  return false;
}

// Fixed English, not passed through tr, so it does not depend on the UI language being set.
QString usageText() {
  return QStringLiteral("Usage: parvel [--tray] [PATH...]\n"
                        "\n"
                        "Opens the library; with a PATH, opens the first one that exists: a text,\n"
                        "EPUB, PDF or ZIP/CBZ file, or a folder (of images, or to browse). When\n"
                        "Parvel is already running, the path is handed to that window.\n"
                        "\n"
                        "Options:\n"
                        "  --tray     start in the system tray without a window\n"
                        "  -h, --help show this text and exit\n"
                        "\n"
                        "Environment:\n"
                        "  PARVEL_SUPPORT_DIR    the library database and caches\n"
                        "                        (default: ~/.local/share/parvel)\n"
                        "  PARVEL_DOCUMENTS_DIR  the documents folder (default: ~/Documents)\n"
                        "  PARVEL_LEGACY_DIR     where an older version's data is imported from\n"
                        "  PARVEL_SERVICE_URL    the account and sync service\n"
                        "  PARVEL_VISION_URL     the image text recognition service\n"
                        "  TEMP                  the folder of the error log parvel_errors.log\n"
                        "                        (default: $XDG_STATE_HOME/parvel, that is\n"
                        "                        ~/.local/state/parvel)\n"
                        "  XDG_CONFIG_HOME       where the autostart entry goes (autostart/)\n"
                        "  XDG_DATA_HOME         where the file-type entry goes (applications/)\n"
                        "  PARVEL_STARTUP_TRACE  print the start-up steps with their times\n");
}

QRect firstWindowGeometry(const QRect &available, QSize preferred) {
  // Without a usable screen area the preferred size is kept and placed at the origin.
  if (!available.isValid())
    return QRect(QPoint(0, 0), preferred);
  // Room for the title bar and the frame the desktop adds around the window.
  const QRect inside = available.adjusted(8, 40, -8, -8);
  // On a 1366x768 area the inner rectangle is 1350x720, so a preferred 1400x700 becomes 1350x700.
  // An area under 17 wide or 49 high leaves nothing inside; expandedTo then keeps the limit at 1
  // or more.
  const QSize size = preferred.boundedTo(inside.size().expandedTo(QSize(1, 1)));
  QRect r(QPoint(0, 0), size);
  // Centred in the inner rectangle, not the whole area, so the larger top margin stays free for
  // the title bar.
  r.moveCenter(inside.center());
  return r;
}

} // namespace parvel
