/*
 * Fetches, checks, decodes and caches pictures. image() answers from the cache or queues a load,
 * startLoads() hands queued loads to workers, and finish() stores the result or notes the failure,
 * fills the free slot and emits ready(), on which a view asks again. The queue, the running set,
 * the failures and the cache have no lock, so image() and the completions have to run on one
 * thread. Fetched bytes pass ImageBytes::formatOf() before ImageBytes::decode() gets them.
 */
#include "screens/kit/image_loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QImageReader>
#include <algorithm>
#include <cmath>

#include "foundation/fd.h"
#include "foundation/http_client.h"
#include "tagging/picture_check.h"

namespace corvel {
namespace {

// Not owned: whoever sets a loader keeps it alive until it is replaced or set back to null, which
// brings the application's own loader back.
ImageLoader* sharedLoader = nullptr;

// In megabytes. Qt keeps one such limit for the whole process, so it binds every QImageReader, not
// just the one here.
constexpr int allocationLimitMB = 64;

using Decoded = std::vector<std::pair<std::pair<int, int>, QImage>>;

std::optional<QByteArray> readLocal(const QString& path, size_t maxBytes) {
    std::error_code error;
    const Fd file = openRegular(std::filesystem::path(path.toLocal8Bit().toStdString()), O_RDONLY, error);
    if (!file.valid()) return std::nullopt;
    struct stat info {};
    // Checked before the buffer is allocated, so an oversized file costs no memory.
    if (fstat(file.get(), &info) != 0 || static_cast<size_t>(info.st_size) > maxBytes) return std::nullopt;
    QByteArray bytes(static_cast<qsizetype>(info.st_size), Qt::Uninitialized);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::read(file.get(), bytes.data() + done, static_cast<size_t>(bytes.size() - done));
        // A read of 0 means that the file shrank after fstat(). The rest of the buffer is
        // uninitialized, so a partial result must not be returned.
        if (got <= 0) return std::nullopt;
        done += got;
    }
    return bytes;
}

std::optional<QByteArray> download(const QString& url, size_t maxBytes, std::chrono::milliseconds timeout,
                                   std::weak_ptr<bool> alive) {
    HttpRequest request;
    request.url = url.toStdString();
    request.maxBytes = maxBytes;
    request.timeout = timeout;
    // The weak pointer expires once the loader is destroyed, and from then on the request counts
    // as cancelled.
    request.isCancelled = [alive] { return alive.expired(); };
    try {
        HttpResponse response = Http::shared().send(request);
        if (response.status != 200) return std::nullopt;
        return QByteArray(response.body.data(), static_cast<qsizetype>(response.body.size()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Runs on a worker: fetch, judge and decode, for every size asked so far.
Decoded fetchAndDecode(const QString& source, const std::set<std::pair<int, int>>& sizes, size_t maxBytes,
             std::chrono::milliseconds timeout, std::weak_ptr<bool> alive) {
    std::optional<QByteArray> bytes;
    if (source.startsWith(QLatin1String("https://")) || source.startsWith(QLatin1String("http://")))
        bytes = download(source, maxBytes, timeout, std::move(alive));
    else if (source.startsWith(QLatin1Char('/')))
        bytes = readLocal(source, maxBytes);
    // A source that is neither http(s) nor an absolute path also ends here, as a failed load.
    if (!bytes) return {};
    const ImageBytes::Format format = ImageBytes::formatOf(*bytes);
    if (format == ImageBytes::Format::none) return {};
    Decoded decoded;
    for (const auto& [width, height] : sizes) {
        QImage image = ImageBytes::decode(*bytes, format, QSize(width, height));
        // One size that fails drops the sizes already decoded too: an empty result is how finish()
        // recognizes a failure of the whole source.
        if (image.isNull()) return {};
        decoded.emplace_back(std::make_pair(width, height), std::move(image));
    }
    return decoded;
}

}  // namespace

namespace ImageBytes {

Format formatOf(const QByteArray& bytes) {
    static const QByteArray png("\x89PNG\r\n\x1a\n", 8);
    static const QByteArray pngEnd("IEND", 4);
    static const QByteArray jpeg("\xff\xd8\xff", 3);
    static const QByteArray jpegEnd("\xff\xd9", 2);
    // Some writers leave bytes after the end; a truncated file has no end at all.
    constexpr qsizetype tail = 1024;
    // Only the last 1024 bytes are searched for the end: a picture followed by 500 stray bytes
    // passes, while an end mark with 2000 bytes after it is not found.
    Format format = Format::none;
    if (bytes.startsWith(png) && bytes.size() > 20 && bytes.right(tail).contains(pngEnd))
        format = Format::png;
    else if (bytes.startsWith(jpeg) && bytes.size() > 4 && bytes.right(tail).contains(jpegEnd))
        format = Format::jpeg;
    if (format == Format::none) return format;
    // The size the picture claims, and for a JPEG the passes over it that its scans make, are judged
    // before any decoder sees it.
    const std::string_view view(bytes.constData(), static_cast<size_t>(bytes.size()));
    const auto header = PictureCheck::header(view);
    if (!header || !PictureCheck::withinLimits(*header) || !PictureCheck::withinScanLimit(view)) return Format::none;
    return format;
}

QImage decode(const QByteArray& bytes, Format format, QSize size) {
    if (format == Format::none) return {};
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format == Format::png ? "png" : "jpeg");
    reader.setDecideFormatFromContent(false);
    // Read from the header, before any pixels. The limits are applied again to the reader's own
    // figure, as decode() can be called with bytes that formatOf() has not seen.
    const QSize full = reader.size();
    if (!full.isValid() || full.isEmpty()) return {};
    if (!PictureCheck::withinLimits({format == Format::png ? PictureCheck::Format::png : PictureCheck::Format::jpeg,
                                     static_cast<uint32_t>(full.width()), static_cast<uint32_t>(full.height())}))
        return {};
    // The factor at which the picture covers the asked size; never enlarged.
    double factor = 1.0;
    // The larger ratio wins, so both sides cover the request: 1000x400 asked at 250x200 gives 0.25
    // and 0.5, hence 500x200. An empty size keeps the full picture.
    if (size.isValid() && !size.isEmpty())
        factor = std::min(1.0, std::max(double(size.width()) / full.width(), double(size.height()) / full.height()));
    const QSize scaled(std::max(1, int(std::ceil(full.width() * factor))),
                       std::max(1, int(std::ceil(full.height() * factor))));
    // The JPEG reader decodes straight at a smaller size, which costs a fraction of a full decode.
    if (format == Format::jpeg && factor < 1.0) reader.setScaledSize(scaled);
    QImage image;
    if (!reader.read(&image) || image.isNull()) return {};
    // A PNG was decoded in full and shrinks here; a JPEG that already came at the scaled size
    // skips this.
    if (image.size() != scaled) image = image.scaled(scaled, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // The conversion is done here, on the worker when a load runs, because QPainter draws this
    // format fast. It also fixes the cost at 4 bytes a pixel.
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

}  // namespace ImageBytes

ImageLoader& ImageLoader::shared() {
    if (sharedLoader) return *sharedLoader;
    // Never destroyed: loads may still be running when the process ends.
    static auto* loader = new NetworkImageLoader(Runtime::application());
    return *loader;
}

void ImageLoader::setShared(ImageLoader* loader) { sharedLoader = loader; }

NetworkImageLoader::NetworkImageLoader(const Runtime& runtime, Limits limits) : runtime_(runtime), limits_(limits) {
    // Catalogue bytes are outside input: a picture that claims more than this is refused before
    // anything is allocated for it.
    QImageReader::setAllocationLimit(allocationLimitMB);
}

// A completion that arrives later sees false, or an expired pointer, and returns before it touches
// this object.
NetworkImageLoader::~NetworkImageLoader() { *alive_ = false; }

std::optional<QImage> NetworkImageLoader::image(const QString& source, QSize size, const QObject* requester) {
    if (source.isEmpty() || size.isEmpty()) return std::nullopt;
    const std::pair<int, int> dims{size.width(), size.height()};
    const Key key{source, dims};
    if (auto found = cacheIndex_.find(key); found != cacheIndex_.end()) {
        // Moves the entry to the front as the most recently used. splice() keeps list iterators
        // valid, so the index needs no update.
        cache_.splice(cache_.begin(), cache_, found->second);
        return found->second->image;
    }
    if (auto failed = failedAt_.find(source); failed != failedAt_.end()) {
        // Failures count for the source, whatever the size. With the default 60 s, a request after
        // 59 s gets none and one after 60 s loads again.
        if (runtime_.clock.now() - failed->second < limits_.retryAfter) return std::nullopt;
        failedAt_.erase(failed);
    }
    // This size is already on its way and its ready() will serve this caller too. Another size of
    // the same source goes on to the queue.
    if (auto run = running_.find(source); run != running_.end() && run->second.count(dims)) return std::nullopt;
    auto same = std::find_if(waiting_.begin(), waiting_.end(), [&](const Load& load) { return load.source == source; });
    // Requests for one source merge: 100x100 and then 200x200 become one load with one fetch and
    // two decodes, moved to the newest end.
    Load load = same != waiting_.end() ? std::move(*same) : Load{source};
    if (same != waiting_.end()) waiting_.erase(same);
    load.sizes.insert(dims);
    if (requester)
        load.requesters.emplace_back(requester);
    else
        load.anonymous = true;
    // The newest request goes first: it is what the user is looking at now.
    waiting_.push_back(std::move(load));
    startLoads();
    return std::nullopt;
}

void NetworkImageLoader::startLoads() {
    while (static_cast<int>(running_.size()) < limits_.maxDownloads && !waiting_.empty()) {
        Load load = std::move(waiting_.back());
        waiting_.pop_back();
        // Requesters are weak pointers, so a destroyed view reads as null. One living view, or one
        // request without a requester, is enough to keep the load.
        const bool wanted = load.anonymous || std::any_of(load.requesters.begin(), load.requesters.end(),
                                                          [](const auto& view) { return !view.isNull(); });
        if (!wanted) continue;
        if (running_.count(load.source)) {
            // Sizes asked while the source is being fetched are decoded once it has arrived.
            waiting_.insert(waiting_.begin(), std::move(load));
            // With a slot free and only running sources waiting, the loop would take out and put
            // back the same loads forever. finish() calls startLoads() again once a source is
            // done.
            if (std::all_of(waiting_.begin(), waiting_.end(),
                            [this](const Load& l) { return running_.count(l.source) > 0; }))
                return;
            continue;
        }
        running_[load.source] = load.sizes;
        std::weak_ptr<bool> alive = alive_;
        // The first function runs on a worker, so it gets copies and uses no member. The second
        // one uses this object, and only after the alive check.
        runtime_.workers.run(
            [source = load.source, sizes = load.sizes, maxBytes = limits_.maxBytes, timeout = limits_.timeout,
             alive] { return fetchAndDecode(source, sizes, maxBytes, timeout, alive); },
            [this, source = load.source, alive](Decoded decoded) {
                auto live = alive.lock();
                if (!live || !*live) return;
                finish(source, std::move(decoded));
            });
    }
}

void NetworkImageLoader::finish(const QString& source, Decoded decoded) {
    // Has to come before startLoads(), which counts the entries here as taken slots and holds back
    // loads of a source still listed.
    running_.erase(source);
    if (decoded.empty())
        failedAt_[source] = runtime_.clock.now();
    else
        for (auto& [dims, image] : decoded) store(Key{source, dims}, std::move(image));
    startLoads();
    // Last, because a slot may call image() at once and must find the cache and the queue settled.
    // A failure emits nothing.
    if (!decoded.empty()) Q_EMIT ready(source);
}

void NetworkImageLoader::store(const Key& key, QImage image) {
    const auto bytes = static_cast<size_t>(image.sizeInBytes());
    // A picture larger than the whole cache would push out everything else, itself included.
    if (bytes > limits_.cacheBytes) return;
    if (auto old = cacheIndex_.find(key); old != cacheIndex_.end()) {
        cachedBytes_ -= static_cast<size_t>(old->second->image.sizeInBytes());
        cache_.erase(old->second);
        cacheIndex_.erase(old);
    }
    cache_.push_front({key, std::move(image)});
    cacheIndex_[key] = cache_.begin();
    cachedBytes_ += bytes;
    // Drops the least recently used until the total fits. At 4 bytes a pixel, a 1000x1000 picture
    // takes 4,000,000 bytes, so the default 64 MiB holds 16 of them.
    while (cachedBytes_ > limits_.cacheBytes && !cache_.empty()) {
        const Cached& last = cache_.back();
        cachedBytes_ -= static_cast<size_t>(last.image.sizeInBytes());
        // The index entry goes first: `last` refers into the list and is gone after pop_back().
        cacheIndex_.erase(last.key);
        cache_.pop_back();
    }
}

// Size and requester are ignored: the picture comes back as it was added, and a miss is recorded
// in `asked` too.
std::optional<QImage> FakeImageLoader::image(const QString& source, QSize, const QObject*) {
    asked.push_back(source);
    auto found = images_.find(source);
    if (found == images_.end()) return std::nullopt;
    return found->second;
}

void FakeImageLoader::add(const QString& source, QImage image) {
    // Stored before the signal, so a view that asks again from its slot finds the picture.
    images_[source] = std::move(image);
    Q_EMIT ready(source);
}

}  // namespace corvel
