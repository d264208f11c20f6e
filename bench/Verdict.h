#pragma once

#include <algorithm>
#include <cstdio>
#include <vector>

/// What both benchmarks print: each figure beside its floor and their ratio, judged against its
/// rule unless the run only reports (--brief).
namespace bench {

inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

struct Verdict {
  bool judge;
  bool missed = false;
  void Report(const char* figure, double value, const char* unit, double floor, const char* floorName,
              double ratio, const char* rule, bool ok) {
    std::printf("%-34s %12.2f %-8s %-26s %12.2f   ratio %6.2f   %-14s %s\n", figure, value, unit, floorName,
                floor, ratio, rule, judge ? (ok ? "ok" : "MISS") : "");
    std::fflush(stdout);
    if (!ok) missed = true;
  }
};

}  // namespace bench
