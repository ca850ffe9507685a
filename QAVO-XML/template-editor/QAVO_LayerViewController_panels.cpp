// The layer inspector's panels: a one-column table whose rows are panel views, the first for the
// layer's type, then the five shared ones. Controls show the inspector's mirror and write through
// its setters; each follows the mirror keys it shows.
#include "QAVO_LayerViewController.h"

#include "PopUpButtonItem.h"
#include "QAVO_EditableText.h"
#include "QAVO_Template.h"
#include "TextboxTableCellView.h"

#include "Logger.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Builds the inspector's panel widgets in code and gives the table rows holding them their
// heights. buildPanelTable creates the table and has to run before the other table methods; bind
// then picks the identifiers, and setPanelView has makePanelView build and measure a panel and
// puts it in its row. Inside a panel, the helpers of QAVO_LayerPanels pair a read of the mirror
// with a setter call, so a value travels from mirror to control by mirrorChanged and back by the
// control's own signal. Row n shows the panel named by m_panelIdentifiers[n], and heightOfRow
// relies on that match.
const QString kSeparatorEntry = QStringLiteral("–");
// Equal to kSwitchedOffRowHeight (18), the row height of a switched-off panel. Change both
// together, or a switched-off row cuts its header or leaves a gap below it.
constexpr int kHeaderHeight = 18;

// A colour well: shows its colour; a click opens the colour panel, whose choice is handed on.
class ColorWell : public QPushButton
{
public:
    // The callback may be empty: pick tests it before calling. It runs for a colour chosen by the
    // user, not for one put in by setColor.
    ColorWell(QWidget* parent, std::function<void(const QColor&)> chosen)
        : QPushButton(parent), m_chosen(std::move(chosen))
    {
        setFixedSize(44, 22);
        connect(this, &QPushButton::clicked, this, [this] { openPanel(); });
    }
    // The refresh path: it repaints without calling m_chosen, so a colour coming from the mirror
    // is not sent back as an edit.
    void setColor(const QColor& color)
    {
        m_color = color;
        update();
    }
    QColor color() const { return m_color; }
    // What the panel does with a chosen colour.
    void pick(const QColor& color)
    {
        // Alpha is forced to 1 because opacity is kept as a separate mirror value. A choice of red
        // at half alpha is therefore handed on as plain opaque red.
        QColor opaque = color;
        opaque.setAlphaF(1.0);
        m_color = opaque;
        update();
        // The new colour is already stored and a repaint requested, so the well shows the choice
        // without waiting for the mirror to report it.
        if (m_chosen)
            m_chosen(opaque);
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPushButton::paintEvent(event);
        QPainter painter(this);
        // In the fixed 44 by 22 button this inset leaves a swatch 32 wide and 12 high, with the
        // button's own frame still visible around it.
        const QRect swatch = rect().adjusted(6, 5, -6, -5);
        // A default-made QColor is invalid. It is drawn as a diagonal stroke, which tells "no
        // colour" apart from black or white.
        if (m_color.isValid()) {
            painter.fillRect(swatch, m_color);
        } else {
            painter.setPen(palette().color(QPalette::Mid));
            painter.drawLine(swatch.bottomLeft(), swatch.topRight());
        }
        painter.setPen(palette().color(QPalette::Dark));
        painter.drawRect(swatch);
    }

private:
    void openPanel()
    {
        // The opacity has a control of its own: the panel chooses opaque colours.
        auto* panel = new QColorDialog(m_color.isValid() ? m_color : QColor(Qt::black), window());
        panel->setObjectName(QStringLiteral("colorPanel"));
        panel->setOption(QColorDialog::DontUseNativeDialog, true);
        // The dialog is made anew for each opening and frees itself when closed, so no pointer to
        // it is kept.
        panel->setAttribute(Qt::WA_DeleteOnClose);
        // The dialog belongs to the window, not to this well, and can outlive it: bind replaces
        // the type panel when the layer type changes. The guarded pointer turns null then, and a
        // late choice is dropped.
        QPointer<ColorWell> self(this);
        QObject::connect(panel, &QColorDialog::colorSelected, panel, [self](const QColor& color) {
            if (self)
                self->pick(color);
        });
        // open() returns at once and blocks just this window. The choice arrives later through
        // colorSelected, which a cancelled dialog does not emit.
        panel->open();
    }

    // Invalid until setColor or pick runs; the dialog then starts from black.
    QColor m_color;
    std::function<void(const QColor&)> m_chosen;
};

} // namespace

// Builds the panels; a friend of the inspector.
class QAVO_LayerPanels
{
public:
    using In = QAVO_LayerViewController;

    // The one link from mirror to controls. The control is the context object of the connection,
    // so deleting a panel also ends its updates and no lambda runs on a dead widget. The update
    // must be cheap and repeatable, since it runs for every matching key.
    static void follow(In* in, QWidget* control, const QStringList& keys, const std::function<void()>& update)
    {
        QObject::connect(in, &In::mirrorChanged, control, [keys, update](const QString& key) {
            // The key "layer" stands for the whole mirror, so it refreshes a control whatever keys
            // it listed.
            if (keys.contains(key) || key == QLatin1String("layer"))
                update();
        });
        // Runs once right away, so a panel built late starts with the present mirror values
        // instead of waiting for the next change.
        update();
    }

    // The title may be empty, as for the switches in panel headers, where the header's label
    // already says what is switched.
    static QCheckBox* checkBox(In* in, QWidget* parent, const QString& name, const QString& title, const QString& key,
                               const std::function<bool()>& get, const std::function<void(bool)>& set)
    {
        auto* box = new QCheckBox(title, parent);
        box->setObjectName(name);
        follow(in, box, {key}, [box, get] {
            // setChecked emits toggled when the state changes. Without the blocker a refresh, for
            // example after an undo, would be passed to the setter as if the user had clicked.
            const QSignalBlocker blocker(box);
            box->setChecked(get());
        });
        QObject::connect(box, &QCheckBox::toggled, in, [set](bool checked) { set(checked); });
        return box;
    }

