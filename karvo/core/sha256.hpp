// SHA-256 through OpenSSL: of bytes at once, or of bytes fed a chunk at a time together with
// their size, as the digest's 32 bytes or its lower-case hexadecimal text; and the one
// hexadecimal encoder of bytes. core::Error when OpenSSL fails.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace karvo::core {

using Sha256Digest = std::array<unsigned char, 32>;

Sha256Digest sha256(std::string_view bytes);
// Bytes as two lower-case hexadecimal characters each.
std::string hex_text(std::string_view bytes);
// The digest as 64 lower-case hexadecimal characters.
std::string hex_text(const Sha256Digest& digest);

// The size and digest of bytes fed a chunk at a time (any split gives the same result);
// `finish` or `hex` once, at the end.
class Sha256 {
 public:
  Sha256();
  void update(std::string_view bytes);
  // The bytes fed so far.
  std::uintmax_t size() const { return size_; }
  Sha256Digest finish();
  std::string hex() { return hex_text(finish()); }

 private:
  std::unique_ptr<evp_md_ctx_st, void (*)(evp_md_ctx_st*)> md_;
  std::uintmax_t size_ = 0;
};

}  // namespace karvo::core
