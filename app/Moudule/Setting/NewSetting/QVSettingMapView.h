#pragma once

#include <QPixmap>
#include <QSet>
#include <QString>
#include <QWidget>

// The country map under the room dots: every region's outline from the outline resource, the regions
// holding a listed room filled lighter. Passive: no input, nothing posted. It reads the stored room list on
// every paint; the drawing of a map for one set of lit regions is kept in the pixmap cache, so a picker
// built again (each visit builds it afresh) paints it with one copy.
class QVSettingMapView : public QWidget
{
    Q_OBJECT
public:
    QVSettingMapView(const QString &fileName, QWidget *parent = nullptr);

    QString fileName() const { return m_fileName; }

    static QColor background(); // 31, 32, 39
    static QColor litFill();    // 59, 75, 134
    static QColor darkFill();   // 55, 62, 88
    static QColor stroke();     // 22, 22, 22

    // The map of an outline resource drawn at a size for a device pixel ratio, the regions named in `lit`
    // filled lighter; only the part given of it (in the map's own coordinates; all of it when none). From the
    // cache when drawn before.
    static QPixmap drawn(const QString &fileName, QSize size, qreal devicePixelRatio, const QSet<QString> &lit,
                         QRect part = QRect());
    // The part of a map of that size, placed at `position` in a page of `pageSize`, that the page shows: the
    // map reaches past the page's left and bottom edges, and only this part is drawn.
    static QRect shownPart(QSize size, QPoint position, QSize pageSize);
    // The regions lit by the stored room list (GUI thread).
    static QSet<QString> litRegions();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_fileName;
};