    // The box rounds and clamps what it shows to its decimals and range, but leaves the mirror
    // alone. With 0 decimals a mirror value of 10.6 is shown as 11 and stays 10.6 until the user
    // edits the box.
    static QDoubleSpinBox* number(In* in, QWidget* parent, const QString& name, const QString& key, double minimum, double maximum,
                                  int decimals, double step, const std::function<double()>& get,
                                  const std::function<void(double)>& set)
    {
        auto* box = new QDoubleSpinBox(parent);
        box->setObjectName(name);
        box->setRange(minimum, maximum);
        box->setDecimals(decimals);
        box->setSingleStep(step);
        // With tracking off, typing 120 reports one value when the entry is finished, instead of
        // 1, 12 and 120 as separate changes.
        box->setKeyboardTracking(false);
        box->setAccelerated(true);
        follow(in, box, {key}, [box, get] {
            // Guards more than a loop: the shown value may be rounded or clamped, and an unblocked
            // valueChanged would write that altered number into the layer merely because it was
            // displayed.
            const QSignalBlocker blocker(box);
            box->setValue(get());
        });
        QObject::connect(box, &QDoubleSpinBox::valueChanged, in, [set](double value) { set(value); });
        return box;
    }

    // Opacities run from 0 to 1 in steps of 0.05, with two decimals so that a step is not rounded
    // away.
    static QDoubleSpinBox* opacity(In* in, QWidget* parent, const QString& name, const QString& key, const std::function<double()>& get,
                                   const std::function<void(double)>& set)
    {
        return number(in, parent, name, key, 0, 1, 2, 0.05, get, set);
    }

    static ColorWell* colorWell(In* in, QWidget* parent, const QString& name, const QString& key, const std::function<QColor()>& get,
                                const std::function<void(const QColor&)>& set)
    {
        auto* well = new ColorWell(parent, set);
        well->setObjectName(name);
        // No signal blocker is needed here, because ColorWell::setColor does not call the chosen
        // callback.
        follow(in, well, {key}, [well, get] { well->setColor(get()); });
        return well;
    }

    // A pop-up of a list's values ("–" entries are separator lines at the same positions).
    static QComboBox* popup(In* in, QWidget* parent, const QString& name, const QStringList& keys,
                            const std::function<QStringList()>& titles, const std::function<int()>& current,
                            const std::function<void(int)>& choose)
    {
        auto* box = new QComboBox(parent);
        box->setObjectName(name);
        box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        box->setMinimumContentsLength(8);
        // The titles and the current row are asked for anew at each refresh, so lists that depend
        // on the layer, such as stamp formats or image keys, stay in step as long as the right
        // keys are passed in.
        follow(in, box, keys, [box, titles, current] {
            const QSignalBlocker blocker(box);
            const QStringList entries = titles();
            // The items are rebuilt only when the list differs from the one shown. The size is
            // compared first, so the loop below reads existing rows. It compares the item data,
            // not the visible text, because the text comes from PopUpButtonItem and may differ
            // from the raw entry.
            if (entries.size() != box->count() || [&] {
                    for (int i = 0; i < entries.size(); ++i)
                        if (box->itemData(i).toString() != entries.at(i))
                            return true;
                    return false;
                }()) {
                box->clear();
                for (const QString& entry : entries) {
                    if (entry == kSeparatorEntry) {
                        // A separator takes up a row of its own, so row numbers equal list
                        // positions. For the list A, –, B, the entry B is row 2 in both, and the
                        // callers can use the index without converting it.
                        box->insertSeparator(box->count());
                        // The separator gets its entry as data too. Without it the comparison
                        // above would find a difference at this row and rebuild the list at every
                        // refresh.
                        box->setItemData(box->count() - 1, entry);
                    } else {
                        box->addItem(PopUpButtonItem::itemWithString(entry).description(), entry);
                    }
                }
            }
            // A current() of -1 clears the selection, which is how a value missing from the list
            // is shown.
            box->setCurrentIndex(current());
        });
        // activated is emitted for a user's choice and not by setCurrentIndex. It is also emitted
        // when the present entry is chosen again, so the setter can receive an unchanged value.
        QObject::connect(box, &QComboBox::activated, in, [choose](int index) { choose(index); });
        return box;
    }

    static QLineEdit* lineEdit(In* in, QWidget* parent, const QString& name, const QString& key, const std::function<QString()>& get,
                               const std::function<void(const QString&)>& set)
    {
        auto* field = new QLineEdit(parent);
        field->setObjectName(name);
        follow(in, field, {key}, [field, get] {
            // Text being typed is left alone: a refresh is skipped while the field has focus and
            // holds an unfinished edit. A field that has focus but was not changed still follows
            // the mirror.
            if (!field->hasFocus() || !field->isModified())
                field->setText(get());
        });
        QObject::connect(field, &QLineEdit::editingFinished, in, [field, set] {
            // Cleared before the setter runs, so a refresh that arrives during the call is no
            // longer held off by the test above and can show the stored text.
            field->setModified(false);
            set(field->text());
        });
        return field;
    }

    static QPushButton* button(QWidget* parent, const QString& name, const QString& title, const std::function<void()>& run)
    {
        auto* push = new QPushButton(title, parent);
        push->setObjectName(name);
        // Keeps the Return key, pressed to finish a value in some other field, from clicking this
        // button when the inspector sits in a dialog.
        push->setAutoDefault(false);
        QObject::connect(push, &QPushButton::clicked, push, [run] { run(); });
        return push;
    }

    // A panel: a header line of 18 points (title, and a switch for switchable panels), then its body.
    struct Panel
    {
        // The outer widget, which becomes the table's cell. It has no parent when built, so
        // whoever asked for the panel must hand it to the table or delete it.
        QFrame* view = nullptr;
        // Holds the rows below the header. Switchable panels hide it as a whole.
        QWidget* body = nullptr;
        QFormLayout* form = nullptr;
    };

