#pragma once

#include <QObject>
#include <QTimer>

#include <QCoroTask>

#include <chrono>

class QNetworkReply;

namespace parvel {

// Aborts a reply from the event loop, so that no timer or signal of a frame
// waiting on it is still running when the abort finishes it.
void abortReplySoon(QNetworkReply *reply);

// Our own watchdogs over one reply, so that a connection that never completes
// or stalls half-way cannot hold a caller forever. The connect limit runs until
// the request has been sent; the inactivity limit restarts with every byte that
// moves either way; an answer over the byte limit is aborted as it arrives.
class ReplyWatch {
public:
  ReplyWatch(QNetworkReply *reply, std::chrono::milliseconds connect, std::chrono::milliseconds inactivity,
             qint64 maxAnswerBytes);
  ReplyWatch(const ReplyWatch &) = delete;
  ReplyWatch &operator=(const ReplyWatch &) = delete;

  // Resumes once the reply has finished, by itself or through a watchdog.
  QCoro::Task<void> finished();
  void abortSoon() { abortReplySoon(reply_); }

  bool timedOut() const { return timedOut_; }
  bool tooLarge() const { return tooLarge_; }

private:
  QNetworkReply *reply_;
  std::chrono::milliseconds connect_;
  std::chrono::milliseconds inactivity_;
  bool timedOut_ = false;
  bool tooLarge_ = false;
  QObject watch_;
  QTimer connectTimer_;
  QTimer idleTimer_;
};

// A reply that brought a whole answer with a status: content, protocol and
// server errors come with one; the other errors mean no whole answer arrived.
bool replyAnswered(const QNetworkReply &reply);

// A short English reason for a failure without an answer (for logs and
// messages; never Qt's own error text, which may hold the address).
QString networkFailureReason(int networkError);

} // namespace parvel
