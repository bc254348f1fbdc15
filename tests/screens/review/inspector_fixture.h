// A model for the inspector pages' tests: time, the main thread and workers held by hand, Matroska
// files whose plans are scripted (a file not scripted can't be opened), and MP4 track lists read
// from a table that counts its reads.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/app_model.h"
#include "app/conversion_services.h"
#include "app/history_store.h"
#include "app/manual_executor.h"
#include "app/workers.h"
#include "convert/plan_builder.h"
#include "screens/review/harness.h"
#include "support/test_support.h"

namespace corvel::test {

class ScriptedConversion final : public ConversionServices {
public:
    void script(const Path& file, ConvertPlan plan) {
        std::lock_guard guard(mutex_);
        plans_[file] = std::move(plan);
    }
    int opened() const { return opened_; }
    // Plans made from a header, quick or analysed.
    int built() const { return built_; }

    std::unique_ptr<Source> open(const Path& file) const override {
        std::lock_guard guard(mutex_);
        ++opened_;
        const auto found = plans_.find(file);
        if (found == plans_.end()) return nullptr;
        return std::make_unique<Scripted>(found->second, built_);
    }
    std::vector<Path> findSidecars(const Path&) const override { return {}; }
    void merge(const ConvertPlan& touched, ConvertPlan& into) const override { PlanBuilder::merge(touched, into); }
    std::optional<ConvertPlanSnapshot> snapshot(const ConvertPlan& plan) const override { return plan.snapshot(); }

private:
    // No subtitle tracks in the header: the analysis that follows a quick plan has nothing to read.
    class Scripted final : public Source {
    public:
        Scripted(ConvertPlan plan, std::atomic<int>& built) : plan_(std::move(plan)), built_(built) {}
        const std::vector<MKVTrack>& tracks() const override { return tracks_; }
        PlanBuilder::TrackStats blockStats(const Progress&) const override { return {}; }
        ConvertPlan make(const Path&, const std::vector<std::string>&, const std::vector<Path>&,
                         const PlanBuilder::TrackStats&) const override {
            ++built_;
            return plan_;
        }
        void applyPGS(ConvertPlan&, const Progress&) const override {}

    private:
        ConvertPlan plan_;
        std::atomic<int>& built_;
        std::vector<MKVTrack> tracks_;
    };

    mutable std::mutex mutex_;
    std::map<Path, ConvertPlan> plans_;
    mutable std::atomic<int> opened_ = 0;
    mutable std::atomic<int> built_ = 0;
};

class InspectorTest : public testing::Test {
protected:
    InspectorTest() : history(dir / "history.json", clock) {
        AppModel::Services services{Runtime{main, workers, clock}, history};
        services.conversion = conversion;
        services.readTracks = [this](const std::filesystem::path& file) {
            ++reads;
            const auto found = trackTable.find(file);
            // A file missing from the table is one that can't be read.
            return found == trackTable.end() ? std::optional<std::vector<InPlaceTrack>>() : found->second;
        };
        model = std::make_unique<AppModel>(std::move(services));
    }

    // Lets held work finish, round after round, until nothing is left.
    void settle() {
        workers.settle([&] { drain(&main); });
        drain(&main);
    }

    TempDir dir;
    ManualClock clock;
    ManualExecutor main{clock};
    ManualWorkers workers{main, ManualWorkers::Mode::hold};
    HistoryStore history;
    std::shared_ptr<ScriptedConversion> conversion = std::make_shared<ScriptedConversion>();
    std::map<std::filesystem::path, std::vector<InPlaceTrack>> trackTable;
    int reads = 0;
    std::unique_ptr<AppModel> model;
};

}  // namespace corvel::test
