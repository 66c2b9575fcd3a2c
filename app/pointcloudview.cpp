/*
 * Draws a point cloud from a byte array property of another object, with a ground grid, a
 * selection box and an orbiting camera driven by the mouse. A change of the source marks the view
 * dirty; the next polish copies the bytes and raises a generation number, and the renderer takes
 * them over during synchronisation and uploads them once per generation. Camera, colour and box
 * changes skip that path and only ask for a redraw. Drawing, projecting and picking share the same
 * view and projection matrices, so the pointer hits what is on the screen.
 */
#include "pointcloudview.h"

#include <QMetaProperty>
#include <QMouseEvent>
#include <QOpenGLBuffer>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFramebufferObjectFormat>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QWheelEvent>
#include <QtMath>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace zelto::nimbulo {

namespace {

// Points a draw call hands a software rasteriser at most.
constexpr int kPointsPerDraw = 1 << 14;

// Whether the context draws on the CPU (Mesa's llvmpipe and softpipe, as
// under Xvfb or a remote desktop without a GPU).
bool softwareRasteriser(QOpenGLFunctions* gl)
{
    // The test is on the lower-cased renderer name; without a name the context counts as hardware.
    const auto* name = reinterpret_cast<const char*>(gl->glGetString(GL_RENDERER));
    if (!name)
        return false;
    const QByteArray renderer = QByteArray(name).toLower();
    return renderer.contains("llvmpipe") || renderer.contains("softpipe") || renderer.contains("software");
}

// Colour ramp from blue through cyan, green and yellow to red; its dark end
// stays bright enough to read on the dark background.
const char* kPointVertexShader = R"(
attribute highp vec3 a_pos;
attribute highp float a_i;
attribute highp float a_j;
uniform highp mat4 u_mvp;
uniform highp float u_useJ;
uniform highp float u_velocity;
uniform highp float u_pointSize;
varying mediump vec4 v_color;

vec3 ramp(float t)
{
    t = clamp(t, 0.0, 1.0);
    vec3 c0 = vec3(0.20, 0.40, 1.00);
    vec3 c1 = vec3(0.00, 0.85, 1.00);
    vec3 c2 = vec3(0.25, 1.00, 0.30);
    vec3 c3 = vec3(1.00, 0.90, 0.10);
    vec3 c4 = vec3(1.00, 0.22, 0.15);
    if (t < 0.25) return mix(c0, c1, t * 4.0);
    if (t < 0.50) return mix(c1, c2, (t - 0.25) * 4.0);
    if (t < 0.75) return mix(c2, c3, (t - 0.50) * 4.0);
    return mix(c3, c4, (t - 0.75) * 4.0);
}

// A radial velocity (m/s): blue approaching, grey still, red receding,
// saturated at 5 m/s (a walking pace and more stands out).
vec3 velocityRamp(float v)
{
    float t = clamp(v / 5.0, -1.0, 1.0);
    vec3 still = vec3(0.75, 0.77, 0.80);
    return t < 0.0 ? mix(still, vec3(0.10, 0.35, 1.00), -t) : mix(still, vec3(1.00, 0.20, 0.10), t);
}

void main()
{
    gl_PointSize = u_pointSize;
    if (u_velocity > 0.5 && a_j >= 0.0) {
        // I the velocity, J the intensity (256: none); hidden vertices carry
        // a negative J.
        gl_Position = u_mvp * vec4(a_pos, 1.0);
        float shade = a_j >= 256.0 ? 1.0 : mix(0.7, 1.0, clamp(a_j / 255.0, 0.0, 1.0));
        v_color = vec4(velocityRamp(a_i) * shade, 1.0);
    } else if (a_i < 0.0) {
        // Not drawn: far outside the clip volume, and transparent.
        gl_Position = vec4(4.0, 4.0, 4.0, 1.0);
        v_color = vec4(0.0);
    } else {
        gl_Position = u_mvp * vec4(a_pos, 1.0);
        if (a_i > 1.5)
            v_color = vec4(1.0, 0.25, 0.85, 1.0);
        else
            v_color = vec4(ramp(mix(a_i, a_j, u_useJ)), 1.0);
    }
}
)";

const char* kPointFragmentShader = R"(
varying mediump vec4 v_color;
void main()
{
    if (v_color.a < 0.5)
        discard;
    gl_FragColor = v_color;
}
)";

const char* kLineVertexShader = R"(
attribute highp vec3 a_pos;
uniform highp mat4 u_mvp;
void main()
{
    gl_Position = u_mvp * vec4(a_pos, 1.0);
}
)";

const char* kLineFragmentShader = R"(
uniform mediump vec4 u_color;
void main()
{
    gl_FragColor = u_color;
}
)";

constexpr GLenum kProgramPointSize = 0x8642; // GL_VERTEX_PROGRAM_POINT_SIZE (desktop GL)

constexpr float kGridHalf = 100.f;
constexpr float kGridStep = 10.f;