    // A view passed in is furnished instead of a new frame, which is how the text panel gets the
    // usual header and body inside its own cell class. The top margin is 0 so that the header
    // fills the first 18 points, the part that remains in a switched-off row.
    static Panel panel(In* in, const QString& identifier, const QString& title, QFrame* view = nullptr)
    {
        Panel made;
        made.view = view ? view : new QFrame;
        made.view->setObjectName(identifier);
        auto* layout = new QVBoxLayout(made.view);
        layout->setContentsMargins(8, 0, 8, 8);
        layout->setSpacing(2);
        auto* header = new QWidget(made.view);
        // The object names "header" and "body" are lookups, not decoration: addSwitch finds the
        // header by name, and makePanelView finds the body by name to measure it.
        header->setObjectName(QStringLiteral("header"));
        header->setFixedHeight(kHeaderHeight);
        auto* headerRow = new QHBoxLayout(header);
        headerRow->setContentsMargins(0, 0, 0, 0);
        auto* label = new QLabel(title, header);
        QFont bold = label->font();
        bold.setBold(true);
        bold.setPointSizeF(bold.pointSizeF() * 0.9);
        label->setFont(bold);
        headerRow->addWidget(label);
        headerRow->addStretch();
        layout->addWidget(header);
        made.body = new QWidget(made.view);
        made.body->setObjectName(QStringLiteral("body"));
        made.form = new QFormLayout(made.body);
        made.form->setContentsMargins(0, 0, 0, 0);
        made.form->setVerticalSpacing(4);
        made.form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
        layout->addWidget(made.body);
        Q_UNUSED(in);
        return made;
    }

    // The switch of a panel that shrinks to its header while the feature is off.
    static void addSwitch(In* in, Panel& made, const QString& name, const QString& key, const std::function<bool()>& get,
                          const std::function<void(bool)>& set)
    {
        QWidget* header = made.view->findChild<QWidget*>(QStringLiteral("header"));
        QCheckBox* box = checkBox(in, header, name, QString(), key, get, set);
        // The cast relies on panel() having given the header a QHBoxLayout. The box is added after
        // the stretch and so lands at the right end. Being in the header, it stays reachable while
        // the body is hidden.
        static_cast<QHBoxLayout*>(header->layout())->addWidget(box);
        QWidget* body = made.body;
        // Hides the body only; the row keeps its height until noteHeightOfRow runs for it, for
        // instance through toggleViewForIdentifier.
        follow(in, body, {key}, [body, get] { body->setVisible(get()); });
    }

    // Shared by the text and stamp panels. Returns the font pop-up.
    static QWidget* fontRows(In* in, Panel& made)
    {
        // The current row comes from indexOfFontName, which also accepts the family drawn in place
        // of the layer's font name; looking the name up in the list alone would miss such fonts.
        QComboBox* font = popup(in, made.body, QStringLiteral("popupFontName"), {QStringLiteral("fontName")},
                                [in] { return in->availableFonts(); },
                                [in] { return int(in->indexOfFontName()); },
                                [in](int index) { in->setFontName(in->availableFonts().value(index)); });
        font->setMaxVisibleItems(20);
        made.form->addRow(QStringLiteral("Font:"), font);
        auto* size = new QSpinBox(made.body);
        size->setObjectName(QStringLiteral("fieldFontSize"));
        // Starts at 0, below kFontSizeMin, so that the zero size of an empty mirror can be shown
        // as it is.
        size->setRange(0, 2000);
        size->setKeyboardTracking(false);
        follow(in, size, {QStringLiteral("fontSize")}, [size, in] {
            const QSignalBlocker blocker(size);
            size->setValue(int(in->fontSize()));
        });
        QObject::connect(size, &QSpinBox::valueChanged, in, [in](int value) { in->setFontSize(value); });
        made.form->addRow(QStringLiteral("Size:"), size);
        auto* colour = new QWidget(made.body);
        auto* colourRow = new QHBoxLayout(colour);
        colourRow->setContentsMargins(0, 0, 0, 0);
        colourRow->addWidget(colorWell(in, colour, QStringLiteral("colorWellFont"), QStringLiteral("fontColor"), [in] { return in->fontColor(); },
                                       [in](const QColor& c) { in->setFontColor(c); }));
        colourRow->addWidget(opacity(in, colour, QStringLiteral("fieldFontOpacity"), QStringLiteral("fontOpacity"),
                                     [in] { return in->fontOpacity(); }, [in](double v) { in->setFontOpacity(v); }));
        made.form->addRow(QStringLiteral("Colour:"), colour);
        // The order must stay that of the controls' alignment numbers, 0 left to 3 justified,
        // because the row index goes straight to setTextAlignment.
        static const QStringList alignments{QStringLiteral("Left"), QStringLiteral("Center"), QStringLiteral("Right"), QStringLiteral("Justified")};
        made.form->addRow(QStringLiteral("Alignment:"),
                          popup(in, made.body, QStringLiteral("popupTextAlignment"), {QStringLiteral("textAlignment")},
                                [] { return alignments; }, [in] { return in->textAlignment(); }, [in](int index) { in->setTextAlignment(index); }));
        return font;
    }

    // Used by the panels made for a layer's type, except the empty one; the shared panels do not
    // carry it.
    static QCheckBox* excludeRow(In* in, Panel& made)
    {
        QCheckBox* box = checkBox(in, made.body, QStringLiteral("switchExcludeFromPrintToFile"), QStringLiteral("Leave out when printing to file"),
                                  QStringLiteral("excludeFromPrintToFile"), [in] { return in->excludeFromPrintToFile(); },
                                  [in](bool v) { in->setExcludeFromPrintToFile(v); });
        made.form->addRow(box);
        return box;
    }

