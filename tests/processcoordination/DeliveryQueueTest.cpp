#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "DeliveryQueue.h"

namespace processcoordination {
namespace {

using namespace std::chrono_literals;
using zelcore::threads::Task;

// Keeps what is posted to it; the test runs each task when and on the thread it chooses.
class HandRunExecutor : public zelcore::threads::AsyncThreadedExecutor {
 public:
  void Post(const Task& task, int) override {
    const std::lock_guard<std::mutex> lock(mMutex);
    mTasks.push_back(task);
  }
  bool IsCurrentThreadInExecutor() const override { return false; }
  void Drain() override { ADD_FAILURE() << "the queue drained its executor"; }
  void Flush() override { ADD_FAILURE() << "the queue flushed its executor"; }

  std::vector<Task> Tasks() {
    const std::lock_guard<std::mutex> lock(mMutex);
    return mTasks;
  }

 private:
  std::mutex mMutex;  // guards mTasks
  std::vector<Task> mTasks;
};

// A flush of the executor returns once the tasks posted before it have run, and tells a host that
// the deliveries posted before it have run only if each task runs its own delivery. The pool starts
// tasks in posting order, but a worker that has started the first may lose the processor before
// that task takes a delivery, while another worker runs the second through: the test runs them so.
TEST(DeliveryQueueTest, TheTaskPostedForADeliveryHasRunItWhenItReturns) {
  const auto executor = boost::make_shared<HandRunExecutor>();
  DeliveryQueue queue(executor);

  std::mutex mutex;  // guards the flags below
  std::condition_variable changed;
  bool firstStarted = false, firstEnded = false, released = false;
  bool secondTaskReturned = false, firstTaskReturned = false, firstEndedWhenItsTaskReturned = false;
  std::thread::id firstRanOn;
  const auto set = [&](bool& flag) {
    const std::lock_guard<std::mutex> lock(mutex);
    flag = true;
    changed.notify_all();
  };
  const auto waitFor = [&](const auto& condition) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, 10s, condition);
  };

  ASSERT_TRUE(queue.Post([&] {
    {
      const std::lock_guard<std::mutex> lock(mutex);
      firstRanOn = std::this_thread::get_id();
    }
    set(firstStarted);
    waitFor([&] { return released; });
    set(firstEnded);
  }));
  ASSERT_TRUE(queue.Post([] {}));
  const std::vector<Task> tasks = executor->Tasks();
  ASSERT_EQ(tasks.size(), 2u);

  std::thread second([&] {
    tasks[1]();
    set(secondTaskReturned);
  });
  ASSERT_TRUE(waitFor([&] { return secondTaskReturned || firstStarted; }));
  std::thread first([&] {
    tasks[0]();
    const std::lock_guard<std::mutex> lock(mutex);
    firstEndedWhenItsTaskReturned = firstEnded;
    firstTaskReturned = true;
    changed.notify_all();
  });
  const std::thread::id firstTaskThread = first.get_id();
  EXPECT_TRUE(waitFor([&] { return firstTaskReturned || (firstStarted && firstRanOn == firstTaskThread); }));
  set(released);
  first.join();
  second.join();
  EXPECT_TRUE(firstEndedWhenItsTaskReturned);
}

}  // namespace
}  // namespace processcoordination
