/*
 * Builds the keys, certificates and HTTPS server that the upgrade tests run against. TestPki
 * creates every file once in its constructor by running the openssl command in its own temporary
 * folder, and its getters read those files back by name, so ok() should be checked before anything
 * else is used. TestHttpsServer borrows a TestPki to pick a certificate for each connection and
 * answers each request from a table of canned replies keyed by path. Because the server runs on
 * the caller's event loop, a test must keep that loop turning while a client talks to it.
 */
#include "upgradetestsupport.h"

#include <QFile>
#include <QProcess>
#include <QSslSocket>
#include <QTemporaryFile>
#include <QTest>
#include <QTimer>

namespace tvxtest {

namespace {

// Slow enough that a download of a few dozen bytes outlasts any test's deadline.
constexpr int kTrickleIntervalMs = 200;

// Gives an empty array when the file cannot be opened.
QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Maps a server choice to the base name of its .pem and .key files in the folder.
const char *serverName(TestPki::Server which) {
    switch (which) {
    case TestPki::Trusted:
        return "trusted";
    case TestPki::Untrusted:
        return "untrusted";
    case TestPki::WrongHost:
        return "wronghost";
    }
    return "";
}

} // namespace

QByteArray scriptAnswering(const QByteArray &line) {
    return "#!/bin/sh\necho '" + line + "'\n";
}

// Runs in the temporary folder, so the relative file names in args are created there; after 60
// seconds, or on a nonzero exit, it warns with openssl's error output and returns false.
bool TestPki::openssl(const QStringList &args) {
    QProcess p;
    p.setWorkingDirectory(dir_.path());
    p.start(QStringLiteral("openssl"), args);
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        qWarning("openssl %s failed: %s", qPrintable(args.join(' ')),
                 p.readAllStandardError().constData());
        return false;
    }
    return true;
}

