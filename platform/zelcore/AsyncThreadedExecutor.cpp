#include "zelcore/AsyncThreadedExecutor.h"

#include <boost/make_shared.hpp>
#include <stdexcept>

#include "zelcore/SubExecutor.h"
#include "zelcore/ThreadPool.h"

namespace zelcore::threads {

AsyncThreadedExecutor::~AsyncThreadedExecutor() = default;

ExecutorPtr CreateCPUBoundExecutor() {
  // The pool is never destroyed, so its owners share a pointer that deletes nothing; the pointer
  // object is never destroyed either, so no static destructor runs for it at exit.
  static const ExecutorPtr* const pool =
      new ExecutorPtr(&ThreadPool::Instance(), [](AsyncThreadedExecutor*) {});
  return *pool;
}

ExecutorPtr CreateSubExecutor(const ExecutorPtr& parent, int maxConcurrency) {
  if (!parent) throw std::invalid_argument("CreateSubExecutor: no parent executor");
  if (maxConcurrency == 0 || maxConcurrency < -1) {
    throw std::invalid_argument("CreateSubExecutor: maxConcurrency must be -1 or at least 1");
  }
  return boost::make_shared<SubExecutor>(parent, maxConcurrency);
}

}  // namespace zelcore::threads
