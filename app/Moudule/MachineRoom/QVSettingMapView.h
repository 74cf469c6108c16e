#pragma once

#include <QString>
#include <QWidget>

// The country map under the room dots: every region's outline from the outline resource, the regions
// holding a listed room filled lighter. Passive: no input, nothing posted. It reads the stored room list on
// every paint.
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

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_fileName;
};
