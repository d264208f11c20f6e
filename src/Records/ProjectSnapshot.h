#pragma once

#include "orvella/ProjectInfo.h"
#include "orvella/SourceInfo.h"

namespace orvella::projectprotocol {

/// A project together with the description of one of its sources.
struct ProjectSnapshot {
  ProjectInfo project;
  SourceInfo source;
};

}  // namespace orvella::projectprotocol
