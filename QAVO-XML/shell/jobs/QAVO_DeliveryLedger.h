#pragma once

#include "Error.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

// What the processor has delivered of one job, kept inside the job's bundle: one small record per
// delivery (one output run to one destination: a print job with all its copies, a written file),
// written and synced right after the delivery was accepted and before the next one starts. A job
// processed again (the processor was killed, or the operator put the job back from Jobs/Failed)
// skips what its records say was delivered, so nothing is printed or written twice.
//
// A ledger names a part of the job: the package entry, the output and the run within it
// (scoped()); the destination is the index among the output's destinations. A default ledger keeps
// nothing (a job without a bundle) and every delivery is due.
class QAVO_DeliveryLedger
{
public:
    static const QString kFolderName;   // ".qavo-deliveries", inside the bundle

    QAVO_DeliveryLedger() = default;
    // The ledger of a job bundle; an inactive ledger for an empty or non-local URL.
    static QAVO_DeliveryLedger forBundle(const QUrl& bundle);

    bool isActive() const { return !m_folder.isEmpty(); }
    // The ledger of a part of this one (parts are joined with "-").
    QAVO_DeliveryLedger scoped(const QString& part) const;
    QString scope() const { return m_scope; }

    // Whether the delivery to the destination was recorded (false for an inactive ledger).
    bool wasDelivered(qsizetype destination) const;
    // Records the delivery, synced to the disk; `what` is kept for whoever reads the record. False,
    // with the error, when the record could not be written (the delivery itself stands).
    bool recordDelivered(qsizetype destination, const QString& what, Error* error = nullptr) const;

    // True when the delivery `what` to the destination was made before; the log says it is skipped.
    // A print whose intent was noted but whose delivery was not (the processor ended in between)
    // counts as made when the printing system holds a job of its name, in any state: the delivery
    // is noted then, and nothing is sent twice.
    bool skips(qsizetype destination, const QString& what) const;

    // The name a print to the destination carries at the printing system: the same for every run of
    // the job, so that a relaunch can ask for it (the bundle's name, the scope and the destination).
    QString printJobName(qsizetype destination) const;
    // Notes, synced, that a print of that name is about to be sent; false, with the error, when the
    // note could not be written.
    bool recordIntent(qsizetype destination, const QString& jobName, Error* error = nullptr) const;
    // The job name of a noted intent, empty when none was noted.
    QString intent(qsizetype destination) const;
    // How a relaunch asks the printing system for a job by name (true: it has one, in any state;
    // nothing: it could not be asked). The printers' own lookup unless tests set another.
    using PrintLookup = std::function<std::optional<bool>(const QString& jobName)>;
    static void setPrintLookup(PrintLookup lookup);
    // The reply that notes a successful delivery before it passes the answer on (the reply itself
    // for an inactive ledger); a record that cannot be written is logged.
    using Reply = std::function<void(bool success, const Error& error)>;
    Reply noting(qsizetype destination, const QString& what, Reply reply) const;

    // The record names of a bundle, sorted.
    static QStringList records(const QUrl& bundle);
    // Forgets every record of the bundle (its job was filed as completed); false, with the error,
    // when they could not all be removed.
    static bool clear(const QUrl& bundle, Error* error = nullptr);

private:
    QString recordName(qsizetype destination) const;
    QString intentName(qsizetype destination) const;

    QString m_folder;   // the records' folder inside the bundle
    QString m_scope;
};
