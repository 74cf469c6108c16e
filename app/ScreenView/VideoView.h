#pragma once
// VideoView: the session screen's video view. The engine's video renderer hands it decoded
// pictures (UC::VideoSurface) from its own thread; the view keeps only the newest one (a one-slot
// mailbox), asks for a repaint, and on its own paint draws that picture over the whole view, in one
// of two ways chosen when the view is made:
// - OpenGL, where a graphics processor draws: a child OpenGL widget uploads the three Y'CbCr planes as
//   textures and draws one quad, the colour conversion done in the fragment shader; swap interval 0.
// - Processor, where OpenGL is drawn in software (its renderer is llvmpipe, softpipe or swrast) or
//   missing: the picture is converted once, with SIMD, into 32-bit pixels at the view's size and drawn
//   as an image into the window's own buffer (X shared memory). With a software OpenGL the shader
//   path costs several times more per picture (the widget's off-screen pass, its composition into the
//   window, the per-pixel shader), and the window would then be composed through OpenGL as a whole.
//   A new picture does not go through the widgets' repaint: it is converted straight into the window's
//   buffer, the widgets laid over the view (toolbars, banners, dialogs) are put back over it from a
//   snapshot of their own pixels, and that part of the window is shown. The snapshot is taken again
//   after anything in the window was painted the usual way (a widget changed, moved, came or went), so
//   the overlays' own painting runs when they change, not sixty times a second.
//
// Threads: configure(), present() and clear() may be called from any thread and never wait for
// the GUI thread (they take a short lock of their own and post a repaint). Everything else runs
// on the GUI thread. Before the view goes away its destructor runs the detach handler (which
// must make sure no thread calls the view again, e.g. setSurface(nullptr) on the engine).

#include "videosurface.h"

#include <QImage>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace UC {
class PictureConverter;
struct DecodedFrame;
} // namespace UC

class QPainter;

class VideoView : public QWidget, public UC::VideoSurface
{
    Q_OBJECT
public:
    enum class Drawing {
        Automatic, // OpenGL when a graphics processor renders it, otherwise Processor
        OpenGL,
        Processor,
    };

    explicit VideoView(QWidget *parent = nullptr, Drawing drawing = Drawing::Automatic);
    ~VideoView() override;

    // What Automatic picks on this display (asked of OpenGL once per process, GUI thread).
    static Drawing automaticDrawing();
    // Whether an OpenGL renderer's name is that of a software rasteriser.
    static bool isSoftwareRenderer(const QByteArray &renderer);
    // How this view draws (never Automatic).
    Drawing drawing() const { return m_drawing; }
    // Decides how views draw and readies it once, so that the first session window does not wait: loads the
    // system's OpenGL and builds the shaders where OpenGL draws, or the picture converter's library where the
    // processor does. GUI thread; later calls do nothing.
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
    // Processor: how often the widgets over the view were drawn again for the snapshot laid over pictures, and
    // the bytes of pixels that snapshot holds.
    uint64_t overlaySnapshots() const { return m_overlaySnapshots; }
    qsizetype overlayBytes() const { return qsizetype(m_overlayPixels.size() * sizeof(QRgb)); }
    // Of the newest picture handed in: its number from the decoder (pictures decoded since the decoder
    // started) and the stream sequence number of the unit it came from (0 before any).
    uint64_t newestFrameNumber() const { return m_newestFrameNumber.load(); }
    int32_t newestSequence() const { return m_newestSequence.load(); }
    // The view cannot draw (no shaders, or no converter); it then stays black.
    bool drawingFailed() const;
    // What the view shows now, read back from where it was drawn.
    QImage grabPicture();

signals:
    // A picture was drawn (GUI thread).
    void pictureDrawn();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    // Processor: notes paints of the view's window that were not its own (the overlays' snapshot is old).
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    class GLPane;
    friend class GLPane;

    // What a paint takes from the mailbox: the newest picture (null when none arrived) and whether the
    // view was cleared since the last paint.
    struct Mail
    {
        std::shared_ptr<const UC::DecodedFrame> picture;
        bool clear = false;
    };
    Mail takeMail();
    // Returns what was taken and not drawn, unless newer mail came meanwhile.
    void putBackMail(Mail &&mail);
    void notePictureDrawn();
    void postRepaint();
    bool convertCurrent(QSize pixels);
    uchar *windowPixels(QPainter &painter, const QPaintEvent &event, qsizetype &stride) const;
    bool drawStraightToWindow();
    void snapshotOverlays(QSize pixels, qreal ratio);

    const Drawing m_drawing;
    GLPane *m_pane = nullptr; // OpenGL only

    // Mailbox, shared with the renderer's thread.
    mutable std::mutex m_lock;
    std::shared_ptr<const UC::DecodedFrame> m_pending;
    bool m_clearPending = false;
    int m_streamWidth = 0;
    int m_streamHeight = 0;
    std::atomic<bool> m_repaintPosted{false};
    std::atomic<uint64_t> m_presented{0};
    std::atomic<uint64_t> m_drawn{0};
    std::atomic<uint64_t> m_newestFrameNumber{0};
    std::atomic<int32_t> m_newestSequence{0};

    // GUI thread.
    std::function<void()> m_detach;
    // Processor: the picture shown and its pixels at the view's size in device pixels (made again when a
    // paint needs them after a picture went straight into the window's buffer, and let go of meanwhile).
    std::shared_ptr<const UC::DecodedFrame> m_current;
    std::unique_ptr<UC::PictureConverter> m_converter;
    QImage m_image;
    bool m_imageStale = false; // the picture shown went straight to the window: m_image is older
    bool m_convertFailed = false;
    // Processor: the widgets laid over the view as they look over nothing (premultiplied, in device pixels),
    // kept only where they draw, in a view of m_overlaysFor pixels: pieces of a few rows, each at its place in
    // the view (device pixels) and drawn over pictures there, copied where opaque and blended elsewhere. The
    // pieces' pixels lie one after another in m_overlayPixels (the pieces' images only read them). Taken again
    // when m_overlaysStale.
    struct OverlayPiece
    {
        QPoint at;
        QImage pixels;
    };
    std::vector<QRgb> m_overlayPixels;
    // The view's part of the window's buffer, as the image the blended pieces are drawn into (over its pixels).
    QImage m_windowArea;
    std::vector<OverlayPiece> m_overlaysCopied;
    std::vector<OverlayPiece> m_overlaysBlended;
    QSize m_overlaysFor;
    bool m_overlaysStale = true;
    uint64_t m_overlaySnapshots = 0;
    bool m_snapshotting = false; // the paints that make the snapshot are not changes
};
