/*
 * Shows a message with two buttons and keeps it open until one is pressed. The text lives in the
 * base class, so it can be set before or after the view loads. Continue only closes the popover,
 * while Cancel goes to the inherited cancel().
 */
#include "CustomPrompterPos.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

void CustomPrompterPos::install()
{
    CustomPrompter::setEditorClass(&CustomPrompterPos::staticMetaObject);
}

CustomPrompterPos::CustomPrompterPos(QWidget* parent)
    : CustomPrompter(parent)
{
}

CustomPrompterPos::~CustomPrompterPos() = default;

void CustomPrompterPos::viewDidLoad()
{
    PopoverHostedViewController::viewDidLoad();
    // A click elsewhere must not pass over the message: only its buttons close it.
    setBehavior(Behavior::ApplicationDefined);
    auto* layout = new QVBoxLayout(this);
    m_titleLabel = new QLabel(this);
    m_titleLabel->setWordWrap(true);
    m_titleLabel->setAlignment(Qt::AlignCenter);
    m_titleLabel->setMinimumWidth(260);
    QFont font = m_titleLabel->font();
    font.setPointSizeF(font.pointSizeF() * 1.3);
    m_titleLabel->setFont(font);
    // Picks up a title that was set while there was no label yet.
    m_titleLabel->setText(title());
    layout->addWidget(m_titleLabel);
    const ButtonRow row = addCancelConfirmRow(layout, tr("Continue"));
    connect(row.cancel, &QPushButton::clicked, this, &CustomPrompterPos::cancel);
    connect(row.confirm, &QPushButton::clicked, this, &CustomPrompterPos::closePrompt);
}

void CustomPrompterPos::setTitle(const QString& title)
{
    CustomPrompter::setTitle(title);
    // Before viewDidLoad the label is null; the base class has already kept the text for it.
    if (m_titleLabel)
        m_titleLabel->setText(title);
}

void CustomPrompterPos::closePrompt()
{
    closePopover();
}
