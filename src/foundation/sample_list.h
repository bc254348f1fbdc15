// Compact per-sample lists of a track: runs of equal values (durations, composition offsets) and
// sample sizes that are either one fixed size or listed. They answer like the expanded lists, so a
// file that declares hundreds of millions of equal samples (QuickTime PCM sound) costs a few bytes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <vector>

namespace corvel {

template <typename T>
class RunList {
public:
    struct Run {
        T value{};
        uint64_t count = 0;
        bool operator==(const Run&) const = default;
    };

    RunList() = default;
    RunList(std::initializer_list<T> values) {
        for (T v : values) append(v, 1);
    }

    // Adjacent equal runs are merged, so two lists with the same expansion compare equal.
    void append(T value, uint64_t count) {
        if (count == 0) return;
        if (!runs_.empty() && runs_.back().value == value) {
            runs_.back().count += count;
        } else {
            runs_.push_back({value, count});
            starts_.push_back(size_);
        }
        size_ += count;
    }
    void reserveRuns(size_t runs) {
        runs_.reserve(runs);
        starts_.reserve(runs);
    }

    uint64_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const std::vector<Run>& runs() const { return runs_; }

    T operator[](uint64_t index) const { return runs_[runOf(index)].value; }
    T at(uint64_t index) const {
        if (index >= size_) throw std::out_of_range("sample index");
        return (*this)[index];
    }

    // Calls fn(value, count) for the runs covering [from, to), cut to that range.
    template <typename Fn>
    void forEachRun(uint64_t from, uint64_t to, Fn&& fn) const {
        to = std::min(to, size_);
        if (from >= to) return;
        for (size_t r = runOf(from); r < runs_.size() && starts_[r] < to; ++r) {
            const uint64_t lo = std::max(from, starts_[r]);
            const uint64_t hi = std::min(to, starts_[r] + runs_[r].count);
            fn(runs_[r].value, hi - lo);
        }
    }

    std::vector<T> expanded() const {
        std::vector<T> out;
        for (const Run& r : runs_) out.insert(out.end(), r.count, r.value);
        return out;
    }

    bool operator==(const RunList& other) const { return size_ == other.size_ && runs_ == other.runs_; }

private:
    size_t runOf(uint64_t index) const {
        auto it = std::upper_bound(starts_.begin(), starts_.end(), index);
        return static_cast<size_t>(it - starts_.begin()) - 1;
    }

    std::vector<Run> runs_;
    std::vector<uint64_t> starts_;  // index of each run's first sample
    uint64_t size_ = 0;
};

// Sample sizes as "stsz" stores them: one size for every sample, or one entry per sample.
class SampleSizes {
public:
    SampleSizes() = default;
    SampleSizes(std::initializer_list<uint32_t> values) : listed_(values), count_(values.size()) {}
    static SampleSizes fixed(uint32_t size, uint64_t count) {
        if (size == 0) return listed(std::vector<uint32_t>(count, 0));
        SampleSizes s;
        s.fixed_ = size;
        s.count_ = count;
        return s;
    }
    static SampleSizes listed(std::vector<uint32_t> values) {
        SampleSizes s;
        s.count_ = values.size();
        s.listed_ = std::move(values);
        return s;
    }

    uint64_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    bool isFixed() const { return fixed_ != 0; }
    uint32_t fixedSize() const { return fixed_; }
    const std::vector<uint32_t>& listedSizes() const { return listed_; }

    uint32_t operator[](uint64_t index) const { return fixed_ != 0 ? fixed_ : listed_[index]; }

    // Total bytes of samples [from, to), cut to the list.
    uint64_t sum(uint64_t from, uint64_t to) const {
        to = std::min(to, count_);
        if (from >= to) return 0;
        if (fixed_ != 0) return (to - from) * fixed_;
        uint64_t total = 0;
        for (uint64_t i = from; i < to; ++i) total += listed_[i];
        return total;
    }

    bool operator==(const SampleSizes& other) const {
        if (count_ != other.count_) return false;
        if (fixed_ != 0 && other.fixed_ != 0) return fixed_ == other.fixed_;
        if (fixed_ == 0 && other.fixed_ == 0) return listed_ == other.listed_;
        for (uint64_t i = 0; i < count_; ++i) {
            if ((*this)[i] != other[i]) return false;
        }
        return true;
    }

private:
    uint32_t fixed_ = 0;
    std::vector<uint32_t> listed_;
    uint64_t count_ = 0;
};

}  // namespace corvel