    static QComboBox* gravityRow(In* in, Panel& made)
    {
        // The layer's gravity is normalized before the lookup, so another spelling of a listed
        // value still selects its row. A choice stores the spelling from availableGravity.
        QComboBox* box = popup(in, made.body, QStringLiteral("popupGravity"), {QStringLiteral("gravity")}, [] { return In::availableGravity(); },
                               [in] { return int(In::availableGravity().indexOf(QAVO_Template::normalizedGravity(in->gravity()))); },
                               [in](int index) { in->setGravity(In::availableGravity().value(index)); });
        made.form->addRow(QStringLiteral("Content:"), box);
        return box;
    }

    static QComboBox* imageKeyRow(In* in, Panel& made)
    {
        // A layer may carry a key the template's image count does not cover. With image1 and
        // image2 available and the key image5, the list gets image5 as a third row, so the pop-up
        // shows it instead of a blank.
        const auto keys = [in] {
            QStringList list = in->availableImageKeys();
            if (!in->key().isEmpty() && !list.contains(in->key()))
                list.append(in->key());
            return list;
        };
        // The list is computed again when a row is chosen. This happens before setKey changes the
        // key, so an appended key is still in it and the index means the row the user saw.
        QComboBox* box = popup(in, made.body, QStringLiteral("popupImageKey"), {QStringLiteral("key"), QStringLiteral("availableImageKeys")},
                               keys, [in, keys] { return int(keys().indexOf(in->key())); },
                               [in, keys](int index) { in->setKey(keys().value(index)); });
        made.form->addRow(QStringLiteral("Image key:"), box);
        return box;
    }

