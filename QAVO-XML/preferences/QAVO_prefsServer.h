#pragma once

#include <QUrl>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

// The "Server" tab: the partner server addresses and the uploader's photographer and location,
// with where the current uploader values came from ("Set from file …" with a button that reveals
// that file, or "(manually entered)"). The upload access code is typed into a masked field that
// writes only the keyring entry the uploader reads; it is never shown and never put in the
// settings. Main thread only.
class QAVO_prefsServer : public QWidget
{
    Q_OBJECT
public:
    static const QString kSetFromFileLabel;       // "Set from file …"
    static const QString kManuallyEnteredLabel;   // "(manually entered)"

    Q_INVOKABLE explicit QAVO_prefsServer(QWidget* parent = nullptr);
    ~QAVO_prefsServer() override;

    // Asked anew at every read: the credentials file behind the current values, or none.
    QUrl urlCredentialSource() const;
    QString labelCredentialSource() const;
    void revealCredentialSource();

    QLabel* labelSource() const { return m_labelSource; }
    QPushButton* buttonReveal() const { return m_buttonReveal; }
    QLineEdit* fieldAccessCode() const { return m_fieldAccessCode; }
    // Stores the typed access code in the keyring and empties the field; an empty field changes nothing.
    void storeAccessCode();

Q_SIGNALS:
    void urlCredentialSourceChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refreshSource();
    void refreshAccessCodeHint();

    QLabel* m_labelSource = nullptr;
    QPushButton* m_buttonReveal = nullptr;
    QLineEdit* m_fieldAccessCode = nullptr;
    QLabel* m_labelAccessCode = nullptr;
};
