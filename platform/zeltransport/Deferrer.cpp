#include "zeltransport/Deferrer.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "zelcore/Trace.h"

namespace zeltransport {

namespace {

struct Queue {
  std::mutex mutex;  // guards tasks
  std::condition_variable ready;
  std::deque<boost::function<void()>> tasks;

  void Run() {
    for (;;) {
      boost::function<void()> task;
      {
        std::unique_lock<std::mutex> lock(mutex);
        ready.wait(lock, [this] { return !tasks.empty(); });
        task.swap(tasks.front());
        tasks.pop_front();
      }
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

}  // namespace zeltransport
