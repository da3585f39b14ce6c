#pragma once

#include <QByteArray>

#include <memory>

struct evp_md_ctx_st;

namespace tvx::upgrade {

// The two checks an upgrade rests on, on OpenSSL's libcrypto.

// True when signature is a valid Ed25519 signature of message by the raw
// 32-byte publicKey. Any malformed input is simply not valid.
bool ed25519Verify(const QByteArray &publicKey, const QByteArray &message,
                   const QByteArray &signature);

// SHA-256 of data fed in pieces, as a download arrives.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;

    void add(const char *data, qint64 size);
    // The 32-byte digest; the object starts afresh afterwards.
    QByteArray result();

private:
    struct Free {
        void operator()(evp_md_ctx_st *ctx) const;
    };
    std::unique_ptr<evp_md_ctx_st, Free> ctx_;
};

} // namespace tvx::upgrade
