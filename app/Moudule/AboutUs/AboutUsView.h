#pragma once

#include <QLabel>
#include <QPushButton>
#include <QString>

#include "Moudule/Notice/QVNoticeView.h"
#include "Moudule/PictureLoop/ContentContext.h"
#include "UI/Page.h"

// The about page (810 x 570): the client's version and distribution channel, the support's QQ contact, and
// a button that opens the account web service's root page. The texts are refreshed each time the page
// paints, so a changed channel shows on the next repaint; a text is set only when it changed.
class AboutUsView : public UI::Page
{
    Q_OBJECT
public:
    // configPath: the config.plist the channel is read from (empty: ConfigTool::defaultPath()).
    explicit AboutUsView(const ContentContext &context, const QString &configPath = QString(), QWidget *parent = nullptr);
    static AboutUsView *loadAboutUsView(const ContentContext &context, QWidget *parent = nullptr)
    {
        return new AboutUsView(context, QString(), parent);
    }

    // "版本号：V<version> for <channel>" (without " for …" when there is no channel), a line break and
    // "联系QQ:<number>".
    static QString detailText(const QString &version, const QString &channel, const QString &qq);

    // Reads the channel and the service address again and updates the texts that changed.
    void refresh();
    // Opens the service's root page (the address the button shows).
    void showOfficeWeb();
    void backToMain();

    QLabel *detailLabel() const { return m_detailLabel; }
    QPushButton *websiteBtn() const { return m_websiteBtn; }
    QPushButton *backBtn() const { return m_backBtn; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ContentContext m_context;
    QString m_configPath;
    QVElidedLabel *m_detailLabel;
    QPushButton *m_websiteBtn;
    QPushButton *m_backBtn;
};