    // Identifiers are those of panelForLayerType and panelsDefault. An unknown one falls through
    // to the "No Layer" panel, so the result is not null. The caller owns the returned widget.
    static QWidget* make(In* in, const QString& identifier)
    {
        if (identifier == QLatin1String("textbox"))
            return textbox(in);
        Panel made;
        if (identifier == QLatin1String("image")) {
            made = panel(in, identifier, QStringLiteral("Image"));
            imageKeyRow(in, made);
            made.form->addRow(checkBox(in, made.body, QStringLiteral("switchPerformChromaKey"), QStringLiteral("Key the photo"),
                                       QStringLiteral("performChromaKey"), [in] { return in->performChromaKey(); },
                                       [in](bool v) { in->setPerformChromaKey(v); }));
            made.form->addRow(checkBox(in, made.body, QStringLiteral("switchAutorotate"), QStringLiteral("Turn photos to fit"),
                                       QStringLiteral("autorotate"), [in] { return in->autorotate(); }, [in](bool v) { in->setAutorotate(v); }));
            gravityRow(in, made);
            made.form->addRow(QStringLiteral("Effect:"),
                              popup(in, made.body, QStringLiteral("popupPhotoEffect"), {QStringLiteral("indexSelectedPhotoEffect")},
                                    [in] { return in->availablePhotoEffects(); },
                                    [in] {
                                        // The comparison is made in quint64, before narrowing.
                                        // With 12 effects, index 11 selects the last row, while 12
                                        // or a huge value gives -1 and an empty pop-up rather than
                                        // a wrong row.
                                        const quint64 index = in->indexSelectedPhotoEffect();
                                        return index < quint64(in->availablePhotoEffects().size()) ? int(index) : -1;
                                    },
                                    [in](int index) { in->setIndexSelectedPhotoEffect(quint64(index)); }));
            excludeRow(in, made);
        } else if (identifier == QLatin1String("graphic")) {
            made = panel(in, identifier, QStringLiteral("Graphic"));
            auto* file = new QLabel(made.body);
            file->setObjectName(QStringLiteral("labelGraphicPath"));
            file->setMinimumWidth(60);
            // The label has room for the file name alone; the full path goes into the tooltip. An
            // empty path leaves both empty.
            follow(in, file, {QStringLiteral("graphicPath")}, [file, in] {
                file->setText(QFileInfo(in->graphicPath()).fileName());
                file->setToolTip(in->graphicPath());
            });
            made.form->addRow(QStringLiteral("File:"), file);
            auto* buttons = new QWidget(made.body);
            auto* row = new QHBoxLayout(buttons);
            row->setContentsMargins(0, 0, 0, 0);
            row->addWidget(button(buttons, QStringLiteral("buttonChooseFile"), QStringLiteral("Choose…"), [in] { in->chooseFile(); }));
            row->addWidget(button(buttons, QStringLiteral("buttonRevealFile"), QStringLiteral("Reveal"), [in] { in->revealFile(); }));
            made.form->addRow(buttons);
            gravityRow(in, made);
            excludeRow(in, made);
        } else if (identifier == QLatin1String("stamp")) {
            made = panel(in, identifier, QStringLiteral("Stamp"));
            // The row shown is found from the type's name, while a choice is passed on as a list
            // index.
            made.form->addRow(QStringLiteral("Stamp:"),
                              popup(in, made.body, QStringLiteral("popupStampType"), {QStringLiteral("stampType"), QStringLiteral("selectedIndexStampType")},
                                    [] { return In::availableStampTypesActual(); },
                                    [in] { return int(In::availableStampTypesActual().indexOf(in->stampType())); },
                                    [in](int index) { in->setSelectedIndexStampType(quint64(index)); }));
            // Follows stampType as well as stampFormat, because the list of formats itself depends
            // on the type.
            QComboBox* format = popup(in, made.body, QStringLiteral("popupStampFormat"), {QStringLiteral("stampType"), QStringLiteral("stampFormat")},
                                      [in] { return in->availableStampFormatsActual(); },
                                      [in] { return int(in->availableStampFormatsActual().indexOf(in->stampFormat())); },
                                      [in](int index) { in->setSelectedIndexStampFormat(quint64(index)); });
            made.form->addRow(QStringLiteral("Format:"), format);
            QCheckBox* extension = checkBox(in, made.body, QStringLiteral("switchHideExtension"), QStringLiteral("Hide the file extension"),
                                            QStringLiteral("hideExtension"), [in] { return in->hideExtension(); }, [in](bool v) { in->setHideExtension(v); });
            QCheckBox* number = checkBox(in, made.body, QStringLiteral("switchHideImageNumber"), QStringLiteral("Hide the image number"),
                                         QStringLiteral("hideImageNumber"), [in] { return in->hideImageNumber(); }, [in](bool v) { in->setHideImageNumber(v); });
            made.form->addRow(extension);
            made.form->addRow(number);
            // Has to come after the rows were added: follow runs the update at once, and
            // setRowVisible acts on rows already in the form. Hiding the row takes the label
            // "Format:" away with its pop-up.
            follow(in, made.body, {QStringLiteral("stampType")}, [in, made, format, extension, number] {
                made.form->setRowVisible(format, in->showStampFormat());
                made.form->setRowVisible(extension, in->showFilenameOptions());
                made.form->setRowVisible(number, in->showFilenameOptions());
            });
            made.form->addRow(QStringLiteral("Prefix:"), lineEdit(in, made.body, QStringLiteral("fieldPrefixString"), QStringLiteral("prefixString"),
                                                               [in] { return in->prefixString(); }, [in](const QString& t) { in->setPrefixString(t); }));
            fontRows(in, made);
            excludeRow(in, made);
        } else if (identifier == QLatin1String("node")) {
            made = panel(in, identifier, QStringLiteral("Node"));
            imageKeyRow(in, made);
            excludeRow(in, made);
        } else if (identifier == QLatin1String("background")) {
            made = panel(in, identifier, QStringLiteral("Background"));
            made.form->addRow(QStringLiteral("Colour:"), colorWell(in, made.body, QStringLiteral("colorWellBackground"), QStringLiteral("backgroundColor"),
                                                                [in] { return in->backgroundColor(); }, [in](const QColor& c) { in->setBackgroundColor(c); }));
            made.form->addRow(QStringLiteral("Opacity:"), opacity(in, made.body, QStringLiteral("fieldBackgroundOpacity"), QStringLiteral("backgroundOpacity"),
                                                                [in] { return in->backgroundOpacity(); }, [in](double v) { in->setBackgroundOpacity(v); }));
            addSwitch(in, made, QStringLiteral("switchBackgroundEnabled"), QStringLiteral("backgroundEnabled"), [in] { return in->backgroundEnabled(); },
                      [in](bool v) { in->setBackgroundEnabled(v); });
        } else if (identifier == QLatin1String("shadow")) {
            made = panel(in, identifier, QStringLiteral("Shadow"));
            made.form->addRow(QStringLiteral("Colour:"), colorWell(in, made.body, QStringLiteral("colorWellShadow"), QStringLiteral("shadowColor"),
                                                                [in] { return in->shadowColor(); }, [in](const QColor& c) { in->setShadowColor(c); }));
            made.form->addRow(QStringLiteral("Opacity:"), opacity(in, made.body, QStringLiteral("sliderShadowOpacity"), QStringLiteral("shadowOpacity"),
                                                                [in] { return in->shadowOpacity(); }, [in](double v) { in->setShadowOpacity(v); }));
            // The range limits what the box can show and enter, not what a layer may hold. A blur
            // of 250 is shown as 200 and stays 250 until the box is edited.
            made.form->addRow(QStringLiteral("Blur:"), number(in, made.body, QStringLiteral("sliderShadowBlur"), QStringLiteral("shadowBlur"), 0, 200, 1, 1,
                                                             [in] { return in->shadowBlur(); }, [in](double v) { in->setShadowBlur(v); }));
            made.form->addRow(QStringLiteral("Offset x:"), number(in, made.body, QStringLiteral("sliderShadowOffsetX"), QStringLiteral("shadowOffsetX"), -500, 500, 1, 1,
                                                                 [in] { return in->shadowOffsetX(); }, [in](double v) { in->setShadowOffsetX(v); }));
            made.form->addRow(QStringLiteral("Offset y:"), number(in, made.body, QStringLiteral("sliderShadowOffsetY"), QStringLiteral("shadowOffsetY"), -500, 500, 1, 1,
                                                                 [in] { return in->shadowOffsetY(); }, [in](double v) { in->setShadowOffsetY(v); }));
            addSwitch(in, made, QStringLiteral("switchShadowEnabled"), QStringLiteral("shadowEnabled"), [in] { return in->shadowEnabled(); },
                      [in](bool v) { in->setShadowEnabled(v); });
        } else if (identifier == QLatin1String("border")) {
            made = panel(in, identifier, QStringLiteral("Border"));
            made.form->addRow(QStringLiteral("Colour:"), colorWell(in, made.body, QStringLiteral("colorWellBorder"), QStringLiteral("borderColor"),
                                                                [in] { return in->borderColor(); }, [in](const QColor& c) { in->setBorderColor(c); }));
            made.form->addRow(QStringLiteral("Opacity:"), opacity(in, made.body, QStringLiteral("sliderBorderOpacity"), QStringLiteral("borderOpacity"),
                                                                [in] { return in->borderOpacity(); }, [in](double v) { in->setBorderOpacity(v); }));
            made.form->addRow(QStringLiteral("Width:"), number(in, made.body, QStringLiteral("textFieldBorderWidth"), QStringLiteral("borderWidth"), 0, 1000, 1, 1,
                                                              [in] { return in->borderWidth(); }, [in](double v) { in->setBorderWidth(v); }));
            made.form->addRow(checkBox(in, made.body, QStringLiteral("switchBorderClipsContent"), QStringLiteral("Border clips the content"),
                                       QStringLiteral("borderClipsContent"), [in] { return in->borderClipsContent(); },
                                       [in](bool v) { in->setBorderClipsContent(v); }));
            addSwitch(in, made, QStringLiteral("switchBorderEnabled"), QStringLiteral("borderEnabled"), [in] { return in->borderEnabled(); },
                      [in](bool v) { in->setBorderEnabled(v); });
        } else if (identifier == QLatin1String("layout")) {
            made = panel(in, identifier, QStringLiteral("Layout"));
            // Positions may be negative, since a layer can lie partly outside the canvas; width
            // and height below start at 0. All four show whole numbers.
            made.form->addRow(QStringLiteral("X:"), number(in, made.body, QStringLiteral("textFieldFrameX"), QStringLiteral("frameX"), In::kMinDouble,
                                                          In::kMaxDouble, 0, 1, [in] { return in->frameX(); }, [in](double v) { in->setFrameX(v); }));
            made.form->addRow(QStringLiteral("Y:"), number(in, made.body, QStringLiteral("textFieldFrameY"), QStringLiteral("frameY"), In::kMinDouble,
                                                          In::kMaxDouble, 0, 1, [in] { return in->frameY(); }, [in](double v) { in->setFrameY(v); }));
            made.form->addRow(QStringLiteral("Width:"), number(in, made.body, QStringLiteral("textFieldFrameWidth"), QStringLiteral("frameWidth"), 0,
                                                              In::kMaxDouble, 0, 1, [in] { return in->frameWidth(); }, [in](double v) { in->setFrameWidth(v); }));
            made.form->addRow(QStringLiteral("Height:"), number(in, made.body, QStringLiteral("textFieldFrameHeight"), QStringLiteral("frameHeight"), 0,
                                                               In::kMaxDouble, 0, 1, [in] { return in->frameHeight(); }, [in](double v) { in->setFrameHeight(v); }));
            auto* turn = new QWidget(made.body);
            auto* turnRow = new QHBoxLayout(turn);
            turnRow->setContentsMargins(0, 0, 0, 0);
            auto* slider = new QSlider(Qt::Horizontal, turn);
            slider->setObjectName(QStringLiteral("sliderFrameRotation"));
            slider->setRange(int(In::kFrameRotationMin), int(In::kFrameRotationMax));
            // With tracking off a drag reports its value on release, so one turn of the slider
            // becomes one change and not one for each degree passed.
            slider->setTracking(false);
            follow(in, slider, {QStringLiteral("frameRotation")}, [slider, in] {
                const QSignalBlocker blocker(slider);
                // The slider knows whole degrees, while the field beside it shows one decimal. At
                // 12.5 the slider stands at 13 and the field reads 12.5; the blocker keeps that 13
                // from being written back over the 12.5.
                slider->setValue(int(std::lround(in->frameRotation())));
            });
            QObject::connect(slider, &QSlider::valueChanged, in, [in](int value) { in->setFrameRotation(value); });
            turnRow->addWidget(slider, 1);
            turnRow->addWidget(number(in, turn, QStringLiteral("textFieldFrameRotation"), QStringLiteral("frameRotation"), In::kFrameRotationMin,
                                      In::kFrameRotationMax, 1, 1, [in] { return in->frameRotation(); }, [in](double v) { in->setFrameRotation(v); }));
            made.form->addRow(QStringLiteral("Rotation:"), turn);
            auto* commands = new QWidget(made.body);
            auto* grid = new QGridLayout(commands);
            grid->setContentsMargins(0, 0, 0, 0);
            grid->addWidget(button(commands, QStringLiteral("buttonCenterHorizontally"), QStringLiteral("Centre ↔"), [in] { in->centerHorizontally(); }), 0, 0);
            grid->addWidget(button(commands, QStringLiteral("buttonCenterVertically"), QStringLiteral("Centre ↕"), [in] { in->centerVertically(); }), 0, 1);
            grid->addWidget(button(commands, QStringLiteral("buttonFitToContent"), QStringLiteral("Fit to Content"), [in] { in->fitToContent(); }), 1, 0);
            grid->addWidget(button(commands, QStringLiteral("buttonFillCanvas"), QStringLiteral("Fill Canvas"), [in] { in->fillCanvas(); }), 1, 1);
            made.form->addRow(commands);
        } else if (identifier == QLatin1String("canvas")) {
            made = panel(in, identifier, QStringLiteral("Canvas"));
            made.form->addRow(QStringLiteral("Width:"), number(in, made.body, QStringLiteral("fieldCanvasWidth"), QStringLiteral("canvasWidth"), -100000,
                                                              100000, 0, 1, [in] { return in->canvasWidth(); }, [in](double v) { in->setCanvasWidth(v); }));
            made.form->addRow(QStringLiteral("Height:"), number(in, made.body, QStringLiteral("fieldCanvasHeight"), QStringLiteral("canvasHeight"), -100000,
                                                               100000, 0, 1, [in] { return in->canvasHeight(); }, [in](double v) { in->setCanvasHeight(v); }));
        } else {
            made = panel(in, QStringLiteral("empty"), QStringLiteral("No Layer"));
            auto* label = new QLabel(QStringLiteral("Select a layer to see its attributes."), made.body);
            label->setWordWrap(true);
            made.form->addRow(label);
        }
        return made.view;
    }

