#include "server/Metrics.h"

#include <cstdio>

#include "server/Store.h"

namespace server {

Metrics& Metrics::Global()
{
    static Metrics metrics;
    return metrics;
}

void CountStoreRetry(sql::Error::Kind kind)
{
    Metrics::Global().Retry();
    CountRetryOf(kind);
}

void Metrics::Call(const std::string& method, bool ok, std::chrono::nanoseconds latency)
{
    const double seconds = std::chrono::duration<double>(latency).count();
    std::lock_guard lock(mutex_);
    ++calls_[{method, ok ? "ok" : "error"}];
    auto& h = latency_[method];
    std::size_t b = 0;
    while (b < kBucketCount && seconds > kBuckets[b]) ++b;
    if (b < kBucketCount) ++h.buckets[b];
    ++h.count;
    h.sum += seconds;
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
    std::lock_guard lock(mutex_);
    for (const auto& [key, n] : calls_)
        out += "apurfat_calls_total{method=\"" + key.first + "\",outcome=\"" + key.second + "\"} " +
               std::to_string(n) + "\n";
    out += "# HELP apurfat_call_duration_seconds Time from a call's frame read to its reply made.\n";
    out += "# TYPE apurfat_call_duration_seconds histogram\n";
    for (const auto& [method, h] : latency_) {
        std::uint64_t cumulative = 0;
        for (std::size_t b = 0; b < kBucketCount; ++b) {
            cumulative += h.buckets[b];
            out += "apurfat_call_duration_seconds_bucket{method=\"" + method + "\",le=\"" + Number(kBuckets[b]) +
                   "\"} " + std::to_string(cumulative) + "\n";
        }
        out += "apurfat_call_duration_seconds_bucket{method=\"" + method + "\",le=\"+Inf\"} " +
               std::to_string(h.count) + "\n";
        out += "apurfat_call_duration_seconds_sum{method=\"" + method + "\"} " + Number(h.sum) + "\n";
        out += "apurfat_call_duration_seconds_count{method=\"" + method + "\"} " + std::to_string(h.count) + "\n";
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
