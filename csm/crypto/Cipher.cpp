// AES-128-CBC as a stream: whole blocks go to OpenSSL's EVP (its own padding off); held bytes,
// the held-back block of a padded decryption and PKCS#7 are ours.
#include "csm/Cipher.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

struct AesContext {
  int algorithm = 0;
  int direction = 0;
  int flags = 0;
  EVP_CIPHER_CTX* evp = nullptr;
  uint8_t held[CSM_AES_BLOCK] = {};
  size_t held_count = 0;
  uint8_t* scratch = nullptr;  // held bytes followed by the input of one update
  size_t scratch_size = 0;
};

bool padded(const AesContext* c) { return (c->flags & CSM_CIPHER_PKCS7) != 0; }

// The output of an update of n = held + length bytes: whole blocks, less the block a padded
// decryption holds back when n is a whole number of blocks.
size_t update_output(const AesContext* c, size_t length) {
  size_t n = c->held_count + length;
  size_t out = n - n % CSM_AES_BLOCK;
  if (c->direction == CSM_CIPHER_DECRYPT && padded(c) && out == n && out != 0) {
    out -= CSM_AES_BLOCK;
  }
  return out;
}

bool run_blocks(AesContext* c, const uint8_t* in, size_t length, uint8_t* out) {
  if (length == 0) return true;
  int written = 0;
  if (EVP_CipherUpdate(c->evp, out, &written, in, static_cast<int>(length)) != 1) return false;
  return static_cast<size_t>(written) == length;
}

int aes_create(int algorithm, int direction, int flags, const uint8_t* key, size_t key_length,
               const uint8_t* iv, size_t iv_length, void** context) {
  if (key == nullptr || iv == nullptr || key_length != 16 || iv_length != 16) return 1;
  if (direction != CSM_CIPHER_ENCRYPT && direction != CSM_CIPHER_DECRYPT) return 1;
  auto* c = new (std::nothrow) AesContext;
  if (c == nullptr) return 3;
  c->algorithm = algorithm;
  c->direction = direction;
  c->flags = flags;
  c->evp = EVP_CIPHER_CTX_new();
  if (c->evp == nullptr) {
    delete c;
    return 3;
  }
  if (EVP_CipherInit_ex(c->evp, EVP_aes_128_cbc(), nullptr, key, iv,
                        direction == CSM_CIPHER_ENCRYPT ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(c->evp, 0) != 1) {
    EVP_CIPHER_CTX_free(c->evp);
    delete c;
    return 1;
  }
  *context = c;
  return 0;
}

int aes_destroy(void* context) {
  auto* c = static_cast<AesContext*>(context);
  if (c == nullptr) return 2;
  EVP_CIPHER_CTX_free(c->evp);
  std::free(c->scratch);
  delete c;
  return 0;
}

int aes_update(void* context, uint8_t* data, size_t length, size_t* capacity) {
  auto* c = static_cast<AesContext*>(context);
  if (c == nullptr) return 2;
  if (capacity == nullptr || (data == nullptr && length != 0)) return 1;
  size_t out = update_output(c, length);
  if (*capacity < out) {
    *capacity = out;
    return 4;
  }
  size_t n = c->held_count + length;
  if (out == 0) {
    std::memcpy(c->held + c->held_count, data, length);
    c->held_count = n;
    *capacity = 0;
    return 0;
  }
  if (c->scratch_size < n) {
    auto* grown = static_cast<uint8_t*>(std::realloc(c->scratch, n));
    if (grown == nullptr) return 3;
    c->scratch = grown;
    c->scratch_size = n;
  }
  std::memcpy(c->scratch, c->held, c->held_count);
  std::memcpy(c->scratch + c->held_count, data, length);
  if (!run_blocks(c, c->scratch, out, data)) return 1;
  c->held_count = n - out;
  std::memcpy(c->held, c->scratch + out, c->held_count);
  *capacity = out;
  return 0;
}

int aes_output_size(void* context, bool final, size_t length, size_t* size) {
  auto* c = static_cast<AesContext*>(context);
  if (c == nullptr) return 2;
  if (size == nullptr) return 1;
  if (!final) {
    *size = update_output(c, length);
    return 0;
  }
  if (!padded(c)) {
    *size = 0;
    return static_cast<int>(c->held_count);
  }
  if (c->direction == CSM_CIPHER_ENCRYPT) {
    *size = CSM_AES_BLOCK;
    return 0;
  }
  // The held-back block, decrypted on a copy of the context so nothing changes.
  if (c->held_count != CSM_AES_BLOCK) return 1;
  EVP_CIPHER_CTX* copy = EVP_CIPHER_CTX_new();
  if (copy == nullptr) return 3;
  uint8_t plain[CSM_AES_BLOCK];
  int written = 0;
  bool ok = EVP_CIPHER_CTX_copy(copy, c->evp) == 1 &&
            EVP_CipherUpdate(copy, plain, &written, c->held, CSM_AES_BLOCK) == 1 &&
            written == CSM_AES_BLOCK;
  EVP_CIPHER_CTX_free(copy);
  if (!ok) return 1;
  // PKCS#7: the last byte names the padding, and each of that many bytes holds it.
  unsigned pad = plain[CSM_AES_BLOCK - 1];
  if (pad < 1 || pad > CSM_AES_BLOCK) return 1;
  for (size_t i = CSM_AES_BLOCK - pad; i < CSM_AES_BLOCK; ++i)
    if (plain[i] != pad) return 1;
  *size = CSM_AES_BLOCK - pad;
  return 0;
}

int aes_final(void* context, uint8_t* buffer, size_t* length) {
  auto* c = static_cast<AesContext*>(context);
  if (c == nullptr) return 2;
  if (length == nullptr) return 1;
  size_t need = 0;
  int r = aes_output_size(c, true, 0, &need);
  if (!padded(c)) {
    *length = 0;
    return r;  // the bytes still held: 0 when the input was whole blocks
  }
  if (r != 0) return r;
  if (*length == 0) {
    *length = need;
    return 0;
  }
  if (buffer == nullptr || *length < need) {
    *length = need;
    return 4;
  }
  uint8_t block[CSM_AES_BLOCK];
  if (c->direction == CSM_CIPHER_ENCRYPT) {
    std::memcpy(block, c->held, c->held_count);
    std::memset(block + c->held_count, static_cast<int>(CSM_AES_BLOCK - c->held_count),
                CSM_AES_BLOCK - c->held_count);
    if (!run_blocks(c, block, CSM_AES_BLOCK, buffer)) return 1;
  } else {
    if (!run_blocks(c, c->held, CSM_AES_BLOCK, block)) return 1;
    std::memcpy(buffer, block, need);
  }
  c->held_count = 0;
  *length = need;
  return 0;
}

int aes_set_iv(void* context, const uint8_t* iv, size_t iv_length) {
  auto* c = static_cast<AesContext*>(context);
  if (c == nullptr) return 2;
  if (iv == nullptr || iv_length != 16) return 1;
  if (EVP_CipherInit_ex(c->evp, nullptr, nullptr, nullptr, iv, -1) != 1) return 1;
  c->held_count = 0;
  return 0;
}

}  // namespace