// Lines along both axes from -half to half, four vertices per step. With step 10 and half 100, k
// runs from -10 to 10; skipMajor leaves out the 5 multiples of five, so 16 values give 64
// vertices. The major lines, step 50, have k from -2 to 2 and 20 vertices.
std::vector<QVector3D> gridLines(float step, float half, bool skipMajor)
{
    std::vector<QVector3D> v;
    const int n = int(std::lround(half / step));
    for (int k = -n; k <= n; ++k) {
        const float c = k * step;
        if (skipMajor && k % 5 == 0)
            continue;
        v.emplace_back(c, -half, 0.f);
        v.emplace_back(c, half, 0.f);
        v.emplace_back(-half, c, 0.f);
        v.emplace_back(half, c, 0.f);
    }
    return v;
}

// Corner k of the cube has its x, y and z signs in bits 0, 1 and 2, so corner 5 is (1, -1, 1).
// Each edge joins two corners that differ in one bit: 2 and 6 differ in bit 2, an edge along z.
// Twelve edges of two points make the 24 vertices for GL_LINES.
std::array<QVector3D, 24> boxEdges(const QMatrix4x4& boxToWorld)
{
    std::array<QVector3D, 8> c;
    for (int k = 0; k < 8; ++k)
        c[k] = boxToWorld.map(QVector3D(k & 1 ? 1.f : -1.f, k & 2 ? 1.f : -1.f, k & 4 ? 1.f : -1.f));
    static constexpr int kEdges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                                          {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    std::array<QVector3D, 24> e;
    for (int k = 0; k < 12; ++k) {
        e[2 * k] = c[kEdges[k][0]];
        e[2 * k + 1] = c[kEdges[k][1]];
    }
    return e;
}

// Maps the cube from -1 to 1 onto the box. The calls multiply from the right, so a point is scaled
// first, then turned about z, then moved. The cube is 2 wide, hence the halved sides: a side of 4
// scales by 2. Drawing the box and selecting with it both start from this matrix.
QMatrix4x4 boxToWorld(const QVector3D& center, const QVector3D& size, qreal yawDegrees)
{
    QMatrix4x4 m;
    m.translate(center);
    m.rotate(float(yawDegrees), 0.f, 0.f, 1.f);
    m.scale(std::max(float(PointCloudView::kMinBoxSize), size.x()) / 2.f,
            std::max(float(PointCloudView::kMinBoxSize), size.y()) / 2.f,
            std::max(float(PointCloudView::kMinBoxSize), size.z()) / 2.f);
    return m;
}

// Copies what it needs from the item in synchronize, while the GUI thread is blocked, and draws
// from these copies in render, which may run on the render thread while the item changes.
class PointCloudRenderer : public QQuickFramebufferObject::Renderer {
public:
    ~PointCloudRenderer() override = default;

    QOpenGLFramebufferObject* createFramebufferObject(const QSize& size) override
    {
        QOpenGLFramebufferObjectFormat format;
        format.setAttachment(QOpenGLFramebufferObject::CombinedDepthStencil);
        return new QOpenGLFramebufferObject(size, format);
    }

    void synchronize(QQuickFramebufferObject* item) override
    {
        auto* view = static_cast<PointCloudView*>(item);
        window_ = view->window();
        const PointCloudView::Frame f = view->frame();
        if (f.generation != frame_.generation) {
            // The renderer keeps the one copy until it is uploaded.
            frame_ = f;
            view->releaseFrameBytes();
        }
        mvp_ = view->projectionMatrix() * view->viewMatrix();
        // Only XYZIJ has a J value; with another format both flags stay off, whatever the
        // properties say.
        useJ_ = view->colorChannel() == 1 && view->format() == PointCloudView::XYZIJ;
        velocity_ = view->velocityColors() && view->format() == PointCloudView::XYZIJ;
        // Limited here and not in the setter: a size of 100 stays 100 in the property and is drawn
        // at 64.
        pointSize_ = float(std::clamp<qreal>(view->pointSize(), 1.0, 64.0));
        background_ = view->backgroundColor();
        grid_ = view->gridVisible();
        box_ = view->boxVisible();
        if (box_)
            edges_ = boxEdges(boxToWorld(view->boxCenter(), view->boxSize(), view->boxYaw()));
    }

    void render() override
    {
        QOpenGLContext* context = QOpenGLContext::currentContext();
        if (!context)
            return;
        QOpenGLFunctions* gl = context->functions();
        // GL objects need a current context, so they are created with the first frame. ready_ is
        // set after a failure as well, so that refused shaders are not compiled again on each
        // frame.
        if (!ready_)
            init(context);
        if (failed_) {
            // Shaders this driver refused (Qt logged the compiler's text): an
            // empty view rather than draw calls without a program.
            gl->glClearColor(float(background_.redF()), float(background_.greenF()), float(background_.blueF()), 1.f);
            gl->glClear(GL_COLOR_BUFFER_BIT);
            return;
        }

        if (frame_.generation != uploaded_) {
            upload();
            uploaded_ = frame_.generation;
        }

        gl->glClearColor(float(background_.redF()), float(background_.greenF()), float(background_.blueF()), 1.f);
        gl->glClearDepthf(1.f);
        gl->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        gl->glEnable(GL_DEPTH_TEST);
        gl->glDepthFunc(GL_LEQUAL);
        gl->glDisable(GL_BLEND);

        // The buffer holds minor lines, major lines and the origin cross one after the other:
        // vertices 0 to 63, 64 to 83 and 84 to 89, each range drawn in its own colour.
        if (grid_) {
            lines_.bind();
            lines_.setUniformValue("u_mvp", mvp_);
            gridBuffer_.bind();
            lines_.enableAttributeArray(0);
            lines_.setAttributeBuffer(0, GL_FLOAT, 0, 3, sizeof(QVector3D));
            lines_.setUniformValue("u_color", QColor(0x2A, 0x2D, 0x31));
            gl->glDrawArrays(GL_LINES, 0, minorCount_);
            lines_.setUniformValue("u_color", QColor(0x44, 0x48, 0x4D));
            gl->glDrawArrays(GL_LINES, minorCount_, majorCount_);
            lines_.setUniformValue("u_color", QColor(0x8A, 0x8D, 0x91));
            gl->glDrawArrays(GL_LINES, minorCount_ + majorCount_, 6);
            lines_.disableAttributeArray(0);
            gridBuffer_.release();
            lines_.release();
        }

        if (count_ > 0) {
            // Desktop OpenGL ignores gl_PointSize unless this state is on; OpenGL ES always
            // honours it and does not know the constant.
            const bool desktop = !context->isOpenGLES();
            if (desktop)
                gl->glEnable(kProgramPointSize);
            points_.bind();
            points_.setUniformValue("u_mvp", mvp_);
            points_.setUniformValue("u_useJ", useJ_ ? 1.f : 0.f);
            points_.setUniformValue("u_velocity", velocity_ ? 1.f : 0.f);
            points_.setUniformValue("u_pointSize", pointSize_);
            vertices_.bind();
            points_.enableAttributeArray(0);
            points_.enableAttributeArray(1);
            points_.enableAttributeArray(2);
            points_.setAttributeBuffer(0, GL_FLOAT, 0, 3, stride_);
            points_.setAttributeBuffer(1, GL_FLOAT, 12, 1, stride_);
            points_.setAttributeBuffer(2, GL_FLOAT, stride_ == 20 ? 16 : 12, 1, stride_);
            if (!softwareRaster_) {
                gl->glDrawArrays(GL_POINTS, 0, count_);
            } else {
                // A software rasteriser bins every point of a draw before it
                // draws any: for a frame of half a million points its bins
                // came to a hundred megabytes, which the process then kept.
                // In pieces, each drawn before the next, they stay small
                // (pieces of 64k points still held some 16 MB of bins).
                for (int first = 0; first < count_; first += kPointsPerDraw) {
                    if (first > 0)
                        gl->glFinish();
                    // For 40000 points the draws take 16384, 16384 and 7232.
                    gl->glDrawArrays(GL_POINTS, first, std::min(kPointsPerDraw, count_ - first));
                }
            }
            points_.disableAttributeArray(0);
            points_.disableAttributeArray(1);
            points_.disableAttributeArray(2);
            vertices_.release();
            points_.release();
            if (desktop)
                gl->glDisable(kProgramPointSize);
        }

        if (box_) {
            // Without the depth test the box edges show through the points in front of them.
            gl->glDisable(GL_DEPTH_TEST);
            lines_.bind();
            lines_.setUniformValue("u_mvp", mvp_);
            lines_.setUniformValue("u_color", QColor(0xFF, 0xB3, 0x3B));
            boxBuffer_.bind();
            boxBuffer_.write(0, edges_.data(), int(sizeof(edges_)));
            lines_.enableAttributeArray(0);
            lines_.setAttributeBuffer(0, GL_FLOAT, 0, 3, sizeof(QVector3D));
            gl->glDrawArrays(GL_LINES, 0, int(edges_.size()));
            lines_.disableAttributeArray(0);
            boxBuffer_.release();
            lines_.release();
        }
        gl->glDisable(GL_DEPTH_TEST);
        // The scene graph assumes its own GL state, which the calls above have changed.
        if (window_)
            window_->resetOpenGLState();
    }

private:
    bool init(QOpenGLContext*)
    {
        const bool ok = points_.addShaderFromSourceCode(QOpenGLShader::Vertex, kPointVertexShader) &&
                        points_.addShaderFromSourceCode(QOpenGLShader::Fragment, kPointFragmentShader);
        // Locations take effect at linking, so they are bound before link; render addresses the
        // attributes by these numbers.
        points_.bindAttributeLocation("a_pos", 0);
        points_.bindAttributeLocation("a_i", 1);
        points_.bindAttributeLocation("a_j", 2);
        const bool linesOk = lines_.addShaderFromSourceCode(QOpenGLShader::Vertex, kLineVertexShader) &&
                             lines_.addShaderFromSourceCode(QOpenGLShader::Fragment, kLineFragmentShader);
        lines_.bindAttributeLocation("a_pos", 0);
        if (!ok || !linesOk || !points_.link() || !lines_.link()) {
            // Logged by Qt with the compiler's text; the view stays empty.
            failed_ = true;
            ready_ = true;
            return false;
        }

        std::vector<QVector3D> grid = gridLines(kGridStep, kGridHalf, true);
        minorCount_ = int(grid.size());
        const std::vector<QVector3D> major = gridLines(kGridStep * 5.f, kGridHalf, false);
        majorCount_ = int(major.size());
        grid.insert(grid.end(), major.begin(), major.end());
        // The sensor's position: a small cross at the origin.
        for (int axis = 0; axis < 3; ++axis) {
            QVector3D a, b;
            a[axis] = -0.5f;
            b[axis] = 0.5f;
            grid.push_back(a);
            grid.push_back(b);
        }
        gridBuffer_.create();
        gridBuffer_.bind();
        gridBuffer_.allocate(grid.data(), int(grid.size() * sizeof(QVector3D)));
        gridBuffer_.release();

        boxBuffer_.setUsagePattern(QOpenGLBuffer::DynamicDraw);
        boxBuffer_.create();
        boxBuffer_.bind();
        boxBuffer_.allocate(int(sizeof(edges_)));
        boxBuffer_.release();

        vertices_.setUsagePattern(QOpenGLBuffer::DynamicDraw);
        vertices_.create();
        softwareRaster_ = softwareRasteriser(QOpenGLContext::currentContext()->functions());
        ready_ = true;
        return true;
    }

    void upload()
    {
        stride_ = frame_.stride;
        // Drops an incomplete record at the end: 50 bytes with a stride of 20 give 40 usable bytes
        // and 2 points.
        const qsizetype usable = frame_.bytes.size() / stride_ * stride_;
        count_ = int(usable / stride_);
        vertices_.bind();
        // A frame of the same size overwrites the storage; another size, or an empty frame,
        // allocates anew.
        if (usable > 0 && usable == allocated_)
            vertices_.write(0, frame_.bytes.constData(), int(usable));
        else {
            vertices_.allocate(frame_.bytes.constData(), int(usable));
            allocated_ = usable;
        }
        vertices_.release();
        // The buffer holds the points now.
        frame_.bytes = QByteArray();
    }

    QQuickWindow* window_ = nullptr;
    PointCloudView::Frame frame_;
    // Generation whose bytes are in vertices_; it differs from frame_.generation while an upload
    // is due.
    quint64 uploaded_ = 0;
    QMatrix4x4 mvp_;
    bool useJ_ = false;
    bool velocity_ = false;
    float pointSize_ = 2.f;
    QColor background_;
    bool grid_ = true;
    bool box_ = false;
    std::array<QVector3D, 24> edges_{};

    bool ready_ = false;
    bool softwareRaster_ = false;
    bool failed_ = false;
    QOpenGLShaderProgram points_;
    QOpenGLShaderProgram lines_;
    QOpenGLBuffer vertices_{QOpenGLBuffer::VertexBuffer};
    QOpenGLBuffer gridBuffer_{QOpenGLBuffer::VertexBuffer};
    QOpenGLBuffer boxBuffer_{QOpenGLBuffer::VertexBuffer};
    // Byte size of the storage in vertices_; the initial -1 matches no frame.
    qsizetype allocated_ = -1;
    int count_ = 0;
    int stride_ = 20;
    int minorCount_ = 0;
    int majorCount_ = 0;
};

} // namespace

