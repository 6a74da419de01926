// AES-128-CBC with PKCS#7 padding over origin bytes (a segment's body, fed as the transport
// hands it over): arbitrary bytes decrypted in pieces of the input's choosing either fail
// (bad length or padding) exactly when OpenSSL's decryption fails, or give OpenSSL's bytes; and
// the bytes encrypted then decrypted, in any pieces, come back whole.
#include "csm/Cipher.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const uint8_t kKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                          0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
const uint8_t kIv[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// OpenSSL's answer: false when the decryption (its padding check) fails.
bool reference(const std::vector<uint8_t>& in, bool decrypt, std::vector<uint8_t>& out) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  out.assign(in.size() + 32, 0);
  int n = 0, last = 0;
  bool ok = EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, kKey, kIv, decrypt ? 0 : 1) == 1 &&
            EVP_CipherUpdate(ctx, out.data(), &n, in.data(), int(in.size())) == 1 &&
            EVP_CipherFinal_ex(ctx, out.data() + n, &last) == 1;
  EVP_CIPHER_CTX_free(ctx);
  out.resize(ok ? size_t(n + last) : 0);
  return ok;
}

// Ours, the input given in pieces of sizes from `cuts` (cycled); false on any failure.
bool ours(const std::vector<uint8_t>& in, bool decrypt, const uint8_t* cuts, size_t cutCount,
          std::vector<uint8_t>& out) {
  csm_cipher* cipher = nullptr;
  if (csm_cipher_create(0, decrypt ? CSM_CIPHER_DECRYPT : CSM_CIPHER_ENCRYPT, CSM_CIPHER_PKCS7,
                        kKey, sizeof kKey, kIv, sizeof kIv, &cipher) != 0)
    std::abort();
  out.clear();
  bool ok = true;
  size_t at = 0;
  for (size_t k = 0; at < in.size() && ok; ++k) {
    const size_t piece = std::min<size_t>(in.size() - at, cutCount ? cuts[k % cutCount] + 1 : 64);
    size_t need = 0;
    if (csm_cipher_output_size(cipher, false, piece, &need) != 0) std::abort();
    std::vector<uint8_t> buffer(std::max(need, piece));
    std::memcpy(buffer.data(), in.data() + at, piece);
    size_t capacity = buffer.size();
    ok = csm_cipher_update(cipher, buffer.data(), piece, &capacity) == 0;
    if (ok && capacity > buffer.size()) std::abort();
    if (ok) out.insert(out.end(), buffer.begin(), buffer.begin() + long(capacity));
    at += piece;
  }
  if (ok) {
    uint8_t last[32];
    size_t length = sizeof last;
    ok = csm_cipher_final(cipher, last, &length) == 0;
    if (ok && length > sizeof last) std::abort();
    if (ok) out.insert(out.end(), last, last + length);
  }
  csm_cipher_destroy(cipher);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte: how many cut sizes follow; then the cuts, then the bytes.
  if (size == 0) return 0;
  const size_t cutCount = std::min<size_t>(data[0] % 8, size - 1);
  const uint8_t* cuts = data + 1;
  const std::vector<uint8_t> bytes(data + 1 + cutCount, data + size);
  std::vector<uint8_t> want, got;
  const bool referenceOk = reference(bytes, true, want);
  const bool oursOk = ours(bytes, true, cuts, cutCount, got);
  if (referenceOk != oursOk || (oursOk && got != want)) std::abort();
  std::vector<uint8_t> sealed, opened;
  if (!ours(bytes, false, cuts, cutCount, sealed) || !reference(bytes, false, want) ||
      sealed != want || !ours(sealed, true, cuts, cutCount, opened) || opened != bytes)
    std::abort();
  return 0;
}
