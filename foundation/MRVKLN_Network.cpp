/*
 * Sends the program's HTTP requests through libcurl and turns the answers into a QVariant plus an
 * Error. A public call builds a Request and submits it to the one CurlEngine, whose thread drives
 * the transfers together and hands each finished Response to the request's callback queue. There a
 * reader decodes the body, one for group-code and custom-information replies and a more tolerant
 * one for multipart posts, and calls the caller's reply. Calls return before the answer is known,
 * and refusals found beforehand also arrive through a queue. Server and partner addresses are read
 * from the settings at each call, and the partner's have no fallback.
 */
#include "MRVKLN_Network.h"

#include "Defaults.h"
#include "DispatchQueue.h"
#include "Logger.h"
#include "MRVKLN_NSBundle.h"
#include "MRVKLN_SimpleXML.h"
#include "MultipartForm.h"
#include "Uti.h"
#include "XmlDocument.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QSysInfo>

#include <curl/curl.h>
#include <sys/utsname.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

const QString MRVKLN_Network::kServerURLKey = QStringLiteral("prefOsierbankServerUrlString");
const QString MRVKLN_Network::kUploadURLKey = QStringLiteral("prefUploadURL_brightquay_A");
const QString MRVKLN_Network::kPartnerAPIHostKey = QStringLiteral("prefPartnerAPIHost_brightquay");
const QString MRVKLN_Network::kPartnerUploadHostKey = QStringLiteral("prefPartnerUploadHost_brightquay");
const QString MRVKLN_Network::kDefaultServerURL = QStringLiteral("http://127.0.0.1:9090");
const QString MRVKLN_Network::kStatusCodeKey = QStringLiteral("statusCode");
const QString MRVKLN_Network::kBodyKey = QStringLiteral("body");

namespace {

// One more CA file whose certificates are trusted besides the system's; empty: the system's only.
QMutex s_trustedCAMutex;
// Guarded by s_trustedCAMutex, since callers set it on their own threads while the engine thread
// reads it for each new transfer.
QString s_additionalTrustedCAFile;

QByteArray additionalTrustedCAFile()
{
    QMutexLocker lock(&s_trustedCAMutex);
    return s_additionalTrustedCAFile.toLocal8Bit();
}

// ---------------------------------------------------------------------------------------------
// Transfers: one curl multi handle driven by one thread for the whole process, so that requests
// never wait for each other and no worker thread is held by a slow server.

struct Response
{
    // Can be true together with a transportError: a timeout in the middle of the body leaves a
    // status and an incomplete body.
    bool hasResponse = false;   // a status line was received
    long status = 0;
    QString contentTypeHeader;
    QByteArray body;
    QUrl url;
    Error transportError;
};

// Everything one transfer needs, owned by value, so the caller's data may go away as soon as
// submit() returns.
struct Request
{
    QUrl url;
    QByteArray method;
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // Limits the whole transfer from connecting to the last byte, not just idle time; curl takes 0
    // as no limit.
    int timeoutSeconds = 0;
    DispatchQueue callbackQueue;
    std::function<void(const Response&)> completion;
};

// Maps a curl result to a URL-domain error. A code without a case of its own keeps -1, and its
// text still comes from curl, with the handle's own detail added in brackets when there is any.
Error transportError(CURLcode code, const char* detail)
{
    // The URL-loading codes callers already know.
    qint64 urlCode = -1;
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT: urlCode = -1001; break;
    case CURLE_UNSUPPORTED_PROTOCOL: urlCode = -1002; break;
    case CURLE_COULDNT_RESOLVE_HOST: urlCode = -1003; break;
    case CURLE_COULDNT_CONNECT: urlCode = -1004; break;
    case CURLE_GOT_NOTHING: case CURLE_RECV_ERROR: case CURLE_SEND_ERROR: urlCode = -1005; break;
    case CURLE_TOO_MANY_REDIRECTS: urlCode = -1007; break;
    case CURLE_URL_MALFORMAT: urlCode = -1000; break;
    case CURLE_SSL_CONNECT_ERROR: urlCode = -1200; break;
    case CURLE_PEER_FAILED_VERIFICATION: urlCode = -1202; break;
    default: break;
    }
    QString text = QString::fromUtf8(curl_easy_strerror(code));
    if (detail && *detail)
        text += QStringLiteral(" (%1)").arg(QString::fromUtf8(detail).trimmed());
    return Error(Error::kURLDomain, urlCode, text);
}

