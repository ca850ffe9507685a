#include "NewCustomerPanel.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

const QString NewCustomerPanel::kObjectName = QStringLiteral("QAVO_NewCustomer");

NewCustomerPanel::NewCustomerPanel(const QString& title, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(kObjectName);
    setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(this);
    m_title = new QLabel(this);
    QFont big = m_title->font();
    big.setPointSizeF(big.pointSizeF() * 1.4);
    big.setBold(true);
    m_title->setFont(big);
    m_title->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_title);
    setTitle(title);

    auto* prompt = new QLabel(tr("Customer name or code:"), this);
    m_nameField = new QLineEdit(this);
    m_nameField->setPlaceholderText(tr("Type or scan the customer's code"));
    prompt->setBuddy(m_nameField);
    layout->addWidget(prompt);
    layout->addWidget(m_nameField);

    auto* finding = new QHBoxLayout;
    m_byDate = new QPushButton(tr("Find by Date…"), this);
    m_visual = new QPushButton(tr("Visual Search…"), this);
    m_resume = new QPushButton(tr("Resume Sitting…"), this);
    for (QPushButton* button : {m_byDate, m_visual, m_resume}) {
        button->setAutoDefault(false);
        finding->addWidget(button);
    }
    layout->addLayout(finding);

    auto* ending = new QHBoxLayout;
    const struct { const char* title; int tag; } buttons[] = {
        {QT_TR_NOOP("Go"), kTagGo},
        {QT_TR_NOOP("Cancel"), kTagCancel},
        {QT_TR_NOOP("Return to Main"), kTagReturnToMain},
        {QT_TR_NOOP("Add as Members"), kTagAddMembers},
    };
    for (const auto& b : buttons) {
        auto* button = new QPushButton(tr(b.title), this);
        button->setProperty("tag", b.tag);
        button->setAutoDefault(false);
        m_tagged.append(button);
    }
    m_go = m_tagged.first();
    m_go->setDefault(true);
    ending->addWidget(buttonWithTag(kTagReturnToMain));
    ending->addWidget(buttonWithTag(kTagAddMembers));
    ending->addStretch();
    ending->addWidget(buttonWithTag(kTagCancel));
    ending->addWidget(m_go);
    layout->addLayout(ending);
}

void NewCustomerPanel::setTitle(const QString& title)
{
    m_title->setText(title);
    setWindowTitle(title);
}

QPushButton* NewCustomerPanel::buttonWithTag(int tag) const
{
    for (QPushButton* button : m_tagged)
        if (button->property("tag").toInt() == tag)
            return button;
    return nullptr;
}