PointCloudView::PointCloudView(QQuickItem* parent) : QQuickFramebufferObject(parent)
{
    setAcceptedMouseButtons(Qt::LeftButton | Qt::RightButton | Qt::MiddleButton);
    setFlag(ItemHasContents, true);
    // The framebuffer's rows run bottom-up; the scene's run top-down.
    setMirrorVertically(true);
    connect(this, &QQuickItem::windowChanged, this, [this](QQuickWindow* w) {
        if (w && dirty_)
            polish();
    });
    // A hidden view (another stack's tab) reads its source when shown.
    connect(this, &QQuickItem::visibleChanged, this, [this] {
        if (dirty_ && isVisible() && window())
            polish();
    });
}

PointCloudView::~PointCloudView() = default;

QQuickFramebufferObject::Renderer* PointCloudView::createRenderer() const
{
    // A new renderer has no points: the item reads its source again (it
    // let its copy of the bytes go once a renderer took them).
    QMetaObject::invokeMethod(const_cast<PointCloudView*>(this), "markDirty", Qt::QueuedConnection);
    return new PointCloudRenderer;
}

bool PointCloudView::openGL() const
{
    const QQuickWindow* w = window();
    if (!w)
        return false;
    const QSGRendererInterface* ri = w->rendererInterface();
    return ri && ri->graphicsApi() == QSGRendererInterface::OpenGL;
}