    // Differs from the other panels in that the cell class supplies the text field and later its
    // own row height. makePanelView completes the set-up by connecting the cell to the table.
    static QWidget* textbox(In* in)
    {
        auto* cell = new TextboxTableCellView;
        Panel made = panel(in, QStringLiteral("textbox"), QStringLiteral("Text"), cell);
        TextboxTextField* field = cell->textField();
        // Moves the field from the cell into the body, so that it is laid out as a form row with
        // the other controls.
        field->setParent(made.body);
        made.form->addRow(field);
        follow(in, field, {QStringLiteral("stringValue")}, [field, in] {
            // Text is not replaced under the user's cursor: a focused field keeps its content. The
            // comparison avoids resetting the same text, which would lose the cursor position and
            // the field's undo steps.
            if (!field->hasFocus() && field->toPlainText() != in->stringValue()) {
                const QSignalBlocker blocker(field);
                field->setPlainText(in->stringValue());
                // The blocker kept textChanged from its listeners, so it is emitted afterwards,
                // from the event loop, once signals are on again. With the field as context, the
                // call is dropped if the field is deleted first.
                QMetaObject::invokeMethod(field, [field] { Q_EMIT field->textChanged(); }, Qt::QueuedConnection);
            }
        });
        QObject::connect(field, &TextboxTextField::editingFinished, in, [in, field] {
            // Leaving the field also ends editing; the comparison keeps a mere visit from being
            // sent as a change.
            if (field->toPlainText() != in->stringValue())
                in->setStringValue(field->toPlainText());
        });
        // A null entry gets an empty title rather than being skipped, because rows must match
        // positions in editableTextObjects.
        const auto texts = [in] {
            QStringList titles;
            for (const QAVO_EditableTextPtr& text : in->editableTextObjects())
                titles.append(text ? text->description() : QString());
            return titles;
        };
        // Selection goes by position and by pointer, so two texts with the same description remain
        // separate choices.
        made.form->addRow(QStringLiteral("Text:"),
                          popup(in, made.body, QStringLiteral("popupEditableText"), {QStringLiteral("selectedEditText"), QStringLiteral("editableTextObjects")},
                                texts, [in] { return int(in->editableTextObjects().indexOf(in->selectedEditText())); },
                                [in](int index) { in->setSelectedEditText(in->editableTextObjects().value(index)); }));
        fontRows(in, made);
        made.form->addRow(QStringLiteral("Barcode:"),
                          popup(in, made.body, QStringLiteral("popupBarcode"), {QStringLiteral("barcode")}, [] { return In::availableBarcodeTypes(); },
                                [in] { return int(In::availableBarcodeTypes().indexOf(in->barcode())); },
                                [in](int index) { in->setBarcode(In::availableBarcodeTypes().value(index)); }));
        excludeRow(in, made);
        return cell;
    }
};

