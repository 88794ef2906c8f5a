// Store-then-read latency of the key vault against the machine's real credential store.
// Run under tests/env/with-services.sh (it provides a private gnome-keyring).
#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/vault/vault.h"
#include "platform/keychain_store.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sorts a copy and picks index floor(q * (n - 1)): with 200 samples the median is index 99 (the
// lower middle) and p95 is index 189.
void report(const char* what, std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    double sum = 0;
    for (double s : samples) sum += s;
    const auto at = [&](double q) { return samples[static_cast<std::size_t>(q * (samples.size() - 1))]; };
    std::printf("%-16s n=%zu  median %.2f ms  p95 %.2f ms  max %.2f ms  mean %.2f ms\n", what, samples.size(), at(0.5),
                at(0.95), samples.back(), sum / samples.size());
}

}  // namespace

int main(int argc, char** argv) {
    // The keychain store is created while this Qt application object exists.
    QCoreApplication app(argc, argv);
    ombrix::KeychainCredentialStore store;
    // Rounds come from the first argument, at least 1, so a non-numeric argument (atoi gives 0)
    // yields one round. The default is 200.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const std::string provider = "bench-provider";
    std::vector<double> stores, reads, both;
    for (int i = 0; i < rounds; ++i) {
        // A different key each round, so a read cannot pass by returning the previous round's
        // value.
        const std::string key = "sk-bench-" + std::to_string(1000000 + i);
        const auto start = Clock::now();
        // A failed store or a mismatched read ends the benchmark with status 1.
        if (!ombrix::store_key(store, provider, key).ok()) {
            std::fprintf(stderr, "store failed in round %d\n", i);
            return 1;
        }
        const double stored = ms_since(start);
        const auto read_start = Clock::now();
        auto read = ombrix::read_key(store, provider);
        const double read_ms = ms_since(read_start);
        if (!read.ok() || read.value() != key) {
            std::fprintf(stderr, "read failed in round %d\n", i);
            return 1;
        }
        stores.push_back(stored);
        reads.push_back(read_ms);
        // Measured from the start of the store, so it also includes the comparison of the value
        // read back.
        both.push_back(ms_since(start));
    }
    (void)ombrix::delete_key(store, provider);
    report("store", stores);
    report("read", reads);
    report("store+read", both);
    return 0;
}
