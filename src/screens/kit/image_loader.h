// Pictures for the screens: catalogue images from http(s) addresses and History posters from local
// files, decoded off the main thread at about the size a view asks for and kept in a memory cache.
// A view asks with image(); when it gets none, it shows its placeholder and waits for ready().
// Failures are never reported: the placeholder simply stays.
#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <chrono>
#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "app/runtime.h"

namespace corvel {

class ImageLoader : public QObject {
    Q_OBJECT
public:
    // The picture of `source` decoded for `sizeInDevicePixels` when it is at hand, else none; a
    // load starts unless one is running or the source failed a moment ago. `requester` is the
    // view: a load that has not started when every view that asked for it is gone is dropped.
    virtual std::optional<QImage> image(const QString& source, QSize sizeInDevicePixels,
                                        const QObject* requester = nullptr) = 0;

    // The loader of the run; the application's own unless one was set.
    static ImageLoader& shared();
    static void setShared(ImageLoader* loader);

Q_SIGNALS:
    void ready(const QString& source);
};

class NetworkImageLoader final : public ImageLoader {
    Q_OBJECT
public:
    struct Limits {
        size_t maxBytes = 20 * 1024 * 1024;
        int maxDownloads = 4;
        size_t cacheBytes = 64 * 1024 * 1024;
        std::chrono::seconds retryAfter{60};
        std::chrono::milliseconds timeout{30'000};
    };

    explicit NetworkImageLoader(const Runtime& runtime, Limits limits);
    explicit NetworkImageLoader(const Runtime& runtime) : NetworkImageLoader(runtime, Limits{}) {}
    ~NetworkImageLoader() override;

    std::optional<QImage> image(const QString& source, QSize sizeInDevicePixels,
                                const QObject* requester = nullptr) override;

    // For tests: loads waiting to start and loads running.
    size_t waiting() const { return waiting_.size(); }
    int running() const { return static_cast<int>(running_.size()); }
    size_t cachedBytes() const { return cachedBytes_; }

private:
    using Key = std::pair<QString, std::pair<int, int>>;
    struct Load {
        QString source;
        std::set<std::pair<int, int>> sizes;
        std::vector<QPointer<const QObject>> requesters;
        bool anonymous = false;
    };
    struct Cached {
        Key key;
        QImage image;
    };

    void startLoads();
    void finish(const QString& source, std::vector<std::pair<std::pair<int, int>, QImage>> images);
    void store(const Key& key, QImage image);

    const Runtime& runtime_;
    Limits limits_;
    std::vector<Load> waiting_;  // newest last; started newest first
    std::map<QString, std::set<std::pair<int, int>>> running_;
    std::list<Cached> cache_;  // most recently used first
    std::map<Key, std::list<Cached>::iterator> cacheIndex_;
    size_t cachedBytes_ = 0;
    std::map<QString, std::chrono::system_clock::time_point> failedAt_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Pictures put in by hand, for tests and the gallery: a source not put in stays missing.
class FakeImageLoader final : public ImageLoader {
    Q_OBJECT
public:
    std::optional<QImage> image(const QString& source, QSize sizeInDevicePixels,
                                const QObject* requester = nullptr) override;
    // Stores the picture and tells the views.
    void add(const QString& source, QImage image);

    // Every source asked for, in order.
    std::vector<QString> asked;

private:
    std::map<QString, QImage> images_;
};

// How the real loader judges and decodes bytes, without a network or a thread.
namespace ImageBytes {

enum class Format { none, png, jpeg };
// PNG only with its full 8-byte signature and an end chunk, JPEG only with FF D8 FF and an end
// marker, and either only when its header gives a size within the picture limits and a JPEG holds no
// more scans than they allow (PictureCheck); anything else (and a truncated picture) is none.
Format formatOf(const QByteArray& bytes);
// Decodes as `format` (the reader never guesses), covering `size` at least, never larger than
// the picture itself. A null image on any failure.
QImage decode(const QByteArray& bytes, Format format, QSize size);

}  // namespace ImageBytes
}  // namespace corvel
