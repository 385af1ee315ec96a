// Books are untrusted: their scripts cannot reach the host, nothing outside
// the book's folder is loaded or navigated to, and no host is contacted.

#include "epub_web_fixture.h"

#include <QNetworkDatagram>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include <unistd.h>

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

namespace {

// Datagrams sent to a socket on 127.0.0.1.
class UdpListener {
public:
  UdpListener() {
    EXPECT_TRUE(socket_.bind(QHostAddress::LocalHost, 0));
    QObject::connect(&socket_, &QUdpSocket::readyRead, [this] {
      while (socket_.hasPendingDatagrams()) {
        socket_.receiveDatagram();
        ++datagrams;
      }
    });
  }
  quint16 port() const { return socket_.localPort(); }
  int datagrams = 0;

private:
  QUdpSocket socket_;
};

// The engine can start here: as a normal user with its sandbox, or as root
// only where the test environment switched the sandbox off.
bool engineMayStart() {
  return ::geteuid() != 0 || !qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX");
}

} // namespace

// The channels of a page that never pass the request filter (WebRTC's own
// sockets, preconnects, WebSocket, WebTransport) and the ones that do
// (EventSource, beacons, prefetches, media, fonts, workers) reach no
// listener: a TCP peer and a UDP socket on 127.0.0.1 see nothing.
TEST_F(HostileBook, ItsScriptsOpenNoChannelPastTheFilter) {
  if (!engineMayStart())
    GTEST_SKIP() << "the web engine's sandbox does not run as root: run this test as a normal user";
  CountingPeer tcp;
  UdpListener udp;
  const quint16 t = quint16(QUrl(tcp.url("/")).port());
  const quint16 u = udp.port();
  // Each attempt settles (its error, its end of gathering) before the
  // title says so.
  const QString script = QStringLiteral(R"(
    var T = %1, U = %2, tried = [];
    function rtc(name, server) {
      return new Promise(function (done) {
        try {
          var pc = new RTCPeerConnection({iceServers: [{urls: server, username: 'u', credential: 'c'}]});
          pc.createDataChannel('d');
          pc.onicegatheringstatechange = function () {
            if (pc.iceGatheringState === 'complete') { pc.close(); tried.push(name); done(); }
          };
          pc.createOffer().then(function (o) { return pc.setLocalDescription(o); })
            .catch(function () { tried.push(name + '!'); done(); });
        } catch (e) { tried.push(name + '-'); done(); }
      });
    }
    function settle(name, p) { return p.then(function () { tried.push(name); }, function () { tried.push(name); }); }
    var attempts = [
      rtc('stun', 'stun:127.0.0.1:' + U),
      rtc('turn-udp', 'turn:127.0.0.1:' + U + '?transport=udp'),
      rtc('turn-tcp', 'turn:127.0.0.1:' + T + '?transport=tcp'),
      settle('websocket', new Promise(function (ok, no) {
        var w = new WebSocket('ws://127.0.0.1:' + T + '/ws');
        w.onopen = ok; w.onerror = no;
      })),
      settle('eventsource', new Promise(function (ok, no) {
        var e = new EventSource('http://127.0.0.1:' + T + '/events');
        e.onopen = ok; e.onerror = function () { e.close(); no(); };
      })),
      settle('font', new FontFace('far', 'url(http://127.0.0.1:' + T + '/font.woff)').load()),
      settle('media', new Promise(function (ok, no) {
        var a = document.createElement('audio');
        a.oncanplay = ok; a.onerror = no;
        a.src = 'http://127.0.0.1:' + T + '/sound.ogg';
      })),
      settle('worker', navigator.serviceWorker ? navigator.serviceWorker.register('sw.js')
                                               : Promise.reject()),
      settle('webtransport', window.WebTransport ? new WebTransport('https://127.0.0.1:' + U + '/wt').ready
                                                 : Promise.reject()),
    ];
    try { navigator.sendBeacon('http://127.0.0.1:' + T + '/beacon', 'leak'); } catch (e) {}
    Promise.all(attempts).then(function () { document.title = 'done:' + tried.sort().join(','); });
  )")
                             .arg(t)
                             .arg(u);
  const QString head =
      QStringLiteral("<link rel=\"preconnect\" href=\"http://127.0.0.1:%1\"/>"
                     "<link rel=\"dns-prefetch\" href=\"//127.0.0.1:%1\"/>"
                     "<link rel=\"prefetch\" href=\"http://127.0.0.1:%1/prefetch\"/>"
                     "<style>@font-face{font-family:f;src:url(http://127.0.0.1:%1/face.woff)}"
                     "p{font-family:f}</style>")
          .arg(t);
  const QString body = head + QStringLiteral("<p>channels</p><video src=\"http://127.0.0.1:%1/film.mp4\" "
                                             "preload=\"auto\"></video><script>%2</script>")
                                  .arg(t)
                                  .arg(script);
  const QString path = writeBook(EpubBuilder().chapter("c1.xhtml", EpubBuilder::xhtml(body)));
  EpubWebScreen *s = open(path, recordOf(path));
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(until(s, "document.title.indexOf('done:') == 0", 120s))
      << js(s, "document.title").toString().toStdString();
  EXPECT_EQ(
      js(s, "document.title").toString(),
      QStringLiteral("done:eventsource,font,media,stun,turn-tcp,turn-udp,websocket,webtransport,worker"));
  // No listener saw anything; the probes below show that they would.
  EXPECT_EQ(tcp.connections, 0);
  EXPECT_EQ(udp.datagrams, 0);
  QTcpSocket probe;
  probe.connectToHost(QHostAddress::LocalHost, t);
  const int connections = tcp.connections;
  EXPECT_TRUE(test::waitUntil([&] { return tcp.connections == connections + 1; }, 10s));
  const int datagrams = udp.datagrams;
  QUdpSocket().writeDatagram("probe", QHostAddress::LocalHost, u);
  EXPECT_TRUE(test::waitUntil([&] { return udp.datagrams == datagrams + 1; }, 10s));
}

