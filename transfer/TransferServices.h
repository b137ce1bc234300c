#pragma once
// What a transfer session works with: the queue and status recording, the
// client's answers, the running keys and their bandwidth. Owned by whoever
// starts the threads; each outlives every thread started with it.
class TransferManager;
class TransferThreadHost;
class TransferRates;

struct TransferServices {
  TransferManager& manager;
  TransferThreadHost& host;
  TransferRates& rates;
};
