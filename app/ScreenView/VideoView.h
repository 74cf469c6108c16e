#pragma once
// VideoView: the session screen's video view. The engine's video renderer hands it decoded
// pictures (UC::VideoSurface) from its own thread; the view keeps only the newest one (a one-slot
// mailbox), asks for a repaint, and on its own paint uploads the three Y'CbCr planes as textures
// and draws one quad over the whole view, the colour conversion done in the fragment shader.
//
// Threads: configure(), present() and clear() may be called from any thread and never wait for
// the GUI thread (they take a short lock of their own and post a repaint). Everything else runs
// on the GUI thread. Before the view goes away its destructor runs the detach handler (which
// must make sure no thread calls the view again, e.g. setSurface(nullptr) on the engine).

#include "videosurface.h"

#include <QOpenGLBuffer>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class VideoView : public QOpenGLWidget, protected QOpenGLFunctions, public UC::VideoSurface
{
    Q_OBJECT
public:
    explicit VideoView(QWidget *parent = nullptr);
    ~VideoView() override;

    // Whether this machine gives an OpenGL context at all (asked once; GUI thread).
    static bool openGLAvailable();
    // Loads the system's OpenGL and builds this view's shaders once, in a context of its own, so that the
    // first session window does not wait for them. GUI thread; later calls do nothing.
    static void prepareGraphics();
    static bool graphicsPrepared();

    // Called first by the destructor. Also run (and then forgotten) by detach().
    void setDetachHandler(std::function<void()> handler);
    // Runs the detach handler now; the view stays usable and can be attached again.
    void detach();

    // UC::VideoSurface (any thread, non-blocking).
    void configure(int width, int height) override;
    void present(std::shared_ptr<const UC::DecodedFrame> frame) override;
    void clear() override;

    // The size of the stream last configured (0 x 0 before any).
    QSize streamSize() const;
    // Pictures handed in, and pictures drawn (a picture replaced before a paint is never drawn).
    uint64_t picturesPresented() const { return m_presented.load(); }
    uint64_t picturesDrawn() const { return m_drawn.load(); }
    // The GL context could not draw (no shaders); the view then stays black.
    bool drawingFailed() const { return m_failed; }

signals:
    // A picture was drawn (GUI thread).
    void pictureDrawn();

protected:
    void initializeGL() override;
    void paintGL() override;

private:
    void postRepaint();
    bool upload(const UC::DecodedFrame &frame);
    void releaseGL();

    // Mailbox, shared with the renderer's thread.
    mutable std::mutex m_lock;
    std::shared_ptr<const UC::DecodedFrame> m_pending;
    bool m_clearPending = false;
    int m_streamWidth = 0;
    int m_streamHeight = 0;
    std::atomic<bool> m_repaintPosted{false};
    std::atomic<uint64_t> m_presented{0};
    std::atomic<uint64_t> m_drawn{0};

    // GUI thread.
    std::function<void()> m_detach;
    std::shared_ptr<const UC::DecodedFrame> m_current;
    QOpenGLShaderProgram *m_program = nullptr;
    QOpenGLBuffer m_quad{QOpenGLBuffer::VertexBuffer};
    GLuint m_textures[3] = {0, 0, 0};
    int m_texWidth[3] = {0, 0, 0};
    int m_texHeight[3] = {0, 0, 0};
    int m_posAttribute = -1;
    bool m_failed = false;
};
