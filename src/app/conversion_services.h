// What the application model uses of conversion: opening a Matroska file, counting its blocks,
// building, refining and merging its plan. Behind an interface so that the model's tests can script
// tracks and progress; the application uses `real()`. Everything here may be called from any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "convert/convert_plan.h"
#include "convert/mkv_file.h"
#include "convert/plan_builder.h"

namespace corvel {

class ConversionServices {
public:
    using Path = std::filesystem::path;
    using Progress = MKVFile::Progress;

    // One opened Matroska file; it stays open until the object goes.
    class Source {
    public:
        virtual ~Source() = default;
        virtual const std::vector<MKVTrack>& tracks() const = 0;
        // Frames and bytes per track; a progress answer of false ends the walk early.
        virtual PlanBuilder::TrackStats blockStats(const Progress& progress) const = 0;
        virtual ConvertPlan make(const Path& source, const std::vector<std::string>& keepLanguages,
                                 const std::vector<Path>& sidecars, const PlanBuilder::TrackStats& stats) const = 0;
        virtual void applyPGS(ConvertPlan& plan, const Progress& progress) const = 0;
    };

    virtual ~ConversionServices() = default;

    // None when the file can't be opened or is not Matroska.
    virtual std::unique_ptr<Source> open(const Path& file) const = 0;
    virtual std::vector<Path> findSidecars(const Path& file) const = 0;
    virtual void merge(const ConvertPlan& touched, ConvertPlan& into) const = 0;
    virtual std::optional<ConvertPlanSnapshot> snapshot(const ConvertPlan& plan) const = 0;

    // The conversion code itself.
    static std::shared_ptr<const ConversionServices> real();
};

}  // namespace corvel
