// The page files read ahead of the sheet composer: a thread opens the pages in the order the
// sides will ask for them and reads the start of each, a few pages ahead. Its files are handed
// out as the composer asks; a page asked for out of that order is opened then and there.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/file_system.hpp"

namespace quillet::printer {

class PageReader {
 public:
  // The next page to open, 0 after the last; called on the reader's thread.
  using Order = std::function<int()>;

  // whileWaiting: what the main thread keeps doing while it waits for the reader (the screen
  // kept current, a key noted); a termination signal ends such a wait by throwing Terminated.
  PageReader(platform::FileSystem& files, Order order, std::function<void()> whileWaiting = {});
  // Stops reading ahead and closes what was read ahead.
  ~PageReader();
  PageReader(const PageReader&) = delete;
  PageReader& operator=(const PageReader&) = delete;

  // The page file, opened as FileSystem::OpenRead would, with its failure.
  std::unique_ptr<platform::InputFile> Open(int page);
  // Takes back a page file read to its end: it is closed on the reader's thread, when there is
  // one, so that the composer does not wait for the closing.
  void Done(std::unique_ptr<platform::InputFile> file);
  // Whether pages still come from the reading ahead: false once a page was asked for out of
  // the order (or no thread could be started), when each is opened as it is asked for.
  bool ReadingAhead() const { return thread_.joinable(); }

 private:
  struct Ahead {
    int page;
    std::unique_ptr<platform::InputFile> file;
    std::exception_ptr failure;
  };
  void Serve();
  void Stop();

  platform::FileSystem& files_;
  Order order_;
  std::function<void()> whileWaiting_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Ahead> queue_;
  std::vector<std::unique_ptr<platform::InputFile>> done_;  // to be closed
  bool ended_ = false;                                      // the reader has nothing more to offer
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace quillet::printer
