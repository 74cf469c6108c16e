#include "VideoView.h"

#include "decodedframe.h"
#include "pictureconvert.h"

#include <QBackingStore>
#include <QCoreApplication>
#include <QGenericMatrix>
#include <QMetaObject>
#include <QOffscreenSurface>
#include <QOpenGLBuffer>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLWidget>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QSurfaceFormat>
#include <QVector2D>
#include <QVector3D>
#include <QWindow>
#include <QtMath>

#include <algorithm>
#include <cstdio>
#include <cstring>

#ifdef QV_HAVE_XCB_XINPUT
#include <QGuiApplication>
#include <xcb/xcb.h>

#include <cstdlib>
#endif

namespace {

// The quad, as (x, y) corners of the view from its top-left: a triangle strip.
const GLfloat kQuad[8] = {0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f};

const char *const kVertexSource = R"(
attribute vec2 aPos;
varying vec2 vPos;
void main()
{
    vPos = aPos;
    gl_Position = vec4(aPos.x * 2.0 - 1.0, 1.0 - aPos.y * 2.0, 0.0, 1.0);
}
)";

// Planes are uploaded with their row stride as texture width; uScaleY and uScaleC keep the
// sampling inside the visible part of each row.
const char *const kFragmentSource = R"(
varying vec2 vPos;
uniform sampler2D uSamplerY;
uniform sampler2D uSamplerU;
uniform sampler2D uSamplerV;
uniform vec2 uScaleY;
uniform vec2 uScaleC;
uniform mat3 uMatrix;
uniform vec3 uOffset;
void main()
{
    vec3 yuv = vec3(texture2D(uSamplerY, vPos * uScaleY).r,
                    texture2D(uSamplerU, vPos * uScaleC).r,
                    texture2D(uSamplerV, vPos * uScaleC).r);
    gl_FragColor = vec4(clamp(uMatrix * (yuv - uOffset), 0.0, 1.0), 1.0);
}
)";

// The view's program for a context of this kind; null (with the reason on stderr) when it does not build.
QOpenGLShaderProgram *buildProgram(bool es)
{
    const QByteArray header = es ? QByteArrayLiteral("#version 100\nprecision mediump float;\n")
                                 : QByteArrayLiteral("#version 120\n");
    auto *program = new QOpenGLShaderProgram;
    bool ok = program->addShaderFromSourceCode(QOpenGLShader::Vertex, header + kVertexSource);
    ok = ok && program->addShaderFromSourceCode(QOpenGLShader::Fragment, header + kFragmentSource);
    ok = ok && program->link();
    if (!ok) {
        std::fprintf(stderr, "VideoView: shaders failed: %s\n", qPrintable(program->log()));
        delete program;
        return nullptr;
    }
    return program;
}

bool g_graphicsPrepared = false;

// Y'CbCr (each 0..1 as stored) minus the offset, times this matrix, is R'G'B'.
QMatrix3x3 conversionMatrix(UC::DecodedFrame::Matrix matrix, bool fullRange)
{
    const double kr = matrix == UC::DecodedFrame::Matrix::Bt601 ? 0.299 : 0.2126;
    const double kb = matrix == UC::DecodedFrame::Matrix::Bt601 ? 0.114 : 0.0722;
    const double kg = 1.0 - kr - kb;
    const double ys = fullRange ? 1.0 : 255.0 / 219.0;
    const double cs = fullRange ? 1.0 : 255.0 / 224.0;
    const float values[9] = {
        float(ys), 0.0f, float(2.0 * (1.0 - kr) * cs),
        float(ys), float(-2.0 * kb * (1.0 - kb) / kg * cs), float(-2.0 * kr * (1.0 - kr) / kg * cs),
        float(ys), float(2.0 * (1.0 - kb) * cs), 0.0f,
    };
    return QMatrix3x3(values);
}

} // namespace

