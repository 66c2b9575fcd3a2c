// The point view item under X with Mesa's OpenGL: known vertices drawn at
// their places in their colours, hidden and selected points, the second
// colour channel, one read of the buffer per change, the camera's mouse
// handling and the selection box's matrix.
#include "pointcloudview.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QImage>
#include <QQuickWindow>
#include <QTest>
#include <QWheelEvent>
#include <QtMath>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

using zelto::nimbulo::PointCloudView;

namespace {

// A render buffer's face as the view sees it: a byte property with a
// notify signal; counts how often the view reads it.
class FakeBuffer : public QObject {
    Q_OBJECT
    Q_PROPERTY(QByteArray vertex READ vertex NOTIFY vertexChanged)
    Q_PROPERTY(QByteArray laserPoints READ laserPoints NOTIFY vertexChanged)

public:
    QByteArray vertex()
    {
        ++reads;
        return bytes;
    }
    QByteArray laserPoints() { return laser; }
    void setPoints(const std::vector<std::array<float, 5>>& points)
    {
        bytes.resize(int(points.size() * 20));
        for (std::size_t k = 0; k < points.size(); ++k)
            std::memcpy(bytes.data() + k * 20, points[k].data(), 20);
        emit vertexChanged();
    }
    QByteArray bytes;
    QByteArray laser;
    int reads = 0;

signals:
    void vertexChanged();
};

constexpr int kSide = 240;
constexpr float kDistance = 20.f;
constexpr float kFov = 45.f;

// Where a ground point (x, y) lands when the camera looks straight down
// from kDistance with north up.
QPoint topDown(float x, float y)
{
    const double scale = (kSide / 2.0) / (kDistance * std::tan(qDegreesToRadians(kFov / 2.0)));
    return QPoint(int(std::lround(kSide / 2.0 + x * scale)), int(std::lround(kSide / 2.0 - y * scale)));
}

struct Rgb {
    int r, g, b;
};
// The colour ramp's ends and middle and the selection colour, in 8 bits.
constexpr Rgb kLow{51, 102, 255};
constexpr Rgb kMiddle{64, 255, 77};
constexpr Rgb kHigh{255, 56, 38};
constexpr Rgb kSelected{255, 64, 217};
constexpr Rgb kBackground{0, 0, 0};

bool near(QRgb c, Rgb want, int tolerance = 14)
{
    return std::abs(qRed(c) - want.r) <= tolerance && std::abs(qGreen(c) - want.g) <= tolerance &&
           std::abs(qBlue(c) - want.b) <= tolerance;
}

std::string describe(QRgb c)
{
    return "(" + std::to_string(qRed(c)) + ", " + std::to_string(qGreen(c)) + ", " + std::to_string(qBlue(c)) + ")";
}

class PointViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "needs an X display (the test command runs under xvfb-run)";
        window_ = std::make_unique<QQuickWindow>();
        window_->resize(kSide, kSide);
        window_->setColor(Qt::black);
        view_ = new PointCloudView(window_->contentItem());
        view_->setSize(QSizeF(kSide, kSide));
        view_->setGridVisible(false);
        view_->setBackgroundColor(Qt::black);
        view_->setPointSize(9);
        view_->setFieldOfView(kFov);
        view_->setPitch(90);
        view_->setYaw(0);
        view_->setDistance(kDistance);
        view_->setTarget(QVector3D());
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    }
    void TearDown() override
    {
        window_.reset();
    }

    // Grabs until the pixel at `at` is no longer the background (the first
    // frames after a change may still be on their way) or the time is up.
    QImage grabWhenDrawn(QPoint at)
    {
        QImage image;
        for (int attempt = 0; attempt < 400; ++attempt) {
            QTest::qWait(25);
            image = window_->grabWindow().convertToFormat(QImage::Format_RGB32);
            if (!image.isNull() && !near(image.pixel(at), kBackground, 4))
                break;
        }
        return image;
    }

    std::unique_ptr<QQuickWindow> window_;
    PointCloudView* view_ = nullptr;
    FakeBuffer buffer_;
};

} // namespace

