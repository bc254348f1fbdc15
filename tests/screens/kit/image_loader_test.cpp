/*
 * Checks the way from raw bytes to a picture on screen. ImageBytes judges and decodes the bytes;
 * NetworkImageLoader fetches them from a fake server or a local file and keeps the results in a
 * cache. A first ask returns nothing and starts a load, `ready` announces its arrival, and a later
 * ask is answered from the cache. The loader works on real worker threads but with a clock the
 * tests move by hand, and gates hold back server answers where the order of events matters.
 */
#include "screens/kit/image_loader.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QPainter>

#include "app/manual_executor.h"
#include "screens/review/harness.h"
#include "support/fake_server.h"
#include "support/picture_builder.h"
#include "support/progressive_jpeg.h"
#include "support/test_support.h"
#include "tagging/picture_check.h"

namespace corvel {
namespace {

using test::FakeReply;

// If Qt can't write the format, the result is empty; the gif case below relies on that.
QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QImage picture(int width, int height, QColor colour = QColor(200, 40, 40)) {
    // Format_RGB32 takes four bytes a pixel, the figure the cache test counts with.
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// The CRC-32 that PNG chunks carry, worked out bit by bit.
uint32_t crc32(const QByteArray& bytes) {
    uint32_t crc = 0xffffffffu;
    for (char byte : bytes) {
        // The cast comes first because a negative char would otherwise spread its sign into the
        // upper bits.
        crc ^= static_cast<uint8_t>(byte);
        // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is applied just for set bits without a branch.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A small PNG whose header claims `width` × `height` pixels.
QByteArray pngClaiming(uint32_t width, uint32_t height) {
    // Begins with a real picture, so everything but the claimed size is in order.
    QByteArray bytes = encoded(picture(4, 4), "png");
    auto put = [&](int at, uint32_t value) {
        // PNG stores numbers with the highest byte first: 20000 is 0x4E20 and is written as 00 00
        // 4E 20.
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (24 - 8 * i)) & 0xff);
    };
    // Eight bytes of signature, four of chunk length and four of chunk type put the width at 16
    // and the height at 20.
    put(16, width);
    put(20, height);
    // The checksum covers the chunk's type and its 13 data bytes, 17 bytes from offset 12, and so
    // has to be written after both sizes. A stale one would get the file refused for damage rather
    // than for its size.
    put(29, crc32(bytes.mid(12, 17)));
    return bytes;
}

std::string text(const QByteArray& bytes) { return bytes.toStdString(); }

TEST(ImageBytes, OnlyWholePngAndJpegCount) {
    const QByteArray png = encoded(picture(8, 8), "png");
    const QByteArray jpeg = encoded(picture(8, 8), "jpeg");
    struct Case {
        const char* name;
        QByteArray bytes;
        ImageBytes::Format expected;
    };
    // The gif falls back to hand-written bytes where Qt has no gif writer, with an explicit length
    // because they contain zeros. The shortened signature keeps 7 of its 8 bytes. The 9000 x 4
    // case has just 36,000 pixels, so it is the length of a side that rules it out and not the
    // area. The progressive pair shows that several scans are fine up to PictureCheck::maxScans
    // and refused one beyond it.
    const Case cases[] = {
        {"png", png, ImageBytes::Format::png},
        {"jpeg", jpeg, ImageBytes::Format::jpeg},
        {"gif",
         encoded(picture(8, 8), "gif").isEmpty() ? QByteArray("GIF89a\x01\x00\x01\x00", 10)
                                                 : encoded(picture(8, 8), "gif"),
         ImageBytes::Format::none},
        {"svg", QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\"/>"), ImageBytes::Format::none},
        {"html", QByteArray("<html><body>Not found</body></html>"), ImageBytes::Format::none},
        {"png signature cut short", png.left(7) + QByteArray(60, 'x'), ImageBytes::Format::none},
        {"truncated png", png.left(png.size() / 2), ImageBytes::Format::none},
        {"truncated jpeg", jpeg.left(jpeg.size() / 2), ImageBytes::Format::none},
        // Whole, but past the picture limits by what their headers claim.
        {"png claiming 20000 x 20000", pngClaiming(20000, 20000), ImageBytes::Format::none},
        {"png claiming 9000 x 4", pngClaiming(9000, 4), ImageBytes::Format::none},
        {"jpeg claiming 20000 x 20000", QByteArray::fromStdString(test::jpegClaiming(20000, 20000)),
         ImageBytes::Format::none},
        // Each scan is a pass over the whole picture, which the decoder can't be told to bound.
        {"progressive jpeg", QByteArray::fromStdString(test::progressiveJPEG(24, 16, true, 10)),
         ImageBytes::Format::jpeg},
        {"jpeg of more scans than allowed",
         QByteArray::fromStdString(test::progressiveJPEG(24, 16, true, PictureCheck::maxScans + 1)),
         ImageBytes::Format::none},
        {"empty", QByteArray(), ImageBytes::Format::none},
    };
    for (const Case& c : cases) EXPECT_EQ(ImageBytes::formatOf(c.bytes), c.expected) << c.name;
}

TEST(ImageBytes, DecodesToCoverTheAskedSizeAndNoMore) {
    const QByteArray jpeg = encoded(picture(1280, 720), "jpeg");
    // To cover 54 x 81, the larger factor wins: 81/720 is 0.1125 and 54/1280 about 0.042. Hence
    // 1280 x 0.1125 = 144 wide and 81 high.
    const QImage thumb = ImageBytes::decode(jpeg, ImageBytes::Format::jpeg, QSize(54, 81));
    EXPECT_EQ(thumb.size(), QSize(144, 81));
    // Covering 400 x 400 would take a factor of 8, so the picture keeps its own size instead.
    const QImage png = ImageBytes::decode(encoded(picture(100, 50), "png"), ImageBytes::Format::png, QSize(400, 400));
    EXPECT_EQ(png.size(), QSize(100, 50)) << "never enlarged";
    // A PNG read as a JPEG is not guessed into a picture.
    EXPECT_TRUE(ImageBytes::decode(encoded(picture(8, 8), "png"), ImageBytes::Format::jpeg, QSize(8, 8)).isNull());
    // Past the limits: 20000 × 20000 pixels would need 1.6 GB. Its header is judged before any decoder
    // sees it, and the decoder's own reading of the size again.
    const QByteArray huge = pngClaiming(20000, 20000);
    EXPECT_EQ(ImageBytes::formatOf(huge), ImageBytes::Format::none);
    // Called directly, without formatOf() in front, so decode() has to refuse the size by itself.
    EXPECT_TRUE(ImageBytes::decode(huge, ImageBytes::Format::png, QSize(54, 81)).isNull());
    const QByteArray hugeJPEG = QByteArray::fromStdString(test::jpegClaiming(20000, 20000));
    EXPECT_TRUE(ImageBytes::decode(hugeJPEG, ImageBytes::Format::jpeg, QSize(54, 81)).isNull());
}

class ImageLoaderTest : public testing::Test {
protected:
    const Runtime& app = Runtime::application();
    ManualClock clock;
    // Uses the application's main thread and workers but the fixture's clock, so timeouts pass
    // only when a test advances it. Members are constructed in order, so `app` and `clock` have to
    // stay above this line.
    Runtime runtime{app.mainThread, app.workers, clock};
    test::FakeServer server;
    // Not const, because the cache test asks for a larger size.
    QSize size{54, 81};

