#include "zeltransport/Deferrer.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

#include "zelcore/HighPrecisionTime.h"
#include "zelcore/Trace.h"

namespace zeltransport {

namespace {

using zelcore::utility::HighPrecisionTime;

// A delayed task looks at the clock again at least this often, so that a change of its rate counts.
constexpr std::chrono::milliseconds kRecheck{250};

struct Queue {
  std::mutex mutex;  // guards tasks and delayed
  std::condition_variable ready;
  std::deque<boost::function<void()>> tasks;
  std::multimap<HighPrecisionTime::TimeStamp, boost::function<void()>> delayed;  // by due time

  // Takes the next task that is due, waiting as long as none is.
  void TakeNext(boost::function<void()>& task) {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      if (!tasks.empty()) {
        task.swap(tasks.front());
        tasks.pop_front();
        return;
      }
      if (delayed.empty()) {
        ready.wait(lock);
        continue;
      }
      const HighPrecisionTime::TimeStamp now = HighPrecisionTime::GetTickCount();
      const auto first = delayed.begin();
      if (first->first <= now) {
        task.swap(first->second);
        delayed.erase(first);
        return;
      }
      const auto left =
          static_cast<std::int64_t>(static_cast<double>(first->first - now) / HighPrecisionTime::GetRate());
      ready.wait_for(lock, std::min<std::chrono::nanoseconds>(std::chrono::nanoseconds(left + 1), kRecheck));
    }
  }

  void Run() {
    for (;;) {
      boost::function<void()> task;
      TakeNext(task);
      try {
        task();
      } catch (const std::exception& error) {
        ZEL_TRACE("zeltransport", 0, std::string("deferred callback threw: ") + error.what());
      } catch (...) {
        ZEL_TRACE("zeltransport", 0, "deferred callback threw");
      }
      task.clear();  // released outside the lock
    }
  }
};

Queue& TheQueue() {
  // Never destroyed: the thread may still be waiting while the process exits.
  static Queue* queue = [] {
    auto* made = new Queue;
    std::thread([made] { made->Run(); }).detach();
    return made;
  }();
  return *queue;
}

}  // namespace

void Deferrer::Post(boost::function<void()> task) {
  Queue& queue = TheQueue();
  {
    std::lock_guard<std::mutex> lock(queue.mutex);
    queue.tasks.push_back(std::move(task));
  }
  queue.ready.notify_one();
}

void Deferrer::PostAfter(std::int64_t delay, boost::function<void()> task) {
  const HighPrecisionTime::TimeStamp due = HighPrecisionTime::GetTickCount() + delay;
  Queue& queue = TheQueue();
  {
    std::lock_guard<std::mutex> lock(queue.mutex);
    queue.delayed.emplace(due, std::move(task));
  }
  queue.ready.notify_one();
}

}  // namespace zeltransport
