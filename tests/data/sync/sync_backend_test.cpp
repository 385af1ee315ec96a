/*
 * Drives RestSyncBackend through an ApiClient against a FakeService, and checks both the requests
 * that arrive and the results or exceptions that come back. The fixture gives the service and the
 * secret store the same token pair, so the client is signed in from the start. A test places
 * records, files or faults on the service, runs a call to its end with wait, and then reads the
 * recorded requests. A push or a state request goes out once per call even when it fails, while a
 * download may fall back to a second route. Failed transfers surface as HttpError, and answers of
 * the wrong shape as FormatError.
 */
#include "data/remote/http_error.h"
#include "data/sync/sync_backend.h"

#include "support/async_wait.h"
#include "support/fake_service.h"
#include "support/memory_secret_store.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvel;
using namespace parvel::test;
using namespace std::chrono_literals;

namespace {

// 64 lower-case hexadecimal digits; the upload test shows that the upper-case form is refused.
const QString kHash = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

class SyncBackendTest : public ::testing::Test {
protected:
  void SetUp() override {
    service.setTokens(QStringLiteral("A1"), QStringLiteral("R1"));
    secrets.values = {{QStringLiteral("access"), QStringLiteral("A1")},
                      {QStringLiteral("refresh"), QStringLiteral("R1")}};
    ApiClient::Options o;
    o.baseUrl = service.baseUrl();
    // Short limits for all three kinds of request, so a service that stays silent cannot hold a
    // test up for long.
    o.timeouts = o.uploadTimeouts = o.downloadTimeouts = {2s, 2s};
    api = std::make_unique<ApiClient>(secrets, o);
    backend = std::make_unique<RestSyncBackend>(*api);
  }

