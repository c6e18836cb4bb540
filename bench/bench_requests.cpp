// executeJsonRequest for the two module methods, against two floors measured in the same run:
// the JSON floor (parsing the same request and serialising the same reply with nlohmann JSON
// alone) and, for a logged request, the logged floor (the JSON floor plus the request's three
// records written by a stock spdlog logger to a rolling file and to standard output, each
// record flushed). Requests from 1, 4 and 16 threads give the throughput and the p99 latency.
//   ORVO_BENCH_LOG_LEVEL=none|info bench_requests
#include "bench/bench_setup.h"
#include "rtd/protocol/methods.h"
#include "rtd/request/execute_json_request.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks-inl.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <vector>

namespace {

using nlohmann::json;

using Orvo::RTD::protocol::Method;
using Orvo::RTD::protocol::requestText;

const std::string kVersion = requestText(Method::version);
const std::string kParams = requestText(Method::readParams);
const std::string kSettingsText =
    R"({"RTDserverHost":"localhost","RTDserverPort":50251,"ReadTime_ms":3000,)"
    R"("listenHost":"localhost","listenPort":1234,"logLevel":"info","useJSONtoRTD":false})";

void request(benchmark::State& state, const std::string& text) {
    std::string reply;
    for (auto _ : state) {
        executeJsonRequest(text, reply);
        benchmark::DoNotOptimize(reply.data());
    }
}

std::string jsonFloorReply(const std::string& text, const std::string& data) {
    const json parsed = json::parse(text);
    benchmark::DoNotOptimize(parsed.at("method").get_ref<const std::string&>().data());
    return json{{"data", data}, {"error", nullptr}}.dump();
}

void jsonFloor(benchmark::State& state, const std::string& text, const std::string& data) {
    std::string reply;
    for (auto _ : state) {
        reply = jsonFloorReply(text, data);
        benchmark::DoNotOptimize(reply.data());
    }
}

void BM_Version(benchmark::State& state) {
    request(state, kVersion);
}
void BM_VersionJsonFloor(benchmark::State& state) {
    jsonFloor(state, kVersion, "0.0.1");
}
void BM_ReadParams(benchmark::State& state) {
    request(state, kParams);
}
void BM_ReadParamsJsonFloor(benchmark::State& state) {
    jsonFloor(state, kParams, kSettingsText);
}

// The version request's three records at level info, written the stock way: one logger, a
// rolling file of the module's size and count, and standard output.
void BM_VersionLoggedFloor(benchmark::State& state) {
    static spdlog::logger* const floor = [] {
        auto* logger = new spdlog::logger(
            "floor",
            {std::make_shared<spdlog::sinks::rotating_file_sink_st>("floor.log", 1000000, 5),
             std::make_shared<spdlog::sinks::stdout_sink_st>()});
        logger->set_pattern("%Y-%m-%d %H:%M:%S.%e %-5l [%t] [%!@%#] %v");
        logger->flush_on(spdlog::level::info);
        return logger;
    }();
    const std::string settingsFile = "/home/user/.Orvo/editor/OrvoRTD_settings.json";
    std::string reply;
    for (auto _ : state) {
        floor->log(spdlog::source_loc{"", 91, "instance"}, spdlog::level::info,
                   "Read config file {}", settingsFile);
        floor->log(spdlog::source_loc{"", 57, "executeJsonRequest"}, spdlog::level::info,
                   "[F] executeJsonRequest: {}", kVersion);
        reply = jsonFloorReply(kVersion, "0.0.1");
        floor->log(spdlog::source_loc{"", 81, "executeJsonRequest"}, spdlog::level::info,
                   "Exit with result: {}", reply);
    }
}

// Each thread's request times, kept apart while the threads run and merged by thread 0 once
// every thread has left its loop (Google Benchmark holds them all at a barrier there).
constexpr int kMostThreads = 16;
std::array<std::vector<double>, kMostThreads> g_latencies;

void requestsFromThreads(benchmark::State& state, const std::string& text) {
    std::vector<double>& mine = g_latencies[static_cast<std::size_t>(state.thread_index())];
    mine.clear();
    mine.reserve(1 << 16);
    std::string reply;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        executeJsonRequest(text, reply);
        mine.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        std::vector<double> all;
        for (int thread = 0; thread < state.threads(); ++thread) {
            all.insert(all.end(), g_latencies[static_cast<std::size_t>(thread)].begin(),
                       g_latencies[static_cast<std::size_t>(thread)].end());
        }
        if (!all.empty()) {
            const auto at = all.begin() + static_cast<std::ptrdiff_t>(all.size() * 99 / 100);
            std::nth_element(all.begin(), at, all.end());
            state.counters["p99_us"] = *at;
        }
    }
}

void BM_VersionThreads(benchmark::State& state) {
    requestsFromThreads(state, kVersion);
}
void BM_ReadParamsThreads(benchmark::State& state) {
    requestsFromThreads(state, kParams);
}

BENCHMARK(BM_Version);
BENCHMARK(BM_VersionJsonFloor);
BENCHMARK(BM_VersionLoggedFloor);
BENCHMARK(BM_ReadParams);
BENCHMARK(BM_ReadParamsJsonFloor);
BENCHMARK(BM_VersionThreads)->Threads(1)->Threads(4)->Threads(kMostThreads)->UseRealTime();
BENCHMARK(BM_ReadParamsThreads)->Threads(1)->Threads(4)->Threads(kMostThreads)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    const char* level = std::getenv("ORVO_BENCH_LOG_LEVEL");
    orvo_bench::prepare(level ? level : "none");
    std::string warmUp;
    executeJsonRequest(kVersion, warmUp);  // loads the settings and sets the log up
    return orvo_bench::run(argc, argv);
}