// The OpenGL way: a child widget over the whole view that takes the view's mail on its own paint.
class VideoView::GLPane : public QOpenGLWidget, protected QOpenGLFunctions
{
public:
    explicit GLPane(VideoView *view)
        : QOpenGLWidget(view)
        , m_view(view)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
        // Presenting never waits for the display's vertical sync.
        QSurfaceFormat f = format();
        f.setSwapInterval(0);
        setFormat(f);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    ~GLPane() override
    {
        if (isValid()) {
            makeCurrent();
            releaseGL();
            doneCurrent();
        }
    }
    bool failed() const { return m_failed; }

protected:
    void initializeGL() override;
    void paintGL() override;

private:
    bool upload(const UC::DecodedFrame &frame);
    void releaseGL();

    VideoView *const m_view;
    std::shared_ptr<const UC::DecodedFrame> m_current;
    QOpenGLShaderProgram *m_program = nullptr;
    QOpenGLBuffer m_quad{QOpenGLBuffer::VertexBuffer};
    GLuint m_textures[3] = {0, 0, 0};
    int m_texWidth[3] = {0, 0, 0};
    int m_texHeight[3] = {0, 0, 0};
    int m_posAttribute = -1;
    bool m_failed = false;
};

namespace {

// Whether the X server plainly offers no direct rendering to a graphics processor: neither of the DRI
// extensions through which Mesa's drivers reach one, nor the proprietary driver's own GLX. OpenGL on such a
// display (a virtual frame buffer, a remote desktop's server) is always drawn in software, and asking OpenGL
// itself would load its driver and compiler (some 50 MB resident) for nothing.
bool xServerWithoutDirectRendering()
{
#ifdef QV_HAVE_XCB_XINPUT
    auto *x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (connection == nullptr)
        return false;
    xcb_query_extension_cookie_t cookies[3];
    const char *const names[3] = {"DRI3", "DRI2", "NV-GLX"};
    for (int i = 0; i < 3; ++i)
        cookies[i] = xcb_query_extension(connection, uint16_t(std::strlen(names[i])), names[i]);
    bool direct = false;
    bool answered = true;
    for (const xcb_query_extension_cookie_t &cookie : cookies) {
        xcb_query_extension_reply_t *reply = xcb_query_extension_reply(connection, cookie, nullptr);
        answered = answered && reply != nullptr;
        direct = direct || (reply != nullptr && reply->present);
        std::free(reply);
    }
    return answered && !direct;
#else
    return false;
#endif
}

} // namespace

VideoView::VideoView(QWidget *parent, Drawing drawing)
    : QWidget(parent)
    , m_drawing(drawing == Drawing::Automatic ? automaticDrawing() : drawing)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    if (m_drawing == Drawing::OpenGL) {
        m_pane = new GLPane(this);
        m_pane->setGeometry(rect());
        // The window's own composition of the OpenGL widget does not wait for vertical sync either (taken
        // when the window's native side is made).
        if (QWindow *handle = window()->windowHandle()) {
            QSurfaceFormat f = handle->format();
            f.setSwapInterval(0);
            handle->setFormat(f);
        }
    } else {
        m_converter = std::make_unique<UC::PictureConverter>();
        // Paints anywhere in the view's window (its parts move, come and go) are seen here.
        QCoreApplication::instance()->installEventFilter(this);
    }
}

VideoView::~VideoView()
{
    // First: no renderer may reach this object once its parts start going away.
    detach();
    if (m_converter)
        QCoreApplication::instance()->removeEventFilter(this);
    delete m_pane;
    m_pane = nullptr;
}

bool VideoView::isSoftwareRenderer(const QByteArray &renderer)
{
    const QByteArray name = renderer.toLower();
    return name.contains("llvmpipe") || name.contains("softpipe") || name.contains("swrast");
}

VideoView::Drawing VideoView::automaticDrawing()
{
    static const Drawing chosen = [] {
        if (xServerWithoutDirectRendering()) {
            qInfo("VideoView: the display offers no direct rendering: pictures drawn by the processor");
            return Drawing::Processor;
        }
        QOpenGLContext context;
        if (!context.create())
            return Drawing::Processor;
        QOffscreenSurface surface;
        surface.setFormat(context.format());
        surface.create();
        if (!surface.isValid() || !context.makeCurrent(&surface))
            return Drawing::Processor;
        const auto *name = reinterpret_cast<const char *>(context.functions()->glGetString(GL_RENDERER));
        const QByteArray renderer(name != nullptr ? name : "");
        context.doneCurrent();
        const Drawing drawing = isSoftwareRenderer(renderer) ? Drawing::Processor : Drawing::OpenGL;
        qInfo("VideoView: OpenGL renderer \"%s\": pictures drawn by %s", renderer.constData(),
              drawing == Drawing::OpenGL ? "OpenGL" : "the processor");
        return drawing;
    }();
    return chosen;
}

