#include "VideoView.h"

#include "decodedframe.h"

#include <QGenericMatrix>
#include <QMetaObject>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QVector2D>
#include <QVector3D>

#include <cstdio>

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

VideoView::VideoView(QWidget *parent) : QOpenGLWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

VideoView::~VideoView()
{
    // First: no renderer may reach this object once its parts start going away.
    detach();
    if (isValid()) {
        makeCurrent();
        releaseGL();
        doneCurrent();
    }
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
            update();
        },
        Qt::QueuedConnection);
}

bool VideoView::openGLAvailable()
{
    static const bool available = [] {
        QOpenGLContext context;
        return context.create();
    }();
    return available;
}

void VideoView::prepareGraphics()
{
    if (g_graphicsPrepared)
        return;
    g_graphicsPrepared = true;
    // The first context of the process loads the system's OpenGL (on a software renderer, its compiler
    // too), which takes a second or more on a busy machine; the first session window would otherwise wait
    // for it while the engine already has the picture.
    if (!openGLAvailable())
        return;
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

void VideoView::initializeGL()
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
        std::lock_guard guard(m_lock);
        if (!m_pending && !m_clearPending)
            m_pending = m_current;
    }
}

void VideoView::releaseGL()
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

bool VideoView::upload(const UC::DecodedFrame &frame)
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

void VideoView::paintGL()
{
    std::shared_ptr<const UC::DecodedFrame> incoming;
    bool clearNow = false;
    {
        std::lock_guard guard(m_lock);
        incoming = std::move(m_pending);
        m_pending.reset();
        clearNow = m_clearPending;
        m_clearPending = false;
    }
    if (clearNow)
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
    if (fresh) {
        m_drawn.fetch_add(1);
        emit pictureDrawn();
    }
}
