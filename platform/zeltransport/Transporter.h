#pragma once

#include <boost/shared_ptr.hpp>

#include "zelcore/AsyncThreadedExecutor.h"
#include "zelcore/Export.h"

namespace zeltransport {

/// What every transport is: something that opens sessions and serves a given executor.
class ZEL_API Transporter {
 public:
  virtual ~Transporter();

  /// The executor the transport was made with.
  virtual zelcore::threads::ExecutorPtr GetExecutor() const = 0;
};

}  // namespace zeltransport
