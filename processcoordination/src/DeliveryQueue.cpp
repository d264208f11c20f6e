#include "DeliveryQueue.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace processcoordination {

using zelcore::threads::Task;

struct DeliveryQueue::State {
  std::mutex mutex;  // guards everything below
  std::condition_variable finished;
  std::map<std::uint64_t, Task> queued;  // by the number each was posted under
  std::uint64_t posted = 0;
  int running = 0;
  bool closed = false;

  void Run(std::uint64_t number);

  // The queues whose deliveries run on this thread, innermost last: a Close called from inside one
  // does not wait for it.
  static thread_local std::vector<const State*> runningHere;
};

thread_local std::vector<const DeliveryQueue::State*> DeliveryQueue::State::runningHere;

void DeliveryQueue::State::Run(std::uint64_t number) {
  Task delivery;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    const auto found = queued.find(number);
    if (closed || found == queued.end()) return;
    delivery.swap(found->second);
    queued.erase(found);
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
  std::uint64_t number = 0;
  {
    const std::lock_guard<std::mutex> lock(mState->mutex);
    if (mState->closed) return false;
    number = ++mState->posted;
    mState->queued.emplace(number, delivery);
  }
  // Each runner runs its own delivery, never another's: a flush of the executor that has seen a
  // runner return has then seen its delivery end. A runner taking the oldest instead could leave
  // its own to a runner that started later, which a flush does not wait for.
  mExecutor->Post([state = mState, number] { state->Run(number); }, 0);
  return true;
}

void DeliveryQueue::Close() {
  const auto here = std::count(State::runningHere.begin(), State::runningHere.end(), mState.get());
  // A delivery waited for may be flushing the executor, which must not wait for the caller's task
  // in turn.
  const zelcore::threads::ScopedTaskWait waiting;
  std::map<std::uint64_t, Task> dropped;
  {
    std::unique_lock<std::mutex> lock(mState->mutex);
    mState->closed = true;
    dropped.swap(mState->queued);
    mState->finished.wait(lock, [&] { return mState->running == here; });
  }
  // `dropped` goes here, outside the lock: releasing a reference may tell the broker.
}

}  // namespace processcoordination