TEST_F(PointViewTest, DrawsKnownVerticesAtTheirPlacesInTheirColours)
{
    buffer_.setPoints({
        {0.f, 0.f, 0.f, 0.f, 1.f},   // colour value 0: the ramp's low end
        {5.f, 0.f, 0.f, 1.f, 0.f},   // 1: its high end, east
        {0.f, 5.f, 0.f, 2.f, 0.f},   // selected, north
        {-5.f, 0.f, 0.f, -1.f, 0.f}, // hidden, west
        {0.f, -5.f, 0.f, 0.5f, 0.f}, // middle of the ramp, south
    });
    view_->setSource(&buffer_);
    const QImage image = grabWhenDrawn(topDown(0, 0));
    ASSERT_FALSE(image.isNull());
    ASSERT_EQ(image.width(), kSide);

    struct Case {
        float x, y;
        Rgb colour;
        const char* what;
    };
    const Case cases[] = {
        {0, 0, kLow, "value 0 at the centre"},
        {5, 0, kHigh, "value 1 to the east"},
        {0, 5, kSelected, "selected to the north"},
        {-5, 0, kBackground, "hidden to the west"},
        {0, -5, kMiddle, "value 0.5 to the south"},
    };
    for (const Case& c : cases) {
        const QPoint at = topDown(c.x, c.y);
        EXPECT_TRUE(near(image.pixel(at), c.colour)) << c.what << ": " << describe(image.pixel(at));
    }
    // Nothing else is drawn: far from the points the image is background.
    EXPECT_TRUE(near(image.pixel(20, 20), kBackground, 2));
    EXPECT_TRUE(near(image.pixel(kSide - 20, kSide - 20), kBackground, 2));
    // A point covers about its size in pixels, not more.
    const QPoint centre = topDown(0, 0);
    EXPECT_TRUE(near(image.pixel(centre + QPoint(3, 0)), kLow));
    EXPECT_TRUE(near(image.pixel(centre + QPoint(8, 0)), kBackground, 2));
    EXPECT_EQ(view_->pointCount(), 5);

    // The projection the item offers for the scene agrees with the drawing.
    const QPointF east = view_->project(QVector3D(5, 0, 0));
    EXPECT_NEAR(east.x(), topDown(5, 0).x(), 1.0);
    EXPECT_NEAR(east.y(), topDown(5, 0).y(), 1.0);
}

TEST_F(PointViewTest, TheSecondChannelColoursByJAndKeepsSelectionAndHiding)
{
    buffer_.setPoints({
        {0.f, 0.f, 0.f, 0.f, 1.f},
        {5.f, 0.f, 0.f, 1.f, 0.5f},
        {0.f, 5.f, 0.f, 2.f, 0.f},
        {-5.f, 0.f, 0.f, -1.f, 1.f},
    });
    view_->setColorChannel(1);
    view_->setSource(&buffer_);
    const QImage image = grabWhenDrawn(topDown(0, 0));
    EXPECT_TRUE(near(image.pixel(topDown(0, 0)), kHigh)) << describe(image.pixel(topDown(0, 0)));
    EXPECT_TRUE(near(image.pixel(topDown(5, 0)), kMiddle)) << describe(image.pixel(topDown(5, 0)));
    EXPECT_TRUE(near(image.pixel(topDown(0, 5)), kSelected)) << describe(image.pixel(topDown(0, 5)));
    EXPECT_TRUE(near(image.pixel(topDown(-5, 0)), kBackground, 2)) << describe(image.pixel(topDown(-5, 0)));
}

