#pragma once

#include <QAbstractButton>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QString>

#include <optional>

// Told when the pointer enters or leaves a WFStateButton, with the type code of the button's normal image.
class WFStateButtonDelegate
{
public:
    virtual ~WFStateButtonDelegate() = default;
    virtual void mouseEnteredDelegate(bool entered, quint64 type) = 0;
};

// A button drawn from four images (normal, highlighted, selected, disabled). While active it shows the
// normal image and the highlighted one under the pointer; inactive it keeps the disabled image. A press
// (or the checked state) shows the selected image. Tab reaches it; a click does not give it the focus. With the focus it shows
// as under the pointer. Its delegate hears every
// entry and exit (and every focus taken and lost), active or not, when the normal image's name has a type code.
class WFStateButton : public QAbstractButton
{
    Q_OBJECT
public:
    enum class Image { Normal, Highlighted, Selected, Disabled };

    explicit WFStateButton(QWidget *parent = nullptr);

    // Loads the four images by name (imageNamed); the first name selects the delegate's type code.
    void setButtonImageForNormal(const QString &normal, const QString &highlighted, const QString &selected,
                                 const QString &disabled);
    // The same with images at hand (tests, images built in code); the name still selects the type code.
    void setButtonImages(const QString &normalName, const QPixmap &normal, const QPixmap &highlighted,
                         const QPixmap &selected, const QPixmap &disabled);

    QString normalName() const { return m_normalName; }
    QPixmap imgNormal() const { return m_images[0]; }
    QPixmap imgHighlighted() const { return m_images[1]; }
    QPixmap imgSelected() const { return m_images[2]; }
    QPixmap imgDisabled() const { return m_images[3]; }

    bool hover() const { return m_hover; }
    void setHover(bool hover);
    bool active() const { return m_active; }
    void setActive(bool active);

    // The delegate is held weakly: an object that implements WFStateButtonDelegate; any other object is
    // kept but told nothing.
    void setDelegate(QObject *delegate) { m_delegate = delegate; }
    QObject *delegate() const { return m_delegate; }

    // The image the button shows now when not pressed, and the one actually drawn (the selected image while
    // pressed or checked).
    Image image() const { return m_image; }
    Image displayedImage() const;

    // Where in the button the images are drawn (the whole button when empty, the default): a button whose
    // title stands beside its picture spans both, and a click on the title is a click on the button.
    void setImageRect(const QRect &rect);
    QRect imageRect() const;

    // Type code of a normal image's name (exact, case-sensitive); none for names outside the table.
    static std::optional<quint64> typeForNormalName(const QString &name);

    QSize sizeHint() const override;

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void tellDelegate(bool entered);
    void showImage(Image image);

    QString m_normalName;
    QPixmap m_images[4];
    QRect m_imageRect;
    Image m_image = Image::Normal;
    bool m_hover = false;
    bool m_active = false;
    QPointer<QObject> m_delegate;
};
