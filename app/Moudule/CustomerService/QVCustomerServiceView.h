#pragma once

#include <QLabel>
#include <QList>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include "Moudule/PictureLoop/ContentContext.h"
#include "UI/Page.h"

class ContentPicture;

// One contact of the customer-service page, built into the client.
struct QVCustomerServiceModel
{
    QString title;
    QString customerSevrceImage; // resource picture
    QString descrition;
    QString utilty;

    // The three contacts: live chat, the official account, the troubleshooting QQ.
    static QList<QVCustomerServiceModel> getCustomServceData();
};

// A contact tile (234 x 330): heading, picture, description and hint.
class QVCSCollectionViewItem : public QWidget
{
    Q_OBJECT
public:
    explicit QVCSCollectionViewItem(QWidget *parent = nullptr);
    void setModel(const QVCustomerServiceModel &model);
    const QVCustomerServiceModel &model() const { return m_model; }

    QLabel *titleField() const { return m_titleField; }
    ContentPicture *csImage() const { return m_image; }
    QLabel *csDescription() const { return m_description; }
    QLabel *csUtilty() const { return m_utilty; }
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QVCustomerServiceModel m_model;
    QLabel *m_titleField;
    ContentPicture *m_image;
    QLabel *m_description;
    QLabel *m_utilty;
    bool m_selected = false;
};

// The customer-service page (810 x 570): the three contact tiles, the price-list and gift-code links and a
// back button. Choosing the first tile opens the support chat in the browser.
class QVCustomerServiceView : public UI::Page
{
    Q_OBJECT
public:
    explicit QVCustomerServiceView(const ContentContext &context, QWidget *parent = nullptr);
    static QVCustomerServiceView *loadCustomerServiceView(const ContentContext &context, QWidget *parent = nullptr)
    {
        return new QVCustomerServiceView(context, parent);
    }

    // The price-list link: the main window shows the price list.
    void RechargeStandrdAction();
    // The gift-code link: <service root>ucenter/getcode.php?act=getcode&type=4 in the browser.
    void ExchangeCodeAction();
    // The back button: the main window shows its home content.
    void backToMain();
    // Choosing a tile; choosing the tile already chosen changes nothing.
    void selectItem(int index);
    int selectedIndex() const { return m_selected; }

    // The gift-code page's address; invalid without a service address.
    static QUrl exchangeCodeAddress(const QVWebService &service);

    const QList<QVCustomerServiceModel> &content() const { return m_content; }
    QList<QVCSCollectionViewItem *> items() const { return m_items; }
    QPushButton *rechargeStanrdBtn() const { return m_rechargeStandardBtn; }
    QPushButton *exchangeCodeBtn() const { return m_exchangeCodeBtn; }
    QPushButton *backBtn() const { return m_backBtn; }

private:
    ContentContext m_context;
    QList<QVCustomerServiceModel> m_content;
    QList<QVCSCollectionViewItem *> m_items;
    int m_selected = -1;
    QPushButton *m_rechargeStandardBtn;
    QPushButton *m_exchangeCodeBtn;
    QPushButton *m_backBtn;
};

// A link-styled button of the content pages: white, underlined, system font 16, borderless.
QPushButton *makeContentLinkButton(const QString &title, const char *objectName, QWidget *parent);
// The back button of the content pages ("< 返回").
QPushButton *makeContentBackButton(QWidget *parent);
// The content pages' grid box, 52 below the page's top edge and 460 high in the 810 x 570 design; on a taller
// page it takes the height above the design's.
void placeContentGrid(QWidget *box);
// A link under the grid box, `left` from the page's left edge (16 below the box in the design); on a taller
// page it keeps its place from the foot.
void placeContentLink(QPushButton *link, int left);