TEST_F(PointViewTest, TheBufferIsReadOncePerChangeNotPerFrame)
{
    buffer_.setPoints({{0.f, 0.f, 0.f, 0.5f, 0.f}});
    view_->setSource(&buffer_);
    grabWhenDrawn(topDown(0, 0));
    ASSERT_EQ(buffer_.reads, 1);
    // Camera moves redraw without reading.
    for (int k = 0; k < 5; ++k) {
        view_->setYaw(k * 10.0);
        window_->grabWindow();
    }
    EXPECT_EQ(buffer_.reads, 1);
    // A burst of changes between two frames costs one read.
    for (int k = 0; k < 4; ++k)
        emit buffer_.vertexChanged();
    QTest::qWait(30);
    window_->grabWindow();
    EXPECT_EQ(buffer_.reads, 2);

    // A hidden view reads nothing until it is shown again.
    view_->setVisible(false);
    emit buffer_.vertexChanged();
    QTest::qWait(30);
    window_->grabWindow();
    EXPECT_EQ(buffer_.reads, 2);
    view_->setVisible(true);
    QTest::qWait(30);
    window_->grabWindow();
    EXPECT_EQ(buffer_.reads, 3);

    // Another value at the same place is drawn after its change.
    view_->setYaw(0);
    buffer_.setPoints({{0.f, 0.f, 0.f, 1.f, 0.f}});
    QImage image = window_->grabWindow().convertToFormat(QImage::Format_RGB32);
    for (int attempt = 0; attempt < 400 && !near(image.pixel(topDown(0, 0)), kHigh); ++attempt) {
        QTest::qWait(25);
        image = window_->grabWindow().convertToFormat(QImage::Format_RGB32);
    }
    EXPECT_TRUE(near(image.pixel(topDown(0, 0)), kHigh)) << describe(image.pixel(topDown(0, 0)));

    // A source that goes away leaves an empty view.
    auto* gone = new FakeBuffer;
    gone->setPoints({{0.f, 0.f, 0.f, 0.5f, 0.f}});
    view_->setSource(gone);
    grabWhenDrawn(topDown(0, 0));
    delete gone;
    EXPECT_EQ(view_->source(), nullptr);
}

TEST_F(PointViewTest, SixteenBytePointsAreFramedFromTheSide)
{
    // A vertical fan of points 10 m east of the sensor, as the laser view
    // of one packet shows.
    QByteArray laser;
    for (int k = 0; k < 16; ++k) {
        const float p[4] = {10.f, 0.f, -2.f + 0.25f * k, k / 16.f};
        laser.append(reinterpret_cast<const char*>(p), sizeof(p));
    }
    buffer_.laser = laser;
    view_->setFormat(PointCloudView::XYZI);
    view_->setVertexProperty(QStringLiteral("laserPoints"));
    view_->setAutoFrame(true);
    view_->setSource(&buffer_);
    const QImage image = grabWhenDrawn(QPoint(kSide / 2, kSide / 2));
    EXPECT_EQ(view_->pointCount(), 16);
    EXPECT_NEAR(view_->pitch(), 0.0, 1e-9);
    EXPECT_NEAR(view_->target().x(), 10.0, 1e-4);
    EXPECT_NEAR(view_->target().z(), -0.125, 1e-4);
    // The fan stands upright in the middle of the view.
    int drawnRows = 0;
    for (int y = 0; y < kSide; ++y)
        drawnRows += !near(image.pixel(kSide / 2, y), kBackground, 4);
    EXPECT_GT(drawnRows, kSide / 3);
}

