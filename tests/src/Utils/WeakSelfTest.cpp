#include <gtest/gtest.h>

#include <boost/function.hpp>
#include <boost/make_shared.hpp>

#include "Utils/WeakSelf.h"

namespace {

using orvella::utils::WeakSelf;

struct Counter {
  explicit Counter(bool* destroyedFlag = nullptr) : destroyed(destroyedFlag) {}
  Counter(const Counter& other) : mSelf(other.mSelf), destroyed(nullptr) {}
  ~Counter() {
    mSelf.Close();
    if (destroyed != nullptr) *destroyed = true;
  }

  static boost::shared_ptr<Counter> Create(bool* destroyed = nullptr) {
    auto created = boost::make_shared<Counter>(destroyed);
    created->mSelf.Init(created);
    return created;
  }

  boost::function<void(int)> AddHandler() {
    return mSelf.Bind([](Counter& self, int amount) { self.total += amount; });
  }

  WeakSelf<Counter> mSelf;
  bool* destroyed;
  int total = 0;
};

TEST(WeakSelfTest, RunsTheStepOnlyWhileTheObjectLivesAndIsOpen) {
  auto counter = Counter::Create();
  const auto add = counter->AddHandler();
  add(2);
  EXPECT_EQ(counter->total, 2);

  counter->mSelf.Close();
  add(3);
  EXPECT_EQ(counter->total, 2);
  EXPECT_FALSE(counter->mSelf.Lock());

  auto other = Counter::Create();
  const auto addToOther = other->AddHandler();
  other.reset();
  addToOther(1);  // the object is gone: nothing is touched
}

TEST(WeakSelfTest, ObjectReleasedInsideTheStepDiesWhenTheStepReturns) {
  bool destroyed = false;
  auto counter = Counter::Create(&destroyed);
  bool aliveAfterRelease = false;
  const boost::function<void()> releaseInside =
      counter->mSelf.Bind([&counter, &destroyed, &aliveAfterRelease](Counter& self) {
        counter.reset();
        aliveAfterRelease = !destroyed;
        self.total = 7;  // still safe to touch
      });
  releaseInside();
  EXPECT_TRUE(aliveAfterRelease);
  EXPECT_TRUE(destroyed);
}

TEST(WeakSelfTest, CopyGetsAReferenceAndAFlagOfItsOwn) {
  auto original = Counter::Create();
  auto copy = boost::make_shared<Counter>(*original);
  EXPECT_FALSE(copy->mSelf.Lock());  // not initialised yet: not the original's
  copy->mSelf.Init(copy);
  original->mSelf.Close();
  EXPECT_TRUE(copy->mSelf.Lock());
  EXPECT_EQ(copy->mSelf.Lock().get(), copy.get());
}

}  // namespace