QSGNode* PointCloudView::updatePaintNode(QSGNode* node, UpdatePaintNodeData* data)
{
    // Custom OpenGL needs the OpenGL scene graph; the software one gets an
    // empty item.
    if (!openGL()) {
        // The old node is this function's to dispose of, so it is deleted before null takes its
        // place.
        delete node;
        return nullptr;
    }
    return QQuickFramebufferObject::updatePaintNode(node, data);
}

void PointCloudView::setSource(QObject* source)
{
    if (source_ == source)
        return;
    source_ = source;
    connectSource();
    emit sourceChanged();
}

void PointCloudView::setVertexProperty(const QString& name)
{
    if (vertexProperty_ == name)
        return;
    vertexProperty_ = name;
    connectSource();
    emit vertexPropertyChanged();
}

// Follows the notify signal of the named property, if source and property exist and it has one.
// Without a signal the bytes are still read once, through markDirty at the end, but later changes
// go unnoticed until something else marks the view dirty.
void PointCloudView::connectSource()
{
    QObject::disconnect(sourceConnection_);
    sourceConnection_ = {};
    if (source_) {
        const QMetaObject* mo = source_->metaObject();
        const int index = mo->indexOfProperty(vertexProperty_.toLatin1().constData());
        if (index >= 0) {
            const QMetaProperty property = mo->property(index);
            if (property.hasNotifySignal()) {
                // Looked up by text, as in createRenderer: markDirty must remain a slot with this
                // name and no arguments, or the lookup fails at run time without a compiler error.
                const int slot = metaObject()->indexOfSlot("markDirty()");
                // Queued: the render buffers signal from the parser's worker.
                sourceConnection_ = QObject::connect(source_, property.notifySignal(), this,
                                                     metaObject()->method(slot), Qt::QueuedConnection);
            }
        }
    }
    markDirty();
}

