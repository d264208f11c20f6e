#pragma once

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <utility>

namespace orvella {

/// An object that a request creates before it is sent and hands to the host when the reply comes:
/// the request's two steps share the one holder, so the object dies with the failure step, with
/// the request when neither step runs, or with the holder when the call was never sent. Not
/// synchronised: a request's steps run one after the other.
template <typename T>
class PendingObject {
 public:
  explicit PendingObject(boost::shared_ptr<T> object)
      : mHolder(boost::make_shared<boost::shared_ptr<T>>(std::move(object))) {}

  /// The object, still pending.
  T& operator*() const { return **mHolder; }
  T* operator->() const { return mHolder->get(); }

  /// Hands the object over; the holder is empty afterwards.
  boost::shared_ptr<T> Take() const { return std::exchange(*mHolder, boost::shared_ptr<T>()); }
  /// Destroys the object now.
  void Drop() const { mHolder->reset(); }

 private:
  boost::shared_ptr<boost::shared_ptr<T>> mHolder;
};

}  // namespace orvella
