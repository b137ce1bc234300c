// Encode and decode MB/s of a 512 KiB message of nested values, beside a
// memcpy of the same bytes as the baseline.
#include <benchmark/benchmark.h>

#include <cstring>

#include "protocol/Message.h"
#include "protocol/WireCodec.h"
#include "protocol/WireList.h"
#include "protocol/WireMap.h"

namespace {

// A contact list of entries with texts, numbers and nested group lists,
// grown until its encoding reaches 512 KiB.
const WireMap& SampleMessage() {
  // Built once, on the first call, and shared by the benchmarks. Each of them calls SampleMessage
  // before its timed loop, so building the sample is in no figure.
  static const WireMap sample = [] {
    Message message("contact_list");
    auto contacts = std::make_shared<WireList>();
    int i = 0;
    for (;;) {
      Message entry("user" + std::to_string(i));
      entry.SetString("nickname", "Friend number " + std::to_string(i));
      entry.SetLong("auth_status", 1);
      entry.SetLong("online_status", i % 2);
      entry.SetString("uuid", "6F9619FF-8B86-D011-B42D-00C04FC964FF");
      // The length runs from 200 to 249 and starts over: entry 49 gets 249 characters, entry 50
      // gets 200 again.
      entry.SetString("profile", std::string(200 + i % 50, 'p'));
      auto groups = std::make_shared<WireList>();
      for (int g = 0; g < 3; ++g) AppendStringToList(*groups, WireString("group" + std::to_string(g)));
      entry.SetValue("groups", groups);
      AppendMessageToList(*contacts, WireMap(entry));
      ++i;
      // The size test encodes the whole message, so it runs once in 64 entries. The sample
      // therefore ends on a multiple of 64 and can pass 512 KiB by part of a batch.
      if (i % 64 == 0) {
        message.SetValue("contacts", contacts);
        if (WireMap(message).Serialize().size() >= 512 * 1024) break;
      }
    }
    return WireMap(message);
  }();
  return sample;
}

void BM_Encode(benchmark::State& state) {
  const WireMap& message = SampleMessage();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string encoded = message.Serialize();
    // The sample does not change, so the length of the last round stands for each round in the
    // total below.
    bytes = encoded.size();
    benchmark::DoNotOptimize(encoded.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_Decode(benchmark::State& state) {
  std::string encoded = SampleMessage().Serialize();
  for (auto _ : state) {
    auto decoded = deserialize_message(encoded);
    // Keeps the optimizer from dropping the decoding as unused. The result goes out of scope
    // inside the loop, so giving it up is timed too.
    benchmark::DoNotOptimize(decoded.get());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * encoded.size()));
}

void BM_MemcpyBaseline(benchmark::State& state) {
  std::string encoded = SampleMessage().Serialize();
  // Allocated before the loop, so the baseline times the copy alone, while BM_Encode makes a new
  // string each round.
  std::string copy(encoded.size(), '\0');
  for (auto _ : state) {
    std::memcpy(copy.data(), encoded.data(), encoded.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * encoded.size()));
}

BENCHMARK(BM_Encode);
BENCHMARK(BM_Decode);
BENCHMARK(BM_MemcpyBaseline);

}  // namespace

BENCHMARK_MAIN();