// Only sets a flag and requests a polish, so repeated calls before the next frame are cheap.
// Without a window the flag waits for windowChanged.
void PointCloudView::markDirty()
{
    dirty_ = true;
    if (window())
        polish();
}

void PointCloudView::updatePolish()
{
    // Once per frame at most, on the GUI thread: a burst of changes costs
    // one copy of the bytes and one upload.
    if (!dirty_ || !isVisible())
        return;
    dirty_ = false;
    if (!openGL())
        return;
    readSource();
    update();
}

// A missing source or property, or a value that does not convert, yields an empty array, which the
// rest treats as zero points.
QByteArray PointCloudView::sourceBytes() const
{
    if (!source_)
        return {};
    const QVariant v = source_->property(vertexProperty_.toLatin1().constData());
    return v.canConvert<QByteArray>() ? v.toByteArray() : QByteArray();
}

void PointCloudView::readSource()
{
    bytes_ = sourceBytes();
    // Raised on every read, even if the bytes are equal; this is what tells the renderer to take a
    // new frame.
    ++generation_;
    const int count = bytes_.size() / stride();
    if (count != pointCount_) {
        pointCount_ = count;
        emit pointCountChanged();
    }
    if (autoFrame_)
        frameToPoints(bytes_);
}

// Aims the camera at the middle of the drawn points' bounding box, level with it, and far enough
// away to fit it. The mean of the points chooses the side to look from. If no point counts as
// drawn, the camera stays and no signal is sent.
void PointCloudView::frameToPoints(const QByteArray& bytes)
{
    const int s = stride();
    const int n = bytes.size() / s;
    QVector3D lo(std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                 std::numeric_limits<float>::max());
    QVector3D hi = -lo;
    QVector3D sum;
    int drawn = 0;
    for (int k = 0; k < n; ++k) {
        // J starts at -1, so a format without it never passes as a velocity record. The copy takes
        // at most the 20 bytes of v and copes with unaligned data.
        float v[5] = {0, 0, 0, 0, -1.f};
        std::memcpy(v, bytes.constData() + qsizetype(k) * s, std::size_t(std::min(s, int(sizeof(v)))));
        const bool velocity = velocityColors_ && format_ == XYZIJ && v[4] >= 0.f;
        if (!(v[3] >= 0.f || velocity) || !std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2]))
            continue;
        const QVector3D p(v[0], v[1], v[2]);
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], p[a]);
            hi[a] = std::max(hi[a], p[a]);
        }
        sum += p;
        ++drawn;
    }
    if (drawn == 0)
        return;
    // A mean of (0, 10) gives atan2(-10, 0), a yaw of -90, and the right vector becomes +y,
    // towards the points. A mean almost on the z axis has no direction, so the yaw is kept.
    const QVector3D mean = sum / float(drawn);
    // Seen from the side: the points' horizontal direction runs to the right.
    if (std::hypot(mean.x(), mean.y()) > 1e-3f)
        yaw_ = qRadiansToDegrees(std::atan2(-mean.y(), mean.x()));
    pitch_ = 0.0;
    target_ = (lo + hi) / 2.f;
    // Half the box diagonal is the radius of a sphere around it, at least 0.5 so that a single
    // point does not put the camera on top of it. A radius of 10 and a field of 60 degrees give 10
    // / tan(30) * 1.15, about 19.9.
    const qreal radius = std::max<qreal>(0.5, (hi - lo).length() / 2.0);
    distance_ = std::clamp<qreal>(radius / std::tan(qDegreesToRadians(fov_) / 2.0) * 1.15, 0.5, 5000.0);
    emit cameraChanged();
}

void PointCloudView::setFormat(Format format)
{
    if (format_ == format)
        return;
    format_ = format;
    // A redraw would not do: the renderer takes over a frame, stride included, only with a new
    // generation.
    markDirty();
    emit formatChanged();
}

