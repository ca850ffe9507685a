#pragma once

#include "QAVO_Package.h"

#include <QList>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <functional>

class Error;
class QAbstractButton;
class QAVO_ImageURL;
class QObject;
class ViewControllerQV;

// The customer station's image browser, the child controller of the workflow window that shows the
// photos of the current customer. The controller is its own view. The station library implements
// it; until then the workflow window has none. Main thread only.
class ImageBrowserViewController : public QWidget
{
    Q_OBJECT
    // Followed by the thumbnail cells (through the property, whatever their owner).
    Q_PROPERTY(bool canMarkImages READ canMarkImages NOTIFY canMarkImagesChanged)
public:
    // Operation modes of setOperationMode().
    static constexpr int kOperationModeMainScreen = 0;
    static constexpr int kOperationModePreviewImages = 1;
    static constexpr int kOperationModeSitting = 2;

    explicit ImageBrowserViewController(QWidget* parent = nullptr);
    ~ImageBrowserViewController() override;

    virtual void setOperationMode(int mode) = 0;
    // Begins a sitting (checks for existing images first).
    virtual void startSitting(QObject* sender) = 0;
    // Prepares the sitting's hot folder and customer, then calls `copy` once on a global
    // user-initiated queue with the hot folder (an empty URL when the user cancelled).
    virtual void startSittingBeginCopy(QObject* sender, std::function<void(const QUrl& hotFolder)> copy) = 0;
    // Preview-images mode: today's folder, or a folder choice.
    virtual void previewImages(QObject* sender) = 0;
    // Adds these images (and the images of these folders) in preview mode.
    virtual void previewTheseImages(const QList<QUrl>& urls) = 0;
    // True when sitting images come from camera cards.
    virtual bool isCameraCardMode() const = 0;
    virtual bool hideExpertFeatures() const = 0;
    virtual void setHideExpertFeatures(bool hide) = 0;
    // True, after telling the operator once, while the customer's session holds its photo limit.
    virtual bool refusesTakePhotoForSessionLimit() = 0;

    // ---- What the workflow window and order submission use of the browser. Each member answers
    // nothing (and does nothing) until the station library overrides it.

    // The customer record the browser keeps beside the customer's photos ("<code>_preview.plist").
    static const QString kCustomerRecordNameFormat;   // "%@_preview.plist"
    // The running sitting's customer ("customer") and folder ("folder"): what a station relaunched
    // after a crash resumes. Gone once the sitting ends or another begins.
    static const QString kInterruptedSittingKey;   // "qavoInterruptedSitting"
    // In-process notification whose object is the refusal message of a scanned secure code.
    static const QString kSecurecodeRefusedNotification;   // "QAVO_securecodeRefused"

    // 0 main screen (also while the browser prepares to close), 1 previewing images, 2 a sitting.
    virtual int operationMode() const;

    virtual QString customerCode() const;
    virtual QString customerEmail() const;
    virtual void setCustomerEmail(const QString& email);
    virtual QString customerPhone() const;
    virtual void setCustomerPhone(const QString& phone);
    // The customer codes of a multi-customer sitting.
    virtual QStringList multiCodeMembers() const;
    // The UUID string of the current customer session, or null.
    virtual QString sessionID() const;
    // The folder of the browser's photos (a job's images base).
    virtual QUrl todaysFolderParentFolder() const;

    // The browser's image items; they live as long as the browser shows them.
    virtual QList<QAVO_ImageURL*> imageItemsMarked() const;
    virtual QList<QAVO_ImageURL*> imageItemsAll() const;
    // The selected items.
    virtual QList<QAVO_ImageURL*> imageItemsCurrent() const;
    // The items whose URLs are in the list.
    virtual QList<QAVO_ImageURL*> imageItemsForURLs(const QList<QUrl>& urls) const;

