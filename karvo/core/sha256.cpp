/*
 * Hashes bytes through OpenSSL's EVP interface, either in one call or through a context that the
 * constructor starts, update feeds and finish closes. A failed call or a digest length other than
 * 32 bytes ends in the same Error.
 */
#include "karvo/core/sha256.hpp"

#include <openssl/evp.h>

#include "karvo/core/errors.hpp"

namespace karvo::core {

namespace {

[[noreturn]] void digest_failed() { throw Error("SHA-256 digest failed in OpenSSL"); }

}  // namespace

Sha256Digest sha256(std::string_view bytes) {
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size())
    digest_failed();
  return digest;
}

std::string hex_text(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex(2 * bytes.size(), '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Without the cast a byte above 127 could be negative and index before kHex; 0xAF gives 10 and
    // 15, so "af".
    const auto byte = static_cast<unsigned char>(bytes[i]);
    hex[2 * i] = kHex[byte >> 4];
    hex[2 * i + 1] = kHex[byte & 0xF];
  }
  return hex;
}

std::string hex_text(const Sha256Digest& digest) {
  return hex_text(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

Sha256::Sha256() : md_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
  if (!md_ || EVP_DigestInit_ex(md_.get(), EVP_sha256(), nullptr) != 1) digest_failed();
}

void Sha256::update(std::string_view bytes) {
  if (EVP_DigestUpdate(md_.get(), bytes.data(), bytes.size()) != 1) digest_failed();
  // Counted after OpenSSL has accepted the bytes, so a failed update leaves the size as it was.
  size_ += bytes.size();
}

// Finalising ends the context, so no update or second finish may follow.
Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(md_.get(), digest.data(), &length) != 1 || length != digest.size()) digest_failed();
  return digest;
}

}  // namespace karvo::core
