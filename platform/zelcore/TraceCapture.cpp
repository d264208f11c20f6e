#include "zelcore/TraceCapture.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <condition_variable>
#include <mutex>

namespace zelcore::debug {

struct TraceCapture::Store {
  mutable std::mutex mutex;  // guards lines
  std::condition_variable added;
  std::vector<std::string> lines;

  std::size_t CountLocked(std::string_view fragment) const {
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.find(fragment) != std::string::npos;
    }));
  }
};

TraceCapture::TraceCapture() : mLines(boost::make_shared<Store>()) {
  // The sink holds the lines by shared pointer: a writer that fetched it just before this capture
  // goes away still has somewhere to write.
  mPrevious = Trace::SetSink([lines = mLines](const std::string& line) {
    {
      std::lock_guard lock(lines->mutex);
      lines->lines.push_back(line);
    }
    lines->added.notify_all();
  });
}

TraceCapture::~TraceCapture() { Trace::SetSink(mPrevious); }

std::vector<std::string> TraceCapture::Lines() const {
  std::lock_guard lock(mLines->mutex);
  return mLines->lines;
}

std::size_t TraceCapture::Count(std::string_view fragment) const {
  std::lock_guard lock(mLines->mutex);
  return mLines->CountLocked(fragment);
}

bool TraceCapture::WaitFor(std::string_view fragment, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mLines->mutex);
  return mLines->added.wait_for(lock, timeout, [&] { return mLines->CountLocked(fragment) > 0; });
}

}  // namespace zelcore::debug