void VideoView::setDetachHandler(std::function<void()> handler) { m_detach = std::move(handler); }

void VideoView::detach()
{
    std::function<void()> handler = std::move(m_detach);
    m_detach = nullptr;
    if (handler)
        handler();
}

void VideoView::configure(int width, int height)
{
    std::lock_guard guard(m_lock);
    m_streamWidth = width;
    m_streamHeight = height;
}

void VideoView::present(std::shared_ptr<const UC::DecodedFrame> frame)
{
    if (!frame)
        return;
    m_newestFrameNumber.store(frame->frameNumber);
    m_newestSequence.store(frame->sequence);
    {
        std::lock_guard guard(m_lock);
        m_pending = std::move(frame); // an older picture not yet drawn is dropped here
        m_clearPending = false;
    }
    m_presented.fetch_add(1);
    postRepaint();
}

void VideoView::clear()
{
    {
        std::lock_guard guard(m_lock);
        m_pending.reset();
        m_clearPending = true;
    }
    postRepaint();
}

QSize VideoView::streamSize() const
{
    std::lock_guard guard(m_lock);
    return QSize(m_streamWidth, m_streamHeight);
}

bool VideoView::drawingFailed() const
{
    return m_pane != nullptr ? m_pane->failed() : m_convertFailed;
}

QImage VideoView::grabPicture()
{
    if (m_pane != nullptr)
        return m_pane->grabFramebuffer();
    return grab().toImage();
}

VideoView::Mail VideoView::takeMail()
{
    std::lock_guard guard(m_lock);
    Mail mail{std::move(m_pending), m_clearPending};
    m_pending.reset();
    m_clearPending = false;
    return mail;
}

void VideoView::notePictureDrawn()
{
    m_drawn.fetch_add(1);
    emit pictureDrawn();
}

void VideoView::postRepaint()
{
    // One queued repaint at a time; posting never waits for the GUI thread. A view deleted
    // before the call is delivered takes the call with it.
    if (m_repaintPosted.exchange(true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_repaintPosted.store(false);
            if (m_pane != nullptr)
                m_pane->update();
            else if (!drawStraightToWindow())
                update();
        },
        Qt::QueuedConnection);
}

void VideoView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_pane != nullptr)
        m_pane->setGeometry(rect());
}

// Converts the picture shown into m_image at `pixels`.
bool VideoView::convertCurrent(QSize pixels)
{
    m_imageStale = false;
    if (!m_current || pixels.isEmpty())
        return false;
    if (m_image.size() != pixels)
        m_image = QImage(pixels, QImage::Format_RGB32);
    if (m_image.isNull())
        return false;
    m_image.setDevicePixelRatio(devicePixelRatioF());
    return m_converter->convert(*m_current, m_image.bits(), int(m_image.bytesPerLine()), m_image.width(),
                                m_image.height());
}

namespace {

// `area` (device pixels) of the window's own buffer when a picture can be converted straight into it: the
// device is the window's image (the raster backing store) of 32-bit pixels, not shared, and holds the area.
// Null otherwise.
uchar *windowImageArea(QPaintDevice *device, const QRect &area, qsizetype &stride)
{
    if (device == nullptr || device->devType() != QInternal::Image)
        return nullptr;
    auto *image = static_cast<QImage *>(device);
    if ((image->format() != QImage::Format_RGB32 && image->format() != QImage::Format_ARGB32_Premultiplied) ||
        !image->isDetached() || !image->rect().contains(area))
        return nullptr;
    stride = image->bytesPerLine();
    // The image is not shared (checked above): writing through its constant bits neither copies it nor
    // moves it away from the buffer the window shows.
    return const_cast<uchar *>(image->constBits()) + area.y() * stride + qsizetype(area.x()) * 4;
}

} // namespace

