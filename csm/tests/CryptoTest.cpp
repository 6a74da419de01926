// The streaming cipher against OpenSSL's own padded AES-128-CBC in one call, and SHA-1
// against OpenSSL's SHA1.

#include "csm/Cipher.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

const uint8_t kKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                          0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
const uint8_t kIv[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

std::vector<uint8_t> openssl_cbc(const std::vector<uint8_t>& in, bool encrypt, bool pad) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, kKey, kIv, encrypt ? 1 : 0);
  EVP_CIPHER_CTX_set_padding(ctx, pad ? 1 : 0);
  std::vector<uint8_t> out(in.size() + 32);
  int n = 0, m = 0;
  EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
  EVP_CipherFinal_ex(ctx, out.data() + n, &m);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(n + m);
  return out;
}

// Runs our cipher over `in` cut into the given slice lengths, then final.
std::vector<uint8_t> ours(const std::vector<uint8_t>& in, int direction, int flags,
                          const std::vector<size_t>& slices, int* final_result = nullptr) {
  csm_cipher* c = nullptr;
  EXPECT_EQ(csm_cipher_create(0, direction, flags, kKey, 16, kIv, 16, &c), 0);
  std::vector<uint8_t> out;
  size_t at = 0;
  for (size_t s : slices) {
    std::vector<uint8_t> buffer(in.begin() + at, in.begin() + at + s);
    buffer.resize(s + 32);
    size_t capacity = buffer.size();
    EXPECT_EQ(csm_cipher_update(c, buffer.data(), s, &capacity), 0);
    out.insert(out.end(), buffer.begin(), buffer.begin() + capacity);
    at += s;
  }
  uint8_t last[16];
  size_t length = sizeof last;
  int r = csm_cipher_final(c, last, &length);
  if (final_result) *final_result = r;
  if (r == 0) out.insert(out.end(), last, last + length);
  EXPECT_EQ(csm_cipher_destroy(c), 0);
  return out;
}

std::vector<size_t> random_slices(size_t total, std::mt19937& rng) {
  std::vector<size_t> s;
  while (total > 0) {
    size_t n = std::min<size_t>(total, rng() % 40);
    s.push_back(n);
    total -= n;
  }
  return s;
}

}  // namespace

TEST(Cipher, MatchesOpenSslAtEverySlicingWithAndWithoutPadding) {
  std::mt19937 rng(7);
  for (size_t size : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 100u, 4096u, 4099u}) {
    std::vector<uint8_t> plain(size);
    for (auto& b : plain) b = uint8_t(rng());
    for (int round = 0; round < 4; ++round) {
      auto slices = random_slices(size, rng);
      auto cipher = ours(plain, CSM_CIPHER_ENCRYPT, CSM_CIPHER_PKCS7, slices);
      ASSERT_EQ(cipher, openssl_cbc(plain, true, true)) << size;
      auto back =
          ours(cipher, CSM_CIPHER_DECRYPT, CSM_CIPHER_PKCS7, random_slices(cipher.size(), rng));
      ASSERT_EQ(back, plain) << size;
      if (size % 16 == 0) {
        // Without padding every block comes out, the last one too.
        auto raw = ours(plain, CSM_CIPHER_ENCRYPT, 0, slices);
        ASSERT_EQ(raw, openssl_cbc(plain, true, false));
        auto raw_back = ours(raw, CSM_CIPHER_DECRYPT, 0, random_slices(raw.size(), rng));
        ASSERT_EQ(raw_back, plain) << "decryption without padding kept a block back";
      }
    }
  }
}

TEST(Cipher, UpdateHoldsAndReportsAsDescribed) {
  csm_cipher* c = nullptr;
  ASSERT_EQ(csm_cipher_create(0, CSM_CIPHER_ENCRYPT, CSM_CIPHER_PKCS7, kKey, 16, kIv, 16, &c), 0);
  std::vector<uint8_t> data(32, 0xAA);
  size_t capacity = 8;
  EXPECT_EQ(csm_cipher_update(c, data.data(), 20, &capacity), 4);
  EXPECT_EQ(capacity, 16u);
  capacity = 32;
  EXPECT_EQ(csm_cipher_update(c, data.data(), 20, &capacity), 0);
  EXPECT_EQ(capacity, 16u);
  size_t size = 0;
  EXPECT_EQ(csm_cipher_output_size(c, true, 0, &size), 0);
  EXPECT_EQ(size, 16u);
  uint8_t last[16];
  size_t length = 0;
  EXPECT_EQ(csm_cipher_final(c, last, &length), 0);  // length 0: only checks
  EXPECT_EQ(length, 16u);
  EXPECT_EQ(csm_cipher_final(c, last, &length), 0);
  // Decrypting the final block shows the four held bytes and twelve bytes of 0x0C.
  std::vector<uint8_t> all(data.begin(), data.begin() + 16);
  all.insert(all.end(), last, last + 16);
  csm_cipher_destroy(c);
  std::vector<uint8_t> plain(20, 0xAA);
  EXPECT_EQ(all, openssl_cbc(plain, true, true));

  ASSERT_EQ(csm_cipher_create(0, CSM_CIPHER_ENCRYPT, 0, kKey, 16, kIv, 16, &c), 0);
  uint8_t five[16] = {}, eleven[16] = {};
  capacity = 16;
  EXPECT_EQ(csm_cipher_update(c, five, 5, &capacity), 0);
  EXPECT_EQ(capacity, 0u);
  capacity = 16;
  EXPECT_EQ(csm_cipher_update(c, eleven, 11, &capacity), 0);
  EXPECT_EQ(capacity, 16u);
  length = 16;
  EXPECT_EQ(csm_cipher_final(c, last, &length), 0);  // nothing held
  capacity = 16;
  EXPECT_EQ(csm_cipher_update(c, five, 3, &capacity), 0);
  EXPECT_EQ(csm_cipher_final(c, last, &length), 3);  // three bytes still held
  csm_cipher_destroy(c);
}