void PointCloudView::setColorChannel(int channel)
{
    // Anything but 1 selects channel 0. The channel is a shader uniform, so a redraw is enough and
    // nothing is uploaded.
    channel = channel == 1 ? 1 : 0;
    if (colorChannel_ == channel)
        return;
    colorChannel_ = channel;
    update();
    emit colorChannelChanged();
}

void PointCloudView::setVelocityColors(bool on)
{
    if (velocityColors_ == on)
        return;
    velocityColors_ = on;
    update();
    emit velocityColorsChanged();
}

void PointCloudView::setPointSize(qreal size)
{
    if (!std::isfinite(size) || qFuzzyCompare(pointSize_, size))
        return;
    pointSize_ = size;
    update();
    emit pointSizeChanged();
}

void PointCloudView::setBackgroundColor(const QColor& color)
{
    if (background_ == color)
        return;
    background_ = color;
    update();
    emit backgroundColorChanged();
}

void PointCloudView::setGridVisible(bool on)
{
    if (gridVisible_ == on)
        return;
    gridVisible_ = on;
    update();
    emit gridVisibleChanged();
}

void PointCloudView::setInteractive(bool on)
{
    if (interactive_ == on)
        return;
    interactive_ = on;
    emit interactiveChanged();
}

void PointCloudView::setAutoFrame(bool on)
{
    if (autoFrame_ == on)
        return;
    autoFrame_ = on;
    // Reads the source anew, because bytes_ may already have been given up to the renderer.
    if (on)
        frameToPoints(sourceBytes());
    update();
    emit autoFrameChanged();
}

void PointCloudView::setYaw(qreal degrees)
{
    // A NaN would pass the comparison below and spoil each matrix built from the angle; the other
    // camera setters reject it for the same reason.
    if (!std::isfinite(degrees))
        return;
    // fmod keeps the sign: 370 becomes 10 and -370 becomes -10.
    degrees = std::fmod(degrees, 360.0);
    if (qFuzzyCompare(yaw_, degrees))
        return;
    yaw_ = degrees;
    update();
    emit cameraChanged();
}

void PointCloudView::setPitch(qreal degrees)
{
    if (!std::isfinite(degrees))
        return;
    // Beyond 90 degrees the camera would tip over its target and see the scene upside down.
    degrees = std::clamp(degrees, -90.0, 90.0);
    if (qFuzzyCompare(pitch_, degrees))
        return;
    pitch_ = degrees;
    update();
    emit cameraChanged();
}

void PointCloudView::setDistance(qreal metres)
{
    if (!std::isfinite(metres))
        return;
    metres = std::clamp(metres, 0.5, 5000.0);
    if (qFuzzyCompare(distance_, metres))
        return;
    distance_ = metres;
    update();
    emit cameraChanged();
}

void PointCloudView::setTarget(const QVector3D& t)
{
    if (!std::isfinite(t.x()) || !std::isfinite(t.y()) || !std::isfinite(t.z()) || target_ == t)
        return;
    target_ = t;
    update();
    emit cameraChanged();
}

void PointCloudView::setFieldOfView(qreal degrees)
{
    if (!std::isfinite(degrees))
        return;
    degrees = std::clamp(degrees, 5.0, 120.0);
    if (qFuzzyCompare(fov_, degrees))
        return;
    fov_ = degrees;
    update();
    emit cameraChanged();
}

void PointCloudView::resetView()
{
    yaw_ = kDefaultYaw;
    pitch_ = kDefaultPitch;
    distance_ = kDefaultDistance;
    target_ = QVector3D();
    // Framing comes after the defaults, so they remain if there is no drawable point.
    if (autoFrame_)
        frameToPoints(sourceBytes());
    update();
    emit cameraChanged();
}

void PointCloudView::setBoxVisible(bool on)
{
    if (boxVisible_ == on)
        return;
    boxVisible_ = on;
    update();
    emit boxChanged();
}

void PointCloudView::setBoxCenter(const QVector3D& c)
{
    if (!std::isfinite(c.x()) || !std::isfinite(c.y()) || !std::isfinite(c.z()) || boxCenter_ == c)
        return;
    boxCenter_ = c;
    update();
    emit boxChanged();
}

void PointCloudView::setBoxSize(const QVector3D& s)
{
    if (!std::isfinite(s.x()) || !std::isfinite(s.y()) || !std::isfinite(s.z()))
        return;
    const float lo = float(kMinBoxSize);
    const QVector3D clamped(std::max(lo, s.x()), std::max(lo, s.y()), std::max(lo, s.z()));
    if (boxSize_ == clamped)
        return;
    boxSize_ = clamped;
    update();
    emit boxChanged();
}

void PointCloudView::setBoxYaw(qreal degrees)
{
    if (!std::isfinite(degrees))
        return;
    degrees = std::fmod(degrees, 360.0);
    if (qFuzzyCompare(boxYaw_, degrees))
        return;
    boxYaw_ = degrees;
    update();
    emit boxChanged();
}

