// The editor's view, built in code: the rule list, the rule form, the members and requirements
// boxes and the Save row, and the cells of its tables.
#include "PackageBundleRulesEditor.h"
#include "PackageBundleRulesEditor_p.h"

#include "QAVO_SymbolImage.h"
#include "QAVO_TwoLineCellView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

using namespace bundlerules;

// Builds the editor's widgets in code and connects them to the slots that change the rules and
// requirements. viewDidLoad puts the view together from small factories, groups the widgets of the
// two modes in two lists, and loads the data last, when the controls exist. Tables take two steps:
// makeTable creates the bare one and configureDetailTable adds titles and widths to those that
// have a header. The cell factories serve the code that fills the rows; their cells have no parent
// until the table takes them over.
QLabel* PackageBundleRulesEditor::makeLabel(const QString& text)
{
    auto* label = new QLabel(text, this);
    label->setFont(smallFont());
    setTone(label, Tone::Secondary);
    return label;
}

QLineEdit* PackageBundleRulesEditor::makeField(const QString& placeholder)
{
    auto* field = new QLineEdit(this);
    field->setPlaceholderText(placeholder);
    field->setFont(smallFont());
    // The field grows with its row; callers that want a narrow one set a fixed width afterwards.
    field->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return field;
}

QPushButton* PackageBundleRulesEditor::makeButton(const QString& title)
{
    auto* button = new QPushButton(title, this);
    button->setFont(smallFont());
    // Keeps a focused button from becoming the one that Return presses in a dialog; that role
    // belongs to Save.
    button->setAutoDefault(false);
    return button;
}