TEST(Cipher, RefusesBadLengthsPaddingAndNulls) {
  csm_cipher* c = nullptr;
  EXPECT_EQ(csm_cipher_create(0, 0, 0, kKey, 15, kIv, 16, &c), 1);
  EXPECT_EQ(csm_cipher_create(0, 0, 0, kKey, 16, kIv, 8, &c), 1);
  EXPECT_EQ(csm_cipher_update(nullptr, nullptr, 0, nullptr), 2);
  EXPECT_EQ(csm_cipher_destroy(nullptr), 2);
  // A last block that decrypts to a pad byte of 0 or above 16 fails and writes nothing.
  std::vector<uint8_t> plain(16, 0);
  auto bad = openssl_cbc(plain, true, false);  // decrypts to a block ending in 0x00
  int r = -1;
  auto out = ours(bad, CSM_CIPHER_DECRYPT, CSM_CIPHER_PKCS7, {16}, &r);
  EXPECT_EQ(r, 1);
  EXPECT_TRUE(out.empty());
  // So does one whose pad bytes differ from the count the last one names (found by
  // fuzz_csm_cipher: only the last byte was looked at, and the bytes before it were cut).
  for (size_t wrong : {12u, 14u}) {
    std::vector<uint8_t> block(16, 0x41);
    for (size_t i = 12; i < 16; ++i) block[i] = 4;
    block[wrong] = 3;
    r = -1;
    out = ours(openssl_cbc(block, true, false), CSM_CIPHER_DECRYPT, CSM_CIPHER_PKCS7, {16}, &r);
    EXPECT_EQ(r, 1) << wrong;
    EXPECT_TRUE(out.empty()) << wrong;
  }
  ASSERT_EQ(csm_cipher_create(0, 0, 0, kKey, 16, kIv, 16, &c), 0);
  EXPECT_EQ(csm_cipher_set_iv(c, kIv, 15), 1);
  EXPECT_EQ(csm_cipher_set_iv(c, kIv, 16), 0);
  csm_cipher_destroy(c);
}

TEST(Cipher, SetIvRestartsTheChain) {
  std::vector<uint8_t> plain(48, 0x5C);
  csm_cipher* c = nullptr;
  ASSERT_EQ(csm_cipher_create(0, CSM_CIPHER_ENCRYPT, 0, kKey, 16, kIv, 16, &c), 0);
  std::vector<uint8_t> a = plain, b = plain;
  size_t capacity = a.size();
  ASSERT_EQ(csm_cipher_update(c, a.data(), a.size(), &capacity), 0);
  ASSERT_EQ(csm_cipher_set_iv(c, kIv, 16), 0);
  capacity = b.size();
  ASSERT_EQ(csm_cipher_update(c, b.data(), b.size(), &capacity), 0);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, openssl_cbc(plain, true, false));
  csm_cipher_destroy(c);
}

TEST(Sha1, MatchesOpenSslInEverySlicing) {
  std::mt19937 rng(11);
  for (size_t size : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 1000u, 100000u}) {
    std::vector<uint8_t> data(size);
    for (auto& b : data) b = uint8_t(rng());
    uint8_t expected[20], one[20], sliced[20];
    SHA1(data.data(), data.size(), expected);
    csm_sha1(data.data(), data.size(), one);
    EXPECT_EQ(std::memcmp(one, expected, 20), 0) << size;
    csm_sha1_context ctx;
    csm_sha1_init(&ctx);
    size_t at = 0;
    for (size_t s : random_slices(size, rng)) {
      csm_sha1_update(&ctx, data.data() + at, s);
      at += s;
    }
    csm_sha1_final(&ctx, sliced);
    EXPECT_EQ(std::memcmp(sliced, expected, 20), 0) << size;
  }
  // FIPS 180-4 example "abc".
  uint8_t abc[20];
  csm_sha1("abc", 3, abc);
  const uint8_t want[20] = {0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e,
                            0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d};
  EXPECT_EQ(std::memcmp(abc, want, 20), 0);
}
