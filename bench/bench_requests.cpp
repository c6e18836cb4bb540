// executeJsonRequest for the two module methods, against the JSON floor: parsing the same
// request and serialising the same reply with nlohmann JSON alone.
//   ORVO_BENCH_LOG_LEVEL=none|info bench_requests
#include "bench/bench_setup.h"
#include "rtd/protocol/methods.h"
#include "rtd/request/execute_json_request.h"

#include <nlohmann/json.hpp>

#include <cstdlib>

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

void jsonFloor(benchmark::State& state, const std::string& text, const std::string& data) {
    std::string reply;
    for (auto _ : state) {
        const json parsed = json::parse(text);
        benchmark::DoNotOptimize(parsed.at("method").get_ref<const std::string&>().data());
        reply = json{{"data", data}, {"error", nullptr}}.dump();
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

BENCHMARK(BM_Version);
BENCHMARK(BM_VersionJsonFloor);
BENCHMARK(BM_ReadParams);
BENCHMARK(BM_ReadParamsJsonFloor);

}  // namespace

int main(int argc, char** argv) {
    const char* level = std::getenv("ORVO_BENCH_LOG_LEVEL");
    orvo_bench::prepare(level ? level : "none");
    std::string warmUp;
    executeJsonRequest(kVersion, warmUp);  // loads the settings and sets the log up
    return orvo_bench::run(argc, argv);
}