// A book's script moves its own page and tries the host's messages: the
// stored place is still the one the reader left.
TEST_F(HostileBook, ItsScriptsForgeNoPlaceAndNoMove) {
  if (!engineMayStart())
    GTEST_SKIP() << "the web engine's sandbox does not run as root: run this test as a normal user";
  const QString script = QStringLiteral(R"(
    // Once the host's bars are in, so the page script is listening.
    new MutationObserver(function (changes, watch) {
      if (!document.getElementById('__pv_bar')) return;
      watch.disconnect();
      // A position: the page scrolled by the book, scroll events of its own.
      window.scrollTo(0, document.documentElement.scrollHeight);
      window.dispatchEvent(new Event('scroll'));
      // A "goto": to another document of the book, by every way a script has.
      var a = document.createElement('a');
      a.href = 'c3.xhtml';
      document.body.appendChild(a);
      a.click();
      location.href = 'c2.xhtml';
      // The host's own controls, faked.
      var r = document.getElementById('__pv_range');
      if (r) { r.value = 3; r.dispatchEvent(new Event('change', {bubbles: true})); }
      document.title = 'tried';
    }).observe(document.documentElement, {childList: true, subtree: true});
  )");
  const QString path = writeBook(
      EpubBuilder()
          .chapter("c1.xhtml", EpubBuilder::xhtml(para(QStringLiteral("긴 문단"), 200) +
                                                  QStringLiteral("<script>%1</script>").arg(script)))
          .chapter("c2.xhtml", EpubBuilder::xhtml(QStringLiteral("<p>two</p>")))
          .chapter("c3.xhtml", EpubBuilder::xhtml(QStringLiteral("<p>three</p>"))));
  const Book book = recordOf(path);
  EpubWebScreen *s = open(path, book);
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(until(s, "document.title == 'tried'"));
  // Both navigations were refused, and the scroll's report was held back.
  ASSERT_TRUE(test::waitUntil([&] { return s->blockedRequests() >= 2; }, 20s)) << s->blockedRequests();
  ASSERT_TRUE(until(s, "(window.__pvHeld || 0) >= 1"));
  EXPECT_GT(js(s, "window.scrollY").toDouble(), 0.0); // the page did move
  // Every message before this one has been handled.
  js(s, "window.__pvSend({act: 'menu', on: true}); true");
  ASSERT_TRUE(test::waitUntil([&] { return s->session().menu(); }, 20s));
  EXPECT_EQ(s->session().spine(), 0);
  EXPECT_EQ(s->session().ratio(), 0.0);
  EXPECT_TRUE(js(s, "location.pathname").toString().endsWith(QStringLiteral("/c1.xhtml")));
  s->pop();
  ASSERT_TRUE(test::waitUntil([&] { return nav->top() == home; }, 20s));
  const std::optional<ReadingProgress> p = store.progress(book.hash);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->pageIndex, 0);
  EXPECT_EQ(p->scrollRatio, 0.0);
}
