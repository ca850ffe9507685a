#pragma once

#include "CustomPrompter.h"


class QLabel;

// Shows a package's custom message while it is being sold: Continue lets the sale go on, Cancel ends
// it. It stays open until one of them is pressed. Registered at start in place of the workflow's
// stand-in. Main thread only.
class CustomPrompterPos : public CustomPrompter
{
    Q_OBJECT
public:
    // Registers the prompter as the one the order submission shows.
    static void install();

    Q_INVOKABLE explicit CustomPrompterPos(QWidget* parent = nullptr);
    ~CustomPrompterPos() override;

    void setTitle(const QString& title) override;

public Q_SLOTS:
    // Closes the prompt; the sale goes on.
    void closePrompt();

protected:
    void viewDidLoad() override;

private:
    QLabel* m_titleLabel = nullptr;
};
