#include "Wire/MediaConverters.h"

#include <limits>

namespace orvella {

using zelcore::serialization::MakeObject;
using zelmediatypes::AudioChannelDescription;
using zelmediatypes::FrameRate;
using zelmediatypes::PixelAspectRatio;
using zelmediatypes::PixelFormat;

Value WireFormat<Point>::Write(const Point& value) {
  Value object = MakeObject();
  AddToObject(object, "x", value.x);
  AddToObject(object, "y", value.y);
  return object;
}
Point WireFormat<Point>::Read(const Value& value) {
  const Object& members = wire::AsObject(value);
  return Point{GetLongPropertyInMap(members, "x"), GetLongPropertyInMap(members, "y")};
}

Value WireFormat<Rect>::Write(const Rect& value) {
  Value object = MakeObject();
  AddToObject(object, "topleft", value.TopLeft());
  AddToObject(object, "size", value.Size());
  return object;
}
Rect WireFormat<Rect>::Read(const Value& value) {
  const Object& members = wire::AsObject(value);
  return Rect::FromPoints(GetPointPropertyInMap(members, "topleft"), GetPointPropertyInMap(members, "size"));
}

Value WireFormat<PixelFormat>::Write(const PixelFormat& value) {
  Value object = MakeObject();
  AddToObject(object, "fourcc", value.GetFourCC());
  AddToObject(object, "properties", value.GetProperties());
  return object;
}
PixelFormat WireFormat<PixelFormat>::Read(const Value& value) {
  const Object& members = wire::AsObject(value);
  return PixelFormat(GetULongPropertyInMap(members, "fourcc"),
                     GetPixelFormatPropertiesPropertyInMap(members, "properties"));
}

Value WireFormat<FrameRate>::Write(const FrameRate& value) {
  Value object = MakeObject();
  AddToObject(object, "ticksperframe", value.GetTicksPerFrame());
  return object;
}
FrameRate WireFormat<FrameRate>::Read(const Value& value) {
  return FrameRate(GetInt64PropertyInMap(wire::AsObject(value), "ticksperframe"));
}
FrameRate WireFormat<FrameRate>::Default() { return FrameRate(std::numeric_limits<std::int64_t>::max()); }

Value WireFormat<PixelAspectRatio>::Write(const PixelAspectRatio& value) {
  Value object = MakeObject();
  AddToObject(object, "numerator", value.GetNumerator());
  AddToObject(object, "denominator", value.GetDenominator());
  return object;
}
PixelAspectRatio WireFormat<PixelAspectRatio>::Read(const Value& value) {
  const Object& members = wire::AsObject(value);
  return PixelAspectRatio(GetULongPropertyInMap(members, "numerator"),
                          GetULongPropertyInMap(members, "denominator"));
}

Value WireFormat<AudioChannelDescription>::Write(const AudioChannelDescription& value) {
  Value object = MakeObject();
  AddToObject(object, "channellabel", value.GetChannelLabel());
  return object;
}
AudioChannelDescription WireFormat<AudioChannelDescription>::Read(const Value& value) {
  return AudioChannelDescription(GetLongPropertyInMap(wire::AsObject(value), "channellabel"));
}

}  // namespace orvella