// ---- The panel table

void QAVO_LayerViewController::buildPanelTable()
{
    // Run this once per inspector: a widget takes a single layout, and the table made here is the
    // one the other methods use.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_tableView = new QTableWidget(0, 1, this);
    m_tableView->setObjectName(QStringLiteral("tableViewPanels"));
    m_tableView->horizontalHeader()->hide();
    m_tableView->verticalHeader()->hide();
    m_tableView->horizontalHeader()->setStretchLastSection(true);
    // The table serves only as a scrolling column. Selection and focus are off, so clicks and the
    // keyboard belong to the controls inside the rows.
    m_tableView->setSelectionMode(QAbstractItemView::NoSelection);
    m_tableView->setFocusPolicy(Qt::NoFocus);
    m_tableView->setShowGrid(false);
    m_tableView->setFrameShape(QFrame::NoFrame);
    // Rows can be taller than the visible area; scrolling by whole rows would make parts of them
    // unreachable.
    m_tableView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_tableView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(m_tableView);
    // bind builds the visible panels and records their heights, which leaves setDefaultRowHeights
    // just the default panels not yet measured.
    bind();
    setDefaultRowHeights();
}

// The order is the row order. The first entry is a placeholder that bind overwrites with the panel
// for the layer's type; the other five stay in their rows.
QStringList QAVO_LayerViewController::panelsDefault()
{
    return {QStringLiteral("textbox"), QStringLiteral("background"), QStringLiteral("shadow"),
            QStringLiteral("border"), QStringLiteral("layout"), QStringLiteral("canvas")};
}

// Types not listed here get "empty". bind passes 0 when there is no layer.
QString QAVO_LayerViewController::panelForLayerType(quint32 type)
{
    switch (type) {
    case QAVO_Template::LayerTypeContainer: return QStringLiteral("node");
    case QAVO_Template::LayerTypeImage: return QStringLiteral("image");
    case QAVO_Template::LayerTypeGraphic: return QStringLiteral("graphic");
    case QAVO_Template::LayerTypeTextbox: return QStringLiteral("textbox");
    case QAVO_Template::LayerTypeStamp: return QStringLiteral("stamp");
    default: return QStringLiteral("empty");
    }
}

void QAVO_LayerViewController::bind()
{
    Logger::error(QStringLiteral("-[QAVO_LayerViewController bind]"));
    const QString first = panelForLayerType(m_layer ? m_layer->layerType() : 0);
    // First call: the list is filled and every row gets its view. The row count is set before the
    // views, since a cell widget needs an existing row.
    if (m_panelIdentifiers.isEmpty()) {
        m_panelIdentifiers = panelsDefault();
        m_panelIdentifiers[0] = first;
        m_tableView->setRowCount(int(m_panelIdentifiers.size()));
        for (int row = 0; row < m_panelIdentifiers.size(); ++row)
            setPanelView(row, m_panelIdentifiers.at(row));
        return;
    }
    // The shared panels stay; the type panel is made anew when the type changes.
    if (m_panelIdentifiers.first() != first) {
        // The identifier is changed before the view, because setPanelView sets the row height and
        // heightOfRow looks up the identifier by row. Going from one image layer to another does
        // not come here; the panel stays and its controls follow the mirror.
        m_panelIdentifiers[0] = first;
        setPanelView(0, first);
    }
    // The new layer may have other features switched on, so heights are set again even when no
    // view was replaced.
    for (int row = 0; row < m_panelIdentifiers.size(); ++row)
        noteHeightOfRow(row);
}

// The table takes ownership of the view and disposes of the one it replaces. The height is set
// last, as it depends on the measurement made in makePanelView.
void QAVO_LayerViewController::setPanelView(int row, const QString& identifier)
{
    QWidget* view = makePanelView(identifier);
    m_tableView->setCellWidget(row, 0, view);
    noteHeightOfRow(row);
}

