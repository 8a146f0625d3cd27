// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/batch.h"

#include <optional>

namespace tallowick {

// Turns the targets into probe requests, lets getAll run them on the calling thread, and puts
// completions back in target order by parking each result at its index and judging it once no
// earlier one is outstanding.
bool runBatch(HttpProbe& probe, const std::vector<Target>& targets, double slowThreshold, std::stop_token stop,
              ProbeBounds bounds, const std::function<void(CheckResult&&)>& report,
              const std::function<bool(const Target&)>& freshConnection) {
    std::vector<ProbeRequest> requests;
    requests.reserve(targets.size());
    for (const Target& target : targets)
        requests.push_back({target.url, target.expectedText, target.unexpectedText,
                            freshConnection && freshConnection(target)});
    // Ended exchanges wait here until every target before them has ended.
    std::vector<std::optional<ProbeResult>> ended(targets.size());
    std::size_t reported = 0;
    probe.getAll(
        requests, stop,
        [&](std::size_t index, const ProbeResult& result) {
            ended[index] = result;
            // If three targets end in the order 2, 0, 1, the first callback reports nothing, the
            // second reports 0, and the third reports 1 and then 2.
            for (; reported < targets.size() && ended[reported]; ++reported) {
                if (stop.stop_requested()) return;  // nothing is logged, shown or mailed once stopping
                CheckResult verdict = judge(targets[reported], *ended[reported], slowThreshold);
                ended[reported].reset();
                report(std::move(verdict));
            }
        },
        bounds);
    // A stop requested after the last report still gives false; an empty target list gives true
    // unless stopped.
    return !stop.stop_requested() && reported == targets.size();
}

}  // namespace tallowick
