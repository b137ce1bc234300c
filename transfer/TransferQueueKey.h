#pragma once
// One friend's queue of one kind. User ids compare byte for byte, as the
// service compares them: "bob" and "Bob" are two friends.
#include <string>
#include <tuple>

struct TransferQueueKey {
  std::string user;
  int kind = 0;  // kTransferKindAlbumItem or kTransferKindFile (other values in thread requests)

  friend bool operator==(const TransferQueueKey& a, const TransferQueueKey& b) {
    return a.kind == b.kind && a.user == b.user;
  }
};

// The order of every map keyed by a queue key: by user, then by kind.
struct TransferQueueKeyLess {
  bool operator()(const TransferQueueKey& a, const TransferQueueKey& b) const {
    return std::tie(a.user, a.kind) < std::tie(b.user, b.kind);
  }
};
