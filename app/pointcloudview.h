#pragma once

#include <QByteArray>
#include <QColor>
#include <QMatrix4x4>
#include <QPointF>
#include <QPointer>
#include <QQuickFramebufferObject>
#include <QString>
#include <QVector3D>

namespace zelto::nimbulo {

// A 3-D view of a render buffer's points, drawn with OpenGL into the item's
// own framebuffer. The points are read from a byte property of `source`
// (by default "vertex": 20-byte vertices x, y, z, I, J; or 16-byte x, y, z, I)
// whenever that property's notify signal fires, and uploaded to the GPU once
// per change. I below 0 is not drawn, I = 2 marks a selected point, other
// values are colour values in [0, 1] mapped through a colour ramp (I, or J
// when `colorChannel` is 1).
//
// Camera: an orbit around `target` (`yaw` about the vertical axis, `pitch`
// above the ground, `distance`), Z up. Left drag orbits, right or middle
// drag pans, the wheel zooms. With `boxVisible`, Shift + left drag moves the
// selection box on its horizontal plane and Shift + wheel scales it;
// `selectionMatrix` maps the box onto the cube -1..1.
//
// With a scene graph other than OpenGL (the software renderer) the item
// draws nothing.
class PointCloudView : public QQuickFramebufferObject {
    Q_OBJECT
    Q_PROPERTY(QObject* source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(QString vertexProperty READ vertexProperty WRITE setVertexProperty NOTIFY vertexPropertyChanged)
    Q_PROPERTY(Format format READ format WRITE setFormat NOTIFY formatChanged)
    Q_PROPERTY(int colorChannel READ colorChannel WRITE setColorChannel NOTIFY colorChannelChanged)
    // A vertex whose J is not negative carries a radial velocity in I (m/s),
    // coloured on its own ramp, and its intensity in J (256: none).
    Q_PROPERTY(bool velocityColors READ velocityColors WRITE setVelocityColors NOTIFY velocityColorsChanged)
    Q_PROPERTY(qreal pointSize READ pointSize WRITE setPointSize NOTIFY pointSizeChanged)
    Q_PROPERTY(QColor backgroundColor READ backgroundColor WRITE setBackgroundColor NOTIFY backgroundColorChanged)
    Q_PROPERTY(bool gridVisible READ gridVisible WRITE setGridVisible NOTIFY gridVisibleChanged)
    Q_PROPERTY(bool interactive READ interactive WRITE setInteractive NOTIFY interactiveChanged)
    Q_PROPERTY(bool autoFrame READ autoFrame WRITE setAutoFrame NOTIFY autoFrameChanged)
    Q_PROPERTY(int pointCount READ pointCount NOTIFY pointCountChanged)

    Q_PROPERTY(qreal yaw READ yaw WRITE setYaw NOTIFY cameraChanged)
    Q_PROPERTY(qreal pitch READ pitch WRITE setPitch NOTIFY cameraChanged)
    Q_PROPERTY(qreal distance READ distance WRITE setDistance NOTIFY cameraChanged)
    Q_PROPERTY(QVector3D target READ target WRITE setTarget NOTIFY cameraChanged)
    Q_PROPERTY(qreal fieldOfView READ fieldOfView WRITE setFieldOfView NOTIFY cameraChanged)

    Q_PROPERTY(bool boxVisible READ boxVisible WRITE setBoxVisible NOTIFY boxChanged)
    Q_PROPERTY(QVector3D boxCenter READ boxCenter WRITE setBoxCenter NOTIFY boxChanged)
    Q_PROPERTY(QVector3D boxSize READ boxSize WRITE setBoxSize NOTIFY boxChanged)
    Q_PROPERTY(qreal boxYaw READ boxYaw WRITE setBoxYaw NOTIFY boxChanged)
    Q_PROPERTY(QMatrix4x4 selectionMatrix READ selectionMatrix NOTIFY boxChanged)

public:
    enum Format { XYZIJ, XYZI };
    Q_ENUM(Format)

    static constexpr qreal kDefaultYaw = 30.0;
    static constexpr qreal kDefaultPitch = 45.0;
    static constexpr qreal kDefaultDistance = 60.0;
    static constexpr qreal kMinBoxSize = 0.05;

    explicit PointCloudView(QQuickItem* parent = nullptr);
    ~PointCloudView() override;

    Renderer* createRenderer() const override;

    QObject* source() const { return source_.data(); }
    void setSource(QObject* source);
    QString vertexProperty() const { return vertexProperty_; }
    void setVertexProperty(const QString& name);
    Format format() const { return format_; }
    void setFormat(Format format);
    int colorChannel() const { return colorChannel_; }
    bool velocityColors() const { return velocityColors_; }
    void setVelocityColors(bool on);
    void setColorChannel(int channel);
    qreal pointSize() const { return pointSize_; }
    void setPointSize(qreal size);
    QColor backgroundColor() const { return background_; }
    void setBackgroundColor(const QColor& color);
    bool gridVisible() const { return gridVisible_; }
    void setGridVisible(bool on);
    bool interactive() const { return interactive_; }
    void setInteractive(bool on);
    bool autoFrame() const { return autoFrame_; }
    void setAutoFrame(bool on);
    int pointCount() const { return pointCount_; }

    qreal yaw() const { return yaw_; }
    void setYaw(qreal degrees);
    qreal pitch() const { return pitch_; }
    void setPitch(qreal degrees);
    qreal distance() const { return distance_; }
    void setDistance(qreal metres);
    QVector3D target() const { return target_; }
    void setTarget(const QVector3D& t);
    qreal fieldOfView() const { return fov_; }
    void setFieldOfView(qreal degrees);

    bool boxVisible() const { return boxVisible_; }
    void setBoxVisible(bool on);
    QVector3D boxCenter() const { return boxCenter_; }
    void setBoxCenter(const QVector3D& c);
    QVector3D boxSize() const { return boxSize_; }
    void setBoxSize(const QVector3D& s);
    qreal boxYaw() const { return boxYaw_; }
    void setBoxYaw(qreal degrees);
    QMatrix4x4 selectionMatrix() const;

    // The matrix that maps a box (centre, edge lengths, turn about Z in
    // degrees) onto the cube -1..1: a point p lies inside when the result
    // of M * (p, 1) has |w| above |x|, |y| and |z|.
    static QMatrix4x4 boxToCube(const QVector3D& center, const QVector3D& size, qreal yawDegrees);

    // The camera's view and projection for the item's current size.
    QMatrix4x4 viewMatrix() const;
    QMatrix4x4 projectionMatrix() const;
    // Item coordinates of a world point (NaN when it is behind the camera).
    Q_INVOKABLE QPointF project(const QVector3D& world) const;

    Q_INVOKABLE void resetView();

    // The camera as a position, an up vector and a view centre (what a
    // camera path holds), and back. The orbit has no roll: the up vector
    // only decides the turn when the camera looks straight up or down.
    Q_INVOKABLE QVector3D cameraPosition() const;
    Q_INVOKABLE QVector3D cameraUp() const;
    Q_INVOKABLE void setCamera(const QVector3D& position, const QVector3D& up, const QVector3D& viewCenter);

    // What the renderer takes over at synchronisation.
    struct Frame {
        QByteArray bytes;
        quint64 generation = 0;
        int stride = 20;
    };
    Frame frame() const { return {bytes_, generation_, stride()}; }
    // The renderer took the frame's bytes: the item keeps no copy of its own.
    void releaseFrameBytes() { bytes_ = QByteArray(); }
    int stride() const { return format_ == XYZI ? 16 : 20; }

signals:
    void sourceChanged();
    void vertexPropertyChanged();
    void formatChanged();
    void colorChannelChanged();
    void velocityColorsChanged();
    void pointSizeChanged();
    void backgroundColorChanged();
    void gridVisibleChanged();
    void interactiveChanged();
    void autoFrameChanged();
    void pointCountChanged();
    void cameraChanged();
    void boxChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* node, UpdatePaintNodeData* data) override;
    void updatePolish() override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private slots:
    void markDirty();

private:
    bool openGL() const;
    void connectSource();
    void readSource();
    // The source's bytes now (the item keeps none once a renderer took them).
    QByteArray sourceBytes() const;
    void frameToPoints(const QByteArray& bytes);
    void orbitVectors(QVector3D& eyeOffset, QVector3D& right, QVector3D& up) const;
    bool groundPoint(const QPointF& at, float planeZ, QVector3D& out) const;

    QPointer<QObject> source_;
    QMetaObject::Connection sourceConnection_;
    QString vertexProperty_ = QStringLiteral("vertex");
    Format format_ = XYZIJ;
    int colorChannel_ = 0;
    bool velocityColors_ = false;
    qreal pointSize_ = 2.0;
    QColor background_ = QColor(0x14, 0x15, 0x17);
    bool gridVisible_ = true;
    bool interactive_ = true;
    bool autoFrame_ = false;
    int pointCount_ = 0;

    qreal yaw_ = kDefaultYaw;
    qreal pitch_ = kDefaultPitch;
    qreal distance_ = kDefaultDistance;
    QVector3D target_;
    qreal fov_ = 45.0;

    bool boxVisible_ = false;
    QVector3D boxCenter_{0.f, 0.f, 0.f};
    QVector3D boxSize_{4.f, 4.f, 3.f};
    qreal boxYaw_ = 0.0;

    bool dirty_ = true;
    QByteArray bytes_;
    quint64 generation_ = 0;

    enum class Drag { None, Orbit, Pan, Box };
    Drag drag_ = Drag::None;
    QPointF last_;
    QVector3D boxGrab_;
};

} // namespace zelto::nimbulo
