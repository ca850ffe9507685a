#pragma once

#include "QAVO_JobDocument.h"
#include "QAVO_Package.h"
#include "QAVO_Template.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <optional>

class QAbstractButton;
class QAVO_ImageURL;
class WorkflowViewControllerQV;

// Turns a submission into a job on the main thread: the sender's package (a copy: the catalogue's
// own packages are never changed), the template shown in the template area, the photos the
// package's outputs ask for, the customer's codes and the templates' keyed values. What it makes
// goes to the writing step as one Result; nothing of it outlives the submission on the controller
// but the template changes the steps name. Main thread only.
class QAVO_JobAssembly
{
public:
    // What is submitted: a package, or a button (a package button, or the print canvas's send
    // button); anything else gives no package.
    struct Sender
    {
        QAVO_PackagePtr package;
        QPointer<QAbstractButton> button;
    };
    struct Request
    {
        Sender sender;
        QList<QAVO_ImageURL*> imageItems;
        bool useKeyedImages = false;
        bool useImageItemsOnly = false;   // copy-items mode
    };
    struct Result
    {
        QAVO_JobDocumentPtr job;          // null: nothing to write
        std::optional<QList<QPointer<QAVO_ImageURL>>> unmark;   // set when photos are to be unmarked
        bool promptForNextCustomer = false;
        std::optional<QVariantMap> prepaidRecord;
    };
    // Asks for the customer's e-mail through the registration browser (the hand-off's operation).
    using EmailPrompt = std::function<void(const QString& customerCode)>;

    static constexpr double kButtonBusySeconds = 1.5;

    static Result assemble(WorkflowViewControllerQV* controller, const Request& request, const EmailPrompt& promptForEmail = {});

    // The cart's job for an add-on: the package of that PLU (a copy, so the catalogue's package
    // keeps its own quantity) with the quantity as its multiplier, the template area's template and
    // the photo the register named (for every kind of output: current, marked or all photos; no
    // photo when it named none), no prompts and no marked-photo check. Null when no package has the
    // PLU.
    static QAVO_JobDocumentPtr assembleForPackagePLU(WorkflowViewControllerQV* controller, const QString& pluCode,
                                                     const QUrl& image, qint64 quantity);
    // Adds to the input template one layout of the list template's other orientation, for the first
    // photo of the job it has no matching layout for; the loaded counterpart joins the job.
    static void addOrientationLayout(const QAVO_JobDocumentPtr& job, const QAVO_TemplatePtr& listTemplate, bool skipListOriginal,
                                     bool copyPhotoEffect, bool allowImageSettings);

    // ---- The rules the assembly applies, for its callers and tests.
    // A file name without extension, cut before a trailing "_<digits>".
    static QString customerCodeForFileName(const QString& fileName);
    // The path a job carries for a template: inside Templates, else inside the temporary folder,
    // else the file name.
    static QString templatePath(const QUrl& url);
    // The path a job carries for a photo: inside the job's images base, else the full path
    // without its leading "/".
    static QString photoPath(const QAVO_JobDocumentPtr& job, const QUrl& url);
    // The movie a thumbnail stands for (clip.mov.jpg stands for clip.mov); empty when none.
    static QUrl movieForThumbnail(const QUrl& url);
};
