#pragma once

#include "PopoverHostedViewController.h"
#include "QAVO_ImageURL.h"

#include <QImage>
#include <QList>
#include <QPointer>

class ImageBrowserViewControllerQV;
class QLabel;
class QScreen;
class QToolButton;
class ViewControllerQV;

// The popover that puts one photo into one of the two comparison slots. The slots stand side by
// side, or one above the other when the last screen is portrait; the popover takes that screen's
// shape with a 600-point long side. The comparison list is the browser's own (index 0 is the first
// slot); without a browser the editor keeps a list of its own. Main thread only.
class CompareImageItems : public PopoverHostedViewController
{
    Q_OBJECT
public:
    // The long side of the popover, in points.
    static constexpr int kLongSide = 600;
    // The name of the placeholder an empty slot shows.
    static const QString kGenericImageName;   // "Generic"
    // The property of a slot button naming what it shows: the photo's file name or "Generic".
    static const char kShownImageProperty[];

    Q_INVOKABLE explicit CompareImageItems(QWidget* parent = nullptr);
    ~CompareImageItems() override;

    QToolButton* image1() const { return m_image1; }
    QToolButton* image2() const { return m_image2; }

    QAVO_ImageURLPtr imageItem() const { return m_imageItem; }
    // The opener may set these after the view loaded (the configure block): the slots follow.
    void setImageItem(const QAVO_ImageURLPtr& item);
    ImageBrowserViewControllerQV* ibvc() const { return m_ibvc; }
    void setIbvc(ImageBrowserViewControllerQV* browser);

    // The comparison list: the browser's when there is one.
    QList<QAVO_ImageURLPtr> imageItemsForCompare() const;
    void setImageItemsForCompare(const QList<QAVO_ImageURLPtr>& items);

    bool shouldHideInstructions() const { return m_shouldHideInstructions; }
    bool isPortraitDisplay() const { return m_isPortraitDisplay; }
    void setIsPortraitDisplay(bool portrait) { m_isPortraitDisplay = portrait; }

    // Puts the photo into the clicked slot (image1 or image2; other senders are ignored) and shows
    // the comparison when it changed. Answers whether the comparison was shown.
    bool applyImage(QObject* sender);

    // Shows the comparison on a screen (any, when null) through the workflow window: nothing with
    // one screen and fewer than two photos. Answers whether it was shown.
    static bool compareImageItemsOnScreen(ViewControllerQV* workflow, const QList<QAVO_ImageURL*>& items,
                                          QScreen* screen);
    // The placeholder of an empty slot.
    static QImage genericImage();

protected:
    void viewDidLoad() override;

private:
    void show(QToolButton* button, const QAVO_ImageURLPtr& item);
    void showGeneric(QToolButton* button);
    void updateInstructions();
    // The slots show the list's photos and the instructions follow, once the view has loaded.
    void showList();

    QToolButton* m_image1 = nullptr;
    QToolButton* m_image2 = nullptr;
    QLabel* m_instructions = nullptr;
    QAVO_ImageURLPtr m_imageItem;
    QPointer<ImageBrowserViewControllerQV> m_ibvc;
    QList<QAVO_ImageURLPtr> m_ownItemsForCompare;
    bool m_shouldHideInstructions = false;
    bool m_isPortraitDisplay = false;
    bool m_loaded = false;
};