// Where a new picture can be converted straight into the window's own buffer during a paint: the painter
// draws into the window's image, unscaled, and this paint covers the whole view (nothing else of the view's
// area is kept). The view's area of that image, or null.
uchar *VideoView::windowPixels(QPainter &painter, const QPaintEvent &event, qsizetype &stride) const
{
    QPaintEngine *engine = painter.paintEngine();
    const QTransform transform = painter.deviceTransform();
    if (engine == nullptr || !event.region().contains(rect()) || transform.type() > QTransform::TxTranslate)
        return nullptr;
    return windowImageArea(engine->paintDevice(), transform.mapRect(rect()), stride);
}

void VideoView::putBackMail(Mail &&mail)
{
    std::lock_guard guard(m_lock);
    if (!m_pending && !m_clearPending) {
        m_pending = std::move(mail.picture);
        m_clearPending = mail.clear;
    }
}

bool VideoView::eventFilter(QObject *watched, QEvent *event)
{
    // A paint the usual way in this window (this view's own included: something over it went away)
    // means the overlays may look different now.
    if (event->type() == QEvent::Paint && !m_snapshotting && watched->isWidgetType() &&
        static_cast<QWidget *>(watched)->window() == window())
        m_overlaysStale = true;
    return QWidget::eventFilter(watched, event);
}

namespace {

// Where the overlays' snapshot is drawn over pictures, found in bands of rows: the runs of columns where
// anything is drawn, each parted into what is opaque in the whole band (copied over the picture) and what is
// not (blended). Gaps of nothing narrower than kGap join the runs beside them (blending nothing changes no
// pixel); opaque stretches narrower than kMinCopy are blended with their run (a copy pays only when long).
constexpr int kBand = 8;
constexpr int kGap = 16;
constexpr int kMinCopy = 32;

void findOverlayParts(const QImage &snapshot, QPoint at, std::vector<QRect> &copied, std::vector<QRect> &blended)
{
    const int width = snapshot.width();
    std::vector<uint8_t> drawn(static_cast<std::size_t>(width));
    std::vector<uint8_t> opaque(static_cast<std::size_t>(width));
    for (int y = 0; y < snapshot.height(); y += kBand) {
        const int rows = std::min(kBand, snapshot.height() - y);
        std::fill(drawn.begin(), drawn.end(), uint8_t(0));
        std::fill(opaque.begin(), opaque.end(), uint8_t(1));
        for (int row = y; row < y + rows; ++row) {
            const auto *line = reinterpret_cast<const QRgb *>(snapshot.constScanLine(row));
            for (int x = 0; x < width; ++x) {
                const int alpha = qAlpha(line[x]);
                drawn[std::size_t(x)] |= uint8_t(alpha != 0);
                opaque[std::size_t(x)] &= uint8_t(alpha == 255);
            }
        }
        const auto add = [&](std::vector<QRect> &to, int left, int right) {
            if (right > left)
                to.emplace_back(at.x() + left, at.y() + y, right - left, rows);
        };
        int x = 0;
        while (x < width) {
            while (x < width && !drawn[std::size_t(x)])
                ++x;
            if (x == width)
                break;
            // A run: up to the first gap of nothing at least kGap wide.
            const int left = x;
            int right = x;
            while (x < width) {
                if (drawn[std::size_t(x)]) {
                    right = ++x;
                    continue;
                }
                int gapEnd = x;
                while (gapEnd < width && !drawn[std::size_t(gapEnd)])
                    ++gapEnd;
                if (gapEnd - x >= kGap || gapEnd == width) {
                    x = gapEnd;
                    break;
                }
                x = gapEnd;
            }
            // Its opaque stretches of at least kMinCopy copied, the rest blended.
            int from = left;
            for (int c = left; c < right;) {
                if (!opaque[std::size_t(c)]) {
                    ++c;
                    continue;
                }
                int end = c;
                while (end < right && opaque[std::size_t(end)])
                    ++end;
                if (end - c >= kMinCopy) {
                    add(blended, from, c);
                    add(copied, c, end);
                    from = end;
                }
                c = end;
            }
            add(blended, from, right);
        }
    }
}

// The part of a view of `pixels` device pixels that `area` (view coordinates) covers, in device pixels.
QRect devicePixels(const QRect &area, qreal ratio, QSize pixels)
{
    return QRect(QPoint(qFloor(area.left() * ratio), qFloor(area.top() * ratio)),
                 QPoint(qCeil((area.right() + 1) * ratio) - 1, qCeil((area.bottom() + 1) * ratio) - 1)) &
           QRect(QPoint(0, 0), pixels);
}

// Widgets over the view (by their place in the list) drawn into one image: those whose parts of the view
// overlap, or whose images would.
struct OverlayGroup
{
    QRect device; // the part of the view (device pixels) the group's image covers
    std::vector<std::size_t> members;
};

std::vector<OverlayGroup> groupOverlapping(const std::vector<QRect> &deviceAreas)
{
    std::vector<OverlayGroup> groups;
    for (std::size_t i = 0; i < deviceAreas.size(); ++i) {
        OverlayGroup group{deviceAreas[i], {i}};
        // Joining a group may make this one reach others: until none overlaps it.
        for (bool joined = true; joined;) {
            joined = false;
            for (auto other = groups.begin(); other != groups.end(); ++other) {
                if (!other->device.intersects(group.device))
                    continue;
                group.device |= other->device;
                group.members.insert(group.members.end(), other->members.begin(), other->members.end());
                groups.erase(other);
                joined = true;
                break;
            }
        }
        std::sort(group.members.begin(), group.members.end());
        groups.push_back(std::move(group));
    }
    return groups;
}

} // namespace