  // Members are destroyed in reverse order: the backend goes first, then the client, and the
  // secrets and service they were built on last.
  FakeService service;
  MemorySecretStore secrets;
  std::unique_ptr<ApiClient> api;
  std::unique_ptr<RestSyncBackend> backend;
};

// An empty payload must be recognised before a request is made; a request carrying six empty lists
// would be counted here.
TEST_F(SyncBackendTest, AnEmptyPushSendsNothing) {
  wait(backend->push(PushPayload{}));
  EXPECT_TRUE(service.requests().isEmpty());
}

TEST_F(SyncBackendTest, APushPostsTheSixLists) {
  PushPayload p;
  p.bookmarks.append(
      QJsonObject{{QStringLiteral("id"), QStringLiteral("b1")}, {QStringLiteral("deleted"), 1}});
  wait(backend->push(p));
  const auto pushes = service.requestsTo(QStringLiteral("/sync/push"));
  ASSERT_EQ(pushes.size(), 1);
  EXPECT_EQ(pushes[0].method, "POST");
  EXPECT_EQ(pushes[0].header("content-type"), "application/json");
  EXPECT_EQ(pushes[0].json(), p.toJson());
  // Only bookmarks was filled, yet all six keys must be present. keys() returns them sorted, hence
  // the alphabetical order.
  EXPECT_EQ(pushes[0].json().keys(),
            QStringList({QStringLiteral("bookmarks"), QStringLiteral("books"), QStringLiteral("highlights"),
                         QStringLiteral("progress"), QStringLiteral("series"), QStringLiteral("sessions")}));
}

// The service takes a push or a state request and drops the connection
// without answering: the failure reaches the caller and the request went out
// once (a second push of the same sessions could be counted twice).
TEST_F(SyncBackendTest, ARequestTheServiceDroppedFailsAndIsNotSentAgain) {
  PushPayload p;
  p.sessions.append(QJsonObject{{QStringLiteral("device"), QStringLiteral("d")},
                                {QStringLiteral("seconds"), 60},
                                {QStringLiteral("book_hash"), kHash}});
  // The fault has to outlast the first request: if only one were dropped, a second attempt could
  // succeed and no exception would come.
  service.addFault({.path = QStringLiteral("/sync/push"), .times = -1, .drop = true});
  service.addFault({.path = QStringLiteral("/sync/state"), .times = -1, .drop = true});
  EXPECT_THROW(wait(backend->push(p)), HttpError);
  EXPECT_EQ(service.requestsTo(QStringLiteral("/sync/push")).size(), 1);
  EXPECT_THROW(wait(backend->pull(std::nullopt)), HttpError);
  EXPECT_EQ(service.requestsTo(QStringLiteral("/sync/state")).size(), 1);
  // Answered again, each goes through once.
  service.clearFaults();
  // The counts below start from zero again, so 1 means the one request of this call.
  service.clearRequests();
  wait(backend->push(p));
  wait(backend->pull(std::nullopt));
  EXPECT_EQ(service.requestsTo(QStringLiteral("/sync/push")).size(), 1);
  EXPECT_EQ(service.requestsTo(QStringLiteral("/sync/state")).size(), 1);
}

TEST_F(SyncBackendTest, PullAsksSinceTheGivenTimeOrForEverything) {
  wait(backend->pull(std::nullopt));
  // 09:08:09.5 at +02:00 is 07:08:09.500 UTC, the form expected in the query.
  wait(backend->pull(Instant::parseIso(QStringLiteral("2024-05-06T09:08:09.5+02:00"))));
  const auto pulls = service.requestsTo(QStringLiteral("/sync/state"));
  ASSERT_EQ(pulls.size(), 2);
  // Without a time the since parameter is left out altogether, not sent empty.
  EXPECT_TRUE(pulls[0].query.isEmpty());
  // Decoded fully, so the comparison does not depend on how the colons were escaped.
  EXPECT_EQ(pulls[1].query.queryItemValue(QStringLiteral("since"), QUrl::FullyDecoded),
            QStringLiteral("2024-05-06T07:08:09.500Z"));
}

TEST_F(SyncBackendTest, PullReadsTheAnswer) {
  // The record has no updated_at, which readBook would refuse: pull only sorts the answer into
  // lists and leaves reading the records to its caller.
  service.putRecord(QStringLiteral("books"), {{QStringLiteral("book_hash"), QStringLiteral("h")}});
  const RemoteState s = wait(backend->pull(std::nullopt));
  EXPECT_EQ(s.books.size(), 1);
  EXPECT_TRUE(s.progress.isEmpty());
  // The service sets this time itself, so only a lower bound can be checked.
  EXPECT_GT(s.serverTime, Instant::parseIso(QStringLiteral("2020-01-01T00:00:00Z")).value());

  // Here books is null and the other five lists are absent; both forms must read as empty lists.
  service.addFault({.path = QStringLiteral("/sync/state"),
                    .status = 200,
                    .body = {{QStringLiteral("serverTime"), QStringLiteral("2024-01-01T00:00:00Z")},
                             {QStringLiteral("books"), QJsonValue::Null}}});
  const RemoteState bare = wait(backend->pull(std::nullopt));
  EXPECT_EQ(bare.serverTime, Instant::parseIso(QStringLiteral("2024-01-01T00:00:00Z")).value());
  for (const auto *list :
       {&bare.books, &bare.progress, &bare.bookmarks, &bare.highlights, &bare.series, &bare.sessions})
    EXPECT_TRUE(list->isEmpty());
}

TEST_F(SyncBackendTest, APullAnswerOfTheWrongShapeFails) {
  // In turn: no serverTime, a time that does not parse, a time given as a number, a list entry
  // that is no object, an object in place of a list, an array at the top, and text that is not
  // JSON. The status is 200, so only the content can cause the failure.
  const char *answers[] = {
      R"({"books":[]})",
      R"({"serverTime":"soon"})",
      R"({"serverTime":12})",
      R"({"serverTime":"2024-01-01T00:00:00Z","books":[1]})",
      R"({"serverTime":"2024-01-01T00:00:00Z","progress":{"a":1}})",
      R"([1,2])",
      R"(not json)",
  };
  for (const char *a : answers) {
    service.addFault({.path = QStringLiteral("/sync/state"), .status = 200, .rawBody = a});
    EXPECT_THROW(wait(backend->pull(std::nullopt)), FormatError) << a;
  }
}

TEST_F(SyncBackendTest, UploadPutsTheFileUnderTheHash) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("b.txt"));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("book bytes");
  // Closed before the upload, so the buffered bytes are in the file when the backend reads it.
  f.close();
  wait(backend->uploadFilePath(kHash, path));
  EXPECT_EQ(service.fileBytes(kHash), QByteArray("book bytes"));

  // A hash that is not one could change the request path.
  EXPECT_THROW(wait(backend->uploadFilePath(QStringLiteral("../auth/refresh"), path)), FormatError);
  EXPECT_THROW(wait(backend->downloadFile(kHash.toUpper())), FormatError);
  // The one request is the good upload; both bad hashes were refused before anything was sent.
  EXPECT_EQ(service.requests().size(), 1);
}

