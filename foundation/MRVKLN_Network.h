#pragma once

#include "Error.h"
#include "MultipartFormPart.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <functional>

class DispatchQueue;

// The in-house HTTP client (libcurl): the contact uploads to the partner service, the
// custom-information upload and the requests to the group-code server. Every request is
// asynchronous; its reply block is called exactly once, on the callback queue of the session that
// ran it (never the main queue): callers that touch the interface hop to the main queue themselves.
//
// Schemes: the configured scheme of an address is kept (http or https; anything else becomes
// https), https peers are verified, and a redirect never leaves https.
//
// Errors: a transport error (Error::kURLDomain) is passed on; the reply readers add the codes of the
// Cocoa error domain below; an HTTP status outside 2xx is an error (kHTTPStatusErrorCode in
// Error::kURLDomain) that carries the status and the parsed body in its user info.
class MRVKLN_Network
{
public:
    using Reply = std::function<void(const QVariant& result, const Error& error)>;
    using DictionaryReply = std::function<void(const QVariantMap& result, const Error& error)>;

    static const QString kServerURLKey;   // "prefOsierbankServerUrlString"
    // The partner service's addresses: none is built in, so customer data goes only to hosts the
    // operator set. While one is unset its uploads are refused (kPartnerUnsetCode) and logged.
    static const QString kUploadURLKey;           // "prefUploadURL_brightquay_A": custom information
    static const QString kPartnerAPIHostKey;      // "prefPartnerAPIHost_brightquay": "/api/userdata"
    static const QString kPartnerUploadHostKey;   // "prefPartnerUploadHost_brightquay": "/upload/..."
    static const QString kDefaultServerURL;

    static constexpr qint64 kUnexpectedResponseCode = -1111;
    static constexpr qint64 kEmptyBodyCode = -111;
    static constexpr qint64 kUnreadableReplyCode = -11;
    static constexpr qint64 kHTTPStatusErrorCode = -1011;
    static constexpr qint64 kPartnerUnsetCode = -1000;   // Error::kURLDomain: no address set
    static const QString kStatusCodeKey;   // "statusCode", in the status error's user info
    static const QString kBodyKey;         // "body", the parsed reply, in the status error's user info

    static constexpr int kRequestTimeoutSeconds = 30;
    static constexpr int kMultipartTimeoutSeconds = 60;

    // Trusts the certificates of one more CA file (PEM) besides the system's, for the requests
    // started from now on; an empty path goes back to the system's only. Tests trust the
    // throw-away certificate of their loopback server this way.
    static void setAdditionalTrustedCAFile(const QString& path);

    // "<process>/<short version>(<build>) (<machine>; macOS <os version> ; <localisation>)", made once.
    static QString useragent();

    static MRVKLN_Network& dataAPI();
    static MRVKLN_Network& session() { return dataAPI(); }
    // The callback queue of the shared session (multipart posts).
    static DispatchQueue dataSession();

    // Group-code server, below the base address of kServerURLKey.
    static void addUserID(const QString& userIDs, const QString& groupCode, const Reply& reply);
    static void searchGroupCodeOrUserID(const QString& code, const Reply& reply);
    static void makeGroupCodeForUserIDs(const QString& userIDs, const Reply& reply);
    // The common worker: a null group code sends "id" (paths containing "search") or "ids".
    static void groupCode(const QString& groupCode, const QString& userID, const QString& path, const Reply& reply);

    // POSTs the dictionary as JSON to the address of kUploadURLKey. An empty dictionary sends
    // nothing; its block is still called (without result and without error). Without an address
    // nothing is sent and the block gets the kPartnerUnsetCode error.
    static void uploadCustomInfo(const QVariantMap& info, const Reply& reply);

    // A multipart/form-data POST (time-out kMultipartTimeoutSeconds). The reply is read as JSON,
    // else as flat XML, else as a status document; an empty body gives neither result nor error.
    void sendMultipartForm(const QList<MultipartFormPart>& parts, const QUrl& url, const Reply& reply);

    // Contact uploads to the partner service, each one part "datafile" of the dictionary as XML,
    // below the base address of kPartnerAPIHostKey (user data) or kPartnerUploadHostKey (e-mail,
    // phone). Without that address nothing is sent and the block gets the kPartnerUnsetCode error.
    void sendUserData(const QVariantMap& data, const DictionaryReply& reply);
    void sendUserEmail(const QVariantMap& data, const DictionaryReply& reply);
    void sendUserPhone(const QVariantMap& data, const DictionaryReply& reply);

private:
    MRVKLN_Network() = default;
    void sendContactRecord(const QString& hostKey, const QString& path, const QVariantMap& data,
                           const DictionaryReply& reply);
};
