#include "protocol/WireMap.h"

// Same name, same number of fields and the very same value objects in the
// same order; field names are not compared.
bool WireMap::Equals(const WireValue* other) const {
  if (!other || other->TypeId() != kMap) return false;
  const Message& mine = m_message;
  const Message& theirs = static_cast<const WireMap*>(other)->m_message;
  if (mine.GetName() != theirs.GetName()) return false;
  if (mine.GetFields().size() != theirs.GetFields().size()) return false;
  auto a = mine.GetFields().begin();
  auto b = theirs.GetFields().begin();
  for (; a != mine.GetFields().end(); ++a, ++b) {
    if (a->second != b->second) return false;
  }
  return true;
}
