/*
 * Lets the user pick a print queue with its paper size and options, filling the panel in two
 * asynchronous steps. start() fetches the queues in the background and hands them to
 * showPrinters() on the main queue; that selects a row and calls loadQueue(), which fetches sizes
 * and options the same way and ends in showQueue(). A new pick in the queue pop-up enters again at
 * loadQueue(). The values given to preselect() are matched as the lists fill, so it has to run
 * before start().
 */
#include "QAVO_PrinterOptionsDialog.h"

#include "Logger.h"

#include "DispatchQueue.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

QAVO_PrinterOptionsDialog::QAVO_PrinterOptionsDialog(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("QAVO_PrinterOptionsDialog"));
    setWindowTitle(QStringLiteral("Other Printer"));
    setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_queueBox = new QComboBox(this);
    m_queueBox->setObjectName(QStringLiteral("printerQueue"));
    m_queueBox->setMinimumWidth(280);
    form->addRow(QStringLiteral("Printer:"), m_queueBox);
    m_modelLabel = new QLabel(this);
    m_modelLabel->setObjectName(QStringLiteral("printerMakeAndModel"));
    form->addRow(QStringLiteral("Model:"), m_modelLabel);
    m_mediaBox = new QComboBox(this);
    m_mediaBox->setObjectName(QStringLiteral("paperSize"));
    form->addRow(QStringLiteral("Paper Size:"), m_mediaBox);
    auto* orientation = new QHBoxLayout;
    m_portrait = new QRadioButton(QStringLiteral("Portrait"), this);
    m_landscape = new QRadioButton(QStringLiteral("Landscape"), this);
    m_landscape->setObjectName(QStringLiteral("landscape"));
    auto* group = new QButtonGroup(this);
    group->addButton(m_portrait);
    group->addButton(m_landscape);
    m_portrait->setChecked(true);
    orientation->addWidget(m_portrait);
    orientation->addWidget(m_landscape);
    orientation->addStretch(1);
    form->addRow(QStringLiteral("Orientation:"), orientation);
    layout->addLayout(form);

    auto* optionsBox = new QGroupBox(QStringLiteral("Printer Options"), this);
    m_optionsForm = new QFormLayout(optionsBox);
    layout->addWidget(optionsBox);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("status"));
    m_status->setWordWrap(true);
    layout->addWidget(m_status);

    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QDialogButtonBox::Cancel);
    m_saveButton = buttons->addButton(QStringLiteral("Save Settings"), QDialogButtonBox::AcceptRole);
    m_saveButton->setDefault(true);
    m_saveButton->setEnabled(false);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    connect(m_queueBox, &QComboBox::currentIndexChanged, this, [this] { loadQueue(); });
}

QAVO_PrinterOptionsDialog::~QAVO_PrinterOptionsDialog() = default;

// Only the orientation takes effect at once: 1 checks Landscape, any other value Portrait. The
// rest is kept until the lists arrive.
void QAVO_PrinterOptionsDialog::preselect(const QString& queue, const QString& paperID, qint64 orientation,
                                          const QVariantMap& settings)
{
    m_storedQueue = queue;
    m_storedPaperID = paperID;
    m_storedSettings = settings;
    (orientation == 1 ? m_landscape : m_portrait)->setChecked(true);
}

void QAVO_PrinterOptionsDialog::start()
{
    m_status->setText(QStringLiteral("Looking for printers…"));
    // The panel may be deleted while the worker runs, so it is held by a QPointer that is tested
    // only back on the main queue, where widgets live.
    DispatchQueue::global(DispatchQueue::kQOSUserInitiated).async([self = QPointer(this)] {
        const QList<MRVKLN_Printer> printers = PMPrinterAdditions::printers();
        DispatchQueue::main().async([self, printers] {
            if (self)
                self->showPrinters(printers);
        });
    });
}

void QAVO_PrinterOptionsDialog::showPrinters(const QList<MRVKLN_Printer>& printers)
{
    m_printers = printers;
    // The first item added to an empty combo box becomes current and would start loadQueue()
    // before the stored queue is found. The signals stay blocked until the function returns, hence
    // the explicit loadQueue() at its end.
    const QSignalBlocker blocker(m_queueBox);
    m_queueBox->clear();
    int selected = 0;
    for (const MRVKLN_Printer& printer : printers) {
        // count() before the append is the row this printer is about to get: if the stored queue
        // comes third, selected becomes 2. Rows keep the order of m_printers, so a row also
        // indexes that list.
        if (printer.queue == m_storedQueue)
            selected = m_queueBox->count();
        m_queueBox->addItem(printer.name, printer.queue);
    }
    if (printers.isEmpty()) {
        m_status->setText(QStringLiteral("No printer is set up on this station."));
        Q_EMIT loaded();
        return;
    }
    m_queueBox->setCurrentIndex(selected);
    loadQueue();
}

