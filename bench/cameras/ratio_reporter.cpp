#include "ratio_reporter.hpp"

#include <fmt/format.h>

namespace bench {

std::string peer_of(const std::string& name) {
    if (!name.starts_with("render/")) return {};
    return "copy/" + name.substr(name.rfind('/') + 1);
}

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
        const std::string& name = run.run_name.function_name;
        cpu_seconds_[name] =
            run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        if (const auto cores = run.counters.find("cores"); cores != run.counters.end())
            cores_[name] = cores->second;
    }
}

void RatioReporter::print_summary() const {
    fmt::print("\nRendering CPU per frame, as a multiple of copying one frame of the same size:\n");
    for (const auto& [name, seconds] : cpu_seconds_) {
        const auto peer = cpu_seconds_.find(peer_of(name));
        if (peer == cpu_seconds_.end()) continue;
        fmt::print("  {:<32} {:9.3f} ms  {:8.2f} x copy\n", name, seconds * 1e3,
                   seconds / peer->second);
    }
    fmt::print("\nStreaming at 10 frames per second (render, callback, cache), cores used:\n");
    for (const auto& [name, cores] : cores_) {
        fmt::print("  {:<32} {:9.4f} cores  {:6.1f} % of the {} core budget\n", name, cores,
                   100 * cores / STREAMING_BUDGET_CORES, STREAMING_BUDGET_CORES);
    }
}

}  // namespace bench
