// The crypto library's functions this program calls, opened at the first one (see lazy_library.h).
#include "lazy_library.h"

// Hidden: these definitions serve this library's own calls and must not stand in for the real library's
// functions in anything else loaded into the process (the network's TLS uses the real ones).
#pragma GCC visibility push(hidden)
#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace {
velmora::LazyLibrary& cryptoLibrary() {
    static velmora::LazyLibrary crypto("libcrypto.so.3");
    return crypto;
}
} // namespace

VELMORA_FORWARD(cryptoLibrary(), int, CRYPTO_memcmp, (const void* a, const void* b, size_t length),
                (a, b, length))
VELMORA_FORWARD(cryptoLibrary(), void, OPENSSL_cleanse, (void* memory, size_t length), (memory, length))
VELMORA_FORWARD(cryptoLibrary(), const EVP_MD*, EVP_sha256, (), ())
VELMORA_FORWARD(cryptoLibrary(), EVP_MD_CTX*, EVP_MD_CTX_new, (), ())
VELMORA_FORWARD(cryptoLibrary(), void, EVP_MD_CTX_free, (EVP_MD_CTX * context), (context))
VELMORA_FORWARD(cryptoLibrary(), int, EVP_DigestInit_ex,
                (EVP_MD_CTX * context, const EVP_MD* type, ENGINE* engine), (context, type, engine))
VELMORA_FORWARD(cryptoLibrary(), int, EVP_DigestUpdate,
                (EVP_MD_CTX * context, const void* data, size_t length), (context, data, length))
VELMORA_FORWARD(cryptoLibrary(), int, EVP_DigestFinal_ex,
                (EVP_MD_CTX * context, unsigned char* digest, unsigned int* size), (context, digest, size))
VELMORA_FORWARD(cryptoLibrary(), EVP_PKEY*, EVP_PKEY_new_raw_public_key,
                (int type, ENGINE* engine, const unsigned char* key, size_t length),
                (type, engine, key, length))
VELMORA_FORWARD(cryptoLibrary(), void, EVP_PKEY_free, (EVP_PKEY * key), (key))
VELMORA_FORWARD(cryptoLibrary(), int, EVP_DigestVerifyInit,
                (EVP_MD_CTX * context, EVP_PKEY_CTX** keyContext, const EVP_MD* type, ENGINE* engine,
                 EVP_PKEY* key),
                (context, keyContext, type, engine, key))
VELMORA_FORWARD(cryptoLibrary(), int, EVP_DigestVerify,
                (EVP_MD_CTX * context, const unsigned char* signature, size_t signatureLength,
                 const unsigned char* data, size_t dataLength),
                (context, signature, signatureLength, data, dataLength))

#pragma GCC visibility pop