// The widgets over the view, each drawn as the window draws it (premultiplied, device pixels), and kept only
// where they draw: those that overlap drawn together into an image of the part of the view they cover, which
// is parted into pieces copied over pictures where opaque and blended elsewhere; only the pieces' pixels are
// kept (the widgets over a session's video, a toolbar here and a box there, draw on little of what the box
// around all of them would hold, and a clear button over the whole view draws nothing at all).
void VideoView::snapshotOverlays(QSize pixels, qreal ratio)
{
    m_overlaysStale = false;
    ++m_overlaySnapshots;
    m_overlaysCopied.clear();
    m_overlaysBlended.clear();
    m_overlayPixels.clear();
    m_overlaysFor = pixels;
    QWidget *top = window();
    const QPoint origin = mapTo(top, QPoint(0, 0));
    const QRect viewArea(origin, size());
    // Over the view: at each level from the view up to the window, the siblings stacked above it, in the order
    // they are drawn; with the part of the view each covers, in device pixels.
    std::vector<std::pair<QWidget *, QPoint>> over;
    std::vector<QRect> deviceAreas;
    for (QWidget *level = this; level != top && level->parentWidget() != nullptr; level = level->parentWidget()) {
        bool above = false;
        for (QObject *child : level->parentWidget()->children()) {
            if (child == level) {
                above = true;
                continue;
            }
            auto *widget = qobject_cast<QWidget *>(child);
            if (!above || widget == nullptr || widget->isWindow() || !widget->isVisible())
                continue;
            const QPoint at = widget->mapTo(top, QPoint(0, 0));
            const QRect area = (QRect(at, widget->size()) & viewArea).translated(-origin);
            const QRect device = devicePixels(area, ratio, pixels);
            if (device.isEmpty())
                continue;
            over.emplace_back(widget, at - origin);
            deviceAreas.push_back(device);
        }
    }
    struct Part
    {
        QRect at;
        qsizetype offset;
    };
    std::vector<Part> copied;
    std::vector<Part> blended;
    for (const OverlayGroup &group : groupOverlapping(deviceAreas)) {
        QImage image(group.device.size(), QImage::Format_ARGB32_Premultiplied);
        if (image.isNull())
            continue;
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        m_snapshotting = true;
        {
            QPainter painter(&image);
            // The widgets draw at their place in the view; the image begins at the group's part of it.
            painter.translate(-QPointF(group.device.topLeft()) / ratio);
            for (std::size_t member : group.members)
                over[member].first->render(&painter, over[member].second, QRegion(), QWidget::DrawChildren);
        }
        m_snapshotting = false;
        // Laid over pictures pixel for pixel; the pieces' pixels kept, one after another.
        image.setDevicePixelRatio(1.0);
        std::vector<QRect> copiedHere;
        std::vector<QRect> blendedHere;
        findOverlayParts(image, group.device.topLeft(), copiedHere, blendedHere);
        std::size_t kept = m_overlayPixels.size();
        for (const std::vector<QRect> *parts : {&copiedHere, &blendedHere})
            for (const QRect &part : *parts)
                kept += std::size_t(part.width()) * std::size_t(part.height());
        m_overlayPixels.reserve(kept);
        const auto keep = [&](const std::vector<QRect> &parts, std::vector<Part> &to) {
            for (const QRect &part : parts) {
                to.push_back(Part{part, qsizetype(m_overlayPixels.size())});
                const QPoint from = part.topLeft() - group.device.topLeft();
                for (int row = 0; row < part.height(); ++row) {
                    const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(from.y() + row)) + from.x();
                    m_overlayPixels.insert(m_overlayPixels.end(), line, line + part.width());
                }
            }
        };
        keep(copiedHere, copied);
        keep(blendedHere, blended);
    }
    m_overlayPixels.shrink_to_fit();
    // The pieces read their pixels where they now lie for good.
    const auto pieces = [&](const std::vector<Part> &parts, std::vector<OverlayPiece> &to) {
        to.reserve(parts.size());
        for (const Part &part : parts)
            to.push_back(OverlayPiece{part.at.topLeft(),
                                      QImage(reinterpret_cast<const uchar *>(m_overlayPixels.data() + part.offset),
                                             part.at.width(), part.at.height(), qsizetype(part.at.width()) * 4,
                                             QImage::Format_ARGB32_Premultiplied)});
    };
    pieces(copied, m_overlaysCopied);
    pieces(blended, m_overlaysBlended);
}

