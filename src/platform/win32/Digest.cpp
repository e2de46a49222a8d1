/*
 * Computes MD5 digests and Base64 text with the Windows CryptoAPI. Md5Digest passes the bytes
 * through a provider and a hash object that live just for the call, and two scoped classes release
 * them on every return path. The digest comes back as 16 raw bytes, not as hex, so Base64Encode
 * can take it directly. Failures come back as an empty string.
 */
#include "platform/Digest.h"

#include "platform/win32/WindowsHeaders.h"

#include <wincrypt.h>

namespace platform {
namespace {

class ScopedCryptProvider {
 public:
  ScopedCryptProvider() {
    // CRYPT_VERIFYCONTEXT asks for no stored key container, which is enough for hashing.
    if (!CryptAcquireContextW(&provider_, /*szContainer=*/nullptr, /*szProvider=*/nullptr,
                              PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
      provider_ = 0;
    }
  }
  ~ScopedCryptProvider() {
    if (provider_) CryptReleaseContext(provider_, /*dwFlags=*/0);
  }
  ScopedCryptProvider(const ScopedCryptProvider&) = delete;
  ScopedCryptProvider& operator=(const ScopedCryptProvider&) = delete;
  HCRYPTPROV Get() const { return provider_; }

 private:
  HCRYPTPROV provider_ = 0;
};

class ScopedCryptHash {
 public:
  ScopedCryptHash(HCRYPTPROV provider, ALG_ID algorithm) {
    // A null provider skips the creation, so one check of the hash covers both failures.
    if (!provider || !CryptCreateHash(provider, algorithm, /*hKey=*/0, /*dwFlags=*/0, &hash_)) {
      hash_ = 0;
    }
  }
  ~ScopedCryptHash() {
    if (hash_) CryptDestroyHash(hash_);
  }
  ScopedCryptHash(const ScopedCryptHash&) = delete;
  ScopedCryptHash& operator=(const ScopedCryptHash&) = delete;
  HCRYPTHASH Get() const { return hash_; }

 private:
  HCRYPTHASH hash_ = 0;
};

}  // namespace

std::string Md5Digest(const std::string& bytes) {
  ScopedCryptProvider provider;
  // Declared after the provider so that it is destroyed first: the hash must go before its
  // provider is released.
  ScopedCryptHash hash(provider.Get(), CALG_MD5);
  if (!hash.Get()) return std::string();
  if (!CryptHashData(hash.Get(), reinterpret_cast<const BYTE*>(bytes.data()),
                     static_cast<DWORD>(bytes.size()), /*dwFlags=*/0)) {
    return std::string();
  }
  BYTE digest[16];
  DWORD length = sizeof digest;
  if (!CryptGetHashParam(hash.Get(), HP_HASHVAL, digest, &length, /*dwFlags=*/0) ||
      length != sizeof digest) {
    return std::string();
  }
  return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string Base64Encode(const std::string& bytes) {
  // Empty input and a failed conversion look the same to the caller.
  if (bytes.empty()) return std::string();
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  DWORD length = 0;
  const BYTE* data = reinterpret_cast<const BYTE*>(bytes.data());
  DWORD size = static_cast<DWORD>(bytes.size());
  // With no output buffer the call reports the room needed, terminating zero included: 16 bytes
  // give 24 characters, so length is 25 here and 24 after the second call.
  if (!CryptBinaryToStringA(data, size, flags, nullptr, &length)) return std::string();
  std::string out(length, '\0');
  if (!CryptBinaryToStringA(data, size, flags, &out[0], &length)) return std::string();
  out.resize(length);  // the second call reports the length without the terminating zero
  return out;
}

}  // namespace platform
