#pragma once

#include "ScreenView/HelpGuideView/QVHelpGuidePages.h"

// The in-session help menu: four topics that open one guide page each, the customer-service chat page in
// the browser, and a button that only closes the menu. The session keeps the menu and shows the same one
// again until a topic replaces it with its page.
class QVHelpGuideMainView : public QVHelpGuideOverlay
{
    Q_OBJECT
public:
    explicit QVHelpGuideMainView(const QRect &frame, QWidget *parent = nullptr);

    void ImageQualityAction();
    void AboutTempLeaveAction();
    void AboutTimePlimeAction();
    void AboutDownMachineAction();
    void ConnectCosomerServiceAction();
    void ClickWrongAction();

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    // Release, the action's own step, then off the screen (kept for the next time).
    void act(const std::function<void()> &step);
};
