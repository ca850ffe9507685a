/*
 * Computes OpenSSL digests of byte arrays, compares byte arrays, and renders them as Base64,
 * hexadecimal or a dump with offsets. The digest methods differ only in the algorithm they pass to
 * one shared helper, which hashes the whole input in a single call and turns a failure into a null
 * array. No state is kept between calls.
 */
#include "MRVKLN_NSData.h"

#include "Base64.h"
#include "Logger.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace {

QByteArray digestWith(const EVP_MD* type, const QByteArray& data)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.constData(), size_t(data.size()), md, &length, type, nullptr) != 1) {
        Logger::error(QStringLiteral("MRVKLN_NSData digest %1 failed").arg(QLatin1String(EVP_MD_get0_name(type))));
        return {};
    }
    // md has room for the largest digest and carries no terminator, so the length OpenSSL reported
    // must be passed on: 32 for SHA-256, 20 for SHA-1.
    return QByteArray(reinterpret_cast<const char*>(md), int(length));
}

} // namespace

QByteArray MRVKLN_NSData::digest16(const QByteArray& data) { return digestWith(EVP_md5(), data); }
QByteArray MRVKLN_NSData::digest20(const QByteArray& data) { return digestWith(EVP_sha1(), data); }
QByteArray MRVKLN_NSData::digest28(const QByteArray& data) { return digestWith(EVP_sha224(), data); }
QByteArray MRVKLN_NSData::digest32(const QByteArray& data) { return digestWith(EVP_sha256(), data); }

bool MRVKLN_NSData::isEqualInConstantTime(const QByteArray& data, const QByteArray& other)
{
    // CRYPTO_memcmp reads the same number of bytes from both buffers, so unequal sizes have to
    // leave before it.
    if (data.size() != other.size())
        return false;
    return CRYPTO_memcmp(data.constData(), other.constData(), size_t(data.size())) == 0;
}
QByteArray MRVKLN_NSData::digest48(const QByteArray& data) { return digestWith(EVP_sha384(), data); }
QByteArray MRVKLN_NSData::digest64(const QByteArray& data) { return digestWith(EVP_sha512(), data); }

QString MRVKLN_NSData::encodedBase64(const QByteArray& data)
{
    return Base64::encode(data);
}

QString MRVKLN_NSData::encodedBase16(const QByteArray& data)
{
    if (data.isEmpty())
        return {};
    return QString::fromLatin1(data.toHex().toUpper());
}

QString MRVKLN_NSData::hexDump(const QByteArray& data)
{
    static const char kDigits[] = "0123456789abcdef";
    QByteArray out;
    // A row takes at most 79 bytes while its offset fits 8 digits: 1 + 8 + 2, then 48 + 1 for the
    // columns, then 2 + 16 + 1.
    out.reserve((data.size() / 16 + 1) * 80);
    for (qsizetype row = 0; row < data.size(); row += 16) {
        out += '\n';
        out += QByteArray::number(qulonglong(row), 16).rightJustified(8, '0');
        out += "  ";
        for (int column = 0; column < 16; ++column) {
            const qsizetype at = row + column;
            if (at < data.size()) {
                // Taken as unsigned because a plain char such as 0xE9 may be negative and would
                // then index outside kDigits.
                const auto byte = quint8(data.at(at));
                out += kDigits[byte >> 4];
                out += kDigits[byte & 0xF];
                out += ' ';
            } else {
                // Three blanks, as wide as one byte's column, keep the character part of a short
                // last row aligned.
                out += "   ";
            }
            if (column == 7)
                out += ' ';
        }
        out += " |";
        for (qsizetype at = row; at < qMin(row + 16, data.size()); ++at) {
            const auto byte = quint8(data.at(at));
            out += (byte >= 32 && byte <= 126) ? char(byte) : '.';
        }
        out += '|';
    }
    return QString::fromLatin1(out);
}