// A new picture, straight into the window's buffer with the overlays laid over it again from their
// snapshot, and that part of the window shown; no widget is repainted. False when it cannot be done
// here (nothing new, a clear, a window not shown or not drawn in an image): the usual repaint then.
bool VideoView::drawStraightToWindow()
{
    QWidget *top = window();
    QWindow *handle = top->windowHandle();
    QBackingStore *store = top->backingStore();
    const QRect area(mapTo(top, QPoint(0, 0)), size());
    if (handle == nullptr || store == nullptr || !handle->isExposed() || !isVisible() || !updatesEnabled() ||
        handle->surfaceType() != QSurface::RasterSurface || !top->rect().contains(area))
        return false;
    // What cannot be drawn here goes back to the mailbox for the usual repaint (unless something newer came):
    // a clear, or a picture not converted (the paint says why).
    Mail mail = takeMail();
    if (mail.clear || !mail.picture) {
        putBackMail(std::move(mail));
        return false;
    }
    // The picture shown is not needed to draw the new one over it: let go of it first, so that the decoder
    // (a picture or two ahead meanwhile) takes its buffer again instead of one more. Should the new one not be
    // drawn, the usual repaint draws it or, as before, nothing converts and the view is black.
    m_current.reset();
    store->beginPaint(QRegion(area));
    QPaintDevice *device = store->paintDevice();
    const qreal ratio = device != nullptr ? device->devicePixelRatioF() : 1.0;
    const QRect target(QPoint(qRound(area.x() * ratio), qRound(area.y() * ratio)),
                       QSize(qRound(area.width() * ratio), qRound(area.height() * ratio)));
    qsizetype stride = 0;
    uchar *pixels = windowImageArea(device, target, stride);
    if (pixels == nullptr ||
        !m_converter->convert(*mail.picture, pixels, int(stride), target.width(), target.height())) {
        store->endPaint();
        putBackMail(std::move(mail));
        return false;
    }
    if (m_overlaysStale || m_overlaysFor != target.size())
        snapshotOverlays(target.size(), ratio);
    // The overlays over the picture: their opaque pieces copied, the rest blended.
    for (const OverlayPiece &piece : m_overlaysCopied) {
        const std::size_t bytes = std::size_t(piece.pixels.width()) * 4;
        for (int row = 0; row < piece.pixels.height(); ++row)
            std::memcpy(pixels + (piece.at.y() + row) * stride + qsizetype(piece.at.x()) * 4,
                        piece.pixels.constScanLine(row), bytes);
    }
    if (!m_overlaysBlended.empty()) {
        // The view's part of the window's buffer as an image, kept while the buffer stays where it is: its painter's
        // engine is made once, not for every picture.
        const QImage::Format format = static_cast<QImage *>(device)->format();
        if (m_windowArea.constBits() != pixels || m_windowArea.size() != target.size() ||
            m_windowArea.bytesPerLine() != stride || m_windowArea.format() != format)
            m_windowArea = QImage(pixels, target.width(), target.height(), stride, format);
        QPainter painter(&m_windowArea);
        for (const OverlayPiece &piece : m_overlaysBlended)
            painter.drawImage(piece.at, piece.pixels);
    }
    store->endPaint();
    store->flush(QRegion(area), handle, QPoint());
    m_current = std::move(mail.picture);
    // The view's own image is older than the window now, and converted again should a paint need it.
    m_imageStale = true;
    m_image = QImage();
    notePictureDrawn();
    return true;
}

