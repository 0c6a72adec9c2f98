#pragma once
// The OpenSSL functions of the firmware packages (MD5, AES-128), from libcrypto loaded the
// first time a package is read or written: linked, libcrypto was loaded and bound at every
// start. Header only, as CLibrary.
#include <utility>

#include <openssl/evp.h>

#include "tools/c_library.h"

struct LibCrypto {
    decltype(::EVP_CIPHER_CTX_new)* EVP_CIPHER_CTX_new = nullptr;
    decltype(::EVP_CIPHER_CTX_free)* EVP_CIPHER_CTX_free = nullptr;
    decltype(::EVP_CIPHER_CTX_set_padding)* EVP_CIPHER_CTX_set_padding = nullptr;
    decltype(::EVP_DecryptInit_ex)* EVP_DecryptInit_ex = nullptr;
    decltype(::EVP_DecryptUpdate)* EVP_DecryptUpdate = nullptr;
    decltype(::EVP_EncryptInit_ex)* EVP_EncryptInit_ex = nullptr;
    decltype(::EVP_EncryptUpdate)* EVP_EncryptUpdate = nullptr;
    decltype(::EVP_aes_128_ecb)* EVP_aes_128_ecb = nullptr;
    decltype(::EVP_Digest)* EVP_Digest = nullptr;
    decltype(::EVP_md5)* EVP_md5 = nullptr;

    // The functions, or nullptr with why in *error.
    static const LibCrypto* load(QString* error)
    {
#ifdef Q_OS_WIN
        return CLibrary::loadOnce<LibCrypto>(QStringLiteral("libcrypto-%1-x64").arg(OPENSSL_VERSION_MAJOR), QString(), error);
#else
        return CLibrary::loadOnce<LibCrypto>(QStringLiteral("crypto"), QString::number(OPENSSL_VERSION_MAJOR), error);
#endif
    }

    bool resolveIn(CLibrary& library)
    {
        return
            library.resolve(EVP_CIPHER_CTX_new, "EVP_CIPHER_CTX_new") &&
            library.resolve(EVP_CIPHER_CTX_free, "EVP_CIPHER_CTX_free") &&
            library.resolve(EVP_CIPHER_CTX_set_padding, "EVP_CIPHER_CTX_set_padding") &&
            library.resolve(EVP_DecryptInit_ex, "EVP_DecryptInit_ex") &&
            library.resolve(EVP_DecryptUpdate, "EVP_DecryptUpdate") &&
            library.resolve(EVP_EncryptInit_ex, "EVP_EncryptInit_ex") &&
            library.resolve(EVP_EncryptUpdate, "EVP_EncryptUpdate") &&
            library.resolve(EVP_aes_128_ecb, "EVP_aes_128_ecb") &&
            library.resolve(EVP_Digest, "EVP_Digest") &&
            library.resolve(EVP_md5, "EVP_md5");
    }
};
