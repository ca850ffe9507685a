#pragma once

#include "Error.h"

#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <functional>

// The customer of an order as the point of sale needs it. The registration information writes
// these values (the "varCustomerInfo_" user defaults) and the image browser knows the code, e-mail
// and phone; whatever has no source yet is set here by the caller.
struct QAVO_POSCustomer
{
    QString code;
    QString name;
    QString email;
    QString phone;
    bool hasFastPass = false;
    QString promoCode;
    double prepaid = 0;    // currency units
    double discount = 0;   // currency units
};

// The order the cart hands a point-of-sale backend.
class QAVO_POSOrderContext
{
public:
    // The order file just written; empty when writing failed.
    QUrl orderFileURL() const { return m_orderFileURL; }
    void setOrderFileURL(const QUrl& url) { m_orderFileURL = url; }
    // The customer code of the order; may be empty.
    QString photocode() const { return m_customer.code; }
    void setPhotocode(const QString& code) { m_customer.code = code; }
    // One "sku,qty,file,unit,item" tuple per cart job, in cart order.
    QStringList itemTuples() const { return m_itemTuples; }
    void setItemTuples(const QStringList& tuples) { m_itemTuples = tuples; }
    // "name,email," (commas inside replaced by blanks); empty when the customer has neither.
    QString customerTuple() const;

    QAVO_POSCustomer customer() const { return m_customer; }
    void setCustomer(const QAVO_POSCustomer& customer) { m_customer = customer; }
    void setCustomerName(const QString& name) { m_customer.name = name; }
    void setCustomerEmail(const QString& email) { m_customer.email = email; }
    void setCustomerPhone(const QString& phone) { m_customer.phone = phone; }
    void setHasFastPass(bool fastPass) { m_customer.hasFastPass = fastPass; }
    void setPromoCode(const QString& promoCode) { m_customer.promoCode = promoCode; }
    void setPrepaid(double prepaid) { m_customer.prepaid = prepaid; }
    void setDiscount(double discount) { m_customer.discount = discount; }

private:
    QUrl m_orderFileURL;
    QStringList m_itemTuples;
    QAVO_POSCustomer m_customer;
};

// What every point-of-sale backend offers. A backend holds at most one session handler and calls
// it on the main thread; after kind Cancelled or Released the cart ends the session.
class QAVO_POSBackend
{
public:
    enum Kind : quint64 { Started = 0, Cancelled = 1, Released = 2 };
    static const QString kFinalItemsKey;   // "finalItems"
    using Handler = std::function<void(quint64 kind, const QVariantMap& info)>;

    virtual ~QAVO_POSBackend() = default;
    // True when the order went out and the handler will be called later; false with *error set.
    virtual bool beginSessionWithOrder(const QAVO_POSOrderContext& order, Handler handler, Error* error) = 0;
    // Forgets the handler and the session; safe without one.
    virtual void endSession() = 0;
    virtual QString displayName() const = 0;
};
