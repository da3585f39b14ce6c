/*
 * Implements the upgrade's two checks on libcrypto's EVP interface. ed25519Verify builds a key
 * from the raw bytes and verifies the whole message in one call, turning every setup or
 * verification failure into false. Sha256 holds one digest context from construction on; add feeds
 * it, and result() finishes it and starts it afresh. Setup failures in Sha256 throw instead of
 * returning.
 */
#include "crypto.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace tvx::upgrade {

namespace {

constexpr int kEd25519KeySize = 32;
constexpr int kEd25519SignatureSize = 64;

void initSha256(EVP_MD_CTX *ctx) {
    if (EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available in the crypto library");
}

} // namespace

bool ed25519Verify(const QByteArray &publicKey, const QByteArray &message,
                   const QByteArray &signature) {
    // Sizes are checked before libcrypto sees the buffers, so a 31-byte key or a 63-byte signature
    // is refused here.
    if (publicKey.size() != kEd25519KeySize || signature.size() != kEd25519SignatureSize)
        return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char *>(publicKey.constData()),
                                    kEd25519KeySize),
        &EVP_PKEY_free);
    if (!key)
        return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Ed25519 hashes internally: no digest is named and the message goes in whole.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    return EVP_DigestVerify(ctx.get(),
                            reinterpret_cast<const unsigned char *>(signature.constData()),
                            static_cast<size_t>(signature.size()),
                            reinterpret_cast<const unsigned char *>(message.constData()),
                            static_cast<size_t>(message.size())) == 1;
}

void Sha256::Free::operator()(evp_md_ctx_st *ctx) const {
    EVP_MD_CTX_free(ctx);
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_)
        throw std::runtime_error("out of memory for a SHA-256 context");
    initSha256(ctx_.get());
}

Sha256::~Sha256() = default;

void Sha256::add(const char *data, qint64 size) {
    EVP_DigestUpdate(ctx_.get(), data, static_cast<size_t>(size));
}

QByteArray Sha256::result() {
    // The buffer has room for the largest digest and is cut to the length written, which is 32 for
    // SHA-256.
    QByteArray digest(EVP_MAX_MD_SIZE, '\0');
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx_.get(), reinterpret_cast<unsigned char *>(digest.data()), &length);
    digest.truncate(static_cast<int>(length));
    // Re-initialising lets the next add start a new digest.
    initSha256(ctx_.get());
    return digest;
}

} // namespace tvx::upgrade