void VideoView::paintEvent(QPaintEvent *event)
{
    if (m_pane != nullptr)
        return; // the OpenGL pane covers the view
    Mail mail = takeMail();
    if (mail.clear) {
        m_current.reset();
        m_image = QImage();
        m_imageStale = false;
    }
    QPainter painter(this);
    const QSize pixels = size();
    bool fresh = false;
    if (mail.picture) {
        // A new picture goes straight into the window's buffer where it can (one conversion, no copy), else
        // into the view's own image.
        qsizetype stride = 0;
        if (uchar *target = windowPixels(painter, *event, stride)) {
            if (m_converter->convert(*mail.picture, target, int(stride), pixels.width(), pixels.height())) {
                m_current = std::move(mail.picture);
                m_imageStale = true;
                notePictureDrawn();
                return;
            }
        } else {
            std::shared_ptr<const UC::DecodedFrame> shown = std::move(m_current);
            m_current = std::move(mail.picture);
            const qreal ratio = devicePixelRatioF();
            if (convertCurrent(QSize(qRound(pixels.width() * ratio), qRound(pixels.height() * ratio)))) {
                fresh = true;
            } else {
                // The picture before stays (its pixels may be gone when the conversion wrote part of them).
                m_current = std::move(shown);
                m_imageStale = true;
            }
        }
        if (!fresh && !m_convertFailed) {
            std::fprintf(stderr, "VideoView: picture not converted%s%s\n",
                         UC::PictureConverter::loadError().empty() ? "" : ": ",
                         UC::PictureConverter::loadError().c_str());
            m_convertFailed = true;
        }
    }
    // Part of the view, or a paint with no new picture: the picture shown, from the view's own image.
    const qreal ratio = devicePixelRatioF();
    const QSize imageSize(qRound(pixels.width() * ratio), qRound(pixels.height() * ratio));
    if (m_current && (m_imageStale || m_image.size() != imageSize) && !convertCurrent(imageSize))
        m_image = QImage();
    if (m_current && !m_image.isNull())
        painter.drawImage(QPoint(0, 0), m_image);
    else
        painter.fillRect(event->rect(), Qt::black);
    painter.end();
    if (fresh)
        notePictureDrawn();
}

void VideoView::prepareGraphics()
{
    if (g_graphicsPrepared)
        return;
    g_graphicsPrepared = true;
    // The first context of the process loads the system's OpenGL (on a software renderer, its compiler
    // too), which takes a second or more on a busy machine, and choosing how to draw makes one; the first
    // session window would otherwise wait for it while the engine already has the picture.
    if (automaticDrawing() != Drawing::OpenGL) {
        UC::PictureConverter::loadLibrary();
        return;
    }
    QOpenGLContext context;
    if (!context.create())
        return;
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface))
        return;
    delete buildProgram(context.isOpenGLES());
    context.doneCurrent();
}

bool VideoView::graphicsPrepared()
{
    return g_graphicsPrepared;
}

