// A call and its floor timed in turns within one run: a batch of floors, then a batch of
// calls, over and over. On a shared machine the two then meet the same moments, where the
// separate runs of each meet different ones, so the ratio of a pair of batches moves far
// less from run to run than the ratio of two separate runs' times.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

#include <benchmark/benchmark.h>

namespace benchturns {

inline double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Each iteration of state is one pair of batches of batch steps each. Reports the median of
// the pairs' ratios as "ratio", and the medians of a call's and a floor's time in
// nanoseconds as "call_ns" and "floor_ns".
template <typename Call, typename Floor>
void TimeInTurns(benchmark::State& state, int batch, Call& call, Floor& floor) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> ratios;
  std::vector<double> calls;
  std::vector<double> floors;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < batch; ++i) floor();
    const Clock::time_point middle = Clock::now();
    for (int i = 0; i < batch; ++i) call();
    const Clock::time_point end = Clock::now();
    const double floorNs = std::chrono::duration<double, std::nano>(middle - start).count();
    const double callNs = std::chrono::duration<double, std::nano>(end - middle).count();
    if (floorNs <= 0) continue;
    ratios.push_back(callNs / floorNs);
    calls.push_back(callNs / batch);
    floors.push_back(floorNs / batch);
  }
  state.counters["ratio"] = Median(ratios);
  state.counters["call_ns"] = Median(calls);
  state.counters["floor_ns"] = Median(floors);
}

}  // namespace benchturns
