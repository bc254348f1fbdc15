// What one catalogue answer costs: the time and peak memory of matching one film against a fake
// TMDB on 127.0.0.1 whose search answers normally, and against one whose search answer holds
// 1,000,000 tiny results before the film (9 MB, within the byte limit). Each case runs in a
// program of its own, so that its peak memory is its own. The results past the first are left
// unread, so the long answer costs what its bytes cost to fetch, save and scan, not what a
// million results would cost to build. Its wall time includes the fake server compressing 9 MB
// for each of the searches; the processor time is Corvel's alone.
#include <fmt/format.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "../tests/support/fake_server.cpp"
#include "bench_support.h"
#include "scan_library.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* filmTitle = "Amber Harbor";
constexpr const char* filmResult = R"({"id":5000,"title":"Amber Harbor","release_date":"1999-06-01","popularity":9.0})";

std::string searchAnswer(size_t tinyResults) {
    std::string body = R"({"page":1,"results":[)";
    body.reserve(body.size() + tinyResults * 9 + 200);
    for (size_t i = 0; i < tinyResults; ++i) body += R"({"id":1},)";
    return body + filmResult + R"(],"total_pages":1})";
}

// The program's peak resident memory. Unlike the resource usage, it starts afresh with the program,
// not with the process that started it.
double peakMegabytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// In the child program: one scan of the folder with the film, then its own figures.
int matchOnce(const fs::path& root, const std::string& label) {
    const auto started = std::chrono::steady_clock::now();
    const auto items = corvel::bench::scanLibrary(root / "cache", {}, {root / "Films"}, {});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    bool matched = false;
    for (const auto& item : items)
        for (const auto& file : item.files) matched = matched || (file.match && file.match->tmdbID == 5000);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto cpu = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    std::printf("%s\n", fmt::format("{}: {:.2f} s ({:.2f} s of processor time), {:.0f} MB at most, the film {}", label,
                                    seconds, cpu(usage.ru_utime) + cpu(usage.ru_stime), peakMegabytes(),
                                    matched ? "matched" : "not read")
                            .c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--child") {
        corvel::ProcessEnv::capture(argc, argv);
        corvel::AIGuesser::forceUnavailable = true;
        return matchOnce(argv[2], argv[3]);
    }
    const fs::path root = corvel::bench::throwAwayHome("corvel-catalogue-answer-bench", argc, argv);
    corvel::bench::touch(root / "Films" / fmt::format("{} (1999).mp4", filmTitle));

    corvel::test::FakeServer server;
    corvel::bench::useFakeTMDB(server);
    server.on("/3/movie/5000",
              corvel::bench::dated(corvel::bench::json{
                  {"id", 5000}, {"title", filmTitle}, {"release_date", "1999-06-01"}, {"runtime", 110}}));
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    for (int round = 1; round <= 3; ++round)
        for (const auto& [label, tinyResults] : {std::pair<const char*, size_t>{"normal answer", 0},
                                                 std::pair<const char*, size_t>{"1,000,000 results", 1'000'000}}) {
            corvel::test::FakeReply reply = corvel::test::FakeReply::json(searchAnswer(tinyResults));
            reply.headers.emplace_back("Date", corvel::TMDBClient::formatHTTPDate(std::chrono::system_clock::now()));
            server.on("/3/search/movie", reply);
            std::error_code ignored;
            fs::remove_all(root / "cache", ignored);
            server.clearLog();
            corvel::bench::run({self, "--child", root.string(), fmt::format("round {}, {}", round, label)});
            std::printf("  (%zu searches)\n", server.requestsTo("/3/search/movie").size());
        }
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return 0;
}
