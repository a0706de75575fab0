#pragma once
// What an operator of several servers watches, counted by this process and
// written in the Prometheus text format: calls by method and outcome, call
// latency, open client connections, store errors and transactions run again.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "server/Sql.h"
#include "wire/Methods.h"

namespace server {

class Metrics {
public:
    /// The one set of this process.
    static Metrics& Global();

    /// One call answered, of a method of the table (null: a name it does
    /// not know, counted as "unknown", so a client cannot make up labels).
    /// Lock-free: each method has its own atomic counters.
    void Call(const wire::MethodSpec* method, bool ok, std::chrono::nanoseconds latency);
    void ConnectionOpened() { ++openConnections_; }
    void ConnectionClosed() { --openConnections_; }
    void StoreError() { ++storeErrors_; }
    void Retry() { ++retries_; }

    std::int64_t OpenConnections() const { return openConnections_; }
    std::int64_t StoreErrors() const { return storeErrors_; }
    std::int64_t Retries() const { return retries_; }

    /// Every metric, in the Prometheus text exposition format (version 0.0.4).
    std::string Exposition() const;

private:
    /// Upper bounds of the latency buckets, in seconds.
    static constexpr double kBuckets[] = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};
    static constexpr std::size_t kBucketCount = std::size(kBuckets);
    /// One method's calls: by outcome, and their latency.
    struct Counters {
        std::atomic<std::uint64_t> ok{0};
        std::atomic<std::uint64_t> error{0};
        std::atomic<std::uint64_t> buckets[kBucketCount] = {};  ///< not cumulative; summed when written
        std::atomic<std::uint64_t> count{0};
        std::atomic<double> sum{0};
    };
    /// One per method of the table, in its order, then "unknown".
    Counters counters_[wire::kMethodCount + 1];
    std::atomic<std::int64_t> openConnections_{0};
    std::atomic<std::int64_t> storeErrors_{0};
    std::atomic<std::int64_t> retries_{0};
};

/// The operator's metrics beside the calls' (server/OperatorMetrics.cpp):
/// store failures and retries by kind, refusals at --max-connections, the
/// process's figures and the build.
void CountStoreFailure(sql::Error::Kind kind);
void CountRetryOf(sql::Error::Kind kind);
void CountRefusedFull();
std::string OperatorExposition();

}  // namespace server
