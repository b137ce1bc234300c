#pragma once
// The text of each friend's part of the whole downloads and uploads lists,
// kept from one whole list to the next: a friend whose rows have not
// changed since (the history's stamp for it is the same) is copied, not
// built again. A page reads a list whole when it opens or after a failed
// poll; over a long history, few friends have moved in between.
//
// Lock: its own, taken neither under a lock of the history nor around one.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "platform/Mutex.h"

class TransferListCache {
 public:
  struct Part {
    std::uint64_t stamp = 0;  // the history's stamp of the friend when the text was built
    std::shared_ptr<const std::string> text;
  };
  using Parts = std::unordered_map<std::string, Part>;  // by user id

  // The direction's parts as they are now (a copy: the texts are shared).
  Parts Take(int up) const;
  // Replaces the direction's parts: those of friends gone from the list go.
  void Keep(int up, Parts parts);

 private:
  mutable Mutex m_mutex;
  std::array<Parts, 2> m_parts GUARDED_BY(m_mutex);  // downloads, uploads
};