// A box centred at (10, 0, 0) with size (4, 2, 2) and no yaw takes the point (11, 0, 0) to (0.5,
// 0, 0), inside, and (13, 0, 0) to (1.5, 0, 0), outside, provided its sides are not below
// kMinBoxSize.
QMatrix4x4 PointCloudView::boxToCube(const QVector3D& center, const QVector3D& size, qreal yawDegrees)
{
    // The world-to-box map is affine, so w stays 1 and the inside test
    // reduces to |x|, |y|, |z| below 1.
    return boxToWorld(center, size, yawDegrees).inverted();
}

QMatrix4x4 PointCloudView::selectionMatrix() const
{
    return boxToCube(boxCenter_, boxSize_, boxYaw_);
}

// Gives the unit vector from the target to the eye, and the view's right and up, all at right
// angles. For yaw 0 and pitch 0 they are (0, -1, 0), (1, 0, 0) and (0, 0, 1).
void PointCloudView::orbitVectors(QVector3D& eyeOffset, QVector3D& right, QVector3D& up) const
{
    const double psi = qDegreesToRadians(yaw_);
    const double theta = qDegreesToRadians(pitch_);
    // Yaw 0 looks north (+y) from the south; pitch 90 looks straight down
    // with north at the top. The right vector does not depend on the pitch,
    // so looking straight down stays well defined.
    eyeOffset = QVector3D(float(-std::cos(theta) * std::sin(psi)), float(-std::cos(theta) * std::cos(psi)),
                          float(std::sin(theta)));
    right = QVector3D(float(std::cos(psi)), float(-std::sin(psi)), 0.f);
    up = QVector3D::crossProduct(right, -eyeOffset);
}

QVector3D PointCloudView::cameraPosition() const
{
    QVector3D eyeOffset, right, up;
    orbitVectors(eyeOffset, right, up);
    return target_ + eyeOffset * float(distance_);
}

QVector3D PointCloudView::cameraUp() const
{
    QVector3D eyeOffset, right, up;
    orbitVectors(eyeOffset, right, up);
    return up;
}

void PointCloudView::setCamera(const QVector3D& position, const QVector3D& up, const QVector3D& viewCenter)
{
    const auto finite = [](const QVector3D& v) {
        return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z());
    };
    if (!finite(position) || !finite(up) || !finite(viewCenter))
        return;
    const QVector3D offset = position - viewCenter;
    const double d = offset.length();
    if (d > 1e-6) {
        // The clamp keeps a rounding error from passing asin a value just above 1, which would
        // give NaN.
        const double theta = std::asin(std::clamp(double(offset.z()) / d, -1.0, 1.0));
        const double horizontal = std::hypot(double(offset.x()), double(offset.y()));
        double psi = qDegreesToRadians(yaw_);
        if (horizontal > 1e-6 * d) {
            psi = std::atan2(-double(offset.x()), -double(offset.y()));
        } else {
            // Straight above or below: the up vector's ground part points
            // along the view (away from the view for a camera below).
            const double s = theta > 0 ? 1.0 : -1.0;
            if (std::hypot(double(up.x()), double(up.y())) > 1e-9)
                psi = std::atan2(s * up.x(), s * up.y());
        }
        pitch_ = std::clamp(qRadiansToDegrees(theta), -90.0, 90.0);
        yaw_ = std::fmod(qRadiansToDegrees(psi), 360.0);
        distance_ = std::clamp(d, 0.5, 5000.0);
    }
    target_ = viewCenter;
    update();
    emit cameraChanged();
}

QMatrix4x4 PointCloudView::viewMatrix() const
{
    QVector3D eyeOffset, right, up;
    orbitVectors(eyeOffset, right, up);
    const QVector3D forward = -eyeOffset;
    const QVector3D eye = target_ + eyeOffset * float(distance_);
    // The rows are right, up and backward; the last column moves the eye to the origin. The target
    // thus ends up at (0, 0, -distance).
    QMatrix4x4 m(right.x(), right.y(), right.z(), -QVector3D::dotProduct(right, eye), up.x(), up.y(), up.z(),
                 -QVector3D::dotProduct(up, eye), -forward.x(), -forward.y(), -forward.z(),
                 QVector3D::dotProduct(forward, eye), 0.f, 0.f, 0.f, 1.f);
    return m;
}

QMatrix4x4 PointCloudView::projectionMatrix() const
{
    QMatrix4x4 p;
    const float aspect = height() > 0 ? float(width() / height()) : 1.f;
    // Both planes move out with the distance to keep depth precision usable: at 10 they are 0.05
    // and 1040, at 100 they are 0.5 and 1400.
    const float nearPlane = float(std::max(0.05, distance_ * 0.005));
    const float farPlane = float(distance_ * 4.0 + 1000.0);
    p.perspective(float(fov_), aspect, nearPlane, farPlane);
    return p;
}

// World point to item pixels, with y downwards; the target lands in the middle of the item. A
// point level with or behind the eye has no image and gives NaN in both coordinates, which callers
// have to test for, as comparisons with it fail.
QPointF PointCloudView::project(const QVector3D& world) const
{
    const QVector4D clip = projectionMatrix() * viewMatrix() * QVector4D(world, 1.f);
    if (clip.w() <= 0.f)
        return QPointF(qQNaN(), qQNaN());
    const float x = clip.x() / clip.w();
    const float y = clip.y() / clip.w();
    return QPointF((x + 1.0) / 2.0 * width(), (1.0 - y) / 2.0 * height());
}

