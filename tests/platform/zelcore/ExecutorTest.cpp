#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "zelcore/AsyncThreadedExecutor.h"
#include "zelcore/Gate.h"
#include "zelcore/SyncPoint.h"
#include "zelcore/Trace.h"
#include "zelcore/TraceCapture.h"

namespace zelcore::threads {
namespace {

constexpr std::int32_t kDeadlineMs = 10000;

int PoolThreads() { return std::max(2, static_cast<int>(std::thread::hardware_concurrency())); }

struct Kind {
  const char* name;
  std::function<ExecutorPtr()> make;
};

const Kind kKinds[] = {
    {"Pool", [] { return CreateCPUBoundExecutor(); }},
    {"Unlimited", [] { return CreateSubExecutor(CreateCPUBoundExecutor(), -1); }},
    {"Serial", [] { return CreateSubExecutor(CreateCPUBoundExecutor(), 1); }},
    {"SerialInUnlimited",
     [] { return CreateSubExecutor(CreateSubExecutor(CreateCPUBoundExecutor(), -1), 1); }},
};

void PrintTo(const Kind& kind, std::ostream* out) { *out << kind.name; }

class ExecutorKindTest : public testing::TestWithParam<Kind> {
 protected:
  ExecutorPtr executor = GetParam().make();
};

INSTANTIATE_TEST_SUITE_P(Kinds, ExecutorKindTest, testing::ValuesIn(kKinds),
                         [](const testing::TestParamInfo<Kind>& kind) {
                           return std::string(kind.param.name);
                         });

TEST_P(ExecutorKindTest, RunsATaskPostedToAnExecutorThatNobodyHolds) {
  auto done = std::make_shared<Gate>(false);
  executor->Post([done] { done->Open(); });
  executor.reset();
  EXPECT_TRUE(done->PassThrough(kDeadlineMs));
}

thread_local bool t_insidePost = false;

TEST_P(ExecutorKindTest, NeverRunsATaskOnThePostersStack) {
  std::atomic<int> onPostersStack{0};
  auto postWatched = [&] {
    t_insidePost = true;
    executor->Post([&] { onPostersStack += t_insidePost ? 1 : 0; });
    t_insidePost = false;
  };
  for (int i = 0; i < 20; ++i) postWatched();
  Gate done(false);
  executor->Post([&] {
    for (int i = 0; i < 20; ++i) postWatched();
    executor->Post([&] { done.Open(); });
  });
  ASSERT_TRUE(done.PassThrough(kDeadlineMs));
  executor->Flush();
  EXPECT_EQ(onPostersStack, 0);
}

TEST_P(ExecutorKindTest, FlushReturnsAfterEveryEarlierTaskHasRun) {
  std::atomic<int> ran{0};
  for (int i = 0; i < 200; ++i) {
    executor->Post([&] {
      std::this_thread::yield();
      ++ran;
    });
  }
  executor->Flush();
  EXPECT_EQ(ran, 200);
}

// The calling task holds the only slot of a serial executor, so the tasks queued behind it can only
// run if the call runs them itself.
TEST_P(ExecutorKindTest, DrainAndFlushFromInsideATaskReturnAfterTheEarlierTasks) {
  const bool serial = std::string(GetParam().name).find("Serial") != std::string::npos;
  for (const bool flush : {false, true}) {
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    Gate go(false);
    Gate done(false);
    int startedAfter = -1;
    int finishedAfter = -1;
    executor->Post([&] {
      go.PassThrough(kDeadlineMs);
      if (flush) {
        executor->Flush();
      } else {
        executor->Drain();
      }
      startedAfter = started;
      finishedAfter = finished;
      done.Open();
    });
    for (int i = 0; i < 50; ++i) {
      executor->Post([&] {
        ++started;
        std::this_thread::yield();
        ++finished;
      });
    }
    go.Open();
    ASSERT_TRUE(done.PassThrough(kDeadlineMs)) << "flush " << flush;
    // A worker may have taken a task and not yet begun it when Drain returns, unless the calling
    // task had to run them all itself.
    if (flush || serial) {
      EXPECT_EQ(startedAfter, 50) << "flush " << flush;
      EXPECT_EQ(finishedAfter, 50) << "flush " << flush;
    }
    executor->Flush();
  }
}

TEST_P(ExecutorKindTest, KnowsWhetherTheCurrentThreadRunsOneOfItsTasks) {
  const ExecutorPtr pool = CreateCPUBoundExecutor();
  const ExecutorPtr sibling = CreateSubExecutor(pool, 1);
  bool inExecutor = false;
  bool inPool = false;
  bool inSibling = true;
  Gate done(false);
  executor->Post([&] {
    inExecutor = executor->IsCurrentThreadInExecutor();
    inPool = pool->IsCurrentThreadInExecutor();
    inSibling = sibling->IsCurrentThreadInExecutor();
    done.Open();
  });
  ASSERT_TRUE(done.PassThrough(kDeadlineMs));
  executor->Flush();
  EXPECT_TRUE(inExecutor);
  EXPECT_TRUE(inPool);
  EXPECT_FALSE(inSibling);
  EXPECT_FALSE(executor->IsCurrentThreadInExecutor());
  EXPECT_FALSE(pool->IsCurrentThreadInExecutor());
}

struct NotAnException {
  int code;
};

TEST_P(ExecutorKindTest, TracesWhatATaskThrowsAndGoesOn) {
  debug::TraceCapture capture;
  debug::Trace::Configure("zelcore=0");
  executor->Post([] { throw std::runtime_error("runtime trouble"); });
  executor->Post([] { throw 7; });
  executor->Post([] { throw NotAnException{3}; });
  executor->Post(Task());  // calling an empty task throws boost::bad_function_call
  // More tasks than threads, so that every thread has gone on after a throw.
  std::atomic<int> ran{0};
  for (int i = 0; i < 4 * PoolThreads(); ++i) executor->Post([&] { ++ran; });
  executor->Flush();
  EXPECT_EQ(ran, 4 * PoolThreads());
  EXPECT_EQ(capture.Count("<zelcore> <0> a task threw: runtime trouble"), 1u);
  EXPECT_EQ(capture.Count("<zelcore> <0> a task threw: call to empty boost::function"), 1u);
  EXPECT_EQ(capture.Count("<zelcore> <0> a task threw something that is no std::exception"), 2u);
}

TEST_P(ExecutorKindTest, ReleasingDoesNotWaitForRunningOrQueuedTasks) {
  auto release = std::make_shared<Gate>(false);
  auto started = std::make_shared<Gate>(false);
  auto bothRan = std::make_shared<Gate>(false);
  auto ran = std::make_shared<std::atomic<int>>(0);
  auto count = [=] {
    if (++*ran == 2) bothRan->Open();
  };
  executor->Post([=] {
    started->Open();
    release->PassThrough(kDeadlineMs);
    count();
  });
  executor->Post(count);
  ASSERT_TRUE(started->PassThrough(kDeadlineMs));
  auto released = std::async(std::launch::async, [this] { executor.reset(); });
  EXPECT_EQ(released.wait_for(std::chrono::milliseconds(kDeadlineMs)), std::future_status::ready);
  release->Open();
  EXPECT_TRUE(bothRan->PassThrough(kDeadlineMs));
}

TEST(SubExecutorTest, KeepsPostingOrderWithConcurrencyOne) {
  const ExecutorPtr serial = CreateSubExecutor(CreateSubExecutor(CreateCPUBoundExecutor(), -1), 1);
  std::vector<int> order;  // only touched by the serial executor's tasks, one at a time
  for (int i = 0; i < 1000; ++i) serial->Post([&order, i] { order.push_back(i); });
  serial->Flush();
  ASSERT_EQ(order.size(), 1000u);
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
}

TEST(SubExecutorTest, RunsAsManyTasksAtOnceAsItsConcurrencyAllows) {
  using std::chrono::steady_clock;
  for (const int limit : {1, 2, 3}) {
    const ExecutorPtr executor = CreateSubExecutor(CreateCPUBoundExecutor(), limit);
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    std::atomic<bool> reachedLimit{false};
    Gate allPosted(false);
    for (int i = 0; i < 4 * limit; ++i) {
      executor->Post([&, limit] {
        allPosted.PassThrough(kDeadlineMs);
        const int now = ++running;
        int seen = most;
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        if (now == limit) reachedLimit = true;
        // Hold the slot until the limit has been reached and a little longer: a task let in past
        // the limit shows up meanwhile; with none, the hold only costs time.
        const auto deadline = steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
        while (!reachedLimit && steady_clock::now() < deadline) std::this_thread::yield();
        const auto window = steady_clock::now() + std::chrono::milliseconds(5);
        while (steady_clock::now() < window) std::this_thread::yield();
        --running;
      });
    }
    allPosted.Open();
    executor->Flush();
    EXPECT_TRUE(reachedLimit) << limit;
    EXPECT_EQ(most, limit) << limit;
  }
}

// Each serial executor's one slot is held by a task that flushes the other, with a task queued
// behind each: neither queued task can start before the flushes return.
TEST(SubExecutorTest, SerialExecutorsWhoseTasksFlushEachOtherDoNotHang) {
  const ExecutorPtr pool = CreateCPUBoundExecutor();
  const ExecutorPtr first = CreateSubExecutor(pool, 1), second = CreateSubExecutor(pool, 1);
  SyncPoint bothRunning(2);
  Gate queued(false);
  std::atomic<int> done{0};
  const auto flushing = [&](const ExecutorPtr& other) {
    return [&, other] {
      bothRunning.Wait();
      queued.PassThrough(kDeadlineMs);
      other->Flush();
      ++done;
    };
  };
  first->Post(flushing(second));
  second->Post(flushing(first));
  first->Post([&] { ++done; });
  second->Post([&] { ++done; });
  queued.Open();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
  while (done < 4 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(done, 4) << "the flushes wait for each other";
}

TEST(SubExecutorTest, RejectsAMissingParentAndAConcurrencyOfNoThread) {
  EXPECT_THROW(CreateSubExecutor(ExecutorPtr(), 1), std::invalid_argument);
  for (const int limit : {0, -2, -100}) {
    EXPECT_THROW(CreateSubExecutor(CreateCPUBoundExecutor(), limit), std::invalid_argument) << limit;
  }
}

// One more party than the pool has threads, posted at once: the last can only come once a thread
// has been added while every other one waits in a task.
TEST(ThreadPoolTest, LaterTasksRunWhileEveryThreadIsBlockedInATask) {
  const ExecutorPtr shared = CreateSubExecutor(CreateCPUBoundExecutor(), -1);
  struct Meeting {
    explicit Meeting(int n) : parties(n), point(n) {}
    const int parties;
    SyncPoint point;
    std::atomic<int> met{0};
    Gate allMet{false};
  };
  // Held by the tasks, which stay blocked if the pool never grows.
  auto meeting = std::make_shared<Meeting>(PoolThreads() + 1);
  for (int i = 0; i < meeting->parties; ++i) {
    shared->Post([meeting] {
      meeting->point.Wait();
      if (++meeting->met == meeting->parties) meeting->allMet.Open();
    });
  }
  EXPECT_TRUE(meeting->allMet.PassThrough(kDeadlineMs));
}

// The ids of this process's threads now.
std::set<pid_t> ThreadsOfThisProcess() {
  std::set<pid_t> threads;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
       it.increment(error)) {
    threads.insert(static_cast<pid_t>(std::stol(it->path().filename().string())));
  }
  return threads;
}

// Workers that went idle together, when there was one too many, do not all leave: the pool keeps
// its base count. An earlier test may have left extra workers that have not left yet, so the test
// counts the pool's own threads, not the process's: tasks that each hold a worker, posted one at a
// time until one runs on a thread that the pool added for it, have then met every worker. This
// takes the 10 s after which an extra worker leaves.
TEST(ThreadPoolTest, ExtraWorkersLeaveButTheBaseCountStays) {
  const ExecutorPtr pool = CreateCPUBoundExecutor();
  const std::set<pid_t> before = ThreadsOfThisProcess();
  auto release = std::make_shared<Gate>(false);
  // Opened however the loop below ends, so that no worker stays held.
  const std::unique_ptr<Gate, void (*)(Gate*)> opener(release.get(), [](Gate* gate) { gate->Open(); });
  std::set<pid_t> workers;
  for (pid_t worker = 0; worker == 0 || before.count(worker) != 0;) {
    ASSERT_LT(workers.size(), 1024u) << "the pool never grew";
    auto where = std::make_shared<std::promise<pid_t>>();
    pool->Post([where, release] {
      where->set_value(::gettid());
      release->PassThrough(-1);
    });
    auto ranOn = where->get_future();
    ASSERT_EQ(ranOn.wait_for(std::chrono::milliseconds(kDeadlineMs)), std::future_status::ready);
    worker = ranOn.get();
    workers.insert(worker);
  }
  release->Open();
  pool->Flush();
  // The pool's threads: those that ran a task above, and any it made meanwhile without a task.
  const auto poolThreads = [&] {
    int count = 0;
    for (const pid_t thread : ThreadsOfThisProcess()) {
      if (workers.count(thread) != 0 || before.count(thread) == 0) ++count;
    }
    return count;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (poolThreads() > PoolThreads() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_LE(poolThreads(), PoolThreads()) << "the extra workers did not leave";
  // The others went idle within moments of the one that left first: they are past their time too.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(poolThreads(), PoolThreads()) << "workers of the base count left";
}

TEST(ThreadPoolTest, FlushFromEveryThreadOfThePoolAtOnceReturns) {
  for (const bool viaSubExecutor : {false, true}) {
    const ExecutorPtr pool = CreateCPUBoundExecutor();
    const ExecutorPtr executor = viaSubExecutor ? CreateSubExecutor(pool, -1) : pool;
    const int threads = PoolThreads();
    SyncPoint allBusy(threads);
    std::atomic<int> posted{0};
    std::atomic<int> flushed{0};
    Gate done(false);
    for (int i = 0; i < threads; ++i) {
      executor->Post([&] {
        allBusy.Wait();
        executor->Post([&] { ++posted; });
        executor->Flush();
        if (++flushed == threads) done.Open();
      });
    }
    ASSERT_TRUE(done.PassThrough(kDeadlineMs)) << viaSubExecutor;
    EXPECT_EQ(posted, threads) << viaSubExecutor;
  }
}

// Tasks that come one at a time go to the worker that went idle last, not around the pool.
TEST(ThreadPoolTest, TasksThatComeOneAtATimeStayOnTheSameFewThreads) {
  if (PoolThreads() < 3) GTEST_SKIP() << "two workers run every task anyway";
  const ExecutorPtr pool = CreateCPUBoundExecutor();
  constexpr int kTasks = 100;
  std::map<std::thread::id, int> ran;
  for (int i = 0; i < kTasks; ++i) {
    std::promise<std::thread::id> where;
    pool->Post([&where] { where.set_value(std::this_thread::get_id()); });
    auto ranOn = where.get_future();
    ASSERT_EQ(ranOn.wait_for(std::chrono::milliseconds(kDeadlineMs)), std::future_status::ready);
    ++ran[ranOn.get()];
    // One at a time: the worker has gone idle again before the next task comes, also on a
    // machine so busy that it is not scheduled at once after its task.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::vector<int> counts;
  for (const auto& [thread, count] : ran) counts.push_back(count);
  std::sort(counts.rbegin(), counts.rend());
  // The worker that ran a task may not be idle yet when the next one comes, so two may share.
  const int busiestTwo = counts[0] + (counts.size() > 1 ? counts[1] : 0);
  EXPECT_GE(busiestTwo, kTasks * 3 / 4) << ran.size() << " threads ran the tasks";
}

// Tasks that come in a quick stream may find a worker still looking for them, and every one runs;
// once the stream ends, the pool stops looking and costs no CPU.
TEST(ThreadPoolTest, AStreamOfTasksAllRunAndThePoolIsQuietAfterIt) {
  const ExecutorPtr pool = CreateCPUBoundExecutor();
  constexpr int kTasks = 2000;
  std::atomic<int> ran{0};
  for (int i = 0; i < kTasks; ++i) {
    pool->Post([&ran] { ran.fetch_add(1); });
    // Gaps shorter and longer than a worker looks for the next task.
    std::this_thread::sleep_for(std::chrono::microseconds(i % 7 == 0 ? 900 : 50));
  }
  pool->Flush();
  EXPECT_EQ(ran.load(), kTasks);

  const auto cpu = [] {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
  };
  const auto before = cpu();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // A worker that kept looking would spend most of this; one last look costs under a millisecond.
  EXPECT_LT(cpu() - before, std::chrono::milliseconds(30));
}

// A task that waits for another in a way of its own, marked by ScopedTaskWait, is not waited for
// by that other task's Flush.
TEST(ScopedTaskWaitTest, AFlushInsideATaskDoesNotWaitForATaskThatWaitsForIt) {
  for (const bool viaSubExecutor : {false, true}) {
    const ExecutorPtr pool = CreateCPUBoundExecutor();
    const ExecutorPtr executor = viaSubExecutor ? CreateSubExecutor(pool, -1) : pool;
    Gate waiting(false), flushed(false), done(false);
    executor->Post([&] {
      const ScopedTaskWait mark;
      waiting.Open();
      flushed.PassThrough(-1);
      done.Open();
    });
    executor->Post([&] {
      waiting.PassThrough(-1);
      executor->Flush();  // the first task is earlier and still runs
      flushed.Open();
    });
    ASSERT_TRUE(done.PassThrough(kDeadlineMs)) << viaSubExecutor;
  }
  const ScopedTaskWait outsideEveryTask;  // does nothing
}

std::uint64_t AddressSpaceOfThisProcess() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}

// The pool is first asked for while the process has room for the stack of one more thread, and no
// more: it is made all the same, with fewer threads, and has as many as work needs once threads can
// be had again.
TEST(ThreadPoolDeathTest, IsMadeWhenOnlyOneThreadCanBeStartedAndGrowsLater) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's runtime takes address space of its own for each thread";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        pthread_attr_t defaults;
        std::size_t stack = 0;
        if (pthread_getattr_default_np(&defaults) != 0 || pthread_attr_getstacksize(&defaults, &stack) != 0) {
          std::exit(3);
        }
        rlimit before{};
        getrlimit(RLIMIT_AS, &before);
        rlimit scarce = before;
        scarce.rlim_cur = AddressSpaceOfThisProcess() + stack + stack / 2;
        if (setrlimit(RLIMIT_AS, &scarce) != 0) std::exit(3);
        ExecutorPtr pool;
        try {
          pool = CreateCPUBoundExecutor();
        } catch (const std::system_error&) {
          std::exit(1);
        }
        setrlimit(RLIMIT_AS, &before);
        auto meeting = std::make_shared<SyncPoint>(PoolThreads() + 1);
        auto allMet = std::make_shared<Gate>(false);
        auto met = std::make_shared<std::atomic<int>>(0);
        for (int i = 0; i < PoolThreads() + 1; ++i) {
          pool->Post([=] {
            meeting->Wait();
            if (++*met == PoolThreads() + 1) allMet->Open();
          });
        }
        std::exit(allMet->PassThrough(kDeadlineMs) ? 0 : 2);
      },
      testing::ExitedWithCode(0), "");
}

TEST(ThreadPoolDeathTest, TheProcessMayExitWhileTasksRunOrWait) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const ExecutorPtr shared = CreateSubExecutor(CreateCPUBoundExecutor(), -1);
        auto never = std::make_shared<Gate>(false);
        auto allBlocked = std::make_shared<SyncPoint>(PoolThreads() + 1);
        for (int i = 0; i < PoolThreads(); ++i) {
          shared->Post([=] {
            allBlocked->Wait();
            never->PassThrough(-1);
          });
        }
        for (int i = 0; i < 100; ++i) shared->Post([=] { never->PassThrough(-1); });
        allBlocked->Wait();
        std::exit(3);
      },
      testing::ExitedWithCode(3), "");
}

}  // namespace
}  // namespace zelcore::threads