int csm_cipher_create(int algorithm, int direction, int flags, const uint8_t* key,
                      size_t key_length, const uint8_t* iv, size_t iv_length, csm_cipher** out) {
  if (out == nullptr) return 2;
  auto* table = new (std::nothrow) csm_cipher_ops{};
  if (table == nullptr) return 3;
  // The one provider: AES-128-CBC.
  table->create = aes_create;
  table->destroy = aes_destroy;
  table->update = aes_update;
  table->output_size = aes_output_size;
  table->final = aes_final;
  table->set_iv = aes_set_iv;
  int r =
      table->create(algorithm, direction, flags, key, key_length, iv, iv_length, &table->context);
  if (r != 0) {
    delete table;
    return r;
  }
  *out = table;
  return 0;
}

int csm_cipher_destroy(csm_cipher* cipher) {
  if (cipher == nullptr) return 2;
  int r = cipher->destroy(cipher->context);
  delete cipher;
  return r;
}

int csm_cipher_update(csm_cipher* cipher, uint8_t* data, size_t length, size_t* capacity) {
  return cipher == nullptr ? 2 : cipher->update(cipher->context, data, length, capacity);
}

int csm_cipher_final(csm_cipher* cipher, uint8_t* buffer, size_t* length) {
  return cipher == nullptr ? 2 : cipher->final(cipher->context, buffer, length);
}

int csm_cipher_output_size(csm_cipher* cipher, bool final, size_t length, size_t* size) {
  return cipher == nullptr ? 2 : cipher->output_size(cipher->context, final, length, size);
}

int csm_cipher_set_iv(csm_cipher* cipher, const uint8_t* iv, size_t iv_length) {
  return cipher == nullptr ? 2 : cipher->set_iv(cipher->context, iv, iv_length);
}
