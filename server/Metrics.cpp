/*
 * Counts calls, errors and retries in atomics that threads update without a lock, and writes them
 * out as text on request. Call picks the method's slot and adds to its outcome, bucket, count and
 * sum; Exposition later reads the same slots. The loads are separate, so a scrape during a call
 * may see it partly counted.
 */
#include "server/Metrics.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

#include "server/Store.h"

namespace server {

Metrics& Metrics::Global()
{
    // Initialised on first use, and once even when threads race for it.
    static Metrics metrics;
    return metrics;
}

// One retry goes into two series, the plain total and the one by kind; calling Retry() alone would
// let the two drift apart.
void CountStoreRetry(sql::Error::Kind kind)
{
    Metrics::Global().Retry();
    CountRetryOf(kind);
}

void Metrics::Call(const wire::MethodSpec* method, bool ok, std::chrono::nanoseconds latency)
{
    const double seconds = std::chrono::duration<double>(latency).count();
    // A method's id must be below kMethodCount, which is the index of the last slot, the one for
    // unknown names.
    Counters& c = counters_[method ? static_cast<std::size_t>(method->id) : wire::kMethodCount];
    (ok ? c.ok : c.error).fetch_add(1, std::memory_order_relaxed);
    // Finds the first bound not below the latency: 3 ms passes 0.0005, 0.001 and 0.0025 and lands
    // in the 0.005 bucket. Above 10 s no bucket is touched, and the call shows in +Inf through
    // count alone.
    std::size_t b = 0;
    while (b < kBucketCount && seconds > kBuckets[b]) ++b;
    if (b < kBucketCount) c.buckets[b].fetch_add(1, std::memory_order_relaxed);
    c.count.fetch_add(1, std::memory_order_relaxed);
    c.sum.fetch_add(seconds, std::memory_order_relaxed);
}

namespace {
std::string Number(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.9g", v);
    return buf;
}
}  // namespace

std::string Metrics::Exposition() const
{
    std::string out;
    out += "# HELP apurfat_calls_total Calls answered, by method and outcome.\n";
    out += "# TYPE apurfat_calls_total counter\n";
    // The methods that have calls, by name ("unknown" among them).
    struct Named {
        std::string_view name;
        const Counters* counters;
    };
    std::vector<Named> called;
    called.reserve(wire::kMethodCount + 1);
    for (const auto& m : wire::Methods())
        if (counters_[static_cast<std::size_t>(m.id)].count.load(std::memory_order_relaxed) > 0)
            called.push_back({m.name, &counters_[static_cast<std::size_t>(m.id)]});
    if (counters_[wire::kMethodCount].count.load(std::memory_order_relaxed) > 0)
        called.push_back({"unknown", &counters_[wire::kMethodCount]});
    // Both loops below walk this list, so the two families name the same methods in the same
    // order.
    std::sort(called.begin(), called.end(), [](const Named& a, const Named& b) { return a.name < b.name; });
    for (const auto& [name, c] : called) {
        const std::string method(name);
        // An outcome that has not occurred yet gets no line.
        for (const auto& [outcome, n] : {std::pair{"error", &c->error}, std::pair{"ok", &c->ok}})
            if (const std::uint64_t calls = n->load(std::memory_order_relaxed); calls > 0)
                out += "apurfat_calls_total{method=\"" + method + "\",outcome=\"" + outcome + "\"} " +
                       std::to_string(calls) + "\n";
    }
    out += "# HELP apurfat_call_duration_seconds Time from a call's frame read to its reply made.\n";
    out += "# TYPE apurfat_call_duration_seconds histogram\n";
    for (const auto& [name, c] : called) {
        const std::string method(name);
        // Prometheus buckets are cumulative while the stored ones are not: stored 2, 0, 1 are
        // written as 2, 2, 3.
        std::uint64_t cumulative = 0;
        for (std::size_t b = 0; b < kBucketCount; ++b) {
            cumulative += c->buckets[b].load(std::memory_order_relaxed);
            out += "apurfat_call_duration_seconds_bucket{method=\"" + method + "\",le=\"" + Number(kBuckets[b]) +
                   "\"} " + std::to_string(cumulative) + "\n";
        }
        // The count is read after the buckets, and counted after them: never below their sum.
        const std::uint64_t count = std::max(cumulative, c->count.load(std::memory_order_relaxed));
        out += "apurfat_call_duration_seconds_bucket{method=\"" + method + "\",le=\"+Inf\"} " +
               std::to_string(count) + "\n";
        out += "apurfat_call_duration_seconds_sum{method=\"" + method + "\"} " +
               Number(c->sum.load(std::memory_order_relaxed)) + "\n";
        out += "apurfat_call_duration_seconds_count{method=\"" + method + "\"} " + std::to_string(count) + "\n";
    }
    out += "# HELP apurfat_open_connections Client connections open now.\n";
    out += "# TYPE apurfat_open_connections gauge\n";
    out += "apurfat_open_connections " + std::to_string(openConnections_.load()) + "\n";
    out += "# HELP apurfat_store_errors_total Calls that failed on a store error (not a refusal).\n";
    out += "# TYPE apurfat_store_errors_total counter\n";
    out += "apurfat_store_errors_total " + std::to_string(storeErrors_.load()) + "\n";
    out += "# HELP apurfat_store_retries_total Transactions run again after a serialisation failure, a deadlock or a "
           "lost connection.\n";
    out += "# TYPE apurfat_store_retries_total counter\n";
    out += "apurfat_store_retries_total " + std::to_string(retries_.load()) + "\n";
    return out;
}

}  // namespace server
