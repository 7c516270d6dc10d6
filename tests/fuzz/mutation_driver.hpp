#pragma once

// What the fuzz drivers for compilers without libFuzzer share: the limits
// given on the command line (libFuzzer's -max_total_time= and -runs=) and a
// loop that feeds LLVMFuzzerTestOneInput mutations of a bounded pool of
// inputs, so mutations stack up the way a fuzzer's corpus would. Each driver
// brings its own seeds and mutator.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace velmorant::fuzz {

struct DriverSettings {
    const char* name;      // for its lines
    size_t pool_limit;     // inputs kept for further mutation, seeds included
    uint64_t clock_every;  // runs between two looks at the time limit
};

struct Limits {
    double seconds = 20;
    uint64_t runs = UINT64_MAX;
};

inline Limits read_limits(const char* name, int argc, char** argv) {
    Limits limits;
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        if (argument.starts_with("-max_total_time="))
            limits.seconds = std::atof(argv[i] + 16);
        else if (argument.starts_with("-runs="))
            limits.runs = std::strtoull(argv[i] + 6, nullptr, 10);
        else
            std::fprintf(stderr, "%s: ignoring %s\n", name, argv[i]);
    }
    return limits;
}

inline void run_input(const std::string& input) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

// `mutator` offers mutate(input) -> input and below(limit) -> a number under
// it. A violated invariant aborts inside LLVMFuzzerTestOneInput.
template <class Mutator>
int run_mutation_driver(const DriverSettings& settings, int argc, char** argv, std::vector<std::string> pool,
                        Mutator& mutator) {
    Limits limits = read_limits(settings.name, argc, argv);
    auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };

    for (const std::string& seed : pool) run_input(seed);
    const size_t seed_count = pool.size();
    uint64_t runs = 0;
    for (; runs < limits.runs && (runs % settings.clock_every != 0 || elapsed() < limits.seconds); ++runs) {
        std::string input = mutator.mutate(pool[mutator.below(pool.size())]);
        run_input(input);
        // A bounded pool: new inputs replace old mutated ones, never the seeds.
        if (pool.size() < settings.pool_limit)
            pool.push_back(std::move(input));
        else
            pool[seed_count + mutator.below(pool.size() - seed_count)] = std::move(input);
    }
    std::printf("%s: %llu runs in %.1f s, no invariant violated\n", settings.name,
                static_cast<unsigned long long>(runs), elapsed());
    return 0;
}

}  // namespace velmorant::fuzz
