/*
 * Creates and checks PBKDF2-HMAC-SHA256 password hashes with OpenSSL. make() draws a random
 * 16-byte salt, derives a 32-byte digest with the object's iteration count, and joins the scheme,
 * count, salt and digest with '$', the last two in base64. matches() parses such a value, derives
 * again with the stored salt and count, and compares the digests in constant time. matches() and
 * isHash() are static because the stored value carries its own count.
 */
#include "service/store/PasswordHash.h"

#include <QByteArray>
#include <QStringList>

#include <algorithm>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <optional>

namespace {

const QString kScheme = QStringLiteral("pbkdf2-sha256");
constexpr int kSaltBytes = 16;
constexpr int kDigestBytes = 32;

QByteArray derive(const QString &password, const QByteArray &salt, int iterations)
{
    const QByteArray secret = password.toUtf8();
    // The output size fixes the derived length at 32 bytes; an OpenSSL failure returns an empty
    // array, which callers treat as failure.
    QByteArray out(kDigestBytes, Qt::Uninitialized);
    if (PKCS5_PBKDF2_HMAC(secret.constData(), int(secret.size()),
                          reinterpret_cast<const unsigned char *>(salt.constData()), int(salt.size()),
                          iterations, EVP_sha256(), int(out.size()),
                          reinterpret_cast<unsigned char *>(out.data())) != 1)
        return {};
    return out;
}

struct Parsed {
    int iterations = 0;
    QByteArray salt;
    QByteArray digest;
};

std::optional<Parsed> parse(const QString &stored)
{
    // A valid value splits into exactly four parts, the first being the scheme name.
    const QStringList parts = stored.split(QLatin1Char('$'));
    if (parts.size() != 4 || parts[0] != kScheme)
        return std::nullopt;
    Parsed p;
    bool ok = false;
    p.iterations = parts[1].toInt(&ok);
    const auto salt =
        QByteArray::fromBase64Encoding(parts[2].toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    const auto digest =
        QByteArray::fromBase64Encoding(parts[3].toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Rejects a count that is no number or is below 1, invalid base64, an empty salt, or a digest
    // that is not 32 bytes.
    if (!ok || p.iterations < 1 || !salt || salt.decoded.isEmpty() || !digest ||
        digest.decoded.size() != kDigestBytes)
        return std::nullopt;
    p.salt = salt.decoded;
    p.digest = digest.decoded;
    return p;
}

} // namespace

// A count below 1 is raised to 1, so PasswordHash(0) derives with one iteration.
PasswordHash::PasswordHash(int iterations) : rounds(std::max(iterations, 1))
{
}

QString PasswordHash::make(const QString &password) const
{
    QByteArray salt(kSaltBytes, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(salt.data()), int(salt.size())) != 1)
        return {};
    const QByteArray digest = derive(password, salt, rounds);
    if (digest.isEmpty())
        return {};
    return QStringList{kScheme, QString::number(rounds), QString::fromLatin1(salt.toBase64()),
                       QString::fromLatin1(digest.toBase64())}
        .join(QLatin1Char('$'));
}

bool PasswordHash::matches(const QString &stored, const QString &password)
{
    const std::optional<Parsed> p = parse(stored);
    if (!p)
        return false;
    const QByteArray digest = derive(password, p->salt, p->iterations);
    // The size check comes first because CRYPTO_memcmp compares only the length it is given; a
    // failed derive gives an empty array, size 0, which never matches 32.
    return digest.size() == p->digest.size() &&
           CRYPTO_memcmp(digest.constData(), p->digest.constData(), size_t(digest.size())) == 0;
}

void PasswordHash::waste(const QString &password) const
{
    // The digest is thrown away: only the time the derivation takes matters, with the same count
    // as a real check.
    derive(password, QByteArray(kSaltBytes, '\0'), rounds);
}

bool PasswordHash::isHash(const QString &stored)
{
    return parse(stored).has_value();
}
