#pragma once

#include "PopoverHostedViewController.h"

#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <atomic>
#include <functional>
#include <memory>

class QLineEdit;
class QPushButton;

// The small popover that writes a run of numbered JPEG test images (a large centred number on a
// plain canvas) into a chosen folder, for trying out hot folders, intake and printing without a
// camera. The folder and the base name are remembered; the count starts at 100 and must lie between
// 1 and 999 (anything else is refused with a message before the save panel). The images are drawn
// and written one after the other on a worker, with a progress panel whose Cancel stops the run
// between two images. An existing file is never replaced: the image then takes the next free name,
// and one alert after the run names every such change and every image that could not be written.
// Main thread, apart from the run.
class MakeTestImages : public PopoverHostedViewController
{
    Q_OBJECT
public:
    static const QString kFolderKey;     // "prefQavoDirectoryTestImages"
    static const QString kBaseNameKey;   // "prefLastPathComponentTestImages"
    static constexpr double kEmptiedCountDelay = 0.2;
    static constexpr qint64 kMaxCount = 999;
    static const QString kCountOutOfRangeMessage;   // "The number of test images must be between 1 and 999."
    static const QString kProgressPanelName;        // "progressTestImages"

    Q_INVOKABLE explicit MakeTestImages(QWidget* parent = nullptr);
    ~MakeTestImages() override;

    // The count: a number as it is; text by its integer value (0 when it is no number); anything
    // else (an emptied field) becomes 0 a moment later.
    QVariant count() const { return m_count; }
    void setCount(const QVariant& count);
    QString titleMakeButton();

    // The save panel, then the run into the chosen place.
    void makeTestImages();
    void reveal();

    // The run itself: `count` images named base name + number + ".jpg" in `folder`, drawn and
    // written one after the other on a worker. `progress` hears each image done (on the main queue);
    // `done` runs on the main queue once the run ends, with the report shown (empty when everything
    // went as asked). A count outside 1 to kMaxCount writes nothing (beyond kMaxCount the report
    // says why). Setting the answered flag stops the run before its next image.
    using RunDone = std::function<void(const QStringList& report)>;
    using RunProgress = std::function<void(qint64 written, qint64 count)>;
    using CancelFlag = std::shared_ptr<std::atomic<bool>>;
    static CancelFlag makeImages(const QUrl& folder, const QString& baseName, qint64 count, RunDone done, RunProgress progress = {});

    QLineEdit* fieldCount() const { return m_fieldCount; }
    QPushButton* buttonMake() const { return m_buttonMake; }

Q_SIGNALS:
    void countChanged();

protected:
    void viewDidLoad() override;

private:
    QVariant m_count;
    QLineEdit* m_fieldCount = nullptr;
    QPushButton* m_buttonMake = nullptr;
};
