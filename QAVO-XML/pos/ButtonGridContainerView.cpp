#include "ButtonGridContainerView.h"

#include "ButtonGridViewModel.h"
#include "ButtonGroupView.h"
#include "QAVO_SymbolImage.h"

#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

const QString ButtonGridContainerView::kAddGroupTitle = QStringLiteral("Add Group");
const QString ButtonGridContainerView::kEmptyEditingText = QStringLiteral("Tap \"Add Group\" to create your first group.");
const QString ButtonGridContainerView::kEmptySellingText = QStringLiteral("No groups configured.");
const QString ButtonGridContainerView::kNewGroupLabel = QStringLiteral("New Group");

namespace {

// The animation runs for twice the spring's response, long enough for it to settle.
constexpr int kAnimationMilliseconds = int(2 * ButtonGridContainerView::kSpringResponse * 1000);

qreal springEasing(qreal t)
{
    return ButtonGridContainerView::springProgress(t);
}

} // namespace

qreal ButtonGridContainerView::springProgress(qreal t)
{
    // An underdamped spring from 0 to 1, scaled so that it ends exactly at 1.
    const double omega = 2 * M_PI / kSpringResponse;
    const double zeta = kSpringDamping;
    const double omegaD = omega * std::sqrt(1 - zeta * zeta);
    auto at = [&](double seconds) {
        return 1 - std::exp(-zeta * omega * seconds)
                       * (std::cos(omegaD * seconds) + zeta * omega / omegaD * std::sin(omegaD * seconds));
    };
    const double total = 2 * kSpringResponse;
    return qreal(at(std::clamp(t, 0.0, 1.0) * total) / at(total));
}

ButtonGridContainerView::ButtonGridContainerView(ButtonGridViewModel* model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
{
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_editingBar = new QWidget(this);
    auto* bar = new QVBoxLayout(m_editingBar);
    bar->setContentsMargins(0, 0, 0, 0);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(8);
    m_addGroup = new QToolButton(m_editingBar);
    m_addGroup->setText(kAddGroupTitle);
    m_addGroup->setIcon(QAVO_SymbolImage::icon(QStringLiteral("plus"), 12, palette().color(QPalette::ButtonText)));
    m_addGroup->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_addGroup->setAutoRaise(true);
    QFont small = m_addGroup->font();
    small.setPointSizeF(12);
    m_addGroup->setFont(small);
    row->addStretch(1);
    row->addWidget(m_addGroup);
    row->addStretch(1);
    bar->addLayout(row);
    auto* divider = new QFrame(m_editingBar);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    bar->addWidget(divider);
    column->addWidget(m_editingBar);

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* content = new QWidget;
    m_groupsLayout = new QVBoxLayout(content);
    m_groupsLayout->setContentsMargins(12, 12, 12, 12);
    m_groupsLayout->setSpacing(10);
    m_emptyState = new QWidget(content);
    auto* empty = new QVBoxLayout(m_emptyState);
    empty->setContentsMargins(40, 40, 40, 40);
    empty->setSpacing(8);
    QColor faint = palette().color(QPalette::PlaceholderText);
    faint.setAlphaF(0.5f);
    auto* symbol = new QLabel(m_emptyState);
    symbol->setPixmap(QAVO_SymbolImage::icon(QStringLiteral("square.grid.2x2.fill"), 32, faint).pixmap(32, 32));
    symbol->setAlignment(Qt::AlignCenter);
    m_emptyText = new QLabel(m_emptyState);
    m_emptyText->setAlignment(Qt::AlignCenter);
    m_emptyText->setForegroundRole(QPalette::PlaceholderText);
    empty->addWidget(symbol);
    empty->addWidget(m_emptyText);
    m_scroll->setWidget(content);
    column->addWidget(m_scroll, 1);

    connect(m_addGroup, &QToolButton::clicked, this, [this] {
        if (m_model)
            m_model->createGroup(kNewGroupLabel, 2, 2);
    });
    if (model) {
        m_wasEditing = model->isEditing();
        connect(model, &ButtonGridViewModel::groupsChanged, this, &ButtonGridContainerView::refreshGroups);
        connect(model, &ButtonGridViewModel::isEditingChanged, this, &ButtonGridContainerView::refreshEditing);
    }
    refreshEditing(m_wasEditing);
}

QList<ButtonGroupView*> ButtonGridContainerView::groupViews() const
{
    QList<ButtonGroupView*> views;
    for (int i = 0; i < m_groupsLayout->count(); ++i) {
        if (auto* view = qobject_cast<ButtonGroupView*>(m_groupsLayout->itemAt(i)->widget()))
            views.append(view);
    }
    return views;
}

void ButtonGridContainerView::refreshEditing(bool isEditing)
{
    m_editingBar->setVisible(isEditing);
    m_emptyText->setText(isEditing ? kEmptyEditingText : kEmptySellingText);
    refreshGroups();
    // Editing ended: the edited layout goes back, once.
    if (m_wasEditing && !isEditing && m_model)
        m_model->notifyDidEndEditing();
    m_wasEditing = isEditing;
}

void ButtonGridContainerView::refreshGroups()
{
    const QList<ButtonGroupPtr> groups = m_model ? m_model->groups() : QList<ButtonGroupPtr>();
    QHash<QUuid, ButtonGroupView*> kept;
    QList<ButtonGroupView*> appeared;
    for (const ButtonGroupPtr& group : groups) {
        ButtonGroupView* view = m_groupViews.take(group->id());
        if (!view) {
            view = new ButtonGroupView(group, m_model, m_groupsLayout->parentWidget());
            appeared.append(view);
        }
        kept.insert(group->id(), view);
    }
    qDeleteAll(m_groupViews);
    m_groupViews = kept;
    while (m_groupsLayout->count() > 0)
        delete m_groupsLayout->takeAt(0);
    for (const ButtonGroupPtr& group : groups) {
        ButtonGroupView* view = m_groupViews.value(group->id());
        m_groupsLayout->addWidget(view);
        view->show();
    }
    m_groupsLayout->addWidget(m_emptyState);
    m_emptyState->setVisible(groups.isEmpty());
    m_groupsLayout->addStretch(1);

    // New groups fade in on the spring (only where anyone can see it).
    if (!isVisible())
        return;
    for (ButtonGroupView* view : std::as_const(appeared)) {
        auto* fade = new QGraphicsOpacityEffect(view);
        view->setGraphicsEffect(fade);
        auto* animation = new QPropertyAnimation(fade, "opacity", view);
        QEasingCurve spring(QEasingCurve::Custom);
        spring.setCustomType(&springEasing);
        animation->setEasingCurve(spring);
        animation->setDuration(kAnimationMilliseconds);
        animation->setStartValue(0.0);
        animation->setEndValue(1.0);
        connect(animation, &QPropertyAnimation::finished, view, [view] { view->setGraphicsEffect(nullptr); });
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    }
}
