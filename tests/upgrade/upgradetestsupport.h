#pragma once

#include <QByteArray>
#include <QHash>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTcpServer>
#include <QTemporaryDir>

// What a test of upgrades needs: certificates and signing keys made with the
// openssl command, signed information files, and an HTTPS server on loopback.
namespace tvxtest {

// The platform that the component tests build and sign for.
inline constexpr char kTestPlatform[] = "linux-testcpu-debian12";

// A program file for a "new version": a shell script that answers every
// start, --version included, with this line.
QByteArray scriptAnswering(const QByteArray &line);

// Certificate authorities, server certificates and Ed25519 signing keys in a
// temporary folder of their own.
class TestPki {
public:
    enum Server {
        Trusted,   // by the test CA, for 127.0.0.1
        Untrusted, // by a CA nobody trusts, for 127.0.0.1
        WrongHost, // by the test CA, for another host name
    };
    TestPki();
    bool ok() const { return ok_; }
    QSslCertificate ca() const;
    QList<QSslCertificate> serverChain(Server which) const;
    QSslKey serverKey(Server which) const;
    // The raw public half of the signing key the programs trust.
    QByteArray publicKey() const;
    // The signed information file for program, built for platform and served
    // at url, by the trusted signing key or by another one.
    QByteArray signInfo(const QString &platform, const QString &version, const QString &url,
                        const QString &program, bool trustedKey = true) const;
    // body with the trusted key's signature line after it.
    QByteArray sign(const QByteArray &body) const;
    // A file in the folder.
    QString path(const QString &name) const { return dir_.filePath(name); }

private:
    bool openssl(const QStringList &args);
    QTemporaryDir dir_;
    bool ok_ = false;
};

// A small HTTPS/1.1 server on 127.0.0.1: each path answers with a fixed reply.
class TestHttpsServer : public QTcpServer {
    Q_OBJECT
public:
    struct Reply {
        enum Mode {
            Whole,    // the body with its length
            CutShort, // the length of the body, part of it, then the connection closes
            Stall,    // the length of the body, part of it, then nothing
            NoLength, // the body without a length; its end closes the connection
            Trickle,  // the length of the body, then a byte at a time, never the last one
        };
        Reply(int status = 200, const QByteArray &body = {}, Mode mode = Whole, qint64 part = 0,
              const QByteArray &location = {})
            : status(status), body(body), mode(mode), part(part), location(location) {}
        int status;
        QByteArray body;
        Mode mode;
        qint64 part; // bytes sent by CutShort and Stall
        QByteArray location;
    };

    explicit TestHttpsServer(const TestPki &pki);
    void useCertificate(TestPki::Server which) { server_ = which; }
    void set(const QString &path, const Reply &reply) { replies_.insert(path, reply); }
    void clear();
    // How often a path was asked for.
    int hits(const QString &path) const { return hits_.value(path); }
    QString url(const QString &path) const;

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    const TestPki &pki_;
    TestPki::Server server_ = TestPki::Trusted;
    QHash<QString, Reply> replies_;
    QHash<QString, int> hits_;
};

} // namespace tvxtest
