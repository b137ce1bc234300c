#pragma once
// Typed copies of a value that may be null: the result of Message::Find or a
// list element. Null throws not_found_exception, another kind type_mismatch_exception.
#include "protocol/WireList.h"
#include "protocol/WireLong.h"
#include "protocol/WireMap.h"
#include "protocol/WireString.h"

WireString GetStringInstance(const WireValue* value);
WireLong GetLongInstance(const WireValue* value);
WireMap GetMapInstance(const WireValue* value);
WireList GetListInstance(const WireValue* value);

inline WireString GetStringInstance(const WireValuePtr& value) { return GetStringInstance(value.get()); }
inline WireLong GetLongInstance(const WireValuePtr& value) { return GetLongInstance(value.get()); }
inline WireMap GetMapInstance(const WireValuePtr& value) { return GetMapInstance(value.get()); }
inline WireList GetListInstance(const WireValuePtr& value) { return GetListInstance(value.get()); }
