// How fast the URL parser reads the addresses the shell sees most.

#include "base/url.hpp"

#include <benchmark/benchmark.h>

namespace {

using velmorant::Url;

// Each iteration parses the same text afresh; DoNotOptimize keeps the result live so the parse is
// not optimised away.
void parse(benchmark::State& state, const char* text) {
    for (auto _ : state) benchmark::DoNotOptimize(Url::parse(text));
}

// Each capture names a case and passes its text to parse as the extra argument.
BENCHMARK_CAPTURE(parse, backend_page, "http://127.0.0.1:51234/?view=mail&mail=42");
BENCHMARK_CAPTURE(parse, start_page_with_error,
                  "velmorant://localhost/index.html?error=It+stopped+without+saying+why.");
BENCHMARK_CAPTURE(parse, idn_host, "https://bücher.example/straße?q=ä");
BENCHMARK_CAPTURE(parse, mailto, "mailto:someone@example.com?subject=Hi%20there&body=...");

void resolve(benchmark::State& state) {
    // Parsed once, outside the timed loop, so only resolution is measured; the dereference relies
    // on this text parsing.
    Url base = *Url::parse("http://127.0.0.1:51234/a/b/c");
    for (auto _ : state) benchmark::DoNotOptimize(base.resolve("../../d/./e?x#y"));
}
BENCHMARK(resolve);

}  // namespace

BENCHMARK_MAIN();
