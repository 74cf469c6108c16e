#pragma once

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRect>
#include <QString>
#include <QWidget>

#include "Controls/WFStateButton.h"
#include "ScreenView/HelpGuideView/GuideCanvas.h"

// What the guide pages, the help menu and the quiz have in common: full-screen overlays over the session
// screen laid out on the design canvas; every button first releases the remote mouse button.
class QVHelpGuideOverlay : public QWidget
{
    Q_OBJECT
public:
    const GuideCanvas &canvas() const { return m_canvas; }
    float widthScale() const { return m_canvas.widthScale; }
    float heightScale() const { return m_canvas.heightScale; }
    // Takes the overlay off the screen and releases it on a later turn.
    void removeFromSuperview();

    static void releaseRemoteButton();

protected:
    QVHelpGuideOverlay(const QRect &frame, QWidget *parent, bool dims);
    // A picture at its canvas frame, on top of what is there.
    QLabel *addPicture(const char *property, const QString &picture, float x, float y, float w, float h);
    // A picture button at a canvas origin (182 x 92); its pictures are given by the caller.
    WFStateButton *addButton(const char *property, float x, float y);
    void paintEvent(QPaintEvent *event) override;

private:
    GuideCanvas m_canvas;
    bool m_dims;
};

// One page of the guided tour: the figure, pictures, an arrow and one button (two on the greeting page).
// With isNextPage the button goes on to the next page of the tour; without it, it only closes the page.
class QVHelpGuideTourPage : public QVHelpGuideOverlay
{
    Q_OBJECT
public:
    void setIsNextPage(bool isNextPage) { m_isNextPage = isNextPage; }
    bool isNextPage() const { return m_isNextPage; }
    // The page's (first) button.
    WFStateButton *mingbaileBtn() const { return m_button; }
    // The button's press: release, post the next page when going on, take the page off.
    virtual void mingbaileAction();

protected:
    struct PageLayout
    {
        const char *className;
        const char *largeProperty;
        const char *largePicture;
        const char *smallProperty;
        const char *smallPicture;
        float smallX, smallY, smallW, smallH;
        float arrowX, arrowY;
        float sunX, sunY;
        const char *buttonPicture;
        QString next; // the notification of the next page
    };
    QVHelpGuideTourPage(const QRect &frame, QWidget *parent, const PageLayout &layout);
    // The greeting page builds its own pictures.
    QVHelpGuideTourPage(const QRect &frame, QWidget *parent);
    void postNext(const QString &notification) const;
    void setButton(WFStateButton *button) { m_button = button; }
    void mousePressEvent(QMouseEvent *event) override;

private:
    QString m_next;
    WFStateButton *m_button = nullptr;
    bool m_isNextPage = false;
};

class QVHelpGuideFirstView : public QVHelpGuideTourPage
{
    Q_OBJECT
public:
    explicit QVHelpGuideFirstView(const QRect &frame, QWidget *parent = nullptr);
    WFStateButton *leftButton() const { return m_left; }
    WFStateButton *rightButton() const { return m_right; }
    void leftAction();
    void rightAction();

private:
    WFStateButton *m_left;
    WFStateButton *m_right;
};

class QVHelpGuideImageQualityView : public QVHelpGuideTourPage
{
    Q_OBJECT
public:
    explicit QVHelpGuideImageQualityView(const QRect &frame, QWidget *parent = nullptr);
};

class QVHelpGuideTmpLeaveView : public QVHelpGuideTourPage
{
    Q_OBJECT
public:
    explicit QVHelpGuideTmpLeaveView(const QRect &frame, QWidget *parent = nullptr);
};

class QVHelpGuideTimePlaneView : public QVHelpGuideTourPage
{
    Q_OBJECT
public:
    explicit QVHelpGuideTimePlaneView(const QRect &frame, QWidget *parent = nullptr);
};

class QVHelpGuideDownView : public QVHelpGuideTourPage
{
    Q_OBJECT
public:
    explicit QVHelpGuideDownView(const QRect &frame, QWidget *parent = nullptr);
};

// The closing page: marks the tour as seen and, for a new user, goes on to the cloud-storage page.
class QVHelpGuideHelpView : public QVHelpGuideTourPage
{
    Q_OBJECT
public:
    explicit QVHelpGuideHelpView(const QRect &frame, QWidget *parent = nullptr);
    void mingbaileAction() override;
};

// Two full-screen pictures about cloud storage for new users; the last button clears the new-user flag.
class QVHelpGuideCloudStorageView : public QVHelpGuideOverlay
{
    Q_OBJECT
public:
    explicit QVHelpGuideCloudStorageView(const QRect &frame, QWidget *parent = nullptr);
    QLabel *bgImageView() const { return m_bg; }
    QPushButton *cloudStorageButton() const { return m_hitArea; }
    WFStateButton *mingbaileBtn() const { return m_button; }
    // 1 or 2: the picture on show.
    int step() const { return m_step; }
    void cloudStorageAction();
    void mingbaileAction();

private:
    void cloudStorage1();
    void cloudStorage2();
    QLabel *m_bg;
    QPushButton *m_hitArea = nullptr;
    WFStateButton *m_button = nullptr;
    int m_step = 0;
};

// Makes the page of a guide notification (null for another name).
QVHelpGuideOverlay *makeGuidePage(const QString &notification, const QRect &frame, QWidget *parent);