// All certificates use P-256 keys without a passphrase and are valid for two days.
TestPki::TestPki() {
    const QStringList ec = {"-newkey", "ec",    "-pkeyopt", "ec_paramgen_curve:prime256v1",
                            "-nodes",  "-days", "2"};
    const auto makeCa = [&](const QString &name) {
        return openssl(QStringList{"req", "-x509"} + ec +
                       QStringList{"-keyout", name + ".key", "-out", name + ".pem", "-subj",
                                   "/CN=" + name, "-addext", "basicConstraints=critical,CA:TRUE",
                                   "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    };
    // Issues a certificate for altName that the named CA signs, and that cannot itself sign
    // others.
    const auto makeServer = [&](const QString &name, const QString &ca, const QString &altName) {
        return openssl(QStringList{"req", "-x509"} + ec +
                       QStringList{"-keyout", name + ".key", "-out", name + ".pem", "-subj",
                                   "/CN=" + name, "-CA", ca + ".pem", "-CAkey", ca + ".key",
                                   "-addext", "subjectAltName=" + altName, "-addext",
                                   "basicConstraints=critical,CA:FALSE"});
    };
    // The && chain stops at the first failed step, so ok_ is true only if every file was made;
    // untrusted differs from trusted only in its CA, and wronghost only in its name, which does
    // not match 127.0.0.1.
    ok_ = dir_.isValid() && makeCa("ca") && makeCa("otherca") &&
          makeServer("trusted", "ca", "IP:127.0.0.1") &&
          makeServer("untrusted", "otherca", "IP:127.0.0.1") &&
          makeServer("wronghost", "ca", "DNS:update.example") &&
          openssl({"genpkey", "-algorithm", "ed25519", "-out", "signing.pem"}) &&
          openssl({"genpkey", "-algorithm", "ed25519", "-out", "othersigning.pem"}) &&
          openssl({"pkey", "-in", "signing.pem", "-pubout", "-outform", "DER", "-out",
                   "signing.pub.der"});
}

QSslCertificate TestPki::ca() const {
    return QSslCertificate(readAll(path("ca.pem")));
}

QList<QSslCertificate> TestPki::serverChain(Server which) const {
    return {QSslCertificate(readAll(path(QLatin1String(serverName(which)) + ".pem")))};
}

QSslKey TestPki::serverKey(Server which) const {
    return QSslKey(readAll(path(QLatin1String(serverName(which)) + ".key")), QSsl::Ec);
}

QByteArray TestPki::publicKey() const {
    // The DER form ends with the 32 bytes of the key itself.
    return readAll(path("signing.pub.der")).right(32);
}

// The script's location comes from the TVX_SOURCE_DIR environment variable; a failure is only
// logged, and whatever the script printed is still returned.
QByteArray TestPki::signInfo(const QString &platform, const QString &version, const QString &url,
                             const QString &program, bool trustedKey) const {
    QProcess p;
    p.start(
        qEnvironmentVariable("TVX_SOURCE_DIR") + "/scripts/sign-update-info",
        {path(trustedKey ? "signing.pem" : "othersigning.pem"), platform, version, url, program});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        qWarning("sign-update-info failed: %s", p.readAllStandardError().constData());
    return p.readAllStandardOutput();
}

// openssl signs a file, not a string, so the body goes first to a temporary file in the folder;
// -rawin signs the bytes themselves, as Ed25519 requires.
QByteArray TestPki::sign(const QByteArray &body) const {
    QTemporaryFile in(dir_.filePath("body-XXXXXX"));
    if (!in.open() || in.write(body) != body.size() || !in.flush()) {
        qWarning("cannot write %s", qPrintable(in.fileName()));
        return {};
    }
    QProcess p;
    p.start(QStringLiteral("openssl"),
            {"pkeyutl", "-sign", "-inkey", path("signing.pem"), "-rawin", "-in", in.fileName()});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        qWarning("openssl pkeyutl failed: %s", p.readAllStandardError().constData());
        return {};
    }
    // Returns an empty array on any failure; otherwise the "signature: " line is the marker that
    // the tests search for to cut off a signature.
    return body + "signature: " + p.readAllStandardOutput().toBase64() + "\n";
}

TestHttpsServer::TestHttpsServer(const TestPki &pki) : pki_(pki) {
    // No port is given, so the system picks a free one, which url() reads back.
    listen(QHostAddress::LocalHost);
}

void TestHttpsServer::clear() {
    replies_.clear();
    hits_.clear();
    // Also goes back to the trusted certificate, so one test's certificate choice does not carry
    // into the next.
    server_ = TestPki::Trusted;
}

QString TestHttpsServer::url(const QString &path) const {
    return QStringLiteral("https://127.0.0.1:%1%2").arg(serverPort()).arg(path);
}

void TestHttpsServer::incomingConnection(qintptr descriptor) {
    auto *socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    // The certificate is read when a connection arrives, so useCertificate affects only later
    // connections.
    socket->setLocalCertificateChain(pki_.serverChain(server_));
    socket->setPrivateKey(pki_.serverKey(server_));
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    // A client that refuses the certificate ends the handshake; nothing to answer.
    connect(socket, &QSslSocket::errorOccurred, socket, &QObject::deleteLater);
    // A request may arrive in several pieces, so they pile up in a socket property until the blank
    // line that ends the headers; any body is ignored.
    connect(socket, &QSslSocket::readyRead, this, [this, socket] {
        // Any bytes after the one answer are ignored.
        if (socket->property("answered").toBool())
            return;
        QByteArray request = socket->property("request").toByteArray() + socket->readAll();
        socket->setProperty("request", request);
        if (!request.contains("\r\n\r\n"))
            return;
        socket->setProperty("answered", true);
        // The path is the second word of the request line: "GET /aa.htm HTTP/1.1" gives "/aa.htm".
        const QString path = QString::fromLatin1(request.split(' ').value(1));
        // Counted before the lookup, so paths with no reply are counted too.
        ++hits_[path];
        const Reply reply = replies_.value(path, Reply{404, "not found"});
        // One request per connection keeps the server small.
        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " " +
                          (reply.status < 300   ? "OK"
                           : reply.status < 400 ? "Found"
                                                : "Not Found") +
                          "\r\nConnection: close\r\n";
        if (!reply.location.isEmpty())
            head += "Location: " + reply.location + "\r\n";
        // Without a length, the client can find the end of the body only when the connection
        // closes.
        if (reply.mode != Reply::NoLength)
            head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
        socket->write(head + "\r\n");
        switch (reply.mode) {
        case Reply::Whole:
        case Reply::NoLength:
            socket->write(reply.body);
            socket->disconnectFromHost();
            break;
        case Reply::CutShort:
            socket->write(reply.body.left(reply.part));
            socket->disconnectFromHost();
            break;
        // The connection stays open, so the client waits until its own timeout.
        case Reply::Stall:
            socket->write(reply.body.left(reply.part));
            break;
        case Reply::Trickle: {
            // The timer belongs to the socket and goes away with it; for a body of 5 bytes, ticks
            // send bytes 0 to 3, and later ticks send nothing.
            auto *trickle = new QTimer(socket);
            connect(trickle, &QTimer::timeout, socket,
                    [socket, body = reply.body, sent = qsizetype(0)]() mutable {
                        if (sent < body.size() - 1)
                            socket->write(body.mid(sent++, 1));
                    });
            trickle->start(kTrickleIntervalMs);
            break;
        }
        }
    });
    // Started only after the handlers are connected, so handshake errors reach errorOccurred.
    socket->startServerEncryption();
}

} // namespace tvxtest
