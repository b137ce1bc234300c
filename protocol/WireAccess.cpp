/*
 * Checks a value's presence and kind before copying it out as its concrete class. The four getters
 * differ only in the class and type id they pass to Instance.
 */
#include "protocol/WireAccess.h"

#include "protocol/WireExceptions.h"

namespace {

template <typename T>
T Instance(const WireValue* value, int type) {
  if (!value) throw Halcor::not_found_exception("Cannot obtain an instance from a NULL");
  if (value->TypeId() != type) {
    throw Halcor::type_mismatch_exception("Cannot obtain an instance from an incompatible type");
  }
  // The cast is unchecked, so each getter must pair a class with the very id its TypeId returns.
  return *static_cast<const T*>(value);
}

}  // namespace

WireString GetStringInstance(const WireValue* value) { return Instance<WireString>(value, WireValue::kString); }
WireLong GetLongInstance(const WireValue* value) { return Instance<WireLong>(value, WireValue::kLong); }
WireMap GetMapInstance(const WireValue* value) { return Instance<WireMap>(value, WireValue::kMap); }
WireList GetListInstance(const WireValue* value) { return Instance<WireList>(value, WireValue::kList); }