void VideoView::GLPane::initializeGL()
{
    initializeOpenGLFunctions();
    releaseGL();
    m_failed = false;
    m_program = buildProgram(context()->isOpenGLES());
    if (!m_program) {
        m_failed = true;
        return;
    }
    m_posAttribute = m_program->attributeLocation("aPos");
    m_quad.create();
    m_quad.bind();
    m_quad.allocate(kQuad, sizeof kQuad);
    m_quad.release();
    glGenTextures(3, m_textures);
    for (GLuint t : m_textures) {
        glBindTexture(GL_TEXTURE_2D, t);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    for (int i = 0; i < 3; ++i)
        m_texWidth[i] = m_texHeight[i] = 0;
    // A picture drawn before a context change is uploaded again.
    if (m_current) {
        std::lock_guard guard(m_view->m_lock);
        if (!m_view->m_pending && !m_view->m_clearPending)
            m_view->m_pending = m_current;
    }
}

void VideoView::GLPane::releaseGL()
{
    if (m_textures[0] != 0)
        glDeleteTextures(3, m_textures);
    for (GLuint &t : m_textures)
        t = 0;
    if (m_quad.isCreated())
        m_quad.destroy();
    delete m_program;
    m_program = nullptr;
}

bool VideoView::GLPane::upload(const UC::DecodedFrame &frame)
{
    if (!UC::videoSizeAcceptable(frame.width, frame.height) || frame.chromaWidth <= 0 || frame.chromaHeight <= 0)
        return false;
    const int widths[3] = {frame.width, frame.chromaWidth, frame.chromaWidth};
    const int heights[3] = {frame.height, frame.chromaHeight, frame.chromaHeight};
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (int i = 0; i < 3; ++i) {
        if (frame.planes[i] == nullptr || frame.strides[i] < widths[i])
            return false;
        glActiveTexture(GL_TEXTURE0 + GLenum(i));
        glBindTexture(GL_TEXTURE_2D, m_textures[i]);
        const int texWidth = frame.strides[i];
        if (texWidth != m_texWidth[i] || heights[i] != m_texHeight[i]) {
            glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, texWidth, heights[i], 0, GL_LUMINANCE, GL_UNSIGNED_BYTE,
                         frame.planes[i]);
            m_texWidth[i] = texWidth;
            m_texHeight[i] = heights[i];
        } else {
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, texWidth, heights[i], GL_LUMINANCE, GL_UNSIGNED_BYTE,
                            frame.planes[i]);
        }
    }
    glActiveTexture(GL_TEXTURE0);
    return glGetError() == GL_NO_ERROR;
}

void VideoView::GLPane::paintGL()
{
    Mail mail = m_view->takeMail();
    std::shared_ptr<const UC::DecodedFrame> incoming = std::move(mail.picture);
    if (mail.clear)
        m_current.reset();
    bool fresh = false;
    if (incoming && m_program) {
        if (upload(*incoming)) {
            m_current = std::move(incoming);
            fresh = true;
        } else {
            std::fprintf(stderr, "VideoView: picture %dx%d not uploaded\n", incoming->width, incoming->height);
        }
    }

    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    if (!m_current || !m_program)
        return;

    const UC::DecodedFrame &f = *m_current;
    m_program->bind();
    for (int i = 0; i < 3; ++i) {
        glActiveTexture(GL_TEXTURE0 + GLenum(i));
        glBindTexture(GL_TEXTURE_2D, m_textures[i]);
    }
    m_program->setUniformValue("uSamplerY", 0);
    m_program->setUniformValue("uSamplerU", 1);
    m_program->setUniformValue("uSamplerV", 2);
    m_program->setUniformValue("uScaleY", QVector2D(float(f.width) / float(m_texWidth[0]), 1.0f));
    m_program->setUniformValue("uScaleC", QVector2D(float(f.chromaWidth) / float(m_texWidth[1]), 1.0f));
    m_program->setUniformValue("uMatrix", conversionMatrix(f.matrix, f.fullRange));
    m_program->setUniformValue("uOffset", f.fullRange ? QVector3D(0.0f, 128.0f / 255.0f, 128.0f / 255.0f)
                                                      : QVector3D(16.0f / 255.0f, 128.0f / 255.0f, 128.0f / 255.0f));
    m_quad.bind();
    m_program->enableAttributeArray(m_posAttribute);
    m_program->setAttributeBuffer(m_posAttribute, GL_FLOAT, 0, 2, 0);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    m_program->disableAttributeArray(m_posAttribute);
    m_quad.release();
    m_program->release();
    glActiveTexture(GL_TEXTURE0);
    if (fresh)
        m_view->notePictureDrawn();
}
