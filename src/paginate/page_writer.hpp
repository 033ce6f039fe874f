// The page files written beside the page splitter: finished pages wait in a small queue for a
// thread that creates, writes and closes each in turn, as the splitter would have itself. The
// first failure stops the writing; the splitter hears of it at its next page or at Finish().
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "platform/files/file_system.hpp"

namespace quillet::paginate {

class PageWriter {
 public:
  // background: on a thread of its own (when one can be started); otherwise each page is
  // written when it is handed over.
  PageWriter(platform::FileSystem& files, bool background);
  // Drops the pages still queued and waits for the page being written.
  ~PageWriter();
  PageWriter(const PageWriter&) = delete;
  PageWriter& operator=(const PageWriter&) = delete;

  // Hands over the bytes of a page file. Waits while the queue is full; raises the failure of
  // a page handed over before. A page that is not complete was being written when the splitter
  // failed: it is written as far as it got, and only its creation can fail.
  void Put(std::string name, std::string bytes, bool complete = true);
  // Waits until every page handed over is written; raises the first failure.
  void Finish();

 private:
  struct Page {
    std::string name, bytes;
    bool complete;
  };
  void Write(const Page& page);
  void Serve();
  void RaiseFailure();

  platform::FileSystem& files_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Page> queue_;
  bool busy_ = false;  // a page taken from the queue is being written
  bool stop_ = false;
  bool finishing_ = false;  // the last page has been handed over
  std::exception_ptr failure_;
  std::thread thread_;
};

}  // namespace quillet::paginate