    std::string url(const std::string& path) const { return server.baseUrl() + path; }

    // Asks until the loader has settled on an answer for `source`.
    std::optional<QImage> settle(NetworkImageLoader& loader, const QString& source) {
        // The first ask starts the load if one is needed. Once nothing runs or waits, draining
        // lets the result land on this thread, and the second ask reads it. For a failed source
        // that second ask gives nullopt and must not start another fetch.
        std::optional<QImage> got = loader.image(source, size);
        test::waitUntil([&] { return loader.running() == 0 && loader.waiting() == 0; });
        test::drain();
        got = loader.image(source, size);
        return got;
    }
};

TEST_F(ImageLoaderTest, PngAndJpegArriveAndAreAnnounced) {
    server.on("/a.png", FakeReply{200, text(encoded(picture(300, 450), "png")), "image/png"});
    server.on("/b.jpg", FakeReply{200, text(encoded(picture(1280, 720), "jpeg")), "image/jpeg"});
    NetworkImageLoader loader(runtime);
    std::vector<QString> announced;
    QObject::connect(&loader, &ImageLoader::ready, [&](const QString& source) { announced.push_back(source); });
    for (const char* path : {"/a.png", "/b.jpg"}) {
        const QString source = QString::fromStdString(url(path));
        // This ask starts the load; the first one inside settle() may find it still running and
        // must join it.
        EXPECT_EQ(loader.image(source, size), std::nullopt) << "not at hand yet";
        const auto got = settle(loader, source);
        ASSERT_TRUE(got.has_value()) << path;
        // The result covers the asked size and may be larger: the wide JPEG comes out 144 x 81.
        EXPECT_GE(got->width(), 54);
        EXPECT_GE(got->height(), 81);
        EXPECT_EQ(got->pixelColor(got->width() / 2, got->height() / 2).red(), 200);
    }
    EXPECT_EQ(announced.size(), 2u);
    // Three asks for each of the two sources, yet one request each.
    EXPECT_EQ(server.requestCount(), 2u) << "the cache answers the second asks";
    EXPECT_GT(loader.cachedBytes(), 0u);
}

TEST_F(ImageLoaderTest, AnythingButAWholePictureKeepsThePlaceholder) {
    const QByteArray png = encoded(picture(60, 90), "png");
    std::string big = text(png);
    // The picture at the front is whole; what rules the answer out is the zero padding that brings
    // it to 21 MiB.
    big.resize(21 * 1024 * 1024, '\0');
    server.on("/missing.png", FakeReply{404, "not here", "text/html"});
    server.on("/page.png", FakeReply{200, "<html><body>hello</body></html>", "text/html"});
    server.on("/vector.png", FakeReply{200, "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"9\" height=\"9\"/>",
                                       "image/svg+xml"});
    server.on("/anim.gif", FakeReply{200, std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 13), "image/gif"});
    server.on("/big.png", FakeReply{200, big, "image/png"});
    // Takes away the 12-byte end chunk and the last 8 bytes of the chunk before it.
    server.on("/cut.png", FakeReply{200, text(png.left(png.size() - 20)), "image/png"});
    // A redirect from the web to a local file must not be followed.
    server.on("/away.png", FakeReply{302, "", "text/plain", {{"Location", "file:///etc/passwd"}}});
    server.on("/huge.png", FakeReply{200, text(pngClaiming(30000, 30000)), "image/png"});
    server.on("/huge.jpg", FakeReply{200, test::jpegClaiming(20000, 20000), "image/jpeg"});
    server.on("/cut.jpg", FakeReply{200, test::cutJPEG(), "image/jpeg"});
    NetworkImageLoader loader(runtime);
    int announced = 0;
    QObject::connect(&loader, &ImageLoader::ready, [&] { ++announced; });
    for (const char* path : {"/missing.png", "/page.png", "/vector.png", "/anim.gif", "/big.png", "/cut.png",
                             "/away.png", "/huge.png", "/huge.jpg", "/cut.jpg"})
        EXPECT_EQ(settle(loader, QString::fromStdString(url(path))), std::nullopt) << path;
    // Other schemes are refused outright. Local files are named by plain path, as a later test
    // shows, and not by a file: address.
    for (const char* source : {"file:///etc/passwd", "data:image/png;base64,iVBORw0KGgo=", "ftp://127.0.0.1/x.png"})
        EXPECT_EQ(settle(loader, source), std::nullopt) << source;
    // `ready` stands for a picture that arrived; failures stay silent.
    EXPECT_EQ(announced, 0);
}

TEST_F(ImageLoaderTest, AFailedSourceIsAskedAgainOnlyAfterAMinute) {
    server.on("/later.png", FakeReply{404, "", "text/plain"});
    NetworkImageLoader loader(runtime);
    const QString source = QString::fromStdString(url("/later.png"));
    EXPECT_EQ(settle(loader, source), std::nullopt);
    EXPECT_EQ(settle(loader, source), std::nullopt);
    EXPECT_EQ(server.requestCount(), 1u);
    // The server has a good picture from here on, so an empty answer at 59 seconds shows that the
    // loader didn't ask again.
    server.on("/later.png", FakeReply{200, text(encoded(picture(60, 90), "png")), "image/png"});
    clock.advance(std::chrono::seconds(59));
    EXPECT_EQ(settle(loader, source), std::nullopt);
    EXPECT_EQ(server.requestCount(), 1u);
    // 59 + 2 = 61 seconds since the failure, just past the minute.
    clock.advance(std::chrono::seconds(2));
    EXPECT_NE(settle(loader, source), std::nullopt);
    EXPECT_EQ(server.requestCount(), 2u);
}

TEST_F(ImageLoaderTest, AHangingAnswerKeepsThePlaceholderAndTwoViewsShareOneFetch) {
    // The reply shares this gate and is held until release(), which lets the test look at the
    // loader in the middle of a load.
    auto gate = std::make_shared<test::Gate>();
    server.on("/slow.jpg", FakeReply{200, text(encoded(picture(200, 300), "jpeg")), "image/jpeg", {}, {}, gate});
    NetworkImageLoader loader(runtime);
    QObject first, second;
    const QString source = QString::fromStdString(url("/slow.jpg"));
    EXPECT_EQ(loader.image(source, size, &first), std::nullopt);
    EXPECT_EQ(loader.image(source, size, &second), std::nullopt);
    // Makes sure the request has reached the server, so the checks below see a load that is really
    // under way.
    ASSERT_TRUE(gate->waitForArrivals(1));
    test::waitUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(loader.image(source, size, &first), std::nullopt);
    // Three asks from two views, still one load.
    EXPECT_EQ(loader.running(), 1);
    gate->release();
    ASSERT_TRUE(test::waitUntil([&] { return loader.running() == 0; }));
    test::drain();
    EXPECT_NE(loader.image(source, size, &first), std::nullopt);
    EXPECT_NE(loader.image(source, size, &second), std::nullopt);
    EXPECT_EQ(server.requestsTo("/slow.jpg").size(), 1u);
}

TEST_F(ImageLoaderTest, LoadsOfGoneViewsAreDroppedAndTheNewestStartsFirst) {
    auto gate = std::make_shared<test::Gate>();
    const std::string jpeg = text(encoded(picture(60, 90), "jpeg"));
    server.on("/held.jpg", FakeReply{200, jpeg, "image/jpeg", {}, {}, gate});
    for (const char* path : {"/gone.jpg", "/older.jpg", "/newer.jpg"}) server.on(path, FakeReply{200, jpeg, "image/jpeg"});
    NetworkImageLoader::Limits limits;
    // With a single slot, the held download blocks the rest, so the order in which waiting loads
    // start can be read from the server's requests.
    limits.maxDownloads = 1;
    NetworkImageLoader loader(runtime, limits);
    QObject keeper;
    loader.image(QString::fromStdString(url("/held.jpg")), size, &keeper);
    ASSERT_TRUE(gate->waitForArrivals(1));
    {
        // Destroyed at the end of this block, while its load is still waiting for the slot.
        QObject gone;
        loader.image(QString::fromStdString(url("/gone.jpg")), size, &gone);
    }
    loader.image(QString::fromStdString(url("/older.jpg")), size, &keeper);
    loader.image(QString::fromStdString(url("/newer.jpg")), size, &keeper);
    // Still three: a load whose view is gone stays in the queue and is dropped later, before any
    // request is sent for it.
    EXPECT_EQ(loader.waiting(), 3u);
    gate->release();
    ASSERT_TRUE(test::waitUntil([&] { return loader.running() == 0 && loader.waiting() == 0; }));
    std::vector<std::string> order;
    for (const auto& request : server.requests()) order.push_back(request.path);
    // Last asked, first served: /newer.jpg overtakes /older.jpg, and /gone.jpg never reaches the
    // server.
    EXPECT_EQ(order, (std::vector<std::string>{"/held.jpg", "/newer.jpg", "/older.jpg"}));
}

TEST_F(ImageLoaderTest, AViewDestroyedBeforeItsAnswerGetsNothingAndNothingBreaks) {
    auto gate = std::make_shared<test::Gate>();
    server.on("/late.png", FakeReply{200, text(encoded(picture(60, 90), "png")), "image/png", {}, {}, gate});
    auto loader = std::make_unique<NetworkImageLoader>(runtime);
    int delivered = 0;
    {
        QObject view;
        // With `view` as the context object, Qt cuts this connection when the view is destroyed,
        // so `delivered` must stay zero.
        QObject::connect(loader.get(), &ImageLoader::ready, &view, [&] { ++delivered; });
        loader->image(QString::fromStdString(url("/late.png")), size, &view);
        // Keeps the view alive until the request is out, so it dies during the load and not before
        // it.
        ASSERT_TRUE(gate->waitForArrivals(1));
    }
    gate->release();
    ASSERT_TRUE(test::waitUntil([&] { return loader->running() == 0; }));
    test::drain();
    EXPECT_EQ(delivered, 0);
    // The loader itself may go while a load runs: its answer is then dropped.
    auto gate2 = std::make_shared<test::Gate>();
    server.on("/later.png", FakeReply{200, text(encoded(picture(60, 90), "png")), "image/png", {}, {}, gate2});
    loader->image(QString::fromStdString(url("/later.png")), size);
    ASSERT_TRUE(gate2->waitForArrivals(1));
    // Destroyed before the gate opens, so the answer arrives when there is no loader left to take
    // it.
    loader.reset();
    gate2->release();
    // There is no value to check; the wait gives the late answer time to arrive, and the test
    // passes if nothing crashes.
    test::waitUntil([] { return false; }, std::chrono::milliseconds(100));
    test::drain();
}

TEST_F(ImageLoaderTest, LocalPostersAreReadOnlyFromRegularFiles) {
    test::TempDir dir;
    const auto poster = dir / "poster.jpg";
    test::writeFile(poster, text(encoded(picture(92, 138), "jpeg")));
    // A picture's extension on plain text: the contents decide, not the name.
    const auto text_file = dir / "notes.jpg";
    test::writeFile(text_file, "hello");
    NetworkImageLoader loader(runtime);
    EXPECT_NE(settle(loader, QString::fromStdString(poster.string())), std::nullopt);
    EXPECT_EQ(settle(loader, QString::fromStdString(text_file.string())), std::nullopt);
    EXPECT_EQ(settle(loader, QString::fromStdString(dir.path().string())), std::nullopt) << "a folder";
    EXPECT_EQ(settle(loader, QString::fromStdString((dir / "none.jpg").string())), std::nullopt);
    // Reading this device would never reach an end, so it has to be refused for not being a
    // regular file.
    EXPECT_EQ(settle(loader, "/dev/zero"), std::nullopt);
}

TEST_F(ImageLoaderTest, TheCacheDropsTheLeastRecentlyUsedPastItsLimit) {
    const std::string png = text(encoded(picture(100, 100), "png"));
    for (const char* path : {"/1.png", "/2.png", "/3.png"}) server.on(path, FakeReply{200, png, "image/png"});
    NetworkImageLoader::Limits limits;
    // One picture takes 100 x 100 x 4 = 40,000 bytes. The limit of 80,100 holds two, and a third
    // would make 120,000.
    limits.cacheBytes = 2 * 100 * 100 * 4 + 100;  // two pictures of 100 × 100
    NetworkImageLoader loader(runtime, limits);
    const QSize full(100, 100);
    // At the fixture's 54 x 81 the pictures would shrink to 81 x 81, or 26,244 bytes each. All
    // three would then fit and nothing would be dropped.
    size = full;
    for (const char* path : {"/1.png", "/2.png"}) ASSERT_NE(settle(loader, QString::fromStdString(url(path))), std::nullopt);
    // An answer from the cache counts as use, which leaves 2 as the one to go when 3 arrives.
    ASSERT_NE(loader.image(QString::fromStdString(url("/1.png")), full), std::nullopt);  // 1 is now the newest
    ASSERT_NE(settle(loader, QString::fromStdString(url("/3.png"))), std::nullopt);
    EXPECT_NE(loader.image(QString::fromStdString(url("/1.png")), full), std::nullopt);
    // This miss starts a new load of 2, so it comes after the check that 1 is still there.
    EXPECT_EQ(loader.image(QString::fromStdString(url("/2.png")), full), std::nullopt) << "the oldest went";
    EXPECT_LE(loader.cachedBytes(), limits.cacheBytes);
}

TEST(FakeImageLoader, AnswersWhatWasPutIn) {
    FakeImageLoader loader;
    int announced = 0;
    QObject::connect(&loader, &ImageLoader::ready, [&] { ++announced; });
    EXPECT_EQ(loader.image("poster", QSize(10, 10)), std::nullopt);
    loader.add("poster", picture(10, 10));
    EXPECT_NE(loader.image("poster", QSize(10, 10)), std::nullopt);
    // add() announces the picture like a real arrival, while the two asks announce nothing.
    EXPECT_EQ(announced, 1);
    // Asks are recorded whether or not there was a picture to give.
    EXPECT_EQ(loader.asked.size(), 2u);
}

}  // namespace
}  // namespace corvel