// One way in which the download address is offered, withheld or fails, together with the route the
// bytes must then take.
struct DownloadCase {
  const char *name;
  FakeService::Address address;
  std::optional<Fault> fault;
  bool viaAddress; // the bytes came from the handed-out address
};

// The caller gets the same bytes in each case. Only a working address is used; if none is given,
// if asking for it fails or if it does not deliver, the backend turns to /files/ and the hash.
TEST_F(SyncBackendTest, DownloadUsesTheHandedOutAddressElseTheServiceItself) {
  const QString blob = QStringLiteral("/blob/") + kHash;
  const QString urlPath = QStringLiteral("/files/") + kHash + QStringLiteral("/url");
  const DownloadCase cases[] = {
      {"signed address", FakeService::Address::Signed, std::nullopt, true},
      {"null address", FakeService::Address::Null, std::nullopt, false},
      {"empty address", FakeService::Address::Empty, std::nullopt, false},
      {"no address member", FakeService::Address::Missing, std::nullopt, false},
      {"address refuses", FakeService::Address::Signed, Fault{.path = blob, .status = 403}, false},
      {"address drops", FakeService::Address::Signed, Fault{.path = blob, .times = -1, .drop = true}, false},
      {"TLS fails", FakeService::Address::Https, std::nullopt, false},
      {"address request fails", FakeService::Address::Signed, Fault{.path = urlPath, .status = 500}, false},
  };
  service.putFileBytes(kHash, "the book");
  for (const DownloadCase &c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, or a leftover request or fault would decide the outcome of the next
    // one.
    service.clearRequests();
    service.clearFaults();
    service.setAddress(c.address);
    if (c.fault)
      service.addFault(*c.fault);
    EXPECT_EQ(wait(backend->downloadFile(kHash)), QByteArray("the book"));
    // Empty in the signed case although the /url path below it was requested, so requestsTo
    // matches whole paths and not prefixes.
    const auto direct = service.requestsTo(QStringLiteral("/files/") + kHash);
    EXPECT_EQ(direct.isEmpty(), c.viaAddress);
    for (const SeenRequest &r : service.requestsTo(blob)) {
      // The address is used as given, without the service's token.
      EXPECT_FALSE(r.hasHeader("authorization"));
      EXPECT_EQ(r.query.queryItemValue(QStringLiteral("sig")), QStringLiteral("sig-3f9a"));
    }
    if (!direct.isEmpty()) {
      // The fallback goes to the service itself and therefore does carry the token.
      EXPECT_EQ(direct[0].header("authorization"), "Bearer A1");
    }
  }
}

TEST_F(SyncBackendTest, DownloadPassesOnFailuresThatAreNotTransferFailures) {
  service.putFileBytes(kHash, "the book");
  // The transfer succeeds but the answer is an array. That is a FormatError, and it must not lead
  // to the fallback.
  service.addFault(
      {.path = QStringLiteral("/files/") + kHash + QStringLiteral("/url"), .status = 200, .rawBody = "[1]"});
  EXPECT_THROW(wait(backend->downloadFile(kHash)), FormatError);
  EXPECT_TRUE(service.requestsTo(QStringLiteral("/files/") + kHash).isEmpty());

  // The last resort's own failure is the caller's.
  service.setAddress(FakeService::Address::Null);
  // Caught by hand and not with EXPECT_THROW, because the status matters too. No file is stored
  // under this hash, so the direct request gets 404.
  try {
    wait(backend->downloadFile(QString(64, u'e')));
    FAIL();
  } catch (const HttpError &e) {
    EXPECT_EQ(e.status(), 404);
  }
}

} // namespace
