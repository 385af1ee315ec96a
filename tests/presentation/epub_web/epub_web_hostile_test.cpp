// Books are untrusted: their scripts cannot reach the host, nothing outside
// the book's folder is loaded or navigated to, and no host is contacted.

#include "epub_web_fixture.h"

#include <QTcpServer>
#include <QTcpSocket>

using namespace parvel;
using namespace parvel::web_test;

namespace {

using HostileBook = WebViewFixture;

// A peer on 127.0.0.1 that counts every connection made to it.
class CountingPeer {
public:
  CountingPeer() {
    EXPECT_TRUE(server_.listen(QHostAddress::LocalHost));
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      while (QTcpSocket *s = server_.nextPendingConnection()) {
        ++connections;
        s->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nAccess-Control-Allow-Origin: *\r\n\r\nok");
        s->disconnectFromHost();
      }
    });
  }
  QString url(const char *path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(QLatin1String(path));
  }
  int connections = 0;

private:
  QTcpServer server_;
};

} // namespace

TEST_F(HostileBook, ItsScriptsReachNeitherTheHandlerNorAnyHostNorOtherFiles) {
  CountingPeer peer;
  const QString secret = writeFile(QStringLiteral("secret.txt"), "secret");
  // Everything a book's own script could try, in its own (main) world; it
  // names its findings in the title once every attempt has settled.
  const QString script = QStringLiteral(R"(
    var found = [];
    function note(s) { found.push(s); }
    if (typeof qt !== 'undefined') note('qt');
    if (typeof QWebChannel !== 'undefined') note('QWebChannel');
    if (window.__pvSend) { note('send'); window.__pvSend({act: 'next'}); }
    if (window.__pvToggle) note('toggle');
    var attempts = [
      fetch('%1').then(function () { note('fetch'); }, function () {}),
      fetch('file://%2').then(function () { note('file'); }, function () {}),
      new Promise(function (done) {
        var x = new XMLHttpRequest();
        x.onload = function () { note('xhr'); done(); };
        x.onerror = done;
        x.open('GET', '%3');
        x.send();
      }),
      new Promise(function (done) {
        var i = new Image();
        i.onload = function () { note('image'); done(); };
        i.onerror = done;
        i.src = '%4';
      }),
    ];
    window.addEventListener('load', function () {
      // Faked presses on the host's buttons do nothing.
      ['__pv_next', '__pv_text', '__pv_back', '__pv_fab'].forEach(function (id) {
        var e = document.getElementById(id);
        if (e) { e.click(); e.dispatchEvent(new MouseEvent('click', {bubbles: true})); }
      });
      Promise.all(attempts).then(function () { document.title = 'done:' + found.join(','); });
    });
  )")
                             .arg(peer.url("/fetch"), secret, peer.url("/xhr"), peer.url("/image.png"));
  const QString body =
      QStringLiteral("<p>hostile</p><img src=\"%1\"/><link rel=\"stylesheet\" href=\"%2\"/>"
                     "<iframe src=\"file://%3\"></iframe><a id=\"out\" href=\"file://%3\">out</a>"
                     "<a id=\"web\" href=\"%4\" target=\"_blank\">web</a>"
                     "<script type=\"text/javascript\">%5</script>")
          .arg(peer.url("/markup.png"), peer.url("/style.css"), secret, peer.url("/page"), script);
  const QString path = writeBook(EpubBuilder()
                                     .chapter("c1.xhtml", EpubBuilder::xhtml(body))
                                     .chapter("c2.xhtml", EpubBuilder::xhtml(QStringLiteral("<p>two</p>"))));
  EpubWebScreen *s = open(path, recordOf(path));
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(until(s, "document.title.indexOf('done:') == 0", 60s));
  EXPECT_EQ(js(s, "document.title").toString(), QStringLiteral("done:"));
  EXPECT_EQ(s->session().spine(), 0);
  EXPECT_EQ(screen(), s);
  EXPECT_FALSE(js(s, "document.getElementById('__pv_bar').classList.contains('on')").toBool());
  // The other file is refused by the filter; remote addresses already by the
  // engine (local content may not reach remote URLs), and the peer saw none.
  EXPECT_GE(s->blockedRequests(), 1);

  // A real click on links to another file or a web address goes nowhere.
  click(s, "out");
  click(s, "web");
  // A script navigating away is refused as well.
  js(s, QStringLiteral("location.href = 'file://%1'").arg(secret), BookWebView::World::main);
  js(s, QStringLiteral("location.href = '%1'").arg(peer.url("/nav")), BookWebView::World::main);
  // Messages the host's own world sends with bad arguments change nothing;
  // a good one afterwards shows they all went through.
  js(s, "[{act:'goto',i:99},{act:'goto',i:-1},{act:'goto',i:'1'},{act:'goto'},{act:'toc',i:5},"
        "{act:'scroll',r:'0.9'},{act:'scroll',r:null},{act:'menu',on:'yes'},{act:'close'},7,null]"
        ".forEach(function(m){window.__pvSend(m);}); window.__pvSend({act:'scroll',r:0.125}); true");
  ASSERT_TRUE(test::waitUntil([&] { return s->session().ratio() == 0.125; }, 20s));
  EXPECT_EQ(s->session().spine(), 0);
  EXPECT_FALSE(s->session().menu());
  EXPECT_TRUE(js(s, "location.pathname").toString().endsWith(QStringLiteral("/c1.xhtml")));
  EXPECT_EQ(s->injections(), 1); // nothing else was loaded
  EXPECT_EQ(nav->top(), s);
  EXPECT_EQ(peer.connections, 0);
}

