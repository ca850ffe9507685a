#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <functional>

// The application's identity, read from its bundle information (name, versions, build tools and
// source-control stamp), and the rule that only one instance of the application runs per user.
// An executable registers its bundle information once, first thing in main().
class MRVKLN_NSBundle
{
public:
    // Bundle-information keys.
    static const QString kBundleIdentifierKey;   // "CFBundleIdentifier"
    static const QString kBundleNameKey;         // "CFBundleName"
    static const QString kShortVersionKey;       // "CFBundleShortVersionString"
    static const QString kBundleVersionKey;      // "CFBundleVersion"
    static const QString kBuildToolsKey;         // "DTXcode"
    static const QString kSDKNameKey;            // "DTSDKName"
    static const QString kGitDateKey;            // "GIT_date"
    static const QString kGitHashKey;            // "GIT_hash"
    static const QString kGitBuildVersionKey;    // "GIT_buildVersion"

    // The bundle identifier of an older edition of the application.
    static const QString kOlderEditionIdentifier;   // "com.vantorel.QAVO-XML"

    static void setInfoDictionary(const QVariantMap& info);
    static QVariantMap infoDictionary();

    // QAVO_BUNDLE_IDENTIFIER in the environment starts the same program under another identity (the
    // processor role); else "CFBundleIdentifier" of the registered information.
    static QString bundleIdentifier();
    static QString bundleName();
    static QString shortVersion();
    static QString bundleVersion();
    static QString gitHash();
    static QString gitBuildVersion();
    static QDateTime gitBuildDate();   // invalid when "GIT_date" is absent
    static QString longDescriptionWithLabel(const QString& label);
    static QString longDescription();

    // Ends the process with status 0 when another instance of this application runs (after asking
    // it to come forward); offers to quit a running older edition. Call once, before anything else
    // of start-up.
    static void checkForDuplicateRunningInstances();

    // What the running instance does when a later one asks it to come forward or to quit. Both run
    // on the main thread.
    static void setActivationHandler(std::function<void()> handler);
    static void setTerminationHandler(std::function<void()> handler);
    // What the running instance does with the URLs and files a later instance was started with
    // (on the main thread). URLs that arrive before a handler is set wait for it.
    static void setOpenURLsHandler(std::function<void(const QList<QUrl>& urls)> handler);
    // The URLs and files among process arguments: options (beginning with "-") and the program
    // itself are left out; a path becomes the file URL of its absolute path.
    static QList<QUrl> urlsInArguments(const QStringList& arguments);

    // Shows the older-edition question; `answer` gets 1 for the first button, 2 for the second.
    // Set by the interface layer; without one the older edition is left running and start-up goes on.
    using OlderEditionPrompt = std::function<void(const QString& otherName, std::function<void(int)> answer)>;
    static void setOlderEditionPrompt(OlderEditionPrompt prompt);
};