// One request on its way through curl. Curl keeps plain pointers into this object (the body, the
// error buffer, `this` for the write callback), so it must stay at one address until its handle
// has left the multi handle; the engine therefore holds it by unique_ptr and moves only the
// pointer.
class Transfer
{
public:
    explicit Transfer(Request request) : m_request(std::move(request)) {}
    ~Transfer()
    {
        // The handle must already be out of the multi handle here, because curl does not allow
        // cleaning up an easy handle that is still attached.
        if (m_headers)
            curl_slist_free_all(m_headers);
        if (m_easy)
            curl_easy_cleanup(m_easy);
    }

    // Builds the easy handle on the engine thread, once per transfer. Returns null when curl gives
    // no handle; the handle stays owned by this object.
    CURL* prepare()
    {
        m_easy = curl_easy_init();
        if (!m_easy)
            return nullptr;
        m_url = m_request.url.toEncoded();
        const bool isHttps = m_request.url.scheme() == QLatin1String("https");
        curl_easy_setopt(m_easy, CURLOPT_URL, m_url.constData());
        curl_easy_setopt(m_easy, CURLOPT_PROTOCOLS_STR, "http,https");
        // Data sent over https must not be redirected into the clear.
        curl_easy_setopt(m_easy, CURLOPT_REDIR_PROTOCOLS_STR, isHttps ? "https" : "http,https");
        curl_easy_setopt(m_easy, CURLOPT_FOLLOWLOCATION, 1L);
        // A seventeenth redirect ends the transfer with CURLE_TOO_MANY_REDIRECTS, which callers
        // see as -1007.
        curl_easy_setopt(m_easy, CURLOPT_MAXREDIRS, 16L);
        // The certificate chain and the host name in the certificate are two separate checks; both
        // are needed to know that the server is the one addressed.
        curl_easy_setopt(m_easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(m_easy, CURLOPT_SSL_VERIFYHOST, 2L);
        // The system's folder of CAs stays trusted beside the file.
        m_caFile = additionalTrustedCAFile();
        if (!m_caFile.isEmpty())
            curl_easy_setopt(m_easy, CURLOPT_CAINFO, m_caFile.constData());
        // Keeps curl from using signals for its timeouts, which would disturb a process with
        // several threads.
        curl_easy_setopt(m_easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(m_easy, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(m_easy, CURLOPT_TIMEOUT, long(m_request.timeoutSeconds));
        curl_easy_setopt(m_easy, CURLOPT_ERRORBUFFER, m_errorBuffer);
        // Only "POST" sends a body; any other method goes out as a GET and its body is ignored.
        if (m_request.method == "POST") {
            curl_easy_setopt(m_easy, CURLOPT_POST, 1L);
            // Curl does not copy this buffer: m_request.body must stay unchanged until the
            // transfer ends. The size is passed separately, so the body may contain zero bytes.
            curl_easy_setopt(m_easy, CURLOPT_POSTFIELDS, m_request.body.constData());
            curl_easy_setopt(m_easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(m_request.body.size()));
        } else {
            curl_easy_setopt(m_easy, CURLOPT_HTTPGET, 1L);
        }
        // No "Expect: 100-continue" round trip before a body.
        m_headers = curl_slist_append(m_headers, "Expect:");
        // The list copies each line, so the temporary string may go at once. A Content-Type given
        // here replaces the form type curl would otherwise send with a POST.
        for (const auto& [name, value] : m_request.headers)
            m_headers = curl_slist_append(m_headers, QByteArray(name + ": " + value).constData());
        curl_easy_setopt(m_easy, CURLOPT_HTTPHEADER, m_headers);
        curl_easy_setopt(m_easy, CURLOPT_WRITEFUNCTION, &Transfer::write);
        curl_easy_setopt(m_easy, CURLOPT_WRITEDATA, this);
        return m_easy;
    }

    // Hands the outcome to the request's callback queue.
    void finish(CURLcode code)
    {
        Response response;
        long status = 0;
        curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &status);
        response.status = status;
        // Curl reports 0 as long as no status line has arrived, so any positive status means the
        // server answered, even if the transfer failed later.
        response.hasResponse = status > 0;
        char* contentType = nullptr;
        if (curl_easy_getinfo(m_easy, CURLINFO_CONTENT_TYPE, &contentType) == CURLE_OK && contentType)
            response.contentTypeHeader = QString::fromLatin1(contentType);
        char* effective = nullptr;
        // The address after redirects, which may differ from the one requested.
        if (curl_easy_getinfo(m_easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
            response.url = QUrl::fromEncoded(QByteArray(effective));
        // Body and completion are moved out, so finish() may run only once for each transfer.
        response.body = std::move(m_body);
        if (code != CURLE_OK)
            response.transportError = transportError(code, m_errorBuffer);
        // The closure holds its own copies and does not refer to this object, which the engine
        // destroys right after finish(). Parsing and the caller's code run on the callback queue
        // and do not hold up the other transfers.
        auto completion = std::move(m_request.completion);
        m_request.callbackQueue.async([completion, response] { completion(response); });
    }

private:
    // Called by curl for each piece of the body as it arrives. Returning anything but the full
    // byte count would make curl abort the transfer with a write error.
    static size_t write(char* data, size_t size, size_t count, void* self)
    {
        static_cast<Transfer*>(self)->m_body.append(data, qsizetype(size * count));
        return size * count;
    }

    Request m_request;
    QByteArray m_url;
    QByteArray m_caFile;
    CURL* m_easy = nullptr;
    curl_slist* m_headers = nullptr;
    QByteArray m_body;
    char m_errorBuffer[CURL_ERROR_SIZE] = {};
};

// Owns the multi handle and its thread. Other threads only touch m_incoming under the mutex,
// m_stop, and curl_multi_wakeup, which curl allows from any thread; the rest of the multi
// interface belongs to the engine thread until it is joined.
class CurlEngine
{
public:
    static CurlEngine& instance()
    {
        static CurlEngine engine;
        return engine;
    }

    // May be called from any thread and does not wait for the network. A wakeup that comes before
    // the engine reaches its poll is remembered by curl and ends that poll at once, so a request
    // queued in between is not left waiting.
    void submit(Request request)
    {
        auto transfer = std::make_unique<Transfer>(std::move(request));
        {
            std::lock_guard lock(m_mutex);
            m_incoming.push_back(std::move(transfer));
        }
        curl_multi_wakeup(m_multi);
    }

    // Runs at process exit. Transfers still queued or running are dropped without finish(), so
    // their completions are not called.
    ~CurlEngine()
    {
        m_stop = true;
        curl_multi_wakeup(m_multi);
        if (m_thread.joinable())
            m_thread.join();
        // Only after the join may this thread touch m_running. Handles leave the multi handle
        // first, then clear() destroys them with their transfers, and the multi handle goes last.
        for (auto& [easy, transfer] : m_running)
            curl_multi_remove_handle(m_multi, easy);
        m_running.clear();
        curl_multi_cleanup(m_multi);
    }

private:
    // Curl's global setup comes before any other curl call, and the multi handle must exist before
    // the thread that uses it. Starting the thread in the body means that m_stop and the mutex,
    // declared after m_thread, are already constructed.
    CurlEngine()
    {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        m_multi = curl_multi_init();
        m_thread = std::thread([this] { run(); });
    }

    void run()
    {
        while (!m_stop) {
            // The queue is swapped out in one step, so the mutex is not held during prepare() and
            // submitters do not wait for it.
            std::deque<std::unique_ptr<Transfer>> incoming;
            {
                std::lock_guard lock(m_mutex);
                incoming.swap(m_incoming);
            }
            for (auto& transfer : incoming) {
                CURL* easy = transfer->prepare();
                if (!easy || curl_multi_add_handle(m_multi, easy) != CURLM_OK) {
                    // A transfer that could not start still reports back, as an error, so its
                    // caller is not left without a reply.
                    transfer->finish(CURLE_FAILED_INIT);
                    continue;
                }
                // Keyed by the handle, because that is all a curl message gives to find the
                // transfer again.
                m_running.emplace(easy, std::move(transfer));
            }
            int running = 0;
            // Does what can be done without blocking, for all transfers at once.
            curl_multi_perform(m_multi, &running);
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(m_multi, &left)) {
                if (message->msg != CURLMSG_DONE)
                    continue;
                // Handle and result are copied first: removing the handle invalidates the message
                // they come from.
                CURL* easy = message->easy_handle;
                const CURLcode result = message->data.result;
                curl_multi_remove_handle(m_multi, easy);
                auto found = m_running.find(easy);
                if (found == m_running.end())
                    continue;
                // Taken out of the map but kept alive to the end of this pass, because finish()
                // still asks the easy handle for status, type and address.
                std::unique_ptr<Transfer> transfer = std::move(found->second);
                m_running.erase(found);
                transfer->finish(result);
            }
            // Sleeps until a socket is ready, a curl timer is due or a wakeup comes, at most one
            // second. Without it the loop would spin at full speed.
            curl_multi_poll(m_multi, nullptr, 0, 1000, nullptr);
        }
    }

    CURLM* m_multi = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::deque<std::unique_ptr<Transfer>> m_incoming;   // guarded by m_mutex
    std::map<CURL*, std::unique_ptr<Transfer>> m_running;   // engine thread only
};

// ---------------------------------------------------------------------------------------------
// Reply reading.

Error cocoaError(qint64 code, const QString& description)
{
    return Error(Error::kCocoaDomain, code, description);
}

// JSON of any top-level value (fragments too); an invalid QVariant when the text is not JSON.
QVariant parseJSON(const QByteArray& body, Error* error)
{
    QJsonParseError parseError;
    // The brackets let Qt read a bare value: "5" becomes "[5]" and yields 5. The size check then
    // refuses what only the brackets made valid: "1,2" gives two elements and an empty body none.
    const QJsonDocument wrapped = QJsonDocument::fromJson("[" + body + "]", &parseError);
    if (parseError.error != QJsonParseError::NoError || !wrapped.isArray() || wrapped.array().size() != 1) {
        if (error)
            *error = cocoaError(3840, QStringLiteral("The data couldn’t be read because it isn’t in the correct format."));
        return {};
    }
    const QJsonValue value = wrapped.array().at(0);
    // A JSON null becomes a valid QVariant holding nullptr, so callers can tell it from the
    // invalid one that means "not JSON".
    if (value.isNull())
        return QVariant::fromValue(nullptr);
    return value.toVariant();
}

QByteArray compactNetworkJSON(const QVariantMap& map)
{
    QByteArray json = QJsonDocument(QJsonObject::fromVariantMap(map)).toJson(QJsonDocument::Compact);
    // In JSON text a slash can only stand inside a string, so replacing all of them keeps the text
    // valid: "a/b" becomes "a\/b", which reads back as the same string.
    json.replace("/", "\\/");   // as the platform's writer escapes them
    return json;
}

bool isSuccessStatus(long status)
{
    return status >= 200 && status < 300;
}

// The decoded body, when there is one, travels in the error's user info beside the status, so a
// caller can still read what the server said.
Error statusError(long status, const QVariant& body)
{
    Error error(Error::kURLDomain, MRVKLN_Network::kHTTPStatusErrorCode,
                QStringLiteral("The server answered with the HTTP status %1.").arg(status));
    error.setUserInfoValue(MRVKLN_Network::kStatusCodeKey, qint64(status));
    if (body.isValid())
        error.setUserInfoValue(MRVKLN_Network::kBodyKey, body);
    return error;
}

// The bare type in lower case, without parameters: "Text/XML; charset=utf-8" gives "text/xml", and
// a missing header gives an empty string.
QString mimeTypeOf(const Response& response)
{
    return response.contentTypeHeader.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
}

// The reply of the group-code server and of the custom-information upload.
void readServiceReply(const QByteArray& method, const Response& response, bool acceptsJSON,
                      const MRVKLN_Network::Reply& reply)
{
    // The caller gets the "unexpected response" error with the transport error beneath it, while
    // the log names the transport error itself when there is one.
    if (!response.hasResponse) {
        Error error = cocoaError(MRVKLN_Network::kUnexpectedResponseCode,
                                 QStringLiteral("Failed Group Code request with unexpected response type %1")
                                     .arg(QStringLiteral("(null)")));
        if (response.transportError)
            error.setUnderlyingError(response.transportError);
        Logger::error(QStringLiteral("error with %1 command = %2")
                          .arg(QString::fromLatin1(method), Logger::escaped((response.transportError ? response.transportError : error)
                                                                                .localizedDescription())));
        reply({}, error);
        return;
    }
    // Only logged here. Reading goes on, because the body of a failed request may hold the
    // server's own message.
    if (response.status != 200)
        Logger::error(QStringLiteral("downloadTaskWithRequest statusCode = %1").arg(response.status));
    // The connection failed after the status line, so the body may be cut short and is not read.
    if (response.transportError) {
        Logger::error(QStringLiteral("error with %1 command = %2")
                          .arg(QString::fromLatin1(method), Logger::escaped(response.transportError.localizedDescription())));
        reply({}, response.transportError);
        return;
    }
    const QString mimeType = mimeTypeOf(response);
    // An empty body is an error here whatever the status, even 204; readMultipartReply accepts it.
    if (response.body.isEmpty()) {
        reply({}, cocoaError(MRVKLN_Network::kEmptyBodyCode,
                             QStringLiteral("Failed Group Code request with unexpected data length %1").arg(0)));
        return;
    }
    QString type = Uti::typeForMimeType(mimeType);
    if (type.isEmpty())
        type = Uti::kData;

    QVariant result;
    Error error;
    // "text/json" is tested by name, besides the types that conform to JSON. Group-code requests
    // pass acceptsJSON as false, so their replies go on to the XML test.
    if (acceptsJSON && (mimeType == QLatin1String("text/json") || Uti::conformsTo(type, Uti::kJSON))) {
        result = parseJSON(response.body, &error);
    } else if (Uti::conformsTo(type, Uti::kXML) || Uti::conformsTo(type, Uti::kHTML)) {
        const std::optional<QVariantMap> read = MRVKLN_SimpleXML::asSimpleDictionaryFromOsierbankXML(response.body);
        if (!read) {
            error = cocoaError(MRVKLN_Network::kUnreadableReplyCode, QStringLiteral("Error parsing XML Response"));
        } else {
            QVariantMap dictionary = *read;
            // Unwraps a lone "response" entry. If the only key is another one, the default makes
            // `inner` the dictionary itself and nothing changes.
            if (dictionary.size() == 1) {
                const QVariant inner = dictionary.value(QStringLiteral("response"), dictionary);
                if (inner.typeId() == QMetaType::QVariantList) {
                    QVariantMap merged;
                    const QVariantList elements = inner.toList();
                    // Flattens a list into one dictionary: [{"id": "7"}, "x"] becomes {"id": "7",
                    // "object1": "x"}. Elements that are not dictionaries are named by their
                    // position, and a key that occurs twice keeps its later value.
                    for (int i = 0; i < elements.size(); ++i) {
                        if (elements.at(i).typeId() == QMetaType::QVariantMap) {
                            const QVariantMap entries = elements.at(i).toMap();
                            for (auto it = entries.cbegin(); it != entries.cend(); ++it)
                                merged.insert(it.key(), it.value());
                        } else {
                            merged.insert(QStringLiteral("object%1").arg(i), elements.at(i));
                        }
                    }
                    dictionary = merged;
                } else if (inner.typeId() == QMetaType::QVariantMap) {
                    dictionary = inner.toMap();
                }
                // A bare text under "response" is not a dictionary: the reply stays as read.
            }
            // Set before the status test, so a reply with an error status reaches the caller both
            // as data and as an error.
            result = dictionary;
            // The server can report failure inside the document even with HTTP 200. The comparison
            // is exact: "error" in lower case does not count.
            if (dictionary.value(QStringLiteral("status")).toString() == QLatin1String("ERROR")) {
                const QString message = dictionary.value(QStringLiteral("message")).toString();
                error = cocoaError(MRVKLN_Network::kUnreadableReplyCode,
                                   QStringLiteral("%1\n\n(URL:%2)")
                                       .arg(message.isEmpty() ? QStringLiteral("unknown error") : message,
                                            response.url.toString(QUrl::FullyEncoded)));
            }
        }
    } else {
        reply({}, cocoaError(MRVKLN_Network::kUnreadableReplyCode,
                             QStringLiteral("Failed Group Code request with unexpected content type %1").arg(mimeType)));
        return;
    }
    // Added only when nothing else went wrong, so the server's own message is not replaced by the
    // plain HTTP status.
    if (!error && !isSuccessStatus(response.status))
        error = statusError(response.status, result);
    reply(result, error);
}

// The tolerant reader of the multipart posts: JSON, flat XML, then a status document.
void readMultipartReply(const Response& response, const MRVKLN_Network::Reply& reply)
{
    // Handed on as it is, without the wrapping that readServiceReply does.
    if (response.transportError) {
        reply({}, response.transportError);
        return;
    }
    // Adds an HTTP status error to a reply that has none yet; the decoded result is passed along
    // in either case.
    const auto withStatus = [&](const QVariant& result, Error error) {
        if (!error && response.hasResponse && !isSuccessStatus(response.status))
            error = statusError(response.status, result);
        reply(result, error);
    };
    if (!response.hasResponse) {
        reply({}, cocoaError(MRVKLN_Network::kUnexpectedResponseCode,
                             QStringLiteral("Failed Group Code request with unexpected response type %1")
                                 .arg(QStringLiteral("(null)"))));
        return;
    }
    // With a 2xx status this gives an invalid QVariant and no error, so an empty answer counts as
    // delivered.
    if (response.body.isEmpty()) {
        withStatus({}, {});
        return;
    }
    // The formats are tried in order by content; the Content-Type header is not consulted.
    const QVariant json = parseJSON(response.body, nullptr);
    if (json.isValid()) {
        withStatus(json, {});
        return;
    }
    if (const std::optional<QVariantMap> flat = MRVKLN_SimpleXML::asSimpleDictionaryFromXML(response.body)) {
        withStatus(*flat, {});
        return;
    }
    Error parseError;
    // The strict parse comes first. Only when it fails is the same body read again with tidying,
    // which can accept markup that is not well formed.
    XmlDocument document = XmlDocument::fromData(response.body, XmlDocument::PreserveWhitespace, &parseError);
    Error tidyError;
    if (document.isNull()) {
        Logger::error(QStringLiteral("%1 %2").arg(QStringLiteral("oops"), Logger::escaped(parseError.localizedDescription())));
        document = XmlDocument::fromData(response.body, XmlDocument::TidyXML, &tidyError);
        if (document.isNull())
            Logger::error(Logger::escaped(tidyError.localizedDescription()));
    }
    if (document.isNull() || document.rootElement().isNull()) {
        // Reply bodies may echo customer data: only their size goes into the log.
        Logger::error(QStringLiteral("Received non-JSON object:<%1 bytes of %2>")
                          .arg(response.body.size())
                          .arg(Logger::escaped(response.contentTypeHeader)));
        reply({}, tidyError ? tidyError : parseError);
        return;
    }
    bool success = false;
    QString host;
    QString message;
    for (const XmlNode& node : document.rootElement().children()) {
        if (node.kind() == XmlNode::CommentKind)
            continue;
        if (node.kind() != XmlNode::ElementKind) {
            Logger::error(QStringLiteral("Found unexpected XML element kind:\n%1").arg(int(node.kind())));
            continue;
        }
        // Element names match in any case, so <Status> and <status> are the same. Other elements
        // are ignored, and if one is repeated the last counts.
        const QString name = node.name().toLower();
        if (name == QLatin1String("status"))
            success = node.stringValue().compare(QLatin1String("OK"), Qt::CaseInsensitive) == 0;
        else if (name == QLatin1String("msg"))
            message = node.stringValue();
        else if (name == QLatin1String("host"))
            host = node.stringValue();
    }
    // Without a "msg" text the whole document stands in as the message, so the caller has
    // something to show.
    if (message.isEmpty())
        message = document.xmlString();
    if (message.isEmpty())
        message = QStringLiteral("null");
    // A status other than "OK" only sets "success" to false; it makes no error by itself, and the
    // caller has to look at it.
    withStatus(QVariantMap{{QStringLiteral("success"), success},
                           {QStringLiteral("hostname"), host},
                           {QStringLiteral("message"), message}},
               tidyError);
}

// A configured address keeps its scheme when it is http or https; anything else gets https.
QString schemeOf(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") ? scheme : QStringLiteral("https");
}

// Joins with exactly one slash between: "/v1/" and "/transit/add" give "/v1/transit/add", and an
// empty base gives "/transit/add".
QString appendingPathComponent(QString base, const QString& component)
{
    if (base.isEmpty())
        base = QStringLiteral("/");
    QString tail = component;
    while (tail.startsWith(QLatin1Char('/')))
        tail.remove(0, 1);
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    return base + tail;
}

// The fallback replaces only a setting that is unset or blank; a malformed one is not silently
// exchanged for it. Looking for "://" instead of asking QUrl for a scheme matters for "host:8080",
// where QUrl would take "host" as the scheme.
QUrl configuredURL(const QString& key, const QString& fallback)
{
    const QString setting = Defaults::standard().stringForKey(key).trimmed();
    if (setting.isEmpty())
        return QUrl(fallback);
    // An address written without a scheme is reached over https.
    return QUrl(setting.contains(QLatin1String("://")) ? setting : QStringLiteral("https://") + setting);
}

// The partner's addresses have no default: customer data goes only to a host the operator named.
// An empty URL, with the refusal logged and in *error, while the setting is unset or unusable.
QUrl partnerURL(const QString& key, const QString& what, Error* error)
{
    const QUrl url = configuredURL(key, QString());
    if (url.isValid() && !url.host().isEmpty())
        return url;
    const Error refused(Error::kURLDomain, MRVKLN_Network::kPartnerUnsetCode,
                        QStringLiteral("The %1 is not sent: the setting \"%2\" holds no address of the partner service.")
                            .arg(what, key));
    Logger::error(Logger::escaped(refused.localizedDescription()));
    fail(error, refused);
    return {};
}

DispatchQueue requestQueue()
{
    return DispatchQueue::serial("com.morvikalune.network.request");
}

} // namespace

// Applies to transfers prepared from now on; those already running keep the file they started
// with. An empty path goes back to the system's certificates.
void MRVKLN_Network::setAdditionalTrustedCAFile(const QString& path)
{
    QMutexLocker lock(&s_trustedCAMutex);
    s_additionalTrustedCAFile = path;
}

// Built on first use and then kept for the life of the process, so later changes to its sources do
// not show.
QString MRVKLN_Network::useragent()
{
    static const QString agent = [] {
        utsname name{};
        const QString machine = uname(&name) == 0 ? QString::fromLatin1(name.machine) : QSysInfo::currentCpuArchitecture();
        const QString osVersion = QStringLiteral("Version %1 (Build %2)")
                                      .arg(QSysInfo::productVersion(), QSysInfo::kernelVersion());
        const QString localization = MRVKLN_NSBundle::infoDictionary()
                                         .value(QStringLiteral("CFBundleDevelopmentRegion"), QStringLiteral("en"))
                                         .toString();
        const QString version = QStringLiteral("%1(%2)").arg(MRVKLN_NSBundle::shortVersion(),
                                                            MRVKLN_NSBundle::bundleVersion());
        // Passing all values in one arg() call replaces the markers in a single pass, so a "%1"
        // inside a value is not taken for a marker.
        return QStringLiteral("%1/%2 (%3; macOS %4 ; %5)")
            .arg(QString::fromLocal8Bit(program_invocation_short_name), version, machine, osVersion, localization);
    }();
    return agent;
}

MRVKLN_Network& MRVKLN_Network::dataAPI()
{
    static MRVKLN_Network instance;
    return instance;
}

// The queue is allocated once and deliberately never deleted, so replies arriving while static
// objects are being destroyed at exit still find it.
DispatchQueue MRVKLN_Network::dataSession()
{
    static const DispatchQueue& queue = *new DispatchQueue(DispatchQueue::serial("com.morvikalune.network.session"));
    return queue;
}

// The class name is needed in the call because the parameter groupCode hides the method of that
// name.
void MRVKLN_Network::addUserID(const QString& userIDs, const QString& groupCode, const Reply& reply)
{
    MRVKLN_Network::groupCode(groupCode, userIDs, QStringLiteral("/transit/add"), reply);
}

// The null group code selects the branch of groupCode() that sends the code alone, here as "id"
// because the path contains "search".
void MRVKLN_Network::searchGroupCodeOrUserID(const QString& code, const Reply& reply)
{
    groupCode({}, code, QStringLiteral("/transit/search"), reply);
}

void MRVKLN_Network::makeGroupCodeForUserIDs(const QString& userIDs, const Reply& reply)
{
    groupCode({}, userIDs, QStringLiteral("/transit/create"), reply);
}

// The common path of the three group-code calls: builds a GET from the configured server and
// decodes the answer with readServiceReply.
void MRVKLN_Network::groupCode(const QString& groupCode, const QString& userID, const QString& path, const Reply& reply)
{
    const QUrl base = configuredURL(kServerURLKey, kDefaultServerURL);
    QUrl url;
    // Only scheme, host, port and path are taken over; user info, query or fragment in the setting
    // are dropped.
    url.setScheme(schemeOf(base));
    url.setHost(base.host());
    url.setPort(base.port());
    url.setPath(appendingPathComponent(base.path(), path));
    // Customer codes are data: a "&", "=", "+" or "#" in them must not make items of its own.
    QStringList items;
    const auto addItem = [&items](const QString& name, const QString& value) {
        // The listed characters stay readable, while those that would split the query are encoded:
        // "A&B" goes out as "A%26B" and "a+b" as "a%2Bb".
        items.append(name + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(value, ",;:@!$'()*/?")));
    };
    // Tests for null, not for empty: an empty but non-null group code still sends "code=". Without
    // user IDs, "ids" repeats the group code.
    if (!groupCode.isNull()) {
        addItem(QStringLiteral("code"), groupCode);
        addItem(QStringLiteral("ids"), userID.isNull() ? groupCode : userID);
    } else {
        const QString name = path.contains(QLatin1String("search")) ? QStringLiteral("id") : QStringLiteral("ids");
        // A null user ID is sent as the literal text "<null>", encoded like any other value.
        addItem(name, userID.isNull() ? QStringLiteral("<null>") : userID);
    }
    url.setQuery(items.join(QLatin1Char('&')), QUrl::StrictMode);

    Request request;
    request.url = url;
    request.method = "GET";
    request.timeoutSeconds = kRequestTimeoutSeconds;
    request.headers.emplace_back("User-Agent", useragent().toUtf8());
    request.callbackQueue = requestQueue();
    // The reader calls its reply without testing it, so a missing one is replaced by a function
    // that does nothing; errors are still logged.
    request.completion = [reply](const Response& response) {
        readServiceReply("GET", response, false, reply ? reply : Reply([](const QVariant&, const Error&) {}));
    };
    CurlEngine::instance().submit(std::move(request));
}

void MRVKLN_Network::uploadCustomInfo(const QVariantMap& info, const Reply& reply)
{
    if (info.isEmpty()) {
        // Nothing to send; the caller still hears back once.
        if (reply)
            requestQueue().async([reply] { reply({}, {}); });
        return;
    }
    Error refused;
    const QUrl address = partnerURL(kUploadURLKey, QStringLiteral("custom information"), &refused);
    // Refused before anything is sent. The refusal goes through the queue, so the reply does not
    // run inside the caller's own call.
    if (address.isEmpty()) {
        if (reply)
            requestQueue().async([reply, refused] { reply({}, refused); });
        return;
    }
    QUrl url;
    url.setScheme(schemeOf(address));
    url.setHost(address.host());
    url.setPort(address.port());
    // Unlike the group-code calls, the setting holds the complete path, and nothing is appended to
    // it.
    url.setPath(address.path().isEmpty() ? QStringLiteral("/") : address.path());

    Request request;
    request.url = url;
    request.method = "POST";
    request.body = compactNetworkJSON(info);
    request.timeoutSeconds = kRequestTimeoutSeconds;
    request.headers.emplace_back("Content-Type", "application/json");
    request.headers.emplace_back("User-Agent", useragent().toUtf8());
    request.callbackQueue = requestQueue();
    request.completion = [reply](const Response& response) {
        readServiceReply("POST", response, true, reply ? reply : Reply([](const QVariant&, const Error&) {}));
    };
    CurlEngine::instance().submit(std::move(request));
}

void MRVKLN_Network::sendMultipartForm(const QList<MultipartFormPart>& parts, const QUrl& url, const Reply& reply)
{
    Q_ASSERT(reply);
    MultipartForm form(parts);
    // The body is built before the error is read, so that a part failing while it is written is
    // noticed before posting.
    QByteArray body = form.body();
    if (const Error failed = form.error()) {
        // A part that could not be written would go out empty or not at all: nothing is posted.
        Logger::error(QStringLiteral("Not sending a multipart form to %1: %2")
                          .arg(Logger::escaped(url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo)), Logger::escaped(failed.localizedDescription())));
        if (reply)
            dataSession().async([reply, failed] { reply({}, failed); });
        return;
    }
    Request request;
    request.url = url;
    request.method = "POST";
    request.body = std::move(body);
    request.timeoutSeconds = kMultipartTimeoutSeconds;
    request.headers.emplace_back("User-Agent", useragent().toUtf8());
    request.headers.emplace_back("Accept", "application/json");
    // The boundary must come from the same form object that made the body, or the server could not
    // find the parts.
    request.headers.emplace_back("Content-Type", QStringLiteral("multipart/form-data; boundary=%1").arg(form.boundary()).toUtf8());
    request.callbackQueue = dataSession();
    // Without a reply the form is still posted, and the answer is dropped unread.
    request.completion = [reply](const Response& response) {
        if (reply)
            readMultipartReply(response, reply);
    };
    CurlEngine::instance().submit(std::move(request));
}

