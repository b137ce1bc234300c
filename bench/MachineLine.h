#pragma once
// The machine a benchmark ran on, printed beside its figures: ratios taken
// on a busy machine say less, so every run says how busy it was.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace bench {

// "N cores, load A B C" (the 1, 5 and 15 minute load averages).
inline std::string MachineLine() {
  double loads[3] = {};
  getloadavg(loads, 3);
  char text[96];
  std::snprintf(text, sizeof text, "%u cores, load %.2f %.2f %.2f", std::thread::hardware_concurrency(), loads[0],
                loads[1], loads[2]);
  return text;
}

}  // namespace bench