// A frame of more points than one draw hands a software rasteriser: the
// points at the start, across the pieces' ends and at the very end are all
// drawn; and once the view has let its copy of the bytes go, framing the
// view on its points still finds them.
TEST_F(PointViewTest, AFrameOfManyPointsIsDrawnWholeAndStillFramed)
{
    constexpr int kPoints = 200'000;
    std::vector<std::array<float, 5>> points(kPoints, std::array<float, 5>{0.f, 0.f, 0.f, -1.f, -1.f});
    struct Shown {
        int index;
        float x, y;
    };
    const Shown shown[] = {{0, -6, 0}, {65'535, 6, 0}, {65'536, 0, 6}, {131'072, 0, -6}, {kPoints - 1, 3, 3}};
    for (const Shown& p : shown)
        points[std::size_t(p.index)] = {p.x, p.y, 0.f, 0.f, 0.f};
    buffer_.setPoints(points);
    view_->setSource(&buffer_);
    const QImage image = grabWhenDrawn(topDown(3, 3));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(view_->pointCount(), kPoints);
    for (const Shown& p : shown)
        EXPECT_TRUE(near(image.pixel(topDown(p.x, p.y)), kLow))
            << "point " << p.index << ": " << describe(image.pixel(topDown(p.x, p.y)));

    // The points' box runs from (-6, -6) to (6, 6): framed, the view looks
    // at its centre from the side.
    view_->setTarget(QVector3D(50.f, 50.f, 0.f));
    view_->setAutoFrame(true);
    EXPECT_NEAR(view_->pitch(), 0.0, 1e-9);
    EXPECT_NEAR(view_->target().x(), 0.0, 1e-4);
    EXPECT_NEAR(view_->target().y(), 0.0, 1e-4);
}

TEST_F(PointViewTest, MouseOrbitsPansAndZoomsAndResetRestores)
{
    view_->setPitch(PointCloudView::kDefaultPitch);
    const qreal yaw = view_->yaw();
    const QPoint mid(kSide / 2, kSide / 2);
    QTest::mousePress(window_.get(), Qt::LeftButton, {}, mid);
    QTest::mouseMove(window_.get(), mid + QPoint(40, 20));
    QTest::mouseRelease(window_.get(), Qt::LeftButton, {}, mid + QPoint(40, 20));
    EXPECT_NE(view_->yaw(), yaw);
    EXPECT_GT(view_->pitch(), PointCloudView::kDefaultPitch);

    const QVector3D target = view_->target();
    QTest::mousePress(window_.get(), Qt::RightButton, {}, mid);
    QTest::mouseMove(window_.get(), mid + QPoint(30, 0));
    QTest::mouseRelease(window_.get(), Qt::RightButton, {}, mid + QPoint(30, 0));
    EXPECT_GT((view_->target() - target).length(), 0.5f);
    EXPECT_NEAR(view_->distance(), kDistance, 1e-3);

    QWheelEvent wheel(QPointF(mid), QPointF(window_->mapToGlobal(mid)), QPoint(), QPoint(0, 240), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(window_.get(), &wheel);
    EXPECT_LT(view_->distance(), kDistance * 0.8);

    view_->resetView();
    EXPECT_EQ(view_->yaw(), PointCloudView::kDefaultYaw);
    EXPECT_EQ(view_->pitch(), PointCloudView::kDefaultPitch);
    EXPECT_EQ(view_->distance(), PointCloudView::kDefaultDistance);
    EXPECT_EQ(view_->target(), QVector3D());

    // Shift + drag moves the selection box over the ground, not the camera.
    view_->setPitch(90);
    view_->setYaw(0);
    view_->setDistance(kDistance);
    view_->setBoxVisible(true);
    view_->setBoxCenter(QVector3D(0, 0, 0));
    QTest::mousePress(window_.get(), Qt::LeftButton, Qt::ShiftModifier, topDown(0, 0));
    QTest::mouseMove(window_.get(), topDown(3, 2));
    QTest::mouseRelease(window_.get(), Qt::LeftButton, Qt::ShiftModifier, topDown(3, 2));
    EXPECT_NEAR(view_->boxCenter().x(), 3.0, 0.15);
    EXPECT_NEAR(view_->boxCenter().y(), 2.0, 0.15);
    EXPECT_EQ(view_->yaw(), 0.0);
    EXPECT_EQ(view_->pitch(), 90.0);
}

namespace {

// The parser's inside test for a selection matrix.
bool inside(const QMatrix4x4& m, QVector3D p)
{
    const QVector4D r = m * QVector4D(p, 1.f);
    return std::abs(r.w()) > std::abs(r.x()) && std::abs(r.w()) > std::abs(r.y()) &&
           std::abs(r.w()) > std::abs(r.z());
}

} // namespace

TEST(PointViewBox, TheSelectionMatrixMapsTheBoxOntoTheUnitCube)
{
    struct Case {
        QVector3D center, size;
        qreal yaw;
        QVector3D point;
        bool in;
    };
    const Case cases[] = {
        {{0, 0, 0}, {2, 2, 2}, 0, {0.5f, 0.2f, -0.9f}, true},
        {{0, 0, 0}, {2, 2, 2}, 0, {1.01f, 0, 0}, false},
        {{4, 5, -0.6f}, {4, 4, 3}, 0, {5.9f, 6.9f, 0.8f}, true},
        {{4, 5, -0.6f}, {4, 4, 3}, 0, {6.1f, 5, 0}, false},
        {{4, 5, -0.6f}, {4, 4, 3}, 0, {4, 5, -2.2f}, false},
        // A long box turned by 90 degrees lies along y.
        {{0, 0, 0}, {10, 1, 1}, 90, {0, 4.5f, 0}, true},
        {{0, 0, 0}, {10, 1, 1}, 90, {4.5f, 0, 0}, false},
        // Edges below the smallest size are raised to it.
        {{0, 0, 0}, {0, 0, 0}, 0, {0.02f, 0, 0}, true},
    };
    for (const Case& c : cases) {
        const QMatrix4x4 m = PointCloudView::boxToCube(c.center, c.size, c.yaw);
        EXPECT_EQ(inside(m, c.point), c.in) << c.point.x() << ", " << c.point.y() << ", " << c.point.z();
        for (float v : {m(0, 0), m(1, 1), m(2, 2), m(3, 3)})
            EXPECT_TRUE(std::isfinite(v));
    }
    // Non-finite values from the scene leave the box as it was.
    PointCloudView view;
    const QMatrix4x4 before = view.selectionMatrix();
    view.setBoxCenter(QVector3D(qQNaN(), 0, 0));
    view.setBoxSize(QVector3D(qInf(), 1, 1));
    view.setBoxYaw(qQNaN());
    EXPECT_EQ(view.selectionMatrix(), before);
}

#include "test_point_view.moc"

TEST(PointViewCamera, APathCameraComesBackAsTheOrbitItWasTakenFrom)
{
    struct Case {
        qreal yaw, pitch, distance;
        QVector3D target;
    };
    // Straight down and straight up keep their turn through the up vector.
    const Case cases[] = {{30, 45, 60, {0, 0, 0}},     {-120, 10, 5, {3, -2, 1}}, {170, -35, 300, {0, 0, -4}},
                          {75, 90, 12, {1, 1, 0}},      {-20, -90, 12, {0, 0, 0}}, {0, 0, 0.5, {10, 0, 0}}};
    for (const Case& c : cases) {
        PointCloudView from;
        from.setYaw(c.yaw);
        from.setPitch(c.pitch);
        from.setDistance(c.distance);
        from.setTarget(c.target);
        PointCloudView to;
        to.setCamera(from.cameraPosition(), from.cameraUp(), from.target());
        const QMatrix4x4 a = from.viewMatrix(), b = to.viewMatrix();
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR(a.constData()[i], b.constData()[i], 1e-3 * std::max<qreal>(1, c.distance))
                << "yaw " << c.yaw << " pitch " << c.pitch << " element " << i;
        EXPECT_NEAR(to.distance(), c.distance, 1e-3 * c.distance);
        EXPECT_LT((from.cameraPosition() - c.target).length() - float(c.distance), 1e-3f * float(c.distance));
    }
    // Non-finite cameras are ignored; a camera on its centre only moves it.
    PointCloudView view;
    const QMatrix4x4 before = view.viewMatrix();
    view.setCamera(QVector3D(qQNaN(), 0, 0), QVector3D(0, 0, 1), QVector3D());
    view.setCamera(QVector3D(), QVector3D(0, 0, qInf()), QVector3D());
    EXPECT_EQ(view.viewMatrix(), before);
    view.setCamera(QVector3D(1, 2, 3), QVector3D(0, 0, 1), QVector3D(1, 2, 3));
    EXPECT_EQ(view.target(), QVector3D(1, 2, 3));
    EXPECT_EQ(view.distance(), PointCloudView::kDefaultDistance);
}