void MRVKLN_Network::sendUserData(const QVariantMap& data, const DictionaryReply& reply)
{
    sendContactRecord(kPartnerAPIHostKey, QStringLiteral("/api/userdata"), data, reply);
}

// Email and phone records go to the partner's upload host, which has its own setting; user data
// goes to the API host.
void MRVKLN_Network::sendUserEmail(const QVariantMap& data, const DictionaryReply& reply)
{
    sendContactRecord(kPartnerUploadHostKey, QStringLiteral("/upload/email"), data, reply);
}

void MRVKLN_Network::sendUserPhone(const QVariantMap& data, const DictionaryReply& reply)
{
    sendContactRecord(kPartnerUploadHostKey, QStringLiteral("/upload/text"), data, reply);
}

// Posts one record to the partner as a form with a single XML part, and reduces the answer to a
// dictionary and an error.
void MRVKLN_Network::sendContactRecord(const QString& hostKey, const QString& path, const QVariantMap& data,
                                       const DictionaryReply& reply)
{
    Q_ASSERT(reply);
    Error refused;
    const QUrl base = partnerURL(hostKey, QStringLiteral("contact record for %1").arg(path), &refused);
    if (base.isEmpty()) {
        if (reply)
            dataSession().async([reply, refused] { reply({}, refused); });
        return;
    }
    QUrl url = base;
    url.setPath(appendingPathComponent(base.path(), path));
    const MultipartFormPart part(QStringLiteral("datafile"), QStringLiteral("data"), Uti::kXML, data);
    sendMultipartForm({part}, url, [reply](const QVariant& object, const Error& error) {
        if (!reply)
            return;
        // Covers failed transfers, empty bodies and JSON that is not an object. After an empty
        // body with a 2xx status the caller gets an empty dictionary and no error.
        if (object.typeId() != QMetaType::QVariantMap) {
            reply({}, error);
            return;
        }
        const QVariantMap dictionary = object.toMap();
        if (dictionary.value(QStringLiteral("success")).toBool() && !error) {
            // Reached only when the partner reports success and neither transport, status nor
            // parsing failed.
            reply(dictionary, {});
        } else if (dictionary.value(QStringLiteral("message")).toString()
                   == QLatin1String("user login authentication failure")) {
            // This exact message replaces whatever error came with the reply, and the dictionary
            // is not passed on.
            reply({}, Error(QStringLiteral("com.vantorel.error.athentication"), 3, QStringLiteral("Oops"),
                            QStringLiteral("There is no account associated with this email and password")));
        } else {
            // The error may be unset here although "success" is false or missing, so callers must
            // check the dictionary as well as the error.
            reply(dictionary, error);
        }
    });
}
