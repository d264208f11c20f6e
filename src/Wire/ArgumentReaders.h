#pragma once

#include "Wire/BasicConverters.h"
#include "Wire/SourceInfoConverters.h"
#include "zelmarshal/ArgumentReader.h"

/// How the handlers the library serves read a File or a SourceInfo argument. A value of the wrong
/// kind, also deep inside a description, and a time with a zero "scale" raise the readers' errors,
/// which the RPC layer answers with -10004 naming the whole argument.
template <>
struct zelmarshal::ArgumentReader<zelcore::filesupport::File> {
  static zelcore::filesupport::File Read(const zelcore::serialization::Value& value) {
    return orvella::AnyToFile(value);
  }
};

template <>
struct zelmarshal::ArgumentReader<orvella::SourceInfo> {
  static orvella::SourceInfo Read(const zelcore::serialization::Value& value) {
    return orvella::AnyToSourceInfo(value);
  }
};