// The layout makes the views children of the new row. The stretch at the end packs them to the
// left and must stay the last item, because viewDidLoad removes it by position in two of its rows.
QWidget* PackageBundleRulesEditor::rowWithViews(const QList<QWidget*>& views)
{
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    for (QWidget* view : views)
        layout->addWidget(view, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    return row;
}

// `columns` holds identifiers, kept in the header items' user data, not visible titles. It needs
// at least one entry, as column 0 is set to stretch below.
QTableWidget* PackageBundleRulesEditor::makeTable(const QStringList& columns)
{
    auto* table = new QTableWidget(0, int(columns.size()), this);
    for (int column = 0; column < columns.size(); ++column) {
        auto* header = new QTableWidgetItem;
        header->setData(Qt::UserRole, columns.at(column));
        table->setHorizontalHeaderItem(column, header);
    }
    table->horizontalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(false);
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    table->verticalHeader()->hide();
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Room for one line of text: a font height of 14 gives rows of 20 pixels. configureDetailTable
    // replaces this for tables with two-line cells.
    table->verticalHeader()->setDefaultSectionSize(QFontMetrics(smallFont()).height() + 6);
    table->setAlternatingRowColors(true);
    table->setShowGrid(false);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A scroll bar that is always there keeps the column widths from jumping when the rows outgrow
    // the table.
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setFont(smallFont());
    table->setTextElideMode(Qt::ElideRight);
    table->setWordWrap(false);
    return table;
}

// Titles and widths are matched to columns by position. A missing one becomes an empty title or
// width 0, but `widths` must not be empty, since its smallest value is read at the end.
void PackageBundleRulesEditor::configureDetailTable(QTableWidget* table, const QStringList& titles, const QList<int>& widths,
                                                    int flexible)
{
    QHeaderView* header = table->horizontalHeader();
    header->show();
    header->setFont(smallFont());
    // Lifts the style's own minimum first, so that it cannot widen the columns set in the loop.
    header->setMinimumSectionSize(0);
    table->verticalHeader()->setDefaultSectionSize(42);
    // The spare width goes to the flexible column; the others keep theirs.
    for (int column = 0; column < table->columnCount(); ++column) {
        table->horizontalHeaderItem(column)->setText(titles.value(column));
        table->setColumnWidth(column, widths.value(column));
        header->setSectionResizeMode(column, column == flexible ? QHeaderView::Stretch : QHeaderView::Fixed);
    }
    // The narrowest column sets the minimum, with 100 as the upper limit: 260, 92, 100 and 84 give
    // 84. The stretching column therefore cannot shrink to nothing either.
    header->setMinimumSectionSize(qMin(100, *std::min_element(widths.cbegin(), widths.cend())));
}

// Without `chooser` this is two lines of text; with it, the cell also gets a mark at the right and
// calls requiredPackageClicked when clicked.
QAVO_TwoLineCellView* PackageBundleRulesEditor::twoLineCell(bool chooser)
{
    auto* cell = new QAVO_TwoLineCellView;
    cell->textField()->setFont(fontPointsBelow(QApplication::font(), 1));
    cell->subtitleField()->setFont(fontPointsBelow(smallFont(), 1));
    setTone(cell->subtitleField(), Tone::Secondary);
    if (!chooser)
        return cell;
    // The right margin of 18 keeps the text clear of the mark, which is 10 wide and sits 4 from
    // the edge, leaving a gap of 4.
    cell->layout()->setContentsMargins(2, 0, 18, 0);
    auto* mark = new QLabel(cell);
    mark->setObjectName(QStringLiteral("chooserMark"));
    mark->setAccessibleDescription(QStringLiteral("Choose a package"));
    QColor tertiary = palette().color(QPalette::WindowText);
    tertiary.setAlphaF(0.3f);
    // Where the symbol is not available, a small text arrow takes its place.
    const QIcon chevron = QAVO_SymbolImage::icon(QStringLiteral("chevron.up.chevron.down"), 14, tertiary);
    if (chevron.isNull())
        mark->setText(QStringLiteral("▾"));
    else
        mark->setPixmap(chevron.pixmap(10, 14));
    mark->setFixedSize(10, 14);
    mark->setAttribute(Qt::WA_TransparentForMouseEvents);
    // A transparent button over the whole cell: a click anywhere chooses the package.
    auto* click = new QPushButton(cell);
    click->setObjectName(QStringLiteral("chooserButton"));
    click->setFlat(true);
    click->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; }"));
    // A click leaves the keyboard focus where it was, and Tab passes over the button.
    click->setFocusPolicy(Qt::NoFocus);
    // Passes the cell and not the button, because the cell is the widget placed in the table and
    // the one the picker is anchored to.
    connect(click, &QPushButton::clicked, this, [this, cell] { requiredPackageClicked(cell); });
    // The mark and the button follow the cell's size.
    class Follower : public QObject
    {
    public:
        // As a child of the cell, the filter is destroyed with it. The mark and the button are
        // children of the same cell, so the plain pointers need no guard.
        Follower(QWidget* cell, QWidget* mark, QWidget* button) : QObject(cell), m_mark(mark), m_button(button) {}
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::Resize) {
                const QWidget* cell = static_cast<QWidget*>(watched);
                // Centred vertically, 4 pixels from the right edge: in a cell of 158 by 42 the
                // mark lands at x 144, y 14.
                m_mark->move(cell->width() - 4 - m_mark->width(), (cell->height() - m_mark->height()) / 2);
                m_button->setGeometry(cell->rect());
                // Keeps the button above the labels, so that they cannot catch the click.
                m_button->raise();
            }
            // Lets the cell receive the event as well; its layout needs the resize to place the
            // text.
            return false;
        }

    private:
        QWidget* m_mark;
        QWidget* m_button;
    };
    cell->installEventFilter(new Follower(cell, mark, click));
    return cell;
}

// Returns the surrounding widget, so callers fetch the combo box with findChild. The first index
// is set before a caller can connect, so it raises no edit.
QWidget* PackageBundleRulesEditor::popupCell(const QStringList& items, int width, int selected)
{
    auto* cell = new QWidget;
    auto* layout = new QHBoxLayout(cell);
    layout->setContentsMargins(0, 0, 2, 0);
    auto* popup = new QComboBox(cell);
    popup->setFrame(false);
    popup->setFont(smallFont());
    popup->addItems(items);
    popup->setCurrentIndex(selected);
    // The width asked for is capped at 80: the 104 for the "If missing" popup becomes 80, which
    // fits its 92-pixel column together with the 2-pixel margin.
    popup->setMinimumWidth(qMin(width, 80));
    layout->addWidget(popup, 1, Qt::AlignVCenter);
    return cell;
}

