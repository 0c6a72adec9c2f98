#pragma once
// The OpenSSL functions of the firmware packages (MD5, AES-128) and of the pack files'
// hash (SHA-256), from libcrypto loaded the first time one is read or written: linked,
// libcrypto was loaded and bound at every start. Header only, as CLibrary.
#include <utility>

#include <openssl/evp.h>

#include "tools/c_library.h"

#define QUORVANE_CRYPTO_FUNCTIONS(X)                                                      \
    X(EVP_CIPHER_CTX_new) X(EVP_CIPHER_CTX_free) X(EVP_CIPHER_CTX_set_padding)            \
    X(EVP_DecryptInit_ex) X(EVP_DecryptUpdate) X(EVP_EncryptInit_ex) X(EVP_EncryptUpdate) \
    X(EVP_aes_128_ecb) X(EVP_Digest) X(EVP_md5) X(EVP_sha256)

struct LibCrypto {
    QUORVANE_C_LIBRARY_TABLE(QUORVANE_CRYPTO_FUNCTIONS)

    // The functions, or nullptr with why in *error.
    static const LibCrypto* load(QString* error)
    {
#ifdef Q_OS_WIN
        return CLibrary::loadOnce<LibCrypto>(QStringLiteral("libcrypto-%1-x64").arg(OPENSSL_VERSION_MAJOR), QString(), error);
#else
        return CLibrary::loadOnce<LibCrypto>(QStringLiteral("crypto"), QString::number(OPENSSL_VERSION_MAJOR), error);
#endif
    }
};
