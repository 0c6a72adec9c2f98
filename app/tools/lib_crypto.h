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

    // The functions, or nullptr with why in *error; loaded once.
    static const LibCrypto* load(QString* error)
    {
        static const auto loaded = [] {
#ifdef Q_OS_WIN
            CLibrary library(QStringLiteral("libcrypto-%1-x64").arg(OPENSSL_VERSION_MAJOR), QString());
#else
            CLibrary library(QStringLiteral("crypto"), QString::number(OPENSSL_VERSION_MAJOR));
#endif
            LibCrypto api;
            const bool ok =
                           library.resolve(api.EVP_CIPHER_CTX_new, "EVP_CIPHER_CTX_new") &&
                           library.resolve(api.EVP_CIPHER_CTX_free, "EVP_CIPHER_CTX_free") &&
                           library.resolve(api.EVP_CIPHER_CTX_set_padding, "EVP_CIPHER_CTX_set_padding") &&
                           library.resolve(api.EVP_DecryptInit_ex, "EVP_DecryptInit_ex") &&
                           library.resolve(api.EVP_DecryptUpdate, "EVP_DecryptUpdate") &&
                           library.resolve(api.EVP_EncryptInit_ex, "EVP_EncryptInit_ex") &&
                           library.resolve(api.EVP_EncryptUpdate, "EVP_EncryptUpdate") &&
                           library.resolve(api.EVP_aes_128_ecb, "EVP_aes_128_ecb") &&
                           library.resolve(api.EVP_Digest, "EVP_Digest") &&
                           library.resolve(api.EVP_md5, "EVP_md5");
            return std::pair{api, ok ? QString() : library.error()};
        }();
        if (!loaded.second.isEmpty()) {
            if (error)
                *error = loaded.second;
            return nullptr;
        }
        return &loaded.first;
    }
};
