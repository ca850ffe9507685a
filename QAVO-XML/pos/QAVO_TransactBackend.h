#pragma once

#include "QAVO_POSBackend.h"

#include <QList>
#include <QVariantMap>

#include <functional>
#include <optional>

// The sibling point-of-sale program, reached through the URL scheme "qavo-transact"; it answers
// by opening "qavovantorel://release?..." or "qavovantorel://browse?...".
//
// Every order URL carries a fresh random "nonce"; a reply counts only when it brings the same
// nonce back, so that no other program can release an order by opening a URL. Main thread only.
class QAVO_TransactBackend : public QAVO_POSBackend
{
public:
    static const QString kOrderScheme;   // "qavo-transact"
    static const QString kReplyScheme;   // "qavovantorel"
    static const QString kNonceKey;      // "nonce"
    static constexpr qint64 kNoPhotocodeError = 237;
    static constexpr qint64 kNoItemsError = 238;
    static constexpr qint64 kNoURLError = 239;
    static constexpr qint64 kOpenFailedError = 240;

    // How the order URL reaches the desktop's URL opener; tests put their own in place (an empty
    // opener restores the desktop's).
    using URLOpener = std::function<bool(const QUrl& url)>;
    static void setURLOpener(URLOpener opener);

    bool beginSessionWithOrder(const QAVO_POSOrderContext& order, Handler handler, Error* error) override;
    void endSession() override;
    QString displayName() const override { return QStringLiteral("QAVO Zerezazi"); }

    // True for a "release" or "browse" reply, whatever becomes of it.
    bool handleInboundURL(const QUrl& url);

    // "qavo-transact://neworder?photocode=..&items=..[&customer=..]&nonce=.."; empty when it cannot be made.
    static QUrl orderURL(const QAVO_POSOrderContext& order, const QString& nonce);
    // The final cart of an update release; nullopt, with the reason, when it does not parse. Every
    // item's quantity must be a count from 1 to 999: one that cannot be read refuses the whole update.
    static std::optional<QList<QVariantMap>> finalItemsFromString(const QString& value, QString* refusal = nullptr);

    bool isWaiting() const { return bool(m_handler); }
    QString expectedPhotocode() const { return m_expectedPhotocode; }
    QString nonce() const { return m_nonce; }

private:
    Handler m_handler;
    QString m_expectedPhotocode;
    QString m_nonce;
};
