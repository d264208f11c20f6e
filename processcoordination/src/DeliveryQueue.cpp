#include "DeliveryQueue.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace processcoordination {

using zelcore::threads::Task;

struct DeliveryQueue::State {
  std::mutex mutex;  // guards everything below
  std::condition_variable finished;
  std::deque<Task> queued;
  int running = 0;
  bool closed = false;

  void RunOldest();

  // The queues whose deliveries run on this thread, innermost last: a Close called from inside one
  // does not wait for it.
  static thread_local std::vector<const State*> runningHere;
};

thread_local std::vector<const DeliveryQueue::State*> DeliveryQueue::State::runningHere;

void DeliveryQueue::State::RunOldest() {
  Task delivery;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    if (closed || queued.empty()) return;
    delivery.swap(queued.front());
    queued.pop_front();
    ++running;
  }
  // Counts the delivery out also when it throws (the executor traces that); what it captured goes
  // before, so that Close returns only after the host's objects in it are released.
  struct Finish {
    State& state;
    Task& delivery;
    ~Finish() {
      delivery.clear();
      runningHere.pop_back();
      const std::lock_guard<std::mutex> lock(state.mutex);
      --state.running;
      state.finished.notify_all();
    }
  };
  runningHere.push_back(this);
  const Finish finish{*this, delivery};
  delivery();
}

DeliveryQueue::DeliveryQueue(zelcore::threads::ExecutorPtr executor)
    : mExecutor(std::move(executor)), mState(boost::make_shared<State>()) {}

bool DeliveryQueue::Post(const Task& delivery) {
  {
    const std::lock_guard<std::mutex> lock(mState->mutex);
    if (mState->closed) return false;
    mState->queued.push_back(delivery);
  }
  // Each runner starts the oldest delivery, so they start in posting order.
  mExecutor->Post([state = mState] { state->RunOldest(); }, 0);
  return true;
}

void DeliveryQueue::Close() {
  const auto here = std::count(State::runningHere.begin(), State::runningHere.end(), mState.get());
  // A delivery waited for may be flushing the executor, which must not wait for the caller's task
  // in turn.
  const zelcore::threads::ScopedTaskWait waiting;
  std::deque<Task> dropped;
  {
    std::unique_lock<std::mutex> lock(mState->mutex);
    mState->closed = true;
    dropped.swap(mState->queued);
    mState->finished.wait(lock, [&] { return mState->running == here; });
  }
  // `dropped` goes here, outside the lock: releasing a reference may tell the broker.
}

}  // namespace processcoordination
