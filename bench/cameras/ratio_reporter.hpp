#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>

namespace bench {

// The console report, followed by each benchmark's CPU time per iteration as a ratio to its
// peer (a benchmark measured in the same run), and by the streaming benchmarks' share of
// their CPU budget.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override;
    void print_summary() const;

  private:
    std::map<std::string, double> cpu_seconds_;
    std::map<std::string, double> cores_;
};

// The peer a benchmark is compared with: "copy/<size>" for "render/<change>/<size>".
std::string peer_of(const std::string& name);

inline constexpr double STREAMING_BUDGET_CORES = 0.1;

}  // namespace bench