TEST_F(HostileBook, LinksAndResourcesAreFoundInAnyLetterCase) {
  QImage pic(40, 30, QImage::Format_RGB32);
  pic.fill(Qt::red);
  QByteArray png;
  QBuffer b(&png);
  b.open(QIODevice::WriteOnly);
  pic.save(&b, "PNG");
  const QString path = writeBook(
      EpubBuilder()
          .chapter("Text/One.xhtml",
                   EpubBuilder::xhtml(QStringLiteral("<img src=\"../IMAGES/PIC.PNG\"/>"
                                                     "<p><a id=\"go\" href=\"TWO.XHTML\">two</a></p>")))
          .chapter("Text/Two.xhtml", EpubBuilder::xhtml(QStringLiteral("<p id=\"t\">two</p>")))
          .resource("Images/pic.png", png, "image/png"));
  EpubWebScreen *s = open(path, recordOf(path));
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(until(s, "document.images[0].complete && document.images[0].naturalWidth == 40"));
  // A link followed inside the book moves the document index with it.
  click(s, "go");
  ASSERT_TRUE(test::waitUntil([&] { return s->session().spine() == 1 && s->injections() >= 2; }, 60s));
  EXPECT_TRUE(until(s, "!!document.getElementById('t') && !!document.getElementById('__pv_bar')"));
  s->pop();
  ASSERT_TRUE(test::waitUntil([&] { return nav->top() == home; }, 20s));
  EXPECT_EQ(store.progress(recordOf(path).hash)->pageIndex, 1);
}

TEST_F(HostileBook, AFailedExtractionSaysSoAndLeavesNoFolderBehind) {
  // A name the file system refuses, after entries that were written.
  const QString path = writeBook(EpubBuilder()
                                     .chapter("c1.xhtml", EpubBuilder::xhtml(QStringLiteral("<p>one</p>")))
                                     .file(QStringLiteral("OEBPS/") + QString(300, u'n') + ".css", "x"));
  const Book book = recordOf(path);
  test::wait(openEpubWebView(home, *container, path, book));
  EXPECT_TRUE(snack().startsWith(QStringLiteral("epub 원본 보기를 열지 못했습니다: ")))
      << snack().toStdString();
  EXPECT_EQ(nav->top(), home);
  EXPECT_EQ(epubModeOf(store, book.hash), QStringLiteral("text"));
  const QDir epubs(store.cacheDir() + QStringLiteral("/epub"));
  EXPECT_TRUE(epubs.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty())
      << epubs.entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(u", ").toStdString();
}