void QAVO_PrinterOptionsDialog::loadQueue()
{
    const int index = m_queueBox->currentIndex();
    if (index < 0 || index >= m_printers.size())
        return;
    const MRVKLN_Printer printer = m_printers.at(index);
    m_modelLabel->setText(printer.makeAndModel);
    // The sizes and options on screen belong to the previous queue until showQueue() replaces
    // them; saving now would pair them with the new one.
    m_saveButton->setEnabled(false);
    m_status->setText(QStringLiteral("Reading the options of %1…").arg(printer.name));
    // A reply whose number is no longer current is dropped. If queue A is read as 1 and the user
    // moves on to B, read as 2, a late reply for A fails the comparison and cannot overwrite B's
    // lists.
    const quint64 generation = ++m_generation;
    DispatchQueue::global(DispatchQueue::kQOSUserInitiated).async([self = QPointer(this), queue = printer.queue, generation] {
        Error error;
        const QList<MRVKLN_PrinterMedia> media = PMPrinterAdditions::mediaForQueue(queue, &error);
        // The options are asked for only when the sizes could be read, so the first error is the
        // one reported.
        const QList<MRVKLN_PrinterOption> options = error.isNull() ? PMPrinterAdditions::optionsForQueue(queue, &error)
                                                                   : QList<MRVKLN_PrinterOption>();
        const QString failure = error.isNull() ? QString() : error.localizedDescription();
        DispatchQueue::main().async([self, media, options, failure, generation] {
            if (self && self->m_generation == generation)
                self->showQueue(media, options, failure);
        });
    });
}

void QAVO_PrinterOptionsDialog::showQueue(const QList<MRVKLN_PrinterMedia>& media, const QList<MRVKLN_PrinterOption>& options,
                                          const QString& failure)
{
    m_mediaBox->clear();
    int selected = 0;
    for (const MRVKLN_PrinterMedia& size : media) {
        if (size.keyword == m_storedPaperID)
            selected = m_mediaBox->count();
        m_mediaBox->addItem(size.displayName, size.keyword);
    }
    m_mediaBox->setCurrentIndex(media.isEmpty() ? -1 : selected);
    // removeRow() also deletes the row's widgets, which leaves dead pointers in m_optionBoxes; the
    // map is cleared before anything reads it again.
    while (m_optionsForm->rowCount() > 0)
        m_optionsForm->removeRow(0);
    m_optionBoxes.clear();
    for (const MRVKLN_PrinterOption& option : options) {
        auto* box = new QComboBox(this);
        box->setObjectName(option.keyword);
        // A choice without a display name shows its keyword instead; the item data is the keyword
        // either way.
        for (qsizetype c = 0; c < option.choices.size(); ++c)
            box->addItem(option.choiceNames.value(c, option.choices.at(c)), option.choices.at(c));
        const QString stored = m_storedSettings.value(option.keyword).toString();
        const int storedIndex = box->findData(stored);
        const int defaultIndex = box->findData(option.defaultChoice);
        // The stored choice wins, then the queue's default, then the first row: stored -1 and
        // default 2 select row 2, while -1 for both selects row 0.
        box->setCurrentIndex(storedIndex >= 0 ? storedIndex : std::max(defaultIndex, 0));
        m_optionsForm->addRow(option.displayName + QLatin1Char(':'), box);
        // Rows added to a shown panel are shown now, so the resize below counts them.
        box->show();
        if (QWidget* label = m_optionsForm->labelForField(box))
            label->show();
        m_optionBoxes.insert(option.keyword, box);
    }
    if (!failure.isEmpty()) {
        Logger::error(QStringLiteral("QAVO_PrinterOptionsDialog::showQueue %1").arg(Logger::escaped(failure)));
        m_status->setText(failure);
    } else {
        m_status->setText(options.isEmpty() ? QStringLiteral("This printer has no options of its own.") : QString());
    }
    // This depends on the sizes alone: a queue without options of its own can still be saved.
    m_saveButton->setEnabled(!media.isEmpty());
    // The options' rows change the panel's height: lay it out again before it resizes.
    layout()->activate();
    adjustSize();
    Q_EMIT loaded();
}

// Reads the widgets as they stand. With no valid queue row the result is a default-constructed
// OtherPrinter, so callers get no partly filled choice.
CanvasEditorModel::OtherPrinter QAVO_PrinterOptionsDialog::choice() const
{
    CanvasEditorModel::OtherPrinter choice;
    const int index = m_queueBox->currentIndex();
    if (index < 0 || index >= m_printers.size())
        return choice;
    const MRVKLN_Printer& printer = m_printers.at(index);
    choice.printerName = printer.name;
    choice.queue = printer.queue;
    choice.makeAndModel = printer.makeAndModel;
    choice.paperID = m_mediaBox->currentData().toString();
    choice.paperName = m_mediaBox->currentText();
    choice.orientation = m_landscape->isChecked() ? 1 : 0;
    for (auto it = m_optionBoxes.cbegin(); it != m_optionBoxes.cend(); ++it)
        choice.settings.insert(it.key(), it.value()->currentData().toString());
    return choice;
}