// Puts the table above its row of buttons. The height is fixed, so further rows scroll inside the
// box instead of stretching the editor.
QGroupBox* PackageBundleRulesEditor::makeBox(const QString& title, QTableWidget* table, const QList<QWidget*>& buttons)
{
    auto* box = new QGroupBox(title, this);
    box->setFont(smallFont());
    auto* stack = new QVBoxLayout(box);
    stack->setContentsMargins(8, 6, 8, 6);
    stack->setSpacing(6);
    table->setFixedHeight(202);
    stack->addWidget(table);
    stack->addWidget(rowWithViews(buttons));
    return box;
}

void PackageBundleRulesEditor::viewDidLoad()
{
    PopoverHostedViewController::viewDidLoad();
    setWindowTitle(QStringLiteral("Package Conditional Actions"));
    // An alert (a failed Save, a refused pick) must not close the editor and drop its unsaved edits,
    // as it would close a popover that ends on a click outside it.
    setBehavior(Behavior::ApplicationDefined);

    // Rule list
    m_rulesTable = makeTable({QStringLiteral("upgradeRuleCell")});
    m_rulesTable->setObjectName(QStringLiteral("rulesTable"));
    m_rulesTable->setFixedHeight(96);
    // Skips selections made by code while m_reloading is set. When the selection is cleared,
    // selectMasterRow receives -1.
    connect(m_rulesTable, &QTableWidget::itemSelectionChanged, this, [this] {
        if (m_reloading)
            return;
        selectMasterRow(selectedRow(m_rulesTable));
    });
    m_addRuleButton = makeButton(QStringLiteral("+"));
    m_addRuleButton->setObjectName(QStringLiteral("addRuleButton"));
    m_addRuleButton->setToolTip(QStringLiteral("New required-companion rule…"));
    connect(m_addRuleButton, &QPushButton::clicked, this, &PackageBundleRulesEditor::newConditionalAction);
    m_removeRuleButton = makeButton(QStringLiteral("−"));
    m_removeRuleButton->setObjectName(QStringLiteral("removeRuleButton"));
    m_removeRuleButton->setToolTip(QStringLiteral("Remove requirements one at a time in the list below"));
    m_removeRuleButton->setEnabled(false);
    QWidget* listButtons = rowWithViews({m_addRuleButton, m_removeRuleButton});

    // The rule form
    m_labelField = makeField(QStringLiteral("shown to the customer (e.g. Family Deal)"));
    m_labelField->setObjectName(QStringLiteral("labelField"));
    // Reports on Return or when the field is left, not at each keystroke, so half-typed text does
    // not reach the rule.
    connect(m_labelField, &QLineEdit::editingFinished, this, &PackageBundleRulesEditor::ruleFieldChanged);
    m_enabledCheck = new QCheckBox(QStringLiteral("Enabled"), this);
    m_enabledCheck->setObjectName(QStringLiteral("enabledCheck"));
    m_enabledCheck->setFont(smallFont());
    // `clicked` answers to the user and not to setChecked, so showing another rule does not come
    // back as an edit.
    connect(m_enabledCheck, &QCheckBox::clicked, this, &PackageBundleRulesEditor::ruleFieldChanged);
    QWidget* labelRow = rowWithViews({makeLabel(QStringLiteral("Label")), m_labelField, m_enabledCheck});
    // The cast relies on rowWithViews using a QHBoxLayout.
    static_cast<QHBoxLayout*>(labelRow->layout())->setStretchFactor(m_labelField, 1);
    // The field takes the row's spare width: no trailing stretch.
    delete labelRow->layout()->takeAt(labelRow->layout()->count() - 1);

    m_conditionPopup = new QComboBox(this);
    m_conditionPopup->setObjectName(QStringLiteral("conditionPopup"));
    // There is one condition to choose from, so the popup is disabled and serves as part of the
    // sentence.
    m_conditionPopup->addItem(QStringLiteral("Cart total"));
    m_conditionPopup->setFont(smallFont());
    m_conditionPopup->setEnabled(false);
    m_thresholdField = makeField(QStringLiteral("50.00"));
    m_thresholdField->setObjectName(QStringLiteral("thresholdField"));
    m_thresholdField->setFixedWidth(80);
    connect(m_thresholdField, &QLineEdit::editingFinished, this, &PackageBundleRulesEditor::ruleFieldChanged);
    m_suffixLabel = makeLabel(QString());
    m_suffixLabel->setObjectName(QStringLiteral("suffixLabel"));
    QWidget* whenRow = rowWithViews({makeLabel(QStringLiteral("When")), m_conditionPopup,
                                     makeLabel(QStringLiteral("≥  $")), m_thresholdField, m_suffixLabel});

    m_applyPopup = new QComboBox(this);
    m_applyPopup->setObjectName(QStringLiteral("applyPopup"));
    m_applyPopup->addItems({QStringLiteral("once per $ threshold in cart"), QStringLiteral("all qualifying items")});
    m_applyPopup->setFont(smallFont());
    // Like `clicked` on the check box, this fires on a user's choice and not when code sets the
    // index.
    connect(m_applyPopup, &QComboBox::activated, this, &PackageBundleRulesEditor::ruleFieldChanged);
    m_capField = makeField(QStringLiteral("0"));
    m_capField->setObjectName(QStringLiteral("capField"));
    m_capField->setToolTip(QStringLiteral("Maximum times this rule can apply per cart; 0 = unlimited"));
    m_capField->setFixedWidth(50);
    connect(m_capField, &QLineEdit::editingFinished, this, &PackageBundleRulesEditor::ruleFieldChanged);
    QWidget* applyRow = rowWithViews({makeLabel(QStringLiteral("Apply")), m_applyPopup, makeLabel(QStringLiteral("Max uses")),
                                      m_capField, makeLabel(QStringLiteral("(0 = unlimited)"))});

    // Members
    m_membersTable = makeTable({QStringLiteral("upgradeMemberNameCell"), QStringLiteral("upgradeMemberPriceCell"),
                                QStringLiteral("upgradeMemberKindCell"), QStringLiteral("upgradeMemberAmountCell")});
    m_membersTable->setObjectName(QStringLiteral("membersTable"));
    // The order must match MemberColumn, which the cells are addressed by. Three columns are fixed
    // at 92, 100 and 84, together 276, and the package name takes the rest.
    configureDetailTable(m_membersTable, {QStringLiteral("Package"), QStringLiteral("Price"), QStringLiteral("Action"), QStringLiteral("Amount")},
                         {260, 92, 100, 84}, MemberName);
    // Header items exist for each column because makeTable created them; here they are aligned to
    // the right for the two columns of amounts.
    m_membersTable->horizontalHeaderItem(MemberPrice)->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_membersTable->horizontalHeaderItem(MemberAmount)->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_addMemberButton = makeButton(QStringLiteral("+"));
    m_addMemberButton->setObjectName(QStringLiteral("addMemberButton"));
    connect(m_addMemberButton, &QPushButton::clicked, this, &PackageBundleRulesEditor::addMembers);
    m_removeMemberButton = makeButton(QStringLiteral("−"));
    m_removeMemberButton->setObjectName(QStringLiteral("removeMemberButton"));
    connect(m_removeMemberButton, &QPushButton::clicked, this, &PackageBundleRulesEditor::removeMember);
    QGroupBox* membersBox = makeBox(QStringLiteral("Packages with this upgrade"), m_membersTable, {m_addMemberButton, m_removeMemberButton});
    membersBox->setObjectName(QStringLiteral("membersBox"));

    // Requirements
    m_ownersTable = makeTable({QStringLiteral("requirementOwnerNameCell"), QStringLiteral("requirementRequiredCell"),
                               QStringLiteral("requirementOwnerEnforceCell"), QStringLiteral("requirementOwnerMessageCell")});
    m_ownersTable->setObjectName(QStringLiteral("ownersTable"));
    // The order must match RequirementColumn. The fixed columns take 168 + 158 + 92 = 418. At the
    // size hint's 660 pixels, less 28 of outer and 16 of box margins, that leaves at most 198 for
    // the message.
    configureDetailTable(m_ownersTable,
                         {QStringLiteral("Package"), QStringLiteral("Requires"), QStringLiteral("If missing"),
                          QStringLiteral("Message to the operator")},
                         {168, 158, 92, 160}, OwnerMessage);
    m_addRequirementButton = makeButton(QStringLiteral("+"));
    m_addRequirementButton->setObjectName(QStringLiteral("addRequirementButton"));
    m_addRequirementButton->setToolTip(QStringLiteral("Add a requirement to one or more packages"));
    connect(m_addRequirementButton, &QPushButton::clicked, this, &PackageBundleRulesEditor::addRequirements);
    m_removeRequirementButton = makeButton(QStringLiteral("−"));
    m_removeRequirementButton->setObjectName(QStringLiteral("removeRequirementButton"));
    m_removeRequirementButton->setToolTip(QStringLiteral("Remove the selected requirement"));
    connect(m_removeRequirementButton, &QPushButton::clicked, this, &PackageBundleRulesEditor::removeRequirement);
    QGroupBox* requirementsBox = makeBox(QStringLiteral("Package requirements"), m_ownersTable,
                                         {m_addRequirementButton, m_removeRequirementButton,
                                          makeLabel(QStringLiteral("checked once, at checkout — the operator may add the two items in either order"))});
    requirementsBox->setObjectName(QStringLiteral("requirementsBox"));

    // Save row
    m_saveButton = makeButton(QStringLiteral("Save"));
    m_saveButton->setObjectName(QStringLiteral("saveButton"));
    // Return presses Save, also after the message field has passed the key on.
    m_saveButton->setDefault(true);
    connect(m_saveButton, &QPushButton::clicked, this, &PackageBundleRulesEditor::saveRule);
    m_revertButton = makeButton(QStringLiteral("Revert"));
    m_revertButton->setObjectName(QStringLiteral("revertButton"));
    // Unsaved edits are dropped without a question, as revertRule simply loads the rules again.
    connect(m_revertButton, &QPushButton::clicked, this, &PackageBundleRulesEditor::revertRule);
    // An eliding label shortens a long status text, so that it does not push the window wider.
    auto* status = new QAVO_ElidingLabel(this);
    status->setFont(smallFont());
    setTone(status, Tone::Secondary);
    m_statusLabel = status;
    m_statusLabel->setObjectName(QStringLiteral("statusLabel"));
    QWidget* bottomRow = rowWithViews({m_saveButton, m_revertButton, m_statusLabel});
    static_cast<QHBoxLayout*>(bottomRow->layout())->setStretchFactor(m_statusLabel, 1);
    delete bottomRow->layout()->takeAt(bottomRow->layout()->count() - 1);   // the status line takes the spare width

    // One list for each mode, so that a whole mode can be shown or hidden together. A new detail
    // widget must join the right list as well as the layout below.
    m_ruleDetailViews = {labelRow, whenRow, applyRow, membersBox};
    m_requirementDetailViews = {requirementsBox};

    auto* main = new QVBoxLayout(this);
    main->setContentsMargins(14, 14, 14, 14);
    main->setSpacing(8);
    main->addWidget(makeLabel(QStringLiteral("Conditional actions")));
    // The order here is the order from top to bottom. The boxes of both modes share this one
    // layout, so a hidden one gives up its place.
    for (QWidget* view : {static_cast<QWidget*>(m_rulesTable), listButtons, labelRow, whenRow, applyRow,
                          static_cast<QWidget*>(membersBox), static_cast<QWidget*>(requirementsBox), bottomRow})
        main->addWidget(view);
    // Takes up the height that a hidden mode leaves free and keeps the rest at the top.
    main->addStretch(1);

    // Must stay last, because loading the rules fills the controls created above.
    reloadRules();
}