    // Observable values (each with its change signal below).
    virtual qint64 countImagesDisplayed() const;
    virtual bool canAddMoreCustomers() const;
    virtual QUrl urlImage() const;
    // The height to keep free below the shopping cart.
    virtual double shoppingCartOffset() const;

    // In a sitting with a recording video: asks the recorder to stop and waits without blocking,
    // under a window-modal dialog, until it has stopped or the operator goes on or gives up. The
    // completion runs on the main thread, with false when the operator gave up; at once, with true,
    // when nothing records.
    virtual void waitForCompletionOfAnyRecordingVideo(std::function<void(bool proceed)> completion);
    // False, with a "User Error" of code 1, when the package prints marked photos and none is
    // marked, or more are marked than the limit allows.
    virtual bool verifyMarkedImagesForPackage(const QAVO_PackagePtr& package, Error* error);
    // Starts the prompt for the next customer on the main queue; the argument is not used.
    virtual void promptNextCustomer(QObject* sender);
    // The browser's own arrangement for custom layout 1, or its normal one.
    virtual void setCustomLayoutMode1(bool on);
    virtual void refresh();
    virtual void deselectAll(QObject* sender);
    virtual void revealInFinder(QObject* sender);
    virtual void addMoreCustomers(QAbstractButton* button);
    // The codes typed into the multi-code adder ("101, 102").
    virtual void addMoreCustomers(const QString& codes);
    // The workflow controller the browser calls back (isCustomLayoutActive, viewWillDisappear, ...).
    virtual void setVcQV(ViewControllerQV* controller);
    virtual void setLayoutForScreenAspect();
    // Applies a scanned secure code to the sitting: null when accepted, else the refusal message.
    virtual QString applyScannedSecurecode(const QString& code);
    // In custom layout 1, begins a customer with a generated name when the sitting has none.
    virtual void nameUnnamedSittingForOndrivu();

    // ---- What the thumbnail cells and the visual searcher use of the browser.

    // True in previewer mode or when marks are not limited, else while fewer images are marked
    // than the limit allows. Observable (canMarkImagesChanged).
    virtual bool canMarkImages() const;
    // The workflow window's controller, or null.
    virtual ViewControllerQV* vcQV() const;
    // The folder whose images the browser shows.
    virtual QUrl currentFolder() const;
    // A test on an image's URL: does its file name belong to the customer? Empty for an empty name.
    using NamePredicate = std::function<bool(const QUrl& url)>;
    // The base answers the rule with first-underscore sorting on, as the browser has it from load on.
    virtual NamePredicate namePredicate(const QString& customerName) const;
    // A photo belongs to a customer when its name, before the extension, is the customer's name
    // followed by "_" and the photo number's digits, or the name alone. Names may hold "_" themselves,
    // so "A_B_0001.jpg" is customer "A_B"'s, not "A"'s; only while the intake puts its base-name tag
    // (one part without "_") between name and number (`tagged`) is it "A"'s with the tag "B". Without
    // first-underscore sorting only the name alone counts. Both texts come folded by the caller.
    static bool foldedFileNameBelongsToCustomer(QStringView foldedFileName, QStringView foldedCustomerName,
                                                bool useFirstUnderscoreSorting, bool tagged);
    // That rule on a URL's file name; the name is literal text, case and diacritics are ignored.
    static NamePredicate namePredicateFor(const QString& customerName, bool useFirstUnderscoreSorting, bool tagged = false);
    // The class of a scene of the browser's storyboard by its identifier (FindCustomerByDate's
    // kSceneIdentifier, a FindCustomerByDate); null when the browser has none.
    virtual const QMetaObject* storyboardScene(const QString& identifier) const;

Q_SIGNALS:
    void countImagesDisplayedChanged(qint64 count);
    void canAddMoreCustomersChanged(bool canAdd);
    void urlImageChanged(const QUrl& url);
    void shoppingCartOffsetChanged(double offset);
    void canMarkImagesChanged(bool canMark);
};
