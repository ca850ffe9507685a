#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QScreen>

// The screens the full-screen previews go to, in the system's order (the last one is the external
// display when there are several). By default the application's screens; tests set a provider of
// their own and add or remove screens with it. Main thread only.
class QAVO_PreviewScreens : public QObject
{
    Q_OBJECT
public:
    struct Screen
    {
        QRect frame;
        QRect visibleFrame;
        // The platform's screen, when the entry is one (null for a test's screen).
        QPointer<QScreen> screen;
    };

    explicit QAVO_PreviewScreens(QObject* parent = nullptr);
    ~QAVO_PreviewScreens() override;

    // The provider in force: the one set, else the application's screens.
    static QAVO_PreviewScreens* shared();
    // Sets the provider (the caller keeps it alive while it is set); null restores the default.
    static void setShared(QAVO_PreviewScreens* provider);

    virtual QList<Screen> screens() const;
    // The entry of a platform screen (a null screen: the last entry); none when there are none.
    Screen screenFor(const QScreen* screen) const;

Q_SIGNALS:
    // Screens came, went or changed their frames.
    void screensChanged();
};