// Also records the panel's natural height the first time its identifier is built.
// setDefaultRowHeights uses this and throws the view away.
QWidget* QAVO_LayerViewController::makePanelView(const QString& identifier)
{
    QWidget* view = QAVO_LayerPanels::make(this, identifier);
    addBoxSeparatorToView(view);
    if (auto* cell = qobject_cast<TextboxTableCellView*>(view)) {
        // The newest text cell becomes the current one. The guarded pointer turns null when that
        // cell is deleted.
        m_textboxCellView = cell;
        cell->setTableView(m_tableView, this);
        cell->heightTextField();
        const double base = TextboxTableCellView::defaultHeightTextField(cell->textField());
        // The default height is that of the panel with a text field of base height, so the extra
        // height of longer text is taken off. A size hint of 300 with a measured text of 80 and a
        // base of 50 gives 270. Text lower than the base subtracts nothing.
        cell->setHeightDefault(cell->sizeHint().height() - qMax(0.0, cell->measuredHeight() - base));
    }
    // Measured once per identifier; later views of the same kind reuse the stored height.
    if (!m_defaultFrameHeight.contains(identifier)) {
        // The natural height is the one with the body shown.
        QWidget* body = view->findChild<QWidget*>(QStringLiteral("body"));
        // isHidden tells whether the body itself was switched off. isVisible would not do, since
        // the view has not been shown yet and it would be false in either case. The body is shown
        // just for the size hint, which leaves out hidden widgets, and then hidden again.
        const bool hidden = body && body->isHidden();
        if (hidden)
            body->show();
        m_defaultFrameHeight.insert(identifier, view->sizeHint().height());
        if (hidden)
            body->hide();
    }
    return view;
}

// Does nothing for a null view or one that already has its line, so a view does not get two lines.
void QAVO_LayerViewController::addBoxSeparatorToView(QWidget* view)
{
    if (!view || view->findChild<QFrame*>(QStringLiteral("boxSeparator"), Qt::FindDirectChildrenOnly))
        return;
    auto* line = new QFrame(view);
    line->setObjectName(QStringLiteral("boxSeparator"));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    // The line is placed by hand, outside the layout, and so does not count in the size hint. In a
    // view of 200 by 100 it starts at 3, 97 and is 197 wide; the view cuts it off at the bottom
    // edge.
    line->setGeometry(3, qMax(0, view->height() - 3), qMax(0, view->width() - 3), 5);
    // Nothing else moves the line when the table resizes the panel, so the inspector watches the
    // view's resize events.
    view->installEventFilter(this);
}

// Repeats the geometry of addBoxSeparatorToView for the new size; keep the two in step. The event
// is not consumed here, so the panel still handles its own resize.
bool QAVO_LayerViewController::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize) {
        if (auto* view = qobject_cast<QWidget*>(watched)) {
            if (auto* line = view->findChild<QFrame*>(QStringLiteral("boxSeparator"), Qt::FindDirectChildrenOnly))
                line->setGeometry(3, qMax(0, view->height() - 3), qMax(0, view->width() - 3), 5);
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Null when the identifier has no row, such as "image" while a text layer is inspected.
QWidget* QAVO_LayerViewController::panelView(const QString& identifier) const
{
    const qsizetype row = m_panelIdentifiers.indexOf(identifier);
    return row < 0 ? nullptr : m_tableView->cellWidget(int(row), 0);
}

// An empty string stands for a row outside the list; heightOfRow then ends at its fallback.
QString QAVO_LayerViewController::identifierForRow(int row) const
{
    return row >= 0 && row < m_panelIdentifiers.size() ? m_panelIdentifiers.at(row) : QString();
}

// Works in layers, later ones overriding earlier ones: the measured height, then 18 for a
// switched-off feature, then the text cell's own height. Reads state and changes nothing.
double QAVO_LayerViewController::heightOfRow(int row) const
{
    const QString identifier = identifierForRow(row);
    std::optional<double> height;
    if (m_defaultFrameHeight.contains(identifier))
        height = m_defaultFrameHeight.value(identifier);
    // A switched-on feature keeps the measured height, or none if nothing was measured. With the
    // shadow off its row is 18 high, whatever was measured.
    if (identifier == QLatin1String("background"))
        height = m_backgroundEnabled ? height : kSwitchedOffRowHeight;
    else if (identifier == QLatin1String("shadow"))
        height = m_shadowEnabled ? height : kSwitchedOffRowHeight;
    else if (identifier == QLatin1String("border"))
        height = m_borderEnabled ? height : kSwitchedOffRowHeight;
    // The text panel grows with its content, so the live cell is asked instead of the stored
    // height. The identifier is tested too, as an old cell can still exist for a moment after
    // another panel took its row.
    if (identifier == QLatin1String("textbox") && m_textboxCellView)
        height = m_textboxCellView->rowHeight();
    // 80 applies when no step above gave a height, as for an unknown row.
    return height.value_or(kUnknownRowHeight);
}

// Copies the computed height into the table, rounded up: 41.2 becomes 42, so the last line of
// pixels is not cut. Rows outside the table are ignored.
void QAVO_LayerViewController::noteHeightOfRow(int row)
{
    if (row >= 0 && row < m_tableView->rowCount())
        m_tableView->setRowHeight(row, int(std::ceil(heightOfRow(row))));
}

void QAVO_LayerViewController::setDefaultRowHeights()
{
    // The shared panels were measured when bind built them, so what can remain is "textbox", when
    // the first layer was of another type.
    for (const QString& identifier : panelsDefault()) {
        if (m_defaultFrameHeight.contains(identifier))
            continue;
        // Built for its measurement and deleted at once. For "textbox" it briefly becomes
        // m_textboxCellView, but no live cell is displaced: had one been built before, its height
        // would be stored and this step skipped.
        QWidget* view = makePanelView(identifier);
        delete view;
    }
    for (int row = 0; row < m_panelIdentifiers.size(); ++row)
        noteHeightOfRow(row);
}

// Changes no switch; it only brings the row height in line with the mirror's present state. Update
// the enabled flag first, or the old height is set again. Identifiers without a row are ignored.
void QAVO_LayerViewController::toggleViewForIdentifier(const QString& identifier)
{
    const qsizetype row = m_panelIdentifiers.indexOf(identifier);
    if (row >= 0)
        noteHeightOfRow(int(row));
}

// Row 0 holds the panel for the layer's type. For a text layer this takes over the cell's present
// rowHeight().
void QAVO_LayerViewController::noteChangeInTopRowHeight()
{
    noteHeightOfRow(0);
}
