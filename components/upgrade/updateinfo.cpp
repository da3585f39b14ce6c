/*
 * Verifies an update information file and turns it into an UpdateInfo. parseUpdateInfo checks the
 * Ed25519 signature over the leading lines before reading anything. It then splits those lines
 * into unique "name: value" fields and checks each required one. Every refusal goes through
 * refuse(), so callers need only catch UpdateInfoError.
 */
#include "updateinfo.h"

#include "crypto.h"

#include <QHash>
#include <QList>

#include <algorithm>

namespace tvx::upgrade {

namespace {

const QByteArray kFormatLine = "quorilo-update 1";
const QByteArray kSignatureKey = "signature: ";
// Far above any program file of ours, and a bound on what a download may take.
constexpr qint64 kMaxProgramSize = qint64(1) << 30;

[[noreturn]] void refuse(const QString &why) {
    throw UpdateInfoError(why.toStdString());
}

// Each dot-separated part must be a non-negative decimal starting with a digit: "1.10" gives [1,
// 10], while "", "1..2", "+1" or "1.x" are refused.
QList<int> versionParts(const QString &version) {
    QList<int> parts;
    for (const QString &part : version.split(QLatin1Char('.'))) {
        bool ok = false;
        const int n = part.toInt(&ok);
        if (!ok || n < 0 || part.isEmpty() || !part.front().isDigit())
            refuse(QStringLiteral("\"%1\" is no version number").arg(version));
        parts << n;
    }
    return parts;
}

} // namespace

int compareVersions(const QString &a, const QString &b) {
    QList<int> x = versionParts(a);
    QList<int> y = versionParts(b);
    const qsizetype n = std::max(x.size(), y.size());
    x.resize(n, 0);
    y.resize(n, 0);
    // QList compares element by element: after zero padding "1.2" equals "1.2.0", and "1.2" <
    // "1.10" because 2 < 10.
    return x < y ? -1 : (y < x ? 1 : 0);
}

UpdateInfo parseUpdateInfo(const QByteArray &file, const QByteArray &publicKey,
                           const QUrl &infoUrl) {
    // Nothing is read before the signature holds: it covers every byte up to
    // its own line, the last one.
    const qsizetype at = file.lastIndexOf("\n" + kSignatureKey);
    // The key must follow a newline, so the signature line is never the first line, and the file
    // must end in a newline.
    if (at < 0 || !file.endsWith('\n'))
        refuse(QStringLiteral("the update information carries no signature line at its end"));
    // Keeps the newline that ends the last signed line, so the signed bytes are exactly those
    // before the signature line.
    const QByteArray signedPart = file.left(at + 1);
    const QByteArray signature = QByteArray::fromBase64(
        file.mid(at + 1 + kSignatureKey.size()).trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!ed25519Verify(publicKey, signedPart, signature))
        refuse(QStringLiteral("the signature of the update information is not valid"));

    // Drops that final newline so no empty last line appears; an empty line anywhere else fails
    // the "name: value" test below.
    const QList<QByteArray> lines = signedPart.chopped(1).split('\n');
    if (lines.first() != kFormatLine)
        refuse(QStringLiteral("the update information is not in the format \"%1\"")
                   .arg(QString::fromLatin1(kFormatLine)));
    QHash<QByteArray, QString> fields;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(": ");
        // Refuses a line without ": " and one whose name would be empty.
        if (colon <= 0)
            refuse(QStringLiteral("line %1 of the update information is no \"name: value\"")
                       .arg(i + 1));
        const QByteArray key = lines[i].left(colon);
        if (fields.contains(key))
            refuse(QStringLiteral("the update information names \"%1\" twice")
                       .arg(QString::fromUtf8(key)));
        fields.insert(key, QString::fromUtf8(lines[i].mid(colon + 2)));
    }
    for (const char *required : {"version", "platform", "url", "size", "sha256"}) {
        if (!fields.contains(required))
            refuse(QStringLiteral("the update information names no \"%1\"")
                       .arg(QLatin1String(required)));
    }

    UpdateInfo info;
    info.version = fields.value("version");
    // Called only for its check, which throws on a bad version.
    versionParts(info.version);
    info.platform = fields.value("platform");
    if (info.platform.isEmpty())
        refuse(QStringLiteral("the update information names an empty platform"));
    info.url = infoUrl.resolved(QUrl(fields.value("url"), QUrl::StrictMode));
    if (!info.url.isValid() || info.url.scheme() != QLatin1String("https"))
        refuse(QStringLiteral("the program file's address \"%1\" is no https address")
                   .arg(fields.value("url")));
    bool ok = false;
    info.size = fields.value("size").toLongLong(&ok);
    if (!ok || info.size <= 0 || info.size > kMaxProgramSize)
        refuse(QStringLiteral("the program file's size \"%1\" is out of range")
                   .arg(fields.value("size")));
    const QString hex = fields.value("sha256");
    info.sha256 = QByteArray::fromHex(hex.toLatin1());
    // fromHex skips characters that are not hex digits, so such a string decodes short. Encoding
    // back and comparing with the lower-cased text catches that, and upper-case digits still pass.
    if (hex.size() != 64 || info.sha256.toHex() != hex.toLower().toLatin1())
        refuse(QStringLiteral("the SHA-256 digest \"%1\" is not 64 hexadecimal digits").arg(hex));
    return info;
}

} // namespace tvx::upgrade