// The reverse of project for a horizontal plane: the pixel is mapped back to one point on the near
// and one on the far plane, and the line through them is cut with z = planeZ. Between heights 10
// and -10, a plane at 0 gives t = 0.5. The value in out counts only when the result is true.
bool PointCloudView::groundPoint(const QPointF& at, float planeZ, QVector3D& out) const
{
    if (width() <= 0 || height() <= 0)
        return false;
    bool invertible = false;
    const QMatrix4x4 inverse = (projectionMatrix() * viewMatrix()).inverted(&invertible);
    if (!invertible)
        return false;
    const float x = float(2.0 * at.x() / width() - 1.0);
    const float y = float(1.0 - 2.0 * at.y() / height());
    const QVector3D a = inverse.map(QVector3D(x, y, -1.f));
    const QVector3D b = inverse.map(QVector3D(x, y, 1.f));
    const float dz = b.z() - a.z();
    if (std::abs(dz) < 1e-6f)
        return false;
    const float t = (planeZ - a.z()) / dz;
    // The plane would be met behind the near plane, for instance when a camera above it points
    // over the horizon.
    if (t < 0.f)
        return false;
    out = a + (b - a) * t;
    return std::isfinite(out.x()) && std::isfinite(out.y());
}

void PointCloudView::mousePressEvent(QMouseEvent* event)
{
    if (!interactive_) {
        event->ignore();
        return;
    }
    last_ = event->localPos();
    drag_ = Drag::None;
    if (event->button() == Qt::LeftButton && boxVisible_ && (event->modifiers() & Qt::ShiftModifier)) {
        QVector3D hit;
        if (groundPoint(last_, boxCenter_.z(), hit)) {
            // Keeps the offset between the box centre and the grabbed spot, so the box does not
            // jump to the pointer when the drag begins. If the plane is missed, the drag stays
            // None and moves do nothing.
            boxGrab_ = boxCenter_ - hit;
            drag_ = Drag::Box;
        }
    } else if (event->button() == Qt::LeftButton) {
        drag_ = Drag::Orbit;
    } else if (event->button() == Qt::RightButton || event->button() == Qt::MiddleButton) {
        drag_ = Drag::Pan;
    }
    forceActiveFocus(Qt::MouseFocusReason);
    event->accept();
}

void PointCloudView::mouseMoveEvent(QMouseEvent* event)
{
    const QPointF at = event->localPos();
    const QPointF delta = at - last_;
    last_ = at;
    switch (drag_) {
    case Drag::Orbit:
        // 0.3 degrees per pixel, so 100 pixels turn the view by 30. The fields are set directly,
        // which is why the limits of setYaw and setPitch are repeated.
        yaw_ = std::fmod(yaw_ - delta.x() * 0.3, 360.0);
        pitch_ = std::clamp(pitch_ + delta.y() * 0.3, -90.0, 90.0);
        update();
        emit cameraChanged();
        break;
    case Drag::Pan: {
        // The height visible at the target's distance divided by the pixels: distance 10, 60
        // degrees and 500 pixels give about 0.023 per pixel, so what lies at the target's depth
        // follows the pointer.
        const double metresPerPixel =
            2.0 * distance_ * std::tan(qDegreesToRadians(fov_) / 2.0) / std::max(1.0, height());
        const QMatrix4x4 v = viewMatrix();
        const QVector3D right(v(0, 0), v(0, 1), v(0, 2));
        const QVector3D up(v(1, 0), v(1, 1), v(1, 2));
        target_ += (-right * float(delta.x()) + up * float(delta.y())) * float(metresPerPixel);
        update();
        emit cameraChanged();
        break;
    }
    case Drag::Box: {
        QVector3D hit;
        // Only x and y follow the pointer; the height is kept, so the drag plane stays the same
        // throughout.
        if (groundPoint(at, boxCenter_.z(), hit))
            setBoxCenter(QVector3D(hit.x() + boxGrab_.x(), hit.y() + boxGrab_.y(), boxCenter_.z()));
        break;
    }
    case Drag::None:
        break;
    }
    event->accept();
}

void PointCloudView::mouseReleaseEvent(QMouseEvent* event)
{
    drag_ = Drag::None;
    event->accept();
}

void PointCloudView::wheelEvent(QWheelEvent* event)
{
    if (!interactive_) {
        event->ignore();
        return;
    }
    // A usual wheel notch is 120, so one notch forward scales the distance by 0.9985^120, about
    // 0.84, and brings the camera closer. With Shift it widens a visible box by about 1.20 in x
    // and y and leaves its height.
    const int steps = event->angleDelta().y();
    if (boxVisible_ && (event->modifiers() & Qt::ShiftModifier)) {
        const float f = float(std::pow(1.0015, steps));
        setBoxSize(QVector3D(boxSize_.x() * f, boxSize_.y() * f, boxSize_.z()));
    } else {
        setDistance(distance_ * std::pow(0.9985, steps));
    }
    event->accept();
}

} // namespace zelto::nimbulo
