/* The AES block cipher in its 32-bit table form, a context with ECB, CBC and OFB chaining,
 * buffer encryption with a random vector and PKCS#7 padding, and the printable scrambler. */
#ifndef QZ_BRIDGE_AESCIPHER_H
#define QZ_BRIDGE_AESCIPHER_H

#include <stddef.h>
#include <stdint.h>

#include "base/port/api.h"

QZ_BEGIN_DECLS

enum { AES_MODE_ECB = 0, AES_MODE_CBC = 1, AES_MODE_OFB = 2 };

/* Normally on the caller's stack; words hold block bytes big-endian. */
typedef struct aes_context {
    uint32_t erk[64]; /* encryption round keys: 4 x (rounds + 1) used */
    uint32_t drk[64]; /* the equivalent inverse cipher's round keys */
    int32_t nr;       /* rounds: 10, 12 or 14 */
    uint8_t iv[16];   /* chaining block, updated by CBC and OFB */
    uint8_t mode;     /* AES_MODE_* */
} aes_context;

/* Rounds (10, 12, 14 for 128, 192, 256 key bits), or 0 for any other length. */
int aes_setkey_enc(uint32_t rk[64], const uint8_t *key, int keyBits);
int aes_setkey_dec(uint32_t rk[64], const uint8_t *key, int keyBits);
void aes_encrypt_block(const uint32_t *rk, int nr, const uint8_t in[16], uint8_t out[16]);
void aes_decrypt_block(const uint32_t *rk, int nr, const uint8_t in[16], uint8_t out[16]);

/* 0, or -1 for a key that is not 128 bits (the schedules are left alone then). aes_init_mode
 * stores mode and vector first in any case. */
int aes_init(aes_context *ctx, const uint8_t *key, int keyBits);
int aes_init_mode(aes_context *ctx, const uint8_t *key, int keyBits, int mode,
                  const uint8_t iv[16]);
/* One block, mode ignored. */
void aes_encrypt_ecb(const aes_context *ctx, const uint8_t in[16], uint8_t out[16]);
void aes_decrypt_ecb(const aes_context *ctx, const uint8_t in[16], uint8_t out[16]);
/* One block in the context's mode; an unknown mode leaves out untouched. */
void aes_encrypt(aes_context *ctx, const uint8_t in[16], uint8_t out[16]);
void aes_decrypt(aes_context *ctx, const uint8_t in[16], uint8_t out[16]);

/* Fills buf from the operating system's cryptographic generator: len, or 0 when the system
 * gave nothing (buf is then zeroed). */
int random_fill(uint8_t *buf, int len);

/* Vector, then the AES-128-CBC cipher text of the PKCS#7-padded input: 16 + 16 x (n / 16 + 1)
 * bytes in a new buffer (free). 0, or -1 when memory or the random vector is missing. */
int aes_encrypt_buffer(const uint8_t *in, int32_t n, uint8_t **out, uint32_t *outLen,
                       const uint8_t key[16]);
/* The plain text of that form in a new buffer (free; terminated after *outLen bytes). 0; -1
 * when memory runs out; -2 for a bad length or bad padding (nothing is returned then). */
int aes_decrypt_buffer(const uint8_t *in, uint32_t n, uint8_t **out, uint32_t *outLen,
                       const uint8_t key[16]);

/* Printable text (0x20..0x7F) to 32 characters 0x31..0x40 per cipher block, and back; new
 * texts (free), or NULL. */
char *aes_scramble(const char *text);
char *aes_unscramble(const char *text);

/* Zeroes memory the compiler may not drop (keys, plain passwords). */
void aes_wipe(void *p, size_t n);

QZ_END_DECLS

#endif
