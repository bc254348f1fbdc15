/*
 * Forwards the conversion steps to MKVFile and PlanBuilder. Opening a file gives a source that
 * owns the opened MKV and answers for its tracks, block statistics, plan and PGS work from that
 * one object. Finding sidecars, merging plans and taking snapshots need no open source.
 */
#include "app/conversion_services.h"

namespace corvel {

namespace {

class RealSource final : public ConversionServices::Source {
public:
    explicit RealSource(std::unique_ptr<MKVFile> mkv) : mkv_(std::move(mkv)) {}

    const std::vector<MKVTrack>& tracks() const override { return mkv_->tracks(); }
    PlanBuilder::TrackStats blockStats(const ConversionServices::Progress& progress) const override {
        return mkv_->blockStats(progress);
    }
    ConvertPlan make(const std::filesystem::path& source, const std::vector<std::string>& keepLanguages,
                     const std::vector<std::filesystem::path>& sidecars,
                     const PlanBuilder::TrackStats& stats) const override {
        // The statistics come from the caller, so the scan in blockStats stays a step apart from
        // planning.
        return PlanBuilder::make(source, *mkv_, keepLanguages, sidecars, stats);
    }
    void applyPGS(ConvertPlan& plan, const ConversionServices::Progress& progress) const override {
        // Changes the caller's plan in place, reading from the same open MKV.
        PlanBuilder::applyPGS(plan, *mkv_, progress);
    }

private:
    std::unique_ptr<MKVFile> mkv_;
};

class RealConversion final : public ConversionServices {
public:
    std::unique_ptr<Source> open(const Path& file) const override {
        auto mkv = MKVFile::open(file);
        // A file that does not open gives null, so a RealSource made here holds an MKV.
        if (!mkv) return nullptr;
        return std::make_unique<RealSource>(std::move(mkv));
    }
    std::vector<Path> findSidecars(const Path& file) const override { return PlanBuilder::findSidecars(file); }
    void merge(const ConvertPlan& touched, ConvertPlan& into) const override { PlanBuilder::merge(touched, into); }
    std::optional<ConvertPlanSnapshot> snapshot(const ConvertPlan& plan) const override { return plan.snapshot(); }
};

}  // namespace

std::shared_ptr<const ConversionServices> ConversionServices::real() {
    // Made once, thread-safely, and shared: it has no state of its own.
    static const auto services = std::make_shared<const RealConversion>();
    return services;
}

}  // namespace corvel
